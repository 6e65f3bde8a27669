/*
 * Wraps a TCP handle that copies of a Socket share through a use count on the heap; the last one
 * destroyed closes it. A SocketServer listens and returns a new Socket for each loopback peer it
 * accepts. Failing to create or bind throws a string literal, while a failed read gives an empty
 * string.
 */
#include "proxy/socket.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/tcp.h"

std::atomic<int> WinsockUsers{0};

Socket::Socket() : handle_(platform::TcpCreate()), useCount_(new int(1)), tooLong_(new bool(false)) {
  ++WinsockUsers;
  // No destructor runs when this constructor throws, so the counters are undone by hand.
  if (handle_ == platform::kInvalidSocket) {
    delete useCount_;
    delete tooLong_;
    --WinsockUsers;
    throw "INVALID_SOCKET";
  }
}

Socket::Socket(int handle) : handle_(handle), useCount_(new int(1)), tooLong_(new bool(false)) { ++WinsockUsers; }

Socket::Socket(const Socket& other) : handle_(other.handle_), useCount_(other.useCount_), tooLong_(other.tooLong_) {
  ++*useCount_;
  ++WinsockUsers;
}

Socket::~Socket() {
  if (--*useCount_ == 0) {
    platform::TcpClose(handle_);
    delete useCount_;
    delete tooLong_;
  }
  --WinsockUsers;
}

std::string Socket::ReadLine() {
  std::string line;
  char buffer[2048];
  for (;;) {
    int error = 0;
    // Peeking finds the LF before anything is consumed, so bytes after it stay queued for the next
    // read: of "GET / HTTP/1.1\r\nHost" only the first 16 bytes are taken.
    long peeked = platform::TcpPeek(handle_, buffer, sizeof buffer, &error);
    // When a non-blocking socket runs dry, the part already consumed is returned without an LF;
    // the caller must keep it.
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
    // Checked after each piece, so a peer that never sends an LF cannot grow the line without end;
    // the flag tells this empty result from a closed connection.
    if (line.size() > kMaxLineLength) {
      *tooLong_ = true;
      return std::string();
    }
    if (lf != end) return line;
  }
}

void Socket::WriteLine(std::string text) {
  text += '\n';
  platform::TcpSendAll(handle_, text.data(), text.size());
}

int Socket::WriteRaw(const void* bytes, size_t count) {
  return platform::TcpSendAll(handle_, static_cast<const char*>(bytes), count);
}

SocketServer::SocketServer(int port, int backlog, int mode) : Socket() {
  if (mode == 1) platform::TcpSetNonBlocking(handle_);
  if (!platform::TcpBindAny(handle_, port)) throw "INVALID_SOCKET";  // the base closes it
  platform::TcpListen(handle_, backlog);
}

// Null means no connection to serve this time, and the caller may try again; a Socket returned is
// the caller's to delete.
Socket* SocketServer::AcceptLocal() {
  std::string peer;
  int error = 0;
  int client = platform::TcpAccept(handle_, &peer, &error);
  if (client == platform::kInvalidSocket) {
    if (platform::IsWouldBlockError(error)) return nullptr;
    if (platform::IsTransientAcceptError(error)) {
      // Out of descriptors or a peer that gave up: keep listening on this
      // port (the player knows no other) and let the shortage pass.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return nullptr;
    }
    throw "Invalid Socket";
  }
  if (peer != "127.0.0.1") {
    platform::TcpClose(client);
    return nullptr;
  }
  return new Socket(client);
}
