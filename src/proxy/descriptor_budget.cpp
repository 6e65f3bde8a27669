#include "proxy/descriptor_budget.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/process.h"
#include "proxy/socket.h"

namespace proxy::descriptor_budget {

namespace {

std::mutex g_lock;
std::condition_variable g_freed;
size_t g_base = 0;     // the rest of the program's descriptors
size_t g_serving = 0;  // requests being served
size_t g_accepting = 0;  // accepts under way, each with room for its connection

// A limit lowered or raised while the program runs counts from the next
// look. It is read before the lock is taken: a system call under it would
// hold up the accepting worker and the one starting to serve alike.
bool Fits(size_t limit, size_t connections, size_t serving) {
  if (limit == SIZE_MAX) return true;
  const size_t needed = g_base + kReserve + connections + serving * (kPerRequest - 1);
  return needed <= limit;
}

size_t Connections() { return static_cast<size_t>(std::max(0, WinsockUsers.load())); }

// Connections come and go without telling: looked at again this often.
constexpr std::chrono::milliseconds kLookAgain{2};

}  // namespace

void Start() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_base = platform::OpenDescriptorCount();
}

void AwaitConnectionRoom() {
  size_t limit = platform::OpenFileLimit();
  std::unique_lock<std::mutex> lock(g_lock);
  while (!Fits(limit, Connections() + g_accepting + 1, g_serving)) {
    g_freed.wait_for(lock, kLookAgain);
    lock.unlock();
    limit = platform::OpenFileLimit();
    lock.lock();
  }
  ++g_accepting;
}

void ConnectionTaken() {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    --g_accepting;
  }
  g_freed.notify_all();
}

Serving::Serving() {
  size_t limit = platform::OpenFileLimit();
  std::unique_lock<std::mutex> lock(g_lock);
  while (g_serving != 0 && !Fits(limit, Connections(), g_serving + 1)) {
    g_freed.wait_for(lock, kLookAgain);
    lock.unlock();
    limit = platform::OpenFileLimit();
    lock.lock();
  }
  ++g_serving;
}

Serving::~Serving() {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    --g_serving;
  }
  g_freed.notify_all();
}

}  // namespace proxy::descriptor_budget
