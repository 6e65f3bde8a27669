#include "mp4/seek_rewrite.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mp4 {

bool mp4_is_inverted(const uint8_t* buffer, size_t size, bool* inverted) {
  if (!buffer || size < 8) return false;
  *inverted = std::memcmp(buffer + 4, "ftyp", 4) != 0;
  return *inverted;
}

bool mp4_mdat_end(const uint8_t* head, size_t size, bool inverted, uint64_t* end) {
  auto byte = [&](size_t i) -> uint64_t { return static_cast<uint8_t>(inverted ? ~head[i] : head[i]); };
  auto be = [&](size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | byte(at + static_cast<size_t>(i));
    return value;
  };
  size_t at = 0;
  while (size >= 8 && at <= size - 8) {
    uint64_t atomSize = be(at, 4);
    const bool mdat = byte(at + 4) == 'm' && byte(at + 5) == 'd' && byte(at + 6) == 'a' && byte(at + 7) == 't';
    if (atomSize == 1) {  // a 64-bit size follows the type
      if (at > size - 16) return false;
      atomSize = be(at + 8, 8);
      if (atomSize < 16) return false;
    } else if (atomSize < 8) {
      return false;  // 0 (to the end of the file) tells nothing about the length
    }
    if (mdat) {
      *end = static_cast<uint64_t>(at) + atomSize;
      return *end >= atomSize;  // no wrap-around
    }
    if (atomSize > size - at) return false;
    at += static_cast<size_t>(atomSize);
  }
  return false;
}

namespace {

using Wide = unsigned long long;  // a 64-bit value as a reason prints it

// The size field of the atom at offset as written: its 64-bit size after a 1.
uint64_t RawSize(const Bytes& b, size_t offset) {
  const uint32_t size = b.u32(offset);
  return size == 1 ? b.u64(offset + 8) : size;
}

// The size of the atom at offset: 64-bit sizes read, 0 ("to the end") as
// the rest of the buffer. 0 when unusable.
uint64_t AtomSize(const Bytes& b, size_t offset, size_t* header) {
  uint64_t size = b.u32(offset);
  *header = 8;
  if (size == 1) {
    size = b.u64(offset + 8);
    *header = 16;
    return size >= 16 ? size : 0;
  }
  return size >= 8 ? size : 0;
}

}  // namespace

core::Result<Mp4Movie> mp4_movie_from_head(const uint8_t* head, size_t size) {
  if (!head || size < 16) return core::Why::Of("head too short (%zu bytes)", head ? size : size_t{0});
  const Bytes b(head, size);
  if (!b.type_is(4, "ftyp")) return core::Why("no ftyp at the start");
  Mp4Movie movie;
  for (size_t offset = 0, header = 8; offset + 8 <= size;) {
    uint64_t atom = AtomSize(b, offset, &header);
    if (b.type_is(offset + 4, "mdat")) {
      if (!movie.moov) return core::Why("no moov before the mdat");
      // 0 ("to the end of the file") says nothing a reply's length could use.
      if (atom == 0) return core::Why("mdat size unusable");
      movie.media_end = offset + atom;
      movie.media_start = offset + header;
      return movie;
    }
    if (atom == 0 || atom > size - offset)
      return core::Why::Of("atom size unusable before the mdat (%s atom of %llu bytes at offset %zu in a head of %zu)",
                           FourCCText(b.u32(offset + 4)).c_str(), Wide{RawSize(b, offset)}, offset, size);
    if (b.type_is(offset + 4, "ftyp") && offset == 0) {
      movie.ftyp = head;
      movie.ftyp_size = atom;
    } else if (b.type_is(offset + 4, "moov") && !movie.moov) {
      movie.moov = head + offset;
      movie.moov_size = atom;
    } else if (b.type_is(offset + 4, "moof")) {
      return core::Why("fragmented movie (moof)");
    }
    offset += atom;
  }
  if (movie.moov) return core::Why::Of("no mdat after the moov (none in the head's %zu bytes)", size);
  return core::Why::Of("no moov before the mdat (and no mdat in the head's %zu bytes)", size);
}

