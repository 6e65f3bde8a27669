#include "support/nginx.h"

#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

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
       << "  }\n"
       << "}\n";
  WriteFile(dir_.path() / "nginx.conf", conf.str());
  process_ = std::make_unique<Process>(
      "/usr/sbin/nginx", std::vector<std::string>{"-p", prefix, "-c", prefix + "/nginx.conf", "-g", "daemon off;"},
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

int Nginx::RequestsFor(const std::string& path) const {
  std::istringstream log(ReadFile(dir_.path() / "access.log"));
  std::string line;
  int count = 0;
  while (std::getline(log, line))
    if (line.find(" /" + path + " ") != std::string::npos) ++count;
  return count;
}

}  // namespace testsupport
