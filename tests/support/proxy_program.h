#pragma once
#include <map>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace testsupport {

// The real program, headless, with its proxy on a free port, the debug log
// on, and the connection state forced; runs in its own data folder.
class ProxyProgram {
 public:
  explicit ProxyProgram(const std::string& netState = "lan", const std::string& extraConfig = "",
                        std::map<std::string, std::string> extraEnv = {});
  ~ProxyProgram();

  // Stops the program (SIGTERM) and starts it again on the same folder.
  void Restart(const std::string& netState);
  void Stop();

  int port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  // A line of /proc/<pid>/status as a number ("Threads", "VmHWM" in kB).
  long Status(const std::string& field) const;
  std::string Get(const std::string& target) const;
  std::string DebugLog() const;
  std::string Trace() const;
  // How often text is in the trace, once it is there at least `expected`
  // times or five seconds have passed (the window hears of a request's
  // connection state after the reply has gone).
  size_t TraceCount(const std::string& text, size_t expected) const;
  std::string Stdout() const { return process_->Stdout(); }
  std::string Stderr() const { return process_->Stderr(); }
  std::filesystem::path Folder() const { return dir_.path(); }
  // data/cache/ + MD5(target) + suffix.
  std::filesystem::path EntryFile(const std::string& target, const std::string& suffix) const;
  std::string Hash(const std::string& target) const;
  // Files below data/cache/.
  int CacheFileCount() const;

 private:
  void Start(const std::string& netState);
  // What the program did on its own before a test's first request (its
  // window's movies are fetched through the proxy): left out of the views.
  size_t logBaseline_ = 0, traceBaseline_ = 0;
  int cacheBaseline_ = 0;
  TempDir dir_;
  TempDir runtime_;
  int port_ = 0;
  std::map<std::string, std::string> extraEnv_;
  std::unique_ptr<Process> process_;
};

}  // namespace testsupport
