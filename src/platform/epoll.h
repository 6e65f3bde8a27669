#pragma once
#include <cstdint>
#include <vector>

// Readiness of many descriptors at once (Linux epoll), and a wake-up that
// another thread can send to whoever waits.
namespace platform {

class ReadinessSet {
 public:
  ReadinessSet();  // throws a text when the system has no room for one
  ~ReadinessSet();
  ReadinessSet(const ReadinessSet&) = delete;
  ReadinessSet& operator=(const ReadinessSet&) = delete;

  // Reports the token while fd has bytes to read or its peer has closed.
  bool WatchReadable(int fd, uint64_t token);
  // Before the descriptor is handed on or closed.
  void Forget(int fd);
  // Waits up to milliseconds (-1: without end) and returns the tokens that
  // are ready; kWakeToken among them when Wake was called.
  std::vector<uint64_t> Wait(long milliseconds);
  // Safe from any thread; wakes the current or next Wait.
  void Wake();

  static constexpr uint64_t kWakeToken = ~uint64_t{0};

 private:
  int epoll_;
  int wake_;
};

}  // namespace platform
