#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "mp4/seek_rewrite.h"

namespace proxy {

struct CacheEntry;
struct SeekHead;

// A movie cut at the start asked for: its new head, where its media start
// in the movie, and the runs of a kept head that go out from there uncopied.
struct SeekCut {
  std::string head;  // a buffer of the pool: given back once sent
  uint64_t resume = 0;
  std::vector<mp4::Mp4HeadPiece> borrowed;
};

// Writes the new head from the old one into a second buffer. A head read
// for this seek only is given back once cut; why the movie cannot be cut
// otherwise.
core::Result<SeekCut> CutMovie(CacheEntry& entry, SeekHead& head, bool files);

}  // namespace proxy
