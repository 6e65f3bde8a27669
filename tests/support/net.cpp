#include "support/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/process.h"

namespace testsupport {

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = Connect(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

long AcceptBacklog(int port) {
  // A listening socket's Recv-Q is its queue of connections not yet accepted.
  std::istringstream line(RunTool("ss", {"-ltnH", "sport", "=", ":" + std::to_string(port)}));
  std::string state;
  long backlog = 0;
  line >> state >> backlog;
  return backlog;
}

std::vector<long> OpenConnectionQueues(int port) {
  std::istringstream list(RunTool(
      "ss", {"-tnH", "state", "established", "state", "close-wait", "sport", "=", ":" + std::to_string(port)}));
  std::vector<long> queues;
  std::string state, rest;
  long receiveQueue = 0, sendQueue = 0;
  while (list >> state >> receiveQueue >> sendQueue && std::getline(list, rest)) queues.push_back(sendQueue);
  return queues;
}

std::string Exchange(int port, const std::string& request, std::chrono::milliseconds timeout,
                     std::chrono::milliseconds pause) {
  int fd = Connect(port);
  if (fd < 0) return "";
  std::this_thread::sleep_for(pause);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[65536];
  bool sized = false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
    // Room for the announced body at once: growing step by step copies and
    // maps megabytes again and again (with fifty clients, most of a test's time).
    const size_t headEnd = sized ? std::string::npos : reply.find("\r\n\r\n");
    sized = sized || reply.size() > (1u << 20);  // a head that long is none
    if (headEnd != std::string::npos) {
      sized = true;
      const size_t length = reply.find("\r\nContent-Length: ");
      if (length < headEnd)
        reply.reserve(headEnd + 4 + std::min<size_t>(std::strtoull(reply.c_str() + length + 18, nullptr, 10), 1u << 30));
    }
  }
  ::close(fd);
  return reply;
}

std::string GetRequest(const std::string& target) {
  return "GET /" + target + " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: test\r\n\r\n";
}

std::string BodyOf(const std::string& response) { return std::string(BodyView(response)); }

std::string_view BodyView(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string_view() : std::string_view(response).substr(end + 4);
}

std::string HeadOf(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? response : response.substr(0, end + 4);
}

}  // namespace testsupport
