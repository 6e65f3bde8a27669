// The functions of the MP4 code that read a file: the cached movie's
// top-level atom headers, never its media.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "mp4/seek_rewrite.h"

namespace mp4 {

bool mp4_check_layout(const std::string& path, uint32_t* mdat_payload_offset, bool* inverted) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  bool ftyp = false, moov = false, mdat = false, first = true, flipped = false;
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  while (size >= 8 && !std::feof(file) && !std::ferror(file)) {
    uint8_t header[8];
    if (std::fread(header, 1, 8, file) < 8) break;
    if (first) {
      mp4_is_inverted(header, 8, &flipped);
      *inverted = flipped;
      first = false;
    }
    if (flipped)
      for (uint8_t& c : header) c = static_cast<uint8_t>(~c);
    Bytes h(header, 8);
    uint32_t atomSize = h.u32(0);
    if (h.type_is(4, "mdat")) {
      // A 64-bit size (a movie over 4 GiB) follows the type: part of the head.
      if (atomSize == 1 && std::fseek(file, 8, SEEK_CUR) != 0) break;
      long at = std::ftell(file);
      mdat = at > 0 && static_cast<unsigned long>(at) <= 0xFFFFFFFFul && at <= size;
      *mdat_payload_offset = static_cast<uint32_t>(at);
      break;
    }
    if (atomSize < 8) break;  // 0 and 1 (to the end, 64-bit size) and garbage: not ours to serve
    if (h.type_is(4, "ftyp")) ftyp = true;
    if (h.type_is(4, "moov")) moov = true;
    if (std::fseek(file, static_cast<long>(atomSize) - 8, SEEK_CUR) != 0) break;
  }
  std::fclose(file);
  return ftyp && moov && mdat;
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

using Wide = unsigned long long;  // a 64-bit value as a reason prints it

std::string ErrorText(int error) { return std::generic_category().message(error); }

}  // namespace

bool mp4_find_moov_after_mdat(const std::string& path, Mp4FileLayout* layout) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long end = std::ftell(file.get());
  if (end < 16) return false;
  const uint64_t size = static_cast<uint64_t>(end);
  *layout = Mp4FileLayout{};
  bool first = true, ftyp = false, mdat = false;
  for (uint64_t at = 0; at + 8 <= size;) {
    uint8_t header[16];
    if (std::fseek(file.get(), static_cast<long>(at), SEEK_SET) != 0 || std::fread(header, 1, 16, file.get()) < 8)
      return false;
    if (first) {
      mp4_is_inverted(header, 8, &layout->inverted);
      first = false;
    }
    if (layout->inverted)
      for (uint8_t& c : header) c = static_cast<uint8_t>(~c);
    const Bytes h(header, sizeof header);
    uint64_t atom = h.u32(0), headerSize = 8;
    if (atom == 1) atom = h.u64(8), headerSize = 16;
    if (atom == 0) atom = size - at;  // to the end of the file
    if (atom < headerSize || atom > size - at) return false;
    if (h.type_is(4, "ftyp") && at == 0) {
      ftyp = true;
      layout->ftyp_size = atom;
    } else if (h.type_is(4, "mdat") && !mdat) {
      mdat = true;
      layout->mdat_at = at;
      layout->mdat_payload = at + headerSize;
      layout->mdat_end = at + atom;
    } else if (h.type_is(4, "moov")) {
      if (!mdat) return false;  // moov first: the ordinary head
      layout->moov_at = at;
      layout->moov_size = atom;
      layout->moov_after_mdat = true;
      return ftyp;
    }
    at += atom;
  }
  return false;
}

core::Result<Mp4FileLayout> mp4_find_moov_before_mdat(const std::string& path) {
  const char* name = path.c_str();
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name, "rb"));
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0)
    return core::Why::Of("the cached file cannot be read (%s: %s)", name, ErrorText(errno).c_str());
  const long end = std::ftell(file.get());
  if (end < 16) return core::Why::Of("head too short (%s holds %ld bytes)", name, end);
  const uint64_t size = static_cast<uint64_t>(end);
  Mp4FileLayout layout;
  for (uint64_t at = 0; at + 8 <= size;) {
    uint8_t header[16];
    size_t got = 0;
    if (std::fseek(file.get(), static_cast<long>(at), SEEK_SET) != 0 ||
        (got = std::fread(header, 1, sizeof header, file.get())) < 8)
      return core::Why::Of("the cached file cannot be read (%s at offset %llu: %s)", name, Wide{at},
                           std::ferror(file.get()) ? ErrorText(errno).c_str() : "it ends there");
    if (at == 0) mp4_is_inverted(header, 8, &layout.inverted);
    if (layout.inverted)
      for (uint8_t& c : header) c = static_cast<uint8_t>(~c);
    const Bytes h(header, got);
    if (at == 0 && !h.type_is(4, "ftyp")) return core::Why("no ftyp at the start");
    // 0 ("to the end of the file") and sizes below the header are unusable.
    uint64_t atom = h.u32(0), headerSize = 8;
    if (atom == 1) atom = got == 16 && h.u64(8) >= 16 ? h.u64(8) : 0, headerSize = 16;
    if (atom < 8) atom = 0;
    if (h.type_is(4, "mdat")) {
      if (layout.moov_size == 0) return core::Why("no moov before the mdat");
      if (atom == 0) return core::Why("mdat size unusable");
      layout.mdat_at = at;
      layout.mdat_payload = at + headerSize;
      layout.mdat_end = at + atom;
      return layout;
    }
    if (atom == 0 || atom > size - at)
      return core::Why::Of(
          "atom size unusable before the mdat (%s atom of %llu bytes at offset %llu in %s of %llu bytes)",
          FourCCText(h.u32(4)).c_str(), Wide{h.u32(0) == 1 ? h.u64(8) : h.u32(0)}, Wide{at}, name, Wide{size});
    if (at == 0) {
      layout.ftyp_size = atom;
    } else if (h.type_is(4, "moov") && layout.moov_size == 0) {
      layout.moov_at = at;
      layout.moov_size = atom;
    } else if (h.type_is(4, "moof")) {
      return core::Why("fragmented movie (moof)");
    }
    at += atom;
  }
  if (layout.moov_size) return core::Why::Of("no mdat after the moov (%s ends at %llu)", name, Wide{size});
  return core::Why::Of("no moov before the mdat (and no mdat in %s of %llu bytes)", name, Wide{size});
}

}  // namespace mp4
