#include "platform/window/local_fetch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace platform {
namespace {

void Fetch(std::string host, int port, std::string path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                          "\r\nUser-Agent: Shockwave Flash\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[65536];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  ::close(fd);
}

}  // namespace

void FetchLocalInBackground(const std::string& url) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return;
  size_t hostEnd = url.find_first_of(":/", scheme.size());
  if (hostEnd == std::string::npos) return;
  std::string host = url.substr(scheme.size(), hostEnd - scheme.size());
  if (strcasecmp(host.c_str(), "localhost") != 0 && host != "127.0.0.1") return;
  int port = 80;
  size_t pathStart = url.find('/', hostEnd);
  if (url[hostEnd] == ':') port = std::atoi(url.c_str() + hostEnd + 1);
  std::string path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  if (port <= 0 || port > 65535) return;
  try {
    std::thread(Fetch, host, port, path).detach();
  } catch (...) {
  }
}

}  // namespace platform
