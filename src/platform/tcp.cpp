#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace platform {

int TcpCreate() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kInvalidSocket;
  // Lets a restarted program listen again at once, as the original platform
  // does, while connections of the previous run are still in TIME_WAIT.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return fd;
}

bool TcpSetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool TcpBindLoopback(int fd, int port) {
  if (port < 0 || port > 65535) {
    errno = EINVAL;
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

void TcpListen(int fd, int backlog) { ::listen(fd, backlog); }

void TcpAcceptWhenDataArrives(int fd) {
  int seconds = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
}

void TcpLimitAcceptWait(int fd, long milliseconds) {
  timeval limit{milliseconds / 1000, static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

void TcpStopAccepting(int fd) { ::shutdown(fd, SHUT_RDWR); }

int TcpAccept(int fd, std::string* peerAddress, int* error, bool nonBlocking) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int client;
  do {
    client = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0));
  } while (client < 0 && errno == EINTR);
  if (client < 0) {
    *error = errno;
    return kInvalidSocket;
  }
  char text[INET_ADDRSTRLEN] = "";
  if (peer.sin_family == AF_INET) ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  *peerAddress = text;
  return client;
}

void TcpClose(int fd) { ::close(fd); }

bool TcpWaitReadable(int fd, long milliseconds) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, static_cast<int>(std::max(0L, std::min(milliseconds, 86400000L))));
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

void TcpCapSendBuffer(int fd, int bytes) { ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes); }

bool TcpPeerClosed(int fd) {
  // A player never half-closes a connection it still reads from, so the end
  // of its input means it has gone.
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void TcpResetOnClose(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

long TcpPeek(int fd, char* buffer, size_t size, int* error) {
  ssize_t n;
  do {
    n = ::recv(fd, buffer, size, MSG_PEEK);
  } while (n < 0 && errno == EINTR);
  if (n < 0) *error = errno;
  return n;
}

long TcpReceive(int fd, char* buffer, size_t size, int* error, bool waitForData) {
  ssize_t n;
  do {
    n = ::recv(fd, buffer, size, waitForData ? 0 : MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) *error = errno;
  return n;
}

namespace {

using Clock = std::chrono::steady_clock;

// Bytes sent that the peer has not taken yet; -1 when unknown.
int Unacknowledged(int fd) {
  int bytes = 0;
  return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

// When a send last moved bytes, and how far the peer had read then.
struct SendProgress {
  explicit SendProgress(long limit) : stallLimit(limit) {}
  void Moved() {
    last = Clock::now();
    unacknowledged = -1;  // measured afresh at the next wait without room
  }
  long stallLimit;
  Clock::time_point last = Clock::now();
  int unacknowledged = -1;
};

// Waits until a full send queue has room again. False once the peer has
// taken no byte for the stall limit: room appears only when a third of
// the queue is free, so a slow reader shows itself by the queue shrinking.
bool AwaitRoom(int fd, SendProgress& progress) {
  pollfd p{fd, POLLOUT, 0};
  if (progress.stallLimit < 0) {
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return true;
  }
  for (;;) {
    const long waited =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - progress.last).count());
    const long left = progress.stallLimit - waited;
    if (left <= 0) return false;
    const long slice = std::min(left, std::max(progress.stallLimit / 8, 1L));
    int n = ::poll(&p, 1, static_cast<int>(slice));
    if (n != 0 && !(n < 0 && errno == EINTR)) return true;  // room, or an error the next send reports
    // Read only once a wait has passed without room: a send that finds room
    // at once (every short reply) costs no extra call.
    const int unacknowledged = Unacknowledged(fd);
    if (progress.unacknowledged >= 0 && unacknowledged >= 0 && unacknowledged < progress.unacknowledged)
      progress.Moved();
    progress.unacknowledged = unacknowledged;
  }
}

}  // namespace

int TcpSendFile(int fd, int fileFd, uint64_t* offset, size_t count, long stallMilliseconds) {
  SendProgress progress(stallMilliseconds);
  while (count > 0) {
    off_t at = static_cast<off_t>(*offset);
    ssize_t n = ::sendfile(fd, fileFd, &at, count);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR || (IsWouldBlockError(error) && AwaitRoom(fd, progress))) continue;
      return error;
    }
    if (n == 0) return 0;  // the file ended sooner than expected
    progress.Moved();
    *offset = static_cast<uint64_t>(at);
    count -= static_cast<size_t>(n);
  }
  return 0;
}

int TcpSendAll(int fd, const char* data, size_t size, bool moreFollows, long stallMilliseconds) {
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (moreFollows ? MSG_MORE : 0);
  SendProgress progress(stallMilliseconds);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::send(fd, data + done, size - done, flags);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR || (IsWouldBlockError(error) && AwaitRoom(fd, progress))) continue;
      return error;
    }
    progress.Moved();
    done += static_cast<size_t>(n);
  }
  return 0;
}

const int kClientGoneError = EPIPE;

bool IsClientGoneError(int error) { return error == EPIPE || error == ECONNRESET || error == ECONNABORTED; }

bool IsWouldBlockError(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool IsTransientAcceptError(int error) {
  switch (error) {
    case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET:
    case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
      return true;
    default:
      return false;
  }
}

}  // namespace platform
