#pragma once
#include <cstdint>
#include <future>
#include <memory>

#include "proxy/delivery/delivery_seek.h"

namespace proxy {

struct CacheEntry;

// Answers one media request: replay, revalidation, new download, resume,
// following another request's download, or MP4 seek, each decision traced
// in the debug log.
void DeliverMedia(CacheEntry& entry, bool connected);

// The states of one media request. Each has one transition function that
// does its work and names the next state; DeliverMedia runs them from
// Inspect until Done.
enum class DeliveryState {
  Inspect,      // join the entry's users, judge the stored entry
  SeekHeader,   // MP4 seek: the movie's response header, stored or probed
  SeekHead,     // the movie's head, from the first of its sources that has it
  SeekCut,      // the new head for the start asked for, once the version stands
  SeekSend,     // the corrected header and new head; the media then follow as a replay
  SeekStale,    // the version cut from was replaced upstream: dropped, and the seek starts over
  WholeMovie,   // no cut possible: the movie from its start, as an ordinary request
  Revalidate,   // body-less probe of a valid, not fresh entry (shared)
  Replay,       // the stored version to the client
  Download,     // start a new download's fill, then read it as it grows
  Follow,       // wait for a fill's header block, then read its body along
  ReadAlong,    // this request's version from its body's ranges: held ones from the disk,
                // a writer's followed, gaps fetched by a fill (or alone, when it cannot be stored)
  Continue,     // the rest of this request's version after a replay, when it is to be had
  SeekStream,   // a seek's media straight from the upstream (not cached)
  PassThrough,  // straight from the upstream, no entry file touched
  Done,
};

// One request's run through the states.
class Delivery {
 public:
  Delivery(CacheEntry& entry, bool connected);
  ~Delivery();
  void Run();
  // One transition: the work of the state and the next state.
  DeliveryState Step(DeliveryState state);

 private:
  DeliveryState DoInspect();
  DeliveryState DoSeekHeader();
  DeliveryState DoSeekHead();
  DeliveryState DoSeekCut();
  DeliveryState DoSeekSend();
  DeliveryState DoSeekStale();
  DeliveryState DoWholeMovie();
  // The state that follows a seek's step; a seek's last step, whatever it
  // is, lets the seek go, and a seek that ended before its cut still learns
  // its validation's outcome.
  DeliveryState AfterSeek(MovieSeek::Next next);
  DeliveryState DoRevalidate();
  DeliveryState DoReplay();
  DeliveryState DoDownload();
  DeliveryState DoFollow();
  DeliveryState DoReadAlong();
  DeliveryState DoContinue();
  DeliveryState DoSeekStream();
  DeliveryState DoPassThrough();
  // Replay, revalidation or download, from what inspection found.
  DeliveryState Decide() const;
  // The rest of this request's version fetched for its client alone, with
  // the version's validator: the part asked for, or nothing.
  DeliveryState FetchRestAlone();
  // A seek found the stored version replaced upstream: its files go, and
  // the seek asks the upstream as for a movie not cached.
  void DropStaleVersion();
  // A seek's revalidation, run beside the seek (the probe on a thread of its
  // own); SeekVersionStands waits for its outcome, publishes it to the
  // entry's other users, and tells it (true when none was started).
  void StartSeekValidation();
  bool SeekVersionStands(uint64_t resume);
  // Waits for the bytes at bodySent that a writer brings; false when the
  // client has gone meanwhile.
  bool AwaitBytes();
  // A seek that ended before its cut: no media are needed.
  static constexpr uint64_t kNoCut = UINT64_MAX;

  CacheEntry& entry_;
  const bool connected_;
  std::unique_ptr<MovieSeek> seek_;  // while a seek runs
  bool seekChecksVersion_ = true;   // not again once it started over on a replaced version
  bool valid_ = false;
  bool pinned_ = false;
  std::future<bool> seekValidation_;
  bool seekMayValidate_ = false;  // a seek whose version is valid but not fresh
  bool staleSeen_ = false;        // a revalidation near this one found it replaced
  bool headSent_ = false;
  // Times the entry was looked at again, or its version continued: bounded,
  // so that an upstream that keeps failing cannot keep a request for ever.
  int inspections_ = 0;
  int continuations_ = 0;
};

}  // namespace proxy
