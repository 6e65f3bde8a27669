#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cache_file.h"

// Writes a transfer's body into its cache file on a thread of its own, so
// that the client's stream never waits for the disk. Between the two runs a
// bounded ring of 1 MiB blocks: a full ring makes Append wait (the download
// slows down), no byte is ever dropped. A block goes to the disk when it is
// full, or at once while the writer has nothing else to do, so a slow
// stream reaches the file (and the requests that follow it) without delay.
class BodyWriter {
 public:
  // onWritten(total bytes of the file written so far) after each write;
  // runs on the writer thread.
  BodyWriter(platform::CacheFile file, uint64_t startLength, std::function<void(uint64_t)> onWritten);
  ~BodyWriter();
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  // False once a write has failed (the rest is not taken).
  bool Append(const char* bytes, size_t size);
  // Writes what is left, ends the thread and closes the file; false when
  // any write failed.
  bool Finish();
  bool failed() const;

  static constexpr size_t kBlockSize = 1 << 20;
  static constexpr size_t kRingBlocks = 4;

 private:
  void Run();
  // Queues the current block; the lock is held.
  void Hand(std::unique_lock<std::mutex>& lock);

  platform::CacheFile file_;
  uint64_t written_;
  std::function<void(uint64_t)> onWritten_;

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> queued_;
  std::vector<std::vector<char>> spare_;
  std::vector<char> current_;
  bool busy_ = false;
  bool closing_ = false;
  bool failed_ = false;
  bool finished_ = false;
  std::thread thread_;
};
