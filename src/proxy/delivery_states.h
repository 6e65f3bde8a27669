#pragma once

struct CacheEntry;

// The states of one media request. Each has one transition function that
// does its work and names the next state; DeliverMedia runs them from
// Inspect until Done.
enum class DeliveryState {
  Inspect,      // join the entry's users, judge the stored entry
  Seek,         // MP4 seek: header, rewritten movie head, then the media
  Revalidate,   // body-less probe of a valid, not fresh entry (shared)
  Replay,       // the stored entry to the client
  Download,     // a new download into the entry, forwarded as it arrives
  Resume,       // the rest of a partial entry, appended and forwarded
  Follow,       // another request's download or resume, read as it grows
  PassThrough,  // straight from the upstream, no entry file touched
  Done,
};

// One request's run through the states.
class Delivery {
 public:
  Delivery(CacheEntry& entry, bool connected) : entry_(entry), connected_(connected) {}
  void Run();
  // One transition: the work of the state and the next state.
  DeliveryState Step(DeliveryState state);

 private:
  DeliveryState DoInspect();
  DeliveryState DoSeek();
  DeliveryState DoRevalidate();
  DeliveryState DoReplay();
  DeliveryState DoDownload();
  DeliveryState DoResume();
  DeliveryState DoFollow();
  DeliveryState DoPassThrough();
  // Replay, revalidation or download, from what inspection found.
  DeliveryState Decide() const;
  // Ends this request's writing: the body on disk, followers told.
  void FinishWrite();

  CacheEntry& entry_;
  const bool connected_;
  bool valid_ = false;
  bool pinned_ = false;
  bool headSent_ = false;
  // Times the entry was looked at again after a writer ended unusably.
  int inspections_ = 0;
};
