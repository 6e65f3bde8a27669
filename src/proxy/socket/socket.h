#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace proxy {

// Live socket objects; the socket library is "started" while it is above 0.
extern std::atomic<int> WinsockUsers;

// Longest request or header line we read; a longer one ends the request.
constexpr size_t kMaxLineLength = 8192;
// Longest request head we read (the request line and all header lines): a
// client that sends header lines without end is closed like an overlong line.
constexpr size_t kMaxHeadLength = 64 * 1024;

// How far a request head has come (Socket::ReceiveHeadPart).
enum class HeadProgress {
  Waiting,   // its end has not arrived yet
  Complete,  // through the blank line that ends it
  Ended,     // the peer closed (or failed) before the blank line
  Refused,   // a line over kMaxLineLength or a head over kMaxHeadLength
};

// One connected IPv4 stream socket, owned by exactly one object (move-only);
// the owner's end closes it. Failures to create are thrown as a text.
class Socket {
 public:
  Socket();
  // nonBlocking: the handle is in non-blocking mode already.
  explicit Socket(int handle, bool nonBlocking = false);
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
  // A send to which the client takes no byte for this long ends the
  // connection: it then fails as if the client had gone. Switches the
  // socket to non-blocking sends, which wait in poll instead.
  void SetSendStallLimit(std::chrono::milliseconds limit);

  // Caps the kernel memory an unsent reply may hold on this connection (on
  // a listening socket: on every connection it accepts).
  void CapSendBuffer(int bytes);

  // The text and "\n", outcome not reported.
  void WriteLine(std::string text);
  // The whole block; 0, or the error that stopped the send.
  int WriteRaw(const void* bytes, size_t count, bool moreFollows = false);
  // count bytes of the file from *offset (advanced by what went out), sent
  // by the kernel; 0, or the error that stopped the send.
  int SendFile(int fileFd, uint64_t* offset, size_t count);
  // Sees the bytes this socket sends, in order, as the client gets them,
  // until it returns false.
  using SendTap = std::function<bool(std::string_view bytes)>;
  void TapSends(SendTap tap) { sendTap_ = std::move(tap); }
  // Takes what has arrived of the request's head, without waiting, onto
  // *head. Complete: *head is the head through its blank line (a body
  // after it is not looked at: the proxy serves no request that has one,
  // and closes the connection after one reply). Ended: *head is cut after
  // its last complete line (it may be empty). Refused: *head is emptied
  // (and LineTooLong()). Waiting: *head holds what came so far.
  HeadProgress ReceiveHeadPart(std::string* head);
  // True when the client has closed its end (checked without waiting).
  bool PeerClosed() const;
  // For watching the connection's readiness; the socket still owns it.
  int handle() const { return handle_; }

 protected:
  int handle_;

 private:
  // Waits until input arrives or the read deadline passes (then TimedOut()).
  bool AwaitInput();
  bool tooLong_ = false;
  bool timedOut_ = false;
  bool stalled_ = false;
  bool nonBlocking_ = false;
  long stallLimit_ = -1;  // milliseconds; none
  SendTap sendTap_;
  std::chrono::steady_clock::time_point readDeadline_ = std::chrono::steady_clock::time_point::max();
};

// A listening socket on 127.0.0.1:port that hands out loopback connections only.
class SocketServer : public Socket {
 public:
  SocketServer(int port, int backlog, int mode);
  // A connection from 127.0.0.1; null for any other peer (closed at once)
  // and, in non-blocking mode, when none waits. nonBlocking: the connection
  // is made non-blocking as it is accepted.
  std::unique_ptr<Socket> AcceptLocal(bool nonBlocking = false);
  // A blocking AcceptLocal returns null after waiting this long for a connection.
  void LimitAcceptWait(std::chrono::milliseconds limit);
  // Every AcceptLocal waiting on this socket, or called later, fails.
  void StopAccepting();
};

}  // namespace proxy
