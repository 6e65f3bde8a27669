#include "support/upstream_servers.h"

#include <signal.h>

#include <cstdio>
#include <stdexcept>

#include "support/net.h"

namespace testsupport {

FaultServer::FaultServer() {
  port_ = FreePort();
  process_ = std::make_unique<Process>(FindOnPath("python3"),
                                       std::vector<std::string>{STREMORA_SUPPORT_DIR "/fault_server.py",
                                                                std::to_string(port_)},
                                       dir_.str());
  if (!WaitForPort(port_, std::chrono::seconds(10))) throw std::runtime_error("fault server: " + process_->Stderr());
}

FaultServer::~FaultServer() {
  process_->Signal(SIGKILL);
  process_->Wait(std::chrono::seconds(5));
}

std::string FaultServer::Target(const std::string& path) const {
  return "127.0.0.1:" + std::to_string(port_) + "/" + path;
}

size_t FaultServer::OpenConnections() const {
  const std::string list = RunTool("ss", {"-tnH", "state", "established", "dport", "=", ":" + std::to_string(port_)});
  size_t lines = 0;
  for (char c : list) lines += c == '\n';
  return lines;
}

void FaultServer::SetVersion(const std::string& name, int version) const {
  const std::string reply = Exchange(port_, "GET /set/" + name + "/" + std::to_string(version) + " HTTP/1.1\r\n\r\n");
  if (BodyOf(reply) != "ok") throw std::runtime_error("fault server: no version switch: " + reply);
}

std::string FaultBody(size_t length) {
  std::string body(length, '\0');
  for (size_t i = 0; i < length; ++i) body[i] = static_cast<char>(i % 251);
  return body;
}

std::string ChangedFaultBody(size_t length) {
  std::string body(length, '\0');
  for (size_t i = 0; i < length; ++i) body[i] = static_cast<char>((i * 7 + 3) % 251);
  return body;
}

std::string VersionBody(int version, size_t length) {
  std::string body(length, '\0');
  const size_t step = 2 * static_cast<size_t>(version) + 1;
  for (size_t i = 0; i < length; ++i) body[i] = static_cast<char>((i * step + static_cast<size_t>(version)) % 251);
  return body;
}

std::string VersionLastModified(int version) {
  char text[40];
  std::snprintf(text, sizeof text, "Wed, 01 Jan 2003 %02d:00:00 GMT", version);
  return text;
}

}  // namespace testsupport
