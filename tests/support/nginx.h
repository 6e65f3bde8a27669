#pragma once
#include <memory>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace testsupport {

// A real nginx on a free loopback port with its own prefix, config, pid and
// logs, serving docroot(); files under docroot()/expires/ get an Expires an
// hour ahead, files under docroot()/slow/ go out at 256 KiB/s, files under docroot()/noranges/ whole to
// every ranged request; /mp4/ + path
// serves the file through nginx's mp4 module (?start=). Stopped by pid.
class Nginx {
 public:
  Nginx();
  ~Nginx();
  int port() const { return port_; }
  std::filesystem::path docroot() const { return dir_.path() / "www"; }
  // "127.0.0.1:port/" + path: a proxy request target for the file.
  std::string Target(const std::string& path) const;
  // Requests nginx logged so far for the path (below the docroot, without its "/"); of one
  // method only when it is given.
  int RequestsFor(const std::string& path, const std::string& method = "") const;
  // Body bytes nginx sent for the path, with any query (not for other paths
  // that start with it), as its access log counts them.
  uint64_t BodyBytesFor(const std::string& path) const;

 private:
  // The access log once every request answered so far is in it.
  std::string SettledLog() const;

  TempDir dir_;
  int port_ = 0;
  mutable int markers_ = 0;
  std::unique_ptr<Process> process_;
};

}  // namespace testsupport
