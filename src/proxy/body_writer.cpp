#include "proxy/body_writer.h"

#include <algorithm>

BodyWriter::BodyWriter(platform::CacheFile file, uint64_t startLength, std::function<void(uint64_t)> onWritten)
    : file_(std::move(file)), written_(startLength), onWritten_(std::move(onWritten)) {
  current_.reserve(kBlockSize);
  thread_ = std::thread(&BodyWriter::Run, this);
}

BodyWriter::~BodyWriter() { Finish(); }

bool BodyWriter::failed() const {
  std::lock_guard<std::mutex> lock(lock_);
  return failed_;
}

void BodyWriter::Hand(std::unique_lock<std::mutex>& lock) {
  // Blocks in the ring (and the one being written) never exceed the bound.
  changed_.wait(lock, [&] { return failed_ || queued_.size() + (busy_ ? 1 : 0) < kRingBlocks; });
  if (failed_) return;
  std::vector<char> next;
  if (!spare_.empty()) {
    next = std::move(spare_.back());
    spare_.pop_back();
  }
  next.clear();
  next.reserve(kBlockSize);
  queued_.push_back(std::move(current_));
  current_ = std::move(next);
  changed_.notify_all();
}

bool BodyWriter::Append(const char* bytes, size_t size) {
  std::unique_lock<std::mutex> lock(lock_);
  while (size > 0 && !failed_) {
    size_t room = kBlockSize - current_.size();
    size_t n = std::min(room, size);
    current_.insert(current_.end(), bytes, bytes + n);
    bytes += n;
    size -= n;
    if (current_.size() == kBlockSize) Hand(lock);
  }
  // An idle writer takes a partial block at once.
  if (!failed_ && !current_.empty() && !busy_ && queued_.empty()) Hand(lock);
  return !failed_;
}

void BodyWriter::Run() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    changed_.wait(lock, [&] { return !queued_.empty() || closing_; });
    if (queued_.empty()) return;
    std::vector<char> block = std::move(queued_.front());
    queued_.pop_front();
    busy_ = true;
    const bool skip = failed_;
    lock.unlock();
    const bool ok = !skip && file_.WriteAll(block.data(), block.size());
    lock.lock();
    busy_ = false;
    if (!ok) {
      failed_ = true;
      queued_.clear();
    } else {
      written_ += block.size();
      const uint64_t written = written_;
      lock.unlock();
      if (onWritten_) onWritten_(written);
      lock.lock();
    }
    if (spare_.size() < kRingBlocks) spare_.push_back(std::move(block));
    changed_.notify_all();
  }
}

bool BodyWriter::Finish() {
  {
    std::unique_lock<std::mutex> lock(lock_);
    if (finished_) return !failed_;
    finished_ = true;
    if (!current_.empty() && !failed_) Hand(lock);
    closing_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  file_.Close();
  std::lock_guard<std::mutex> lock(lock_);
  return !failed_;
}
