#pragma once
#include <memory>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace testsupport {

// fault_server.py on a free loopback port; stopped by pid.
class FaultServer {
 public:
  FaultServer();
  ~FaultServer();
  int port() const { return port_; }
  std::string Target(const std::string& path) const;
  // The request log: one "METHOD PATH RANGE" line per request.
  std::string Requests() const { return process_->Stdout(); }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

// The fault server's bodies: byte i is i % 251, or for a changed resource
// (i * 7 + 3) % 251.
std::string FaultBody(size_t length);
std::string ChangedFaultBody(size_t length);

}  // namespace testsupport
