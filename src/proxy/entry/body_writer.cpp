/*
 * Writes a body to its cache file on a separate thread, so the caller handing over blocks waits
 * for the disk only when the ring is full. Write queues a block, Run appends the blocks in order,
 * and emptied ones come back through Spare. Finish drains the queue, joins the thread and closes
 * the file; the destructor then leaves spare blocks in a pool shared by later writers.
 */
#include "proxy/entry/body_writer.h"

#include <cerrno>

namespace proxy {

namespace {

std::mutex g_keptLock;
std::vector<std::vector<char>> g_kept;

}  // namespace

std::vector<char> BodyWriter::TakeBlock() {
  std::vector<char> block;
  {
    std::lock_guard<std::mutex> lock(g_keptLock);
    if (!g_kept.empty()) {
      block = std::move(g_kept.back());
      g_kept.pop_back();
    }
  }
  block.clear();
  block.reserve(kBlockSize);
  return block;
}

void BodyWriter::KeepBlock(std::vector<char>&& block) {
  // A smaller block would have to grow again in TakeBlock, so it is freed instead.
  if (block.capacity() < kBlockSize) return;
  std::lock_guard<std::mutex> lock(g_keptLock);
  if (g_kept.size() < kKeptBlocks) g_kept.push_back(std::move(block));
}

BodyWriter::BodyWriter(platform::CacheFile file, uint64_t startLength, std::function<void(uint64_t)> onWritten)
    : file_(std::move(file)), written_(startLength), onWritten_(std::move(onWritten)) {
  thread_ = std::thread(&BodyWriter::Run, this);
}

BodyWriter::~BodyWriter() {
  Finish();
  for (auto& block : spare_) KeepBlock(std::move(block));
}

bool BodyWriter::Write(std::vector<char>&& block) {
  std::unique_lock<std::mutex> lock(lock_);
  // Blocks in the ring (and the one being written) never exceed the bound.
  changed_.wait(lock, [&] { return failed_ || queued_.size() + (busy_ ? 1 : 0) < kRingBlocks; });
  if (failed_ || finished_) return false;
  queued_.push_back(std::move(block));
  changed_.notify_all();
  return true;
}

std::vector<char> BodyWriter::Spare() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!spare_.empty()) {
      std::vector<char> block = std::move(spare_.back());
      spare_.pop_back();
      block.clear();
      return block;
    }
  }
  return TakeBlock();
}

void BodyWriter::Run() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    changed_.wait(lock, [&] { return !queued_.empty() || closing_; });
    // Closing alone does not end the loop: blocks queued before Finish are still written.
    if (queued_.empty()) return;
    std::vector<char> block = std::move(queued_.front());
    queued_.pop_front();
    busy_ = true;
    const bool skip = failed_;
    lock.unlock();
    // No lock is held during the disk write. From a start length of 1000, blocks of 300 and 200
    // bytes land at 1000 and 1300, leaving written_ at 1500.
    const bool ok = !skip && file_.WriteAllAt(block.data(), block.size(), written_);
    const int error = ok ? 0 : errno;
    uint64_t written = 0;
    if (ok) {
      written_ += block.size();
      written = written_;
      if (onWritten_) onWritten_(written);
    }
    lock.lock();
    busy_ = false;
    if (!ok) {
      // The first failure's errno is kept; a skipped block brings only a stale one.
      if (!failed_) error_ = error;
      failed_ = true;
      queued_.clear();
    }
    if (spare_.size() < kRingBlocks)
      spare_.push_back(std::move(block));
    else
      KeepBlock(std::move(block));
    changed_.notify_all();
  }
}

int BodyWriter::Error() {
  std::lock_guard<std::mutex> lock(lock_);
  return error_;
}

bool BodyWriter::Finish() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (finished_) return !failed_;
    finished_ = true;
    closing_ = true;
    changed_.notify_all();
  }
  // Joined without lock_, which Run needs to drain the queue.
  if (thread_.joinable()) thread_.join();
  file_.Close();
  std::lock_guard<std::mutex> lock(lock_);
  return !failed_;
}

}  // namespace proxy
