#pragma once

namespace proxy {

struct CacheEntry;

enum class SeekStep {
  Answered,    // the request has had its whole answer
  UseCache,    // head sent; the media follows through cache use
  WholeMovie,  // no seek possible: deliver the whole movie as an ordinary request
};

// The MP4 seek: the stored or probed response header with its Content-Length
// corrected, the movie head rewritten for the start time; the media from the
// resume offset then follows through cache use. While another request
// writes the entry no cache file is read or written.
SeekStep DeliverSeek(CacheEntry& entry, bool connected);

}  // namespace proxy
