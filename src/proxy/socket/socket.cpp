#include "proxy/socket/socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "core/logs.h"
#include "platform/cache_file.h"
#include "platform/tcp.h"

namespace proxy {

std::atomic<int> WinsockUsers{0};

namespace {

std::string ErrorText(int error) { return std::generic_category().message(error); }

}  // namespace

Socket::Socket() : handle_(platform::TcpCreate()) {
  if (handle_ == platform::kInvalidSocket)
    throw std::runtime_error("INVALID_SOCKET (no socket: " + ErrorText(errno) + ")");
  ++WinsockUsers;
}

Socket::Socket(int handle, bool nonBlocking) : handle_(handle), nonBlocking_(nonBlocking) { ++WinsockUsers; }

Socket::Socket(Socket&& other) noexcept
    : handle_(other.handle_),
      tooLong_(other.tooLong_),
      timedOut_(other.timedOut_),
      stalled_(other.stalled_),
      nonBlocking_(other.nonBlocking_),
      stallLimit_(other.stallLimit_),
      readDeadline_(other.readDeadline_) {
  other.handle_ = platform::kInvalidSocket;
  ++WinsockUsers;
}

Socket::~Socket() {
  if (handle_ != platform::kInvalidSocket) platform::TcpClose(handle_);
  --WinsockUsers;
}

bool Socket::AwaitInput() {
  if (readDeadline_ == std::chrono::steady_clock::time_point::max()) return true;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(readDeadline_ - std::chrono::steady_clock::now());
  if (left.count() > 0 && platform::TcpWaitReadable(handle_, static_cast<long>(left.count()))) return true;
  timedOut_ = true;
  return false;
}

std::string Socket::ReadLine() {
  std::string line;
  char buffer[2048];
  for (;;) {
    if (!AwaitInput()) return std::string();
    int error = 0;
    long peeked = platform::TcpPeek(handle_, buffer, sizeof buffer, &error);
    if (peeked < 0) return platform::IsWouldBlockError(error) ? line : std::string();
    if (peeked == 0) return std::string();

    const char* end = buffer + peeked;
    const char* lf = std::find(static_cast<const char*>(buffer), end, '\n');
    size_t wanted = lf == end ? static_cast<size_t>(peeked) : static_cast<size_t>(lf - buffer + 1);
    size_t taken = 0;
    while (taken < wanted) {
      long n = platform::TcpReceive(handle_, buffer + taken, wanted - taken, &error);
      if (n <= 0) return std::string();
      taken += static_cast<size_t>(n);
    }
    line.append(buffer, wanted);
    if (line.size() > kMaxLineLength) {
      tooLong_ = true;
      return std::string();
    }
    if (lf != end) return line;
  }
}

namespace {

// Where the head ends: after the first blank line that follows the request
// line; npos while it has not arrived.
size_t HeadEnd(const std::string& bytes) {
  size_t lineStart = bytes.find('\n');
  while (lineStart != std::string::npos) {
    ++lineStart;
    size_t lf = bytes.find('\n', lineStart);
    if (lf == std::string::npos) return std::string::npos;
    if (lf == lineStart || (lf == lineStart + 1 && bytes[lineStart] == '\r')) return lf + 1;
    lineStart = lf;
  }
  return std::string::npos;
}

// True when a line (finished or not) is longer than a line may be.
bool HasOverlongLine(const std::string& bytes) {
  size_t start = 0;
  for (;;) {
    size_t lf = bytes.find('\n', start);
    size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
    if (end - start > kMaxLineLength) return true;
    if (lf == std::string::npos) return false;
    start = lf + 1;
  }
}

}  // namespace

HeadProgress Socket::ReceiveHeadPart(std::string* head) {
  char buffer[4096];
  for (;;) {
    int error = 0;
    long n = platform::TcpReceive(handle_, buffer, sizeof buffer, &error, false);
    if (n < 0 && platform::IsWouldBlockError(error)) return HeadProgress::Waiting;
    if (n > 0) head->append(buffer, static_cast<size_t>(n));
    if (HasOverlongLine(*head)) {
      tooLong_ = true;
      head->clear();
      return HeadProgress::Refused;
    }
    size_t end = HeadEnd(*head);
    if (end != std::string::npos && end <= kMaxHeadLength) {
      head->resize(end);
      return HeadProgress::Complete;
    }
    if (end != std::string::npos || head->size() > kMaxHeadLength) {
      tooLong_ = true;
      head->clear();
      return HeadProgress::Refused;
    }
    if (n <= 0) {
      // The peer closed (or failed) before the blank line: its complete lines count.
      size_t lastLf = head->rfind('\n');
      head->resize(lastLf == std::string::npos ? 0 : lastLf + 1);
      return HeadProgress::Ended;
    }
  }
}

void Socket::SetSendStallLimit(std::chrono::milliseconds limit) {
  // A blocking sendfile would wait inside the kernel, beyond any limit.
  if (!nonBlocking_) nonBlocking_ = platform::TcpSetNonBlocking(handle_);
  stallLimit_ = static_cast<long>(limit.count());
}

void Socket::CapSendBuffer(int bytes) { platform::TcpCapSendBuffer(handle_, bytes); }

bool Socket::PeerClosed() const { return platform::TcpPeerClosed(handle_); }

void Socket::WriteLine(std::string text) {
  text += '\n';
  WriteRaw(text.data(), text.size());
}

int Socket::WriteRaw(const void* bytes, size_t count, bool moreFollows) {
  if (stalled_) return platform::kClientGoneError;
  int error = platform::TcpSendAll(handle_, static_cast<const char*>(bytes), count, moreFollows, stallLimit_);
  if (platform::IsWouldBlockError(error)) {
    // The send stall limit passed: a client that reads nothing any more is
    // treated as gone, so its request ends and frees the entry it holds;
    // the connection is reset when it closes.
    stalled_ = true;
    platform::TcpResetOnClose(handle_);
    error = platform::kClientGoneError;
  }
  if (sendTap_ && error == 0 && !sendTap_(std::string_view(static_cast<const char*>(bytes), count))) sendTap_ = nullptr;
  return error;
}

int Socket::SendFile(int fileFd, uint64_t* offset, size_t count) {
  if (stalled_) return platform::kClientGoneError;
  const uint64_t from = *offset;
  int error = platform::TcpSendFile(handle_, fileFd, offset, count, stallLimit_);
  if (platform::IsWouldBlockError(error)) {
    stalled_ = true;  // as in WriteRaw: a client that reads nothing any more has gone
    platform::TcpResetOnClose(handle_);
    error = platform::kClientGoneError;
  }
  // The kernel sent these from the file: the tap reads what it wants of them there.
  for (uint64_t at = from; sendTap_ && error == 0 && at < *offset;) {
    char buffer[16 * 1024];
    const long n = platform::ReadDescriptorAt(fileFd, buffer, std::min<uint64_t>(sizeof buffer, *offset - at), at);
    if (n <= 0 || !sendTap_(std::string_view(buffer, static_cast<size_t>(n)))) sendTap_ = nullptr;
    at += n > 0 ? static_cast<uint64_t>(n) : 0;
  }
  return error;
}

SocketServer::SocketServer(int port, int backlog, int mode) : Socket() {
  if (mode == 1) platform::TcpSetNonBlocking(handle_);
  if (!platform::TcpBindLoopback(handle_, port)) {
    const int error = errno;
    // The program prints this exception's text as it always has ("Exception
    // raised: INVALID_SOCKET"): the cause goes on a line of its own.
    LogFailure("INVALID_SOCKET: cannot bind 127.0.0.1:%d (handle %d): %s\n", port, handle_, ErrorText(error).c_str());
    throw std::runtime_error("INVALID_SOCKET");  // the base closes it
  }
  // The request is then there when the connection is taken, and goes to a
  // worker at once instead of waiting in the waiter. A client that sends
  // nothing is still handed over, a second later, and its request deadline
  // runs from then.
  platform::TcpAcceptWhenDataArrives(handle_);
  platform::TcpListen(handle_, backlog);
}

void SocketServer::LimitAcceptWait(std::chrono::milliseconds limit) {
  platform::TcpLimitAcceptWait(handle_, static_cast<long>(limit.count()));
}

void SocketServer::StopAccepting() { platform::TcpStopAccepting(handle_); }

std::unique_ptr<Socket> SocketServer::AcceptLocal(bool nonBlocking) {
  std::string peer;
  int error = 0;
  int client = platform::TcpAccept(handle_, &peer, &error, nonBlocking);
  if (client == platform::kInvalidSocket) {
    if (platform::IsWouldBlockError(error)) return nullptr;
    if (platform::IsTransientAcceptError(error)) {
      // Out of descriptors or a peer that gave up: keep listening on this
      // port (the player knows no other) and let the shortage pass.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return nullptr;
    }
    throw std::runtime_error("Invalid Socket (accept on handle " + std::to_string(handle_) + ": " + ErrorText(error) +
                             ")");
  }
  if (peer != "127.0.0.1") {
    platform::TcpClose(client);
    return nullptr;
  }
  return std::make_unique<Socket>(client, nonBlocking);
}

}  // namespace proxy
