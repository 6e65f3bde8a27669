#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Live socket objects; the socket library is "started" while it is above 0.
extern std::atomic<int> WinsockUsers;

// Longest request or header line we read; a longer one ends the request.
constexpr size_t kMaxLineLength = 8192;
// Longest request head we read (the request line and all header lines): a
// client that sends header lines without end is closed like an overlong line.
constexpr size_t kMaxHeadLength = 64 * 1024;

// One connected IPv4 stream socket, owned by exactly one object (move-only);
// the owner's end closes it. Failures to create are thrown as a text.
class Socket {
 public:
  Socket();
  explicit Socket(int handle);
  Socket(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket& operator=(Socket&&) = delete;
  virtual ~Socket();

  // One line through its "\n". Empty on a receive error, a close before
  // the line ended, a line over kMaxLineLength (then LineTooLong()) or the
  // read deadline passing (then TimedOut()). Never consumes bytes past the
  // line's end.
  std::string ReadLine();
  bool LineTooLong() const { return tooLong_; }
  bool TimedOut() const { return timedOut_; }
  // Lines must have arrived by then; by default they may take for ever.
  void SetReadDeadline(std::chrono::steady_clock::time_point deadline) { readDeadline_ = deadline; }
  // A send that moves no byte for this long ends the connection: it then
  // fails as if the client had gone.
  void SetSendStallLimit(std::chrono::milliseconds limit);

  // The text and "\n", outcome not reported.
  void WriteLine(std::string text);
  // The whole block; 0, or the error that stopped the send.
  int WriteRaw(const void* bytes, size_t count, bool moreFollows = false);
  // count bytes of the file from *offset (advanced by what went out), sent
  // by the kernel; 0, or the error that stopped the send.
  int SendFile(int fileFd, uint64_t* offset, size_t count);
  // The request's head, usually in one receive: the bytes up to the blank
  // line that ends it, or up to the peer's close or a receive error (then
  // cut after its last complete line). Empty when a line is longer than
  // kMaxLineLength or the head longer than kMaxHeadLength (then
  // LineTooLong()) or the read deadline passes (then
  // TimedOut()). A body after the head is not looked at: the proxy serves
  // no request that has one, and closes the connection after one reply.
  std::string ReceiveHead();
  // True when the client has closed its end (checked without waiting).
  bool PeerClosed() const;

 protected:
  int handle_;

 private:
  // Waits until input arrives or the read deadline passes (then TimedOut()).
  bool AwaitInput();
  bool tooLong_ = false;
  bool timedOut_ = false;
  bool stalled_ = false;
  std::chrono::steady_clock::time_point readDeadline_ = std::chrono::steady_clock::time_point::max();
};

// A listening socket on 127.0.0.1:port that hands out loopback connections only.
class SocketServer : public Socket {
 public:
  SocketServer(int port, int backlog, int mode);
  // A connection from 127.0.0.1; null for any other peer (closed at once)
  // and, in non-blocking mode, when none waits.
  std::unique_ptr<Socket> AcceptLocal();
};
