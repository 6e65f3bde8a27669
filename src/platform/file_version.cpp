#include "platform/file_version.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace platform {
namespace {

// Given by the build, as the executables' notes are made.
constexpr char kNoteSection[] = PROGRAM_NOTE_SECTION;
constexpr char kNoteOwner[] = PROGRAM_NOTE_OWNER;
constexpr uint32_t kNoteType = 1;
constexpr size_t kMaxTableBytes = 1 << 20;

// Bounded reads of little-endian fields; every access checks the end.
class Reader {
 public:
  explicit Reader(std::ifstream& in) : in_(in) {}

  bool Bytes(uint64_t offset, size_t count, std::vector<unsigned char>* out) {
    out->resize(count);
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_) return false;
    in_.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(count));
    return static_cast<size_t>(in_.gcount()) == count;
  }

 private:
  std::ifstream& in_;
};

bool Field(const std::vector<unsigned char>& buf, size_t offset, size_t width, uint64_t* value) {
  if (offset > buf.size() || width > buf.size() - offset) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(buf[offset + i]) << (8 * i);
  *value = v;
  return true;
}

struct Section {
  uint64_t name = 0, offset = 0, size = 0;
};

bool ReadNote(const std::vector<unsigned char>& note, uint32_t* ms, uint32_t* ls) {
  uint64_t namesz, descsz, type;
  if (!Field(note, 0, 4, &namesz) || !Field(note, 4, 4, &descsz) || !Field(note, 8, 4, &type)) return false;
  if (type != kNoteType || namesz != sizeof kNoteOwner || descsz != 8) return false;
  size_t desc = 12 + ((namesz + 3) & ~uint64_t{3});
  if (note.size() < 12 + namesz || std::memcmp(note.data() + 12, kNoteOwner, namesz) != 0) return false;
  uint64_t a, b;
  if (!Field(note, desc, 4, &a) || !Field(note, desc + 4, 4, &b)) return false;
  *ms = static_cast<uint32_t>(a);
  *ls = static_cast<uint32_t>(b);
  return true;
}

}  // namespace

bool ReadFileVersion(const std::string& path, uint32_t* ms, uint32_t* ls) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Reader reader(in);

  std::vector<unsigned char> header;
  if (!reader.Bytes(0, 64, &header) && !reader.Bytes(0, 52, &header)) return false;
  if (std::memcmp(header.data(), "\x7f" "ELF", 4) != 0 || header[5] != 1 /* little endian */) return false;
  const bool wide = header[4] == 2;
  if (!wide && header[4] != 1) return false;

  uint64_t shoff, shentsize, shnum, shstrndx;
  bool ok = wide ? Field(header, 0x28, 8, &shoff) && Field(header, 0x3A, 2, &shentsize) &&
                       Field(header, 0x3C, 2, &shnum) && Field(header, 0x3E, 2, &shstrndx)
                 : Field(header, 0x20, 4, &shoff) && Field(header, 0x2E, 2, &shentsize) &&
                       Field(header, 0x30, 2, &shnum) && Field(header, 0x32, 2, &shstrndx);
  if (!ok || shnum == 0 || shstrndx >= shnum || shentsize < (wide ? 64u : 40u)) return false;
  if (shentsize * shnum > kMaxTableBytes) return false;

  std::vector<unsigned char> table;
  if (!reader.Bytes(shoff, shentsize * shnum, &table)) return false;
  auto section = [&](uint64_t index, Section* s) {
    size_t base = index * shentsize;
    return wide ? Field(table, base, 4, &s->name) && Field(table, base + 0x18, 8, &s->offset) &&
                      Field(table, base + 0x20, 8, &s->size)
                : Field(table, base, 4, &s->name) && Field(table, base + 0x10, 4, &s->offset) &&
                      Field(table, base + 0x14, 4, &s->size);
  };

  Section names;
  if (!section(shstrndx, &names) || names.size > kMaxTableBytes) return false;
  std::vector<unsigned char> strings;
  if (!reader.Bytes(names.offset, names.size, &strings)) return false;

  for (uint64_t i = 0; i < shnum; ++i) {
    Section s;
    if (!section(i, &s) || s.name >= strings.size()) continue;
    const char* name = reinterpret_cast<const char*>(strings.data() + s.name);
    size_t room = strings.size() - s.name;
    if (strnlen(name, room) == room || std::strcmp(name, kNoteSection) != 0) continue;
    if (s.size > 4096) return false;
    std::vector<unsigned char> note;
    return reader.Bytes(s.offset, s.size, &note) && ReadNote(note, ms, ls);
  }
  return false;
}

}  // namespace platform
