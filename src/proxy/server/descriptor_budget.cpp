#include "proxy/server/descriptor_budget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/process.h"
#include "proxy/socket/socket.h"

namespace proxy::descriptor_budget {

namespace {

// Room is taken and given back with atomic counts: every request passes
// here twice, and a lock shared by all of them would have them wait for
// one another. Only a request that finds no room waits, a while at most.
std::atomic<size_t> g_base{0};       // the rest of the program's descriptors
std::atomic<size_t> g_serving{0};    // requests being served
std::atomic<size_t> g_accepting{0};  // accepts under way, each with room for its connection
std::mutex g_lock;                   // for the waiting alone
std::condition_variable g_freed;
std::atomic<size_t> g_waiting{0};    // threads waiting for room

// A limit lowered or raised while the program runs counts from the next look.
bool Fits(size_t limit, size_t connections, size_t serving) {
  if (limit == SIZE_MAX) return true;
  const size_t needed = g_base.load() + kReserve + connections + serving * (kPerRequest - 1);
  return needed <= limit;
}

size_t Connections() { return static_cast<size_t>(std::max(0, WinsockUsers.load())); }

// Connections come and go without telling: looked at again this often.
constexpr std::chrono::milliseconds kLookAgain{2};

// The limit as this thread read it a moment ago (a request's accept and the
// start of its serving look at it one after the other), else read now.
constexpr std::chrono::milliseconds kLimitFresh{1};
thread_local size_t t_limit = 0;
thread_local std::chrono::steady_clock::time_point t_limitRead;

size_t ReadLimit() {
  t_limit = platform::OpenFileLimit();
  t_limitRead = std::chrono::steady_clock::now();
  return t_limit;
}

size_t RecentLimit() {
  return std::chrono::steady_clock::now() - t_limitRead < kLimitFresh ? t_limit : ReadLimit();
}

void AwaitFreedRoom() {
  std::unique_lock<std::mutex> lock(g_lock);
  ++g_waiting;
  g_freed.wait_for(lock, kLookAgain);
  --g_waiting;
}

void RoomFreed() {
  if (g_waiting.load() == 0) return;
  std::lock_guard<std::mutex> lock(g_lock);
  g_freed.notify_all();
}

}  // namespace

void Start() { g_base.store(platform::OpenDescriptorCount()); }

void AwaitConnectionRoom() {
  for (;;) {
    const size_t limit = ReadLimit();
    size_t accepting = g_accepting.load();
    while (Fits(limit, Connections() + accepting + 1, g_serving.load()))
      if (g_accepting.compare_exchange_weak(accepting, accepting + 1)) return;
    AwaitFreedRoom();
  }
}

void ConnectionTaken() {
  g_accepting.fetch_sub(1);
  RoomFreed();
}

Serving::Serving() {
  for (size_t limit = RecentLimit();; limit = ReadLimit()) {
    size_t serving = g_serving.load();
    // A request is always let in when no other is being served.
    while (serving == 0 || Fits(limit, Connections(), serving + 1))
      if (g_serving.compare_exchange_weak(serving, serving + 1)) return;
    AwaitFreedRoom();
  }
}

Serving::~Serving() {
  g_serving.fetch_sub(1);
  RoomFreed();
}

}  // namespace proxy::descriptor_budget
