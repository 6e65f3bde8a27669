#include "proxy/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "platform/tcp.h"

namespace {

// A connected pair: the product's Socket on one end, a raw descriptor on the other.
struct Pair {
  Pair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    socket = std::make_unique<Socket>(fds[0]);
    peer = fds[1];
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
  void Send(const std::string& bytes) { ::send(peer, bytes.data(), bytes.size(), 0); }
  void ClosePeer() {
    ::close(peer);
    peer = -1;
  }
  std::string Receive() {
    char buffer[256];
    ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }
  std::unique_ptr<Socket> socket;
  int peer;
};

TEST(Socket, ReadLineTakesOneLineAndNoMore) {
  Pair p;
  p.Send("Host: x\r\nrest");
  EXPECT_EQ(p.socket->ReadLine(), "Host: x\r\n");
  p.Send("\n");
  EXPECT_EQ(p.socket->ReadLine(), "rest\n");
  p.Send("abc");
  p.ClosePeer();
  EXPECT_EQ(p.socket->ReadLine(), "");  // a partial line before the close is dropped
  EXPECT_FALSE(p.socket->LineTooLong());
}

TEST(Socket, OverlongLineEndsTheInput) {
  Pair p;
  std::string longLine(kMaxLineLength + 10, 'a');
  std::thread writer([&] { p.Send(longLine + "\n"); });
  EXPECT_EQ(p.socket->ReadLine(), "");
  EXPECT_TRUE(p.socket->LineTooLong());
  writer.join();
}

TEST(Socket, HeadOfShortLinesWithoutEndEndsTheInput) {
  Pair p;
  std::thread writer([&] {
    p.Send("GET http://h/x HTTP/1.1\r\n");
    const std::string line = "X-Filler: " + std::string(100, 'f') + "\r\n";
    for (size_t sent = 0; sent <= kMaxHeadLength && p.peer >= 0; sent += line.size()) p.Send(line);
  });
  EXPECT_EQ(p.socket->ReceiveHead(), "");
  EXPECT_TRUE(p.socket->LineTooLong());
  writer.join();
}

TEST(Socket, ReceiveHeadEndsAtTheBlankLine) {
  Pair p;
  p.Send("GET http://h/x HTTP/1.1\r\nHost: h\r\n\r\nbody");
  EXPECT_EQ(p.socket->ReceiveHead(), "GET http://h/x HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_FALSE(p.socket->LineTooLong());
}

TEST(Socket, WriteLineAndAMovedSocketOwnsTheConnection) {
  Pair p;
  p.socket->WriteLine("HTTP/1.1 200 OK");
  EXPECT_EQ(p.Receive(), "HTTP/1.1 200 OK\n");

  int before = WinsockUsers;
  auto moved = std::make_unique<Socket>(std::move(*p.socket));
  EXPECT_EQ(WinsockUsers, before + 1);
  p.socket.reset();
  EXPECT_EQ(moved->WriteRaw("x", 1), 0);  // the moved-from object did not close it
  EXPECT_EQ(p.Receive(), "x");
  moved.reset();
  char c;
  EXPECT_EQ(::recv(p.peer, &c, 1, 0), 0);  // closed by its owner
  EXPECT_EQ(WinsockUsers, before - 1);
}

TEST(Socket, ARequestThatDoesNotArriveInTimeEndsTheRead) {
  Pair p;
  ::send(p.peer, "GET /x HT", 9, 0);
  p.socket->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  EXPECT_EQ(p.socket->ReadLine(), "");
  EXPECT_TRUE(p.socket->TimedOut());
}

TEST(Socket, AClientThatStopsReadingIsTreatedAsGone) {
  Pair p;
  p.socket->SetSendStallLimit(std::chrono::milliseconds(200));
  std::string block(1 << 20, 'x');
  int error = 0;
  for (int i = 0; i < 64 && error == 0; ++i) error = p.socket->WriteRaw(block.data(), block.size());
  EXPECT_TRUE(platform::IsClientGoneError(error)) << error;
  EXPECT_TRUE(platform::IsClientGoneError(p.socket->WriteRaw("x", 1)));  // and stays so
}

TEST(Socket, PeerClosedSeesTheClientLeave) {
  Pair p;
  EXPECT_FALSE(p.socket->PeerClosed());
  p.ClosePeer();
  EXPECT_TRUE(p.socket->PeerClosed());
}

TEST(Socket, WriteRawReportsAGoneClient) {
  Pair p;
  p.ClosePeer();
  EXPECT_NE(p.socket->WriteRaw("abc", 3), 0);
}

TEST(SocketServer, PortInUseThrows) {
  SocketServer first(0, 5, 0);
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  // A second server on the first one's port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::listen(fd, 1), 0);  // bound to an ephemeral port by listen
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  try {
    SocketServer second(ntohs(addr.sin_port), 5, 0);
    FAIL() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ(text, "INVALID_SOCKET");
  }
  ::close(fd);
  try {
    SocketServer outOfRange(70000, 5, 0);
    FAIL() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ(text, "INVALID_SOCKET");
  }
}

TEST(SocketServer, NonBlockingAcceptWithoutConnectionYieldsNothing) {
  SocketServer server(0, 5, 1);
  EXPECT_EQ(server.AcceptLocal(), nullptr);
}

}  // namespace
