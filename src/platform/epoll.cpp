#include "platform/epoll.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace platform {

ReadinessSet::ReadinessSet() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (epoll_ < 0 || wake_ < 0 || !WatchReadable(wake_, kWakeToken)) {
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
    throw std::runtime_error("Could not create the readiness set");
  }
}

ReadinessSet::~ReadinessSet() {
  ::close(wake_);
  ::close(epoll_);
}

bool ReadinessSet::WatchReadable(int fd, uint64_t token) {
  // Level-triggered: bytes left unread after a wake-up are reported again.
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.u64 = token;
  return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
}

void ReadinessSet::Forget(int fd) { ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }

std::vector<uint64_t> ReadinessSet::Wait(long milliseconds) {
  epoll_event events[256];
  int n;
  do {
    n = ::epoll_wait(epoll_, events, 256, static_cast<int>(std::clamp(milliseconds, -1L, 86400000L)));
  } while (n < 0 && errno == EINTR);
  std::vector<uint64_t> tokens;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeToken) {
      uint64_t count;
      while (::read(wake_, &count, sizeof count) > 0) {
      }
    }
    tokens.push_back(events[i].data.u64);
  }
  return tokens;
}

void ReadinessSet::Wake() {
  uint64_t one = 1;
  while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
