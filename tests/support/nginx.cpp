#include "support/nginx.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/net.h"

namespace testsupport {

Nginx::Nginx() {
  port_ = FreePort();
  std::filesystem::create_directories(docroot());
  const std::string prefix = dir_.str();
  std::ostringstream conf;
  if (::geteuid() == 0) conf << "user root;\n";
  conf << "worker_processes 1;\n"
       << "error_log " << prefix << "/error.log;\n"
       << "pid " << prefix << "/nginx.pid;\n"
       << "events { worker_connections 4096; }\n"
       << "http {\n"
       << "  access_log " << prefix << "/access.log;\n"
       << "  client_body_temp_path " << prefix << "/tmp_body;\n"
       << "  proxy_temp_path " << prefix << "/tmp_proxy;\n"
       << "  fastcgi_temp_path " << prefix << "/tmp_fastcgi;\n"
       << "  uwsgi_temp_path " << prefix << "/tmp_uwsgi;\n"
       << "  scgi_temp_path " << prefix << "/tmp_scgi;\n"
       << "  default_type application/octet-stream;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port_ << ";\n"
       << "    root " << docroot().string() << ";\n"
       << "    location /expires/ { expires 1h; }\n"
       << "    location /slow/ { limit_rate 256k; }\n"
       << "    location /noranges/ { max_ranges 0; }\n"
       << "    location /mp4/ { alias " << docroot().string() << "/; mp4; mp4_max_buffer_size 64m; }\n"
       << "  }\n"
       << "}\n";
  WriteFile(dir_.path() / "nginx.conf", conf.str());
  process_ = std::make_unique<Process>(
      FindOnPath("nginx"), std::vector<std::string>{"-p", prefix, "-c", prefix + "/nginx.conf", "-g", "daemon off;"},
      prefix);
  if (!WaitForPort(port_, std::chrono::seconds(10)))
    throw std::runtime_error("nginx did not start: " + process_->Stderr() + ReadFile(dir_.path() / "error.log"));
}

Nginx::~Nginx() {
  process_->Signal(SIGTERM);
  if (process_->Wait(std::chrono::seconds(10)) == -1) process_->Signal(SIGKILL);
  process_->Wait(std::chrono::seconds(5));
}

std::string Nginx::Target(const std::string& path) const { return "127.0.0.1:" + std::to_string(port_) + "/" + path; }

namespace {

int CountLines(const std::string& log, const std::string& path, const std::string& method = "") {
  std::istringstream lines(log);
  std::string line;
  int count = 0;
  const std::string wanted = method.empty() ? " /" + path + " " : "\"" + method + " /" + path + " ";
  while (std::getline(lines, line))
    if (line.find(wanted) != std::string::npos) ++count;
  return count;
}

}  // namespace

std::string Nginx::SettledLog() const {
  // nginx logs a request after its last byte has gone out, so a client can
  // hold the whole answer before the line is written. Its one worker logs
  // every finished request before it reads the next one: once a marker
  // request of ours is in the log, so is everything answered before it.
  const std::string marker = "log-marker-" + std::to_string(++markers_);
  Exchange(port_, "GET /" + marker + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
           std::chrono::seconds(5));
  std::string log;
  for (int i = 0; i < 500; ++i) {
    log = ReadFile(dir_.path() / "access.log");
    if (CountLines(log, marker) > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return log;
}

int Nginx::RequestsFor(const std::string& path, const std::string& method) const {
  return CountLines(SettledLog(), path, method);
}

uint64_t Nginx::BodyBytesFor(const std::string& path) const {
  // The combined format: ... "GET /path?query HTTP/1.1" status body_bytes_sent ...
  std::istringstream lines(SettledLog());
  std::string line;
  uint64_t total = 0;
  while (std::getline(lines, line)) {
    const size_t at = line.find(" /" + path);
    if (at == std::string::npos) continue;
    const char next = line[at + 2 + path.size()];
    if (next != ' ' && next != '?') continue;
    const size_t quote = line.find("\" ", at);
    if (quote == std::string::npos) continue;
    unsigned status = 0;
    unsigned long long bytes = 0;
    if (std::sscanf(line.c_str() + quote + 2, "%u %llu", &status, &bytes) == 2) total += bytes;
  }
  return total;
}

}  // namespace testsupport
