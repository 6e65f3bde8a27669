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
  // Connections a client holds open to the server now.
  size_t OpenConnections() const;
  // Makes version v of /version/name/... the current one.
  void SetVersion(const std::string& name, int version) const;

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

// The fault server's bodies: byte i is i % 251, or for a changed resource
// (i * 7 + 3) % 251.
std::string FaultBody(size_t length);
std::string ChangedFaultBody(size_t length);
// Version v of a /version/... resource: byte i is (i * (2v + 1) + v) % 251
// (version 0 is the fault body), dated hour v of 01 Jan 2003.
std::string VersionBody(int version, size_t length);
std::string VersionLastModified(int version);

}  // namespace testsupport
