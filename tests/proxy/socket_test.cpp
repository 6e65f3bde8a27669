#include "proxy/socket/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/tcp.h"
#include "support/temp_dir.h"

namespace proxy {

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

// What has arrived of a head, taken without waiting: the bytes sent, whether
// the peer then closes, and what the socket makes of them.
TEST(Socket, ReceiveHeadPartTakesWhatHasArrived) {
  struct Case {
    std::string sent;
    bool closed;
    HeadProgress progress;
    std::string head;
  };
  const std::string line = "X-Filler: " + std::string(100, 'f') + "\r\n";
  std::string endless = "GET http://h/x HTTP/1.1\r\n";
  while (endless.size() <= kMaxHeadLength) endless += line;
  const Case cases[] = {
      {"GET http://h/x HTTP/1.1\r\nHost: h\r\n\r\nbody", false, HeadProgress::Complete,
       "GET http://h/x HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"GET http://h/x HTTP/1.1\nHost: h\n\n", true, HeadProgress::Complete, "GET http://h/x HTTP/1.1\nHost: h\n\n"},
      {"GET http://h/x HTTP/1.1\r\nHost: h\r\n", false, HeadProgress::Waiting,
       "GET http://h/x HTTP/1.1\r\nHost: h\r\n"},
      {"GET http://h/x HTTP/1.1\r\nHost: h\r\nX-Ha", true, HeadProgress::Ended,
       "GET http://h/x HTTP/1.1\r\nHost: h\r\n"},
      {"GET /x HT", true, HeadProgress::Ended, ""},
      {"GET /" + std::string(kMaxLineLength, 'a') + " HTTP/1.1\r\n", false, HeadProgress::Refused, ""},
      {endless, false, HeadProgress::Refused, ""},
  };
  for (const Case& c : cases) {
    Pair p;
    std::thread writer([&] {
      p.Send(c.sent);
      if (c.closed) ::shutdown(p.peer, SHUT_WR);
    });
    writer.join();
    std::string head;
    EXPECT_EQ(p.socket->ReceiveHeadPart(&head), c.progress) << c.sent.substr(0, 40);
    EXPECT_EQ(head, c.head) << c.sent.substr(0, 40);
    EXPECT_EQ(p.socket->LineTooLong(), c.progress == HeadProgress::Refused);
  }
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

// The stall limit counts from the last byte the client took, however large
// the send: one send of 64 MB to a client that reads for a while and then
// stops fails about one limit after it stopped, both from memory and from a
// file; a client that reads slowly but steadily is never cut.
TEST(Socket, ASendFailsOnceTheClientTakesNothingForTheStallLimit) {
  constexpr auto kLimit = std::chrono::milliseconds(300);
  const std::string block(64 << 20, 'x');
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.path() / "body", block);
  const int file = ::open((dir.path() / "body").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  for (bool fromFile : {false, true}) {
    Pair p;
    p.socket->SetSendStallLimit(kLimit);
    std::chrono::steady_clock::time_point lastRead;
    std::thread reader([&] {
      std::vector<char> buffer(65536);
      for (int i = 0; i < 10; ++i) {  // a second of slow reading, then nothing
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::recv(p.peer, buffer.data(), buffer.size(), 0);
        lastRead = std::chrono::steady_clock::now();
      }
    });
    uint64_t offset = 0;
    const int error = fromFile ? p.socket->SendFile(file, &offset, block.size())
                               : p.socket->WriteRaw(block.data(), block.size());
    const auto cut = std::chrono::steady_clock::now();
    reader.join();
    EXPECT_TRUE(platform::IsClientGoneError(error)) << error;
    EXPECT_GE(cut - lastRead, kLimit - std::chrono::milliseconds(20)) << fromFile;
    EXPECT_LT(cut - lastRead, 3 * kLimit) << fromFile;
    EXPECT_TRUE(platform::IsClientGoneError(p.socket->WriteRaw("x", 1)));  // and stays so
  }
  ::close(file);
}

TEST(Socket, AClientThatReadsSlowlyIsNeverCut) {
  Pair p;
  p.socket->SetSendStallLimit(std::chrono::milliseconds(300));
  const std::string block(4 << 20, 'y');
  std::thread reader([&] {
    std::vector<char> buffer(65536);
    size_t got = 0;
    // Two seconds of a block every 200 ms, then the rest as fast as it comes.
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      got += static_cast<size_t>(std::max<ssize_t>(0, ::recv(p.peer, buffer.data(), buffer.size(), 0)));
    }
    while (got < block.size()) {
      ssize_t n = ::recv(p.peer, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  });
  EXPECT_EQ(p.socket->WriteRaw(block.data(), block.size()), 0);
  reader.join();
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
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "INVALID_SOCKET");
  }
  ::close(fd);
  try {
    SocketServer outOfRange(70000, 5, 0);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "INVALID_SOCKET");
  }
}

TEST(SocketServer, NonBlockingAcceptWithoutConnectionYieldsNothing) {
  SocketServer server(0, 5, 1);
  EXPECT_EQ(server.AcceptLocal(), nullptr);
}

}  // namespace

}  // namespace proxy
