#pragma once
#include <atomic>
#include <cstddef>
#include <string>

// Live socket objects; the socket library is "started" while it is above 0.
extern std::atomic<int> WinsockUsers;

// Longest request or header line we read; a longer one ends the request.
constexpr size_t kMaxLineLength = 8192;

// One connected IPv4 stream socket. Copies share the handle through a use
// count; the last copy closes it. Failures to create are thrown as a text.
class Socket {
 public:
  Socket();
  explicit Socket(int handle);
  Socket(const Socket& other);
  Socket& operator=(const Socket&) = delete;
  virtual ~Socket();

  // One line through its "\n". Empty on a receive error, a close before
  // the line ended, or a line over kMaxLineLength (then LineTooLong()).
  // Never consumes bytes past the line's end.
  std::string ReadLine();
  bool LineTooLong() const { return *tooLong_; }

  // The text and "\n", outcome not reported.
  void WriteLine(std::string text);
  // The whole block; 0, or the error that stopped the send.
  int WriteRaw(const void* bytes, size_t count);

 protected:
  int handle_;

 private:
  int* useCount_;
  bool* tooLong_;
};

// A listening socket on 0.0.0.0:port that hands out loopback connections only.
class SocketServer : public Socket {
 public:
  SocketServer(int port, int backlog, int mode);
  // A new heap Socket for a connection from 127.0.0.1; null for any other
  // peer (closed at once) and, in non-blocking mode, when none waits.
  Socket* AcceptLocal();
};
