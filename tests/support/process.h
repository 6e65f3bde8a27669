#pragma once
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A child process started with its own arguments, folder and extra
// environment; output goes to files in that folder. Killed (SIGKILL) and
// reaped by the destructor if it is still running.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
          const std::map<std::string, std::string>& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig);
  // The exit status (or 128 + signal), or -1 when it is still running at the deadline.
  int Wait(std::chrono::milliseconds timeout);
  bool Running();
  // SIGTERM, and SIGKILL when it has not ended ten seconds later; reaped.
  void Stop();
  std::string Stdout() const;
  std::string Stderr() const;
  // The file that holds it, which outlives the process.
  const std::string& StderrPath() const { return err_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string out_, err_;
};

// The program's path on PATH; empty when it is not installed.
std::string FindOnPath(const std::string& name);

// Runs a tool found on PATH in a scratch folder and returns its stdout
// (stderr in *errors); throws when it is missing or runs for two minutes.
std::string RunTool(const std::string& tool, const std::vector<std::string>& args, std::string* errors = nullptr);

}  // namespace testsupport
