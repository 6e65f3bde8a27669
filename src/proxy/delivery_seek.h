#pragma once
#include <cstdint>
#include <functional>

// delivery_seek.cpp still calls the MP4 reader's older forms (reasons as C strings).
#include "mp4/legacy_reasons.h"

namespace proxy {

struct CacheEntry;

enum class SeekStep {
  Answered,    // the request has had its whole answer
  UseCache,    // head sent; the media follows through cache use
  WholeMovie,  // no seek possible: deliver the whole movie as an ordinary request
  Stale,       // nothing sent: the stored movie is not the upstream's any more
};

// Asked once the cut is made (its media start at resume) and before a byte
// of it is sent: whether the stored version still stands (its revalidation
// runs meanwhile, or now when the media are not all held).
using VersionStands = std::function<bool(uint64_t resume)>;

// The MP4 seek: the stored or probed response header with its Content-Length
// corrected, the movie head rewritten for the start time; the media from the
// resume offset then follows through cache use. While another request
// writes the entry no cache file is read or written.
SeekStep DeliverSeek(CacheEntry& entry, bool connected, const VersionStands& stands = {});

}  // namespace proxy