core::Result<Mp4Movie> mp4_movie_from_pieces(const uint8_t* bytes, size_t size, const Mp4FileLayout& layout) {
  if (!bytes || layout.ftyp_size < 8 || layout.moov_size < 8 || layout.ftyp_size > size ||
      layout.moov_size != size - layout.ftyp_size)
    return core::Why::Of("the ftyp and moov read do not fill the buffer (%llu and %llu bytes, the buffer %zu)",
                         Wide{layout.ftyp_size}, Wide{layout.moov_size}, bytes ? size : size_t{0});
  const Bytes b(bytes, size);
  if (!b.type_is(4, "ftyp") || !b.type_is(layout.ftyp_size + 4, "moov"))
    return core::Why::Of("the ftyp or moov read is not one (%s and %s)", FourCCText(b.u32(4)).c_str(),
                         FourCCText(b.u32(layout.ftyp_size + 4)).c_str());
  Mp4Movie movie;
  movie.ftyp = bytes;
  movie.ftyp_size = layout.ftyp_size;
  movie.moov = bytes + layout.ftyp_size;
  movie.moov_size = layout.moov_size;
  movie.media_start = layout.mdat_payload;
  movie.media_end = layout.mdat_end;
  return movie;
}

namespace {

core::Why UnusableAtom(const Bytes& b, uint64_t at) {
  return core::Why::Of("atom size unusable before the mdat (%s atom of %llu bytes at offset %llu)",
                       FourCCText(b.u32(at + 4)).c_str(), Wide{RawSize(b, at)}, Wide{at});
}

}  // namespace

core::Result<Mp4FirstBytes> mp4_scan_first_bytes(const uint8_t* bytes, size_t size) {
  Mp4FirstBytes scan;
  Mp4FileLayout& layout = scan.layout;
  const Bytes b(bytes, size);
  if (size < 8) return (scan.more = 16), scan;
  if (!b.type_is(4, "ftyp")) return core::Why::Of("no ftyp at the start (%s atom first)", FourCCText(b.u32(4)).c_str());
  for (uint64_t at = 0;;) {
    if (at + 8 > size || (b.u32(at) == 1 && at + 16 > size)) return (scan.more = at + 16), scan;
    size_t header = 8;
    const uint64_t atom = AtomSize(b, static_cast<size_t>(at), &header);
    if (b.type_is(at + 4, "mdat")) {
      if (atom == 0)
        return core::Why::Of("mdat size unusable (%llu at offset %llu)", Wide{RawSize(b, at)}, Wide{at});
      layout.mdat_at = at;
      layout.mdat_payload = at + header;
      layout.mdat_end = at + atom;
      return scan;
    }
    if (atom == 0) return UnusableAtom(b, at);
    if (at == 0) {
      layout.ftyp_size = atom;
    } else if (b.type_is(at + 4, "moov") && layout.moov_size == 0) {
      layout.moov_at = at;
      layout.moov_size = atom;
    } else if (b.type_is(at + 4, "moof")) {
      return core::Why::Of("fragmented movie (moof) at offset %llu", Wide{at});
    }
    if (atom > UINT64_MAX - at) return UnusableAtom(b, at);
    at += atom;
  }
}

core::Result<Mp4FileLayout> mp4_find_moov_in(const uint8_t* bytes, size_t size, uint64_t at, Mp4FileLayout layout) {
  const Bytes b(bytes, size);
  for (size_t offset = 0; offset + 8 <= size;) {
    size_t header = 8;
    const uint64_t atom = AtomSize(b, offset, &header);
    if (atom == 0 || atom > size - offset) break;
    if (b.type_is(offset + 4, "moov")) {
      layout.moov_at = at + offset;
      layout.moov_size = atom;
      layout.moov_after_mdat = true;
      return layout;
    }
    offset += static_cast<size_t>(atom);
  }
  return core::Why::Of("no whole moov after the mdat (in the %zu bytes from offset %llu)", size, Wide{at});
}

uint32_t mp4_seek_rewrite(float start_seconds, std::string& head, uint32_t* resume_offset) {
  const core::Result<Mp4Movie> movie = mp4_movie_from_head(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  if (!movie) return 0;
  core::Result<Mp4SeekHead> built = mp4_seek_build(start_seconds, *movie);
  if (!built || built->resume_offset > UINT32_MAX || built->resume_offset == 0) return 0;
  head.swap(built->head);
  *resume_offset = static_cast<uint32_t>(built->resume_offset);
  return *resume_offset;
}

}  // namespace mp4
