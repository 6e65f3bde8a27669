#include "proxy/entry/buffer_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace proxy {

namespace {

constexpr size_t kKeptBuffers = 4;
constexpr size_t kKeptBufferBytes = 32u << 20;
// Spares of the size last taken: the tail a first seek fetches and the new
// head it writes are two buffers of about the movie's head size.
constexpr size_t kSpares = 2;
constexpr size_t kLargestSpare = kKeptBufferBytes / kSpares;
constexpr size_t kGranule = 1u << 20;
constexpr std::chrono::milliseconds kQuietBeforeSpares{50};

struct Pool {
  std::mutex lock;
  std::condition_variable spareWanted;
  std::vector<std::string> buffers;
  size_t keptBytes = 0;
  size_t spareCapacity = 0;  // 0: no spares wanted
  bool keeperStarted = false;
  std::chrono::steady_clock::time_point lastTake;

  bool Fits(size_t capacity) const {
    return buffers.size() < kKeptBuffers && keptBytes + capacity <= kKeptBufferBytes;
  }
  // Makes room for a buffer of capacity by freeing smaller ones, the
  // smallest first (a small buffer costs little to map anew); none goes
  // when their going would not make room.
  bool MakeRoom(size_t capacity) {
    if (Fits(capacity)) return true;
    size_t smallerBytes = 0, smaller = 0;
    for (const std::string& b : buffers)
      if (b.capacity() < capacity) smallerBytes += b.capacity(), ++smaller;
    if (buffers.size() - smaller >= kKeptBuffers || keptBytes - smallerBytes + capacity > kKeptBufferBytes) return false;
    while (!Fits(capacity)) {
      auto smallest = std::min_element(buffers.begin(), buffers.end(), [](const std::string& a, const std::string& b) {
        return a.capacity() < b.capacity();
      });
      if (smallest == buffers.end() || smallest->capacity() >= capacity) return false;
      keptBytes -= smallest->capacity();
      buffers.erase(smallest);
    }
    return true;
  }
  bool SpareWanted() const {
    size_t spares = 0;
    for (const std::string& b : buffers) spares += b.capacity() >= spareCapacity ? 1 : 0;
    return spareCapacity != 0 && spares < kSpares;
  }
  void Keep(std::string&& buffer) {
    keptBytes += buffer.capacity();
    buffers.push_back(std::move(buffer));
  }
};

// Never destroyed: the spare keeper waits on it until the process ends.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

// Makes the spares, one at a time, at the idle priority: a request running
// meanwhile is not slowed by the pages written for the next one.
void KeepSpares() {
  platform::RunAtIdlePriority();
  Pool& pool = ThePool();
  std::unique_lock<std::mutex> lock(pool.lock);
  for (;;) {
    pool.spareWanted.wait(lock, [&] { return pool.SpareWanted(); });
    // Not while a seek runs: its own pages come first.
    while (std::chrono::steady_clock::now() < pool.lastTake + kQuietBeforeSpares)
      pool.spareWanted.wait_until(lock, pool.lastTake + kQuietBeforeSpares);
    const size_t capacity = pool.spareCapacity;
    lock.unlock();
    std::string spare;
    spare.reserve(capacity);
    platform::AdviseHugePages(spare.data(), spare.capacity());
    spare.resize(spare.capacity());  // every page written now, off the requests' path
    lock.lock();
    if (pool.MakeRoom(spare.capacity())) pool.Keep(std::move(spare));
    else pool.spareCapacity = 0;  // no room: no more spares until a request asks anew
  }
}

}  // namespace

std::string TakeBuffer(size_t capacity) {
  // Whole mebibytes: the tail a seek fetches and the head it writes differ
  // by a few bytes, and one buffer serves either.
  if (capacity >= kLargeBuffer) capacity = (capacity + kGranule - 1) / kGranule * kGranule;
  Pool& pool = ThePool();
  std::unique_lock<std::mutex> lock(pool.lock);
  pool.lastTake = std::chrono::steady_clock::now();
  if (capacity >= kLargeBuffer && capacity <= kLargestSpare) {
    pool.spareCapacity = capacity;
    if (!pool.keeperStarted) {
      try {
        std::thread(KeepSpares).detach();
        pool.keeperStarted = true;
      } catch (const std::system_error&) {
        // No thread to be had now: the buffers are mapped on the requests' path, as before.
      }
    }
  }
  // Of the buffers that fit, the one given back last: its pages are the
  // likeliest to be in the processor's cache (the next seek of a movie finds
  // the buffer its last seek wrote).
  auto fits = std::find_if(pool.buffers.rbegin(), pool.buffers.rend(),
                           [&](const std::string& b) { return b.capacity() >= capacity; });
  std::string buffer;
  if (fits != pool.buffers.rend()) {
    buffer = std::move(*fits);
    pool.buffers.erase(std::next(fits).base());
    pool.keptBytes -= buffer.capacity();
  }
  const bool spareWanted = pool.SpareWanted();
  lock.unlock();
  if (spareWanted) pool.spareWanted.notify_one();
  if (buffer.capacity() < capacity) {
    buffer.reserve(capacity);
    platform::AdviseHugePages(buffer.data(), buffer.capacity());
  }
  return buffer;
}

void ReturnBuffer(std::string&& buffer) {
  std::string given = std::move(buffer);  // one not kept is freed here, not held by the caller
  if (given.capacity() < kLargeBuffer) return;
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.lock);
  if (pool.MakeRoom(given.capacity())) pool.Keep(std::move(given));
}

}  // namespace proxy
