#pragma once
#include <cstdint>

#include "core/result.h"
#include "proxy/delivery/companion_fetch.h"
#include "proxy/delivery/seek_cut.h"
#include "proxy/delivery/seek_head.h"
#include "proxy/delivery/seek_reply.h"

namespace proxy {

struct CacheEntry;

// The work of an MP4 seek, one step for each of the delivery's Seek...
// states (delivery.h), and what it carries from one to the next. Made as
// the seek starts, made anew when it starts over, let go as it ends.
class MovieSeek {
 public:
  // What the delivery does next.
  enum class Next {
    Head,      // find the movie's head
    Cut,       // cut it
    Send,      // the cut is made: once its version stands, send it
    Replay,    // the head has gone out: the media follow as a replay of the version
    Whole,     // no cut possible (said why): the movie from its start
    Answered,  // the request has had its whole answer
  };

  MovieSeek(CacheEntry& entry, bool connected);
  MovieSeek(const MovieSeek&) = delete;
  MovieSeek& operator=(const MovieSeek&) = delete;
  ~MovieSeek();  // gives the heads' buffers back

  // The movie's response header, stored or probed.
  Next Header();
  // The movie's head, from the first of its sources that has it.
  Next Head();
  // The new head for the start asked for.
  Next Cut();
  // Where the media come from, then the corrected header and the new head.
  Next Send();
  // Where the cut's media start in the movie.
  uint64_t Resume() const { return cut_.resume; }

 private:
  Next Whole(const core::Why& why);

  CacheEntry& entry_;
  const bool connected_;
  // The seek uses the entry's files while nobody writes them, or while a
  // fill writes the very body inspected (a jump during the download).
  const bool files_;
  FirstBytes first_;
  ContentLength length_;
  CompanionFetch companion_;
  SeekHead head_;
  SeekCut cut_;
};

}  // namespace proxy
