#pragma once
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "proxy/upstream/upstream.h"

namespace proxy {

struct CacheEntry;

// The companion head of a movie not cached, asked for beside the probe of
// its first bytes: neither waits for the other's answer. It runs on a thread
// of its own, into a record of its own, and is taken (or let go) once the
// seek gets to it.
class CompanionFetch {
 public:
  CompanionFetch() = default;
  CompanionFetch(const CompanionFetch&) = delete;
  CompanionFetch& operator=(const CompanionFetch&) = delete;
  ~CompanionFetch();

  // Starts the fetch; without a thread to be had, the seek asks later itself.
  void Start(const CacheEntry& entry);
  // The fetch's outcome, its bytes in entry.mp4Head; none when none was started.
  std::optional<TransferOutcome> Take(CacheEntry& entry);

 private:
  std::unique_ptr<CacheEntry> record_;
  TransferOutcome outcome_;
  std::thread thread_;
};

}  // namespace proxy
