#pragma once

struct CacheEntry;

enum class SeekStep {
  Answered,    // the request has had its whole answer
  UseCache,    // head sent; the media follows through cache use
  WholeMovie,  // no seek possible: deliver the whole movie as an ordinary request
};

// The MP4 seek: the stored or probed response header with its Content-Length
// corrected, the movie head rewritten for the start time; the media from the
// resume offset then follows through cache use. Without a hold on the entry
// (another request writes it) no cache file is read or written.
SeekStep DeliverSeek(CacheEntry& entry, bool connected);
