#pragma once
#include <cstdint>
#include <string>

#include "core/result.h"
#include "mp4/seek_rewrite.h"

namespace proxy {

struct CacheEntry;

// A movie's head asked of the upstream by byte ranges, for a seek before the
// movie is cached and without a companion head that holds its moov.
struct RangedMovieHead {
  bool inverted = false;  // the upstream sends the movie complemented
  std::string bytes;  // the plain ftyp and moov, one after the other, where layout says they lie
  std::string start;  // moov first: the movie's first bytes as the upstream sent them, through the moov
  mp4::Mp4FileLayout layout;
};

// first: the movie's first bytes as they came (from the probe or the
// companion), empty when none; length: the movie's length from its header.
// At most two ranged requests (more first bytes or the tail that holds the
// moov); each must be answered with its part of the version that the
// entry's Last-Modified names. Why the head cannot be had otherwise (the
// upstream refuses ranges, the moov is not where it must be).
core::Result<RangedMovieHead> FetchMovieHeadByRanges(CacheEntry& entry, std::string first, uint64_t length);

// Bytes from to (exclusive) of the movie, as the upstream sends them
// (complemented or not), by one ranged request of the version that the
// entry's Last-Modified names, with room for spare bytes more; or why not.
core::Result<std::string> FetchMovieRange(CacheEntry& entry, uint64_t from, uint64_t to, size_t spare = 0);

}  // namespace proxy
