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

namespace proxy {

// Writes a transfer's body into its cache file on a thread of its own, so
// that the client's stream never waits for the disk. Between the two runs a
// bounded ring of blocks (the tee's gathered blocks themselves, handed over
// without a copy): a full ring makes Write wait, so the download slows
// down; no byte is ever dropped.
class BodyWriter {
 public:
  // Writes at startLength on (a range of a body may start anywhere);
  // onWritten(the offset written up to) after each write; runs on the
  // writer thread.
  BodyWriter(platform::CacheFile file, uint64_t startLength, std::function<void(uint64_t)> onWritten);
  ~BodyWriter();
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  // Queues the block for the file; false once a write has failed (the
  // block is then not taken).
  bool Write(std::vector<char>&& block);
  // An empty block with room for kBlockSize bytes, one the writer is done
  // with when there is one.
  std::vector<char> Spare();
  // Blocks outlive their transfers: an empty one from those kept (or a new
  // one), and one given back to be kept. A new block's memory is mapped
  // page by page as it is first written, which costs more than the copy
  // into it; kept ones are mapped already.
  static std::vector<char> TakeBlock();
  static void KeepBlock(std::vector<char>&& block);
  // Writes what is queued, ends the thread and closes the file; false when
  // any write failed.
  bool Finish();
  // The errno of the write that failed; 0 while none has.
  int Error();

  static constexpr size_t kBlockSize = 1 << 20;
  static constexpr size_t kRingBlocks = 4;
  // Kept for the process: two downloads' rings.
  static constexpr size_t kKeptBlocks = 2 * (kRingBlocks + 1);

 private:
  void Run();

  platform::CacheFile file_;
  uint64_t written_;
  std::function<void(uint64_t)> onWritten_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> queued_;
  std::vector<std::vector<char>> spare_;
  bool busy_ = false;
  bool closing_ = false;
  bool failed_ = false;
  int error_ = 0;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace proxy
