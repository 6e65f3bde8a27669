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

bool mp4_movie_from_head(const uint8_t* head, size_t size, Mp4Movie* movie, const char** reason) {
  if (!head || size < 16) return (*reason = "head too short"), false;
  const Bytes b(head, size);
  if (!b.type_is(4, "ftyp")) return (*reason = "no ftyp at the start"), false;
  *movie = Mp4Movie{};
  for (size_t offset = 0, header = 8; offset + 8 <= size;) {
    uint64_t atom = AtomSize(b, offset, &header);
    if (b.type_is(offset + 4, "mdat")) {
      if (!movie->moov) return (*reason = "no moov before the mdat"), false;
      // 0 ("to the end of the file") says nothing a reply's length could use.
      if (atom == 0) return (*reason = "mdat size unusable"), false;
      movie->media_end = offset + atom;
      movie->media_start = offset + header;
      return true;
    }
    if (atom == 0 || atom > size - offset) return (*reason = "atom size unusable before the mdat"), false;
    if (b.type_is(offset + 4, "ftyp") && offset == 0) {
      movie->ftyp = head;
      movie->ftyp_size = atom;
    } else if (b.type_is(offset + 4, "moov") && !movie->moov) {
      movie->moov = head + offset;
      movie->moov_size = atom;
    } else if (b.type_is(offset + 4, "moof")) {
      return (*reason = "fragmented movie (moof)"), false;
    }
    offset += atom;
  }
  return (*reason = movie->moov ? "no mdat after the moov" : "no moov before the mdat"), false;
}

bool mp4_movie_from_pieces(const uint8_t* bytes, size_t size, const Mp4FileLayout& layout, Mp4Movie* movie,
                           const char** reason) {
  if (!bytes || layout.ftyp_size < 8 || layout.moov_size < 8 || layout.ftyp_size > size ||
      layout.moov_size != size - layout.ftyp_size)
    return (*reason = "the ftyp and moov read do not fill the buffer"), false;
  const Bytes b(bytes, size);
  if (!b.type_is(4, "ftyp") || !b.type_is(layout.ftyp_size + 4, "moov"))
    return (*reason = "the ftyp or moov read is not one"), false;
  *movie = Mp4Movie{};
  movie->ftyp = bytes;
  movie->ftyp_size = layout.ftyp_size;
  movie->moov = bytes + layout.ftyp_size;
  movie->moov_size = layout.moov_size;
  movie->media_start = layout.mdat_payload;
  movie->media_end = layout.mdat_end;
  return true;
}

bool mp4_scan_first_bytes(const uint8_t* bytes, size_t size, Mp4FileLayout* layout, uint64_t* more,
                          const char** reason) {
  *more = 0;
  *layout = Mp4FileLayout{};
  const Bytes b(bytes, size);
  if (size < 8) return (*more = 16), (*reason = "head too short"), false;
  if (!b.type_is(4, "ftyp")) return (*reason = "no ftyp at the start"), false;
  for (uint64_t at = 0;;) {
    if (at + 8 > size || (b.u32(at) == 1 && at + 16 > size))
      return (*more = at + 16), (*reason = "the first bytes end before the mdat"), false;
    size_t header = 8;
    const uint64_t atom = AtomSize(b, static_cast<size_t>(at), &header);
    if (b.type_is(at + 4, "mdat")) {
      if (atom == 0) return (*reason = "mdat size unusable"), false;
      layout->mdat_at = at;
      layout->mdat_payload = at + header;
      layout->mdat_end = at + atom;
      return true;
    }
    if (atom == 0) return (*reason = "atom size unusable before the mdat"), false;
    if (at == 0) {
      layout->ftyp_size = atom;
    } else if (b.type_is(at + 4, "moov") && layout->moov_size == 0) {
      layout->moov_at = at;
      layout->moov_size = atom;
    } else if (b.type_is(at + 4, "moof")) {
      return (*reason = "fragmented movie (moof)"), false;
    }
    if (atom > UINT64_MAX - at) return (*reason = "atom size unusable before the mdat"), false;
    at += atom;
  }
}

bool mp4_find_moov_in(const uint8_t* bytes, size_t size, uint64_t at, Mp4FileLayout* layout, const char** reason) {
  const Bytes b(bytes, size);
  for (size_t offset = 0; offset + 8 <= size;) {
    size_t header = 8;
    const uint64_t atom = AtomSize(b, offset, &header);
    if (atom == 0 || atom > size - offset) break;
    if (b.type_is(offset + 4, "moov")) {
      layout->moov_at = at + offset;
      layout->moov_size = atom;
      layout->moov_after_mdat = true;
      return true;
    }
    offset += static_cast<size_t>(atom);
  }
  return (*reason = "no whole moov after the mdat"), false;
}

uint32_t mp4_seek_rewrite(float start_seconds, std::string& head, uint32_t* resume_offset) {
  Mp4Movie movie;
  const char* reason = nullptr;
  if (!mp4_movie_from_head(reinterpret_cast<const uint8_t*>(head.data()), head.size(), &movie, &reason)) return 0;
  std::string out;
  uint64_t resume = 0;
  if (!mp4_seek_build(start_seconds, movie, &out, &resume, &reason) || resume > UINT32_MAX || resume == 0) return 0;
  head.swap(out);
  *resume_offset = static_cast<uint32_t>(resume);
  return *resume_offset;
}

}  // namespace mp4
