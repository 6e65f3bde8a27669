#include "support/proxy_program.h"

#include <signal.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "proxy/entry/cache_entry.h"
#include "support/net.h"
#include "support/wait_until.h"

namespace testsupport {

ProxyProgram::ProxyProgram(const std::string& netState, const std::string& extraConfig,
                           std::map<std::string, std::string> extraEnv)
    : extraEnv_(std::move(extraEnv)) {
  port_ = FreePort();
  WriteFile(dir_.path() / "data/stremoconfig.ini",
            "[CONFIG]\r\nPort=" + std::to_string(port_) + "\r\nDebug=1\r\n" + extraConfig);
  Start(netState);
}

ProxyProgram::~ProxyProgram() { Stop(); }

void ProxyProgram::Start(const std::string& netState) {
  std::map<std::string, std::string> env = extraEnv_;
  env.insert({{"STREMORA_UI", "headless"},
              {"STREMORA_NET_STATE", netState},
              {"STREMORA_TRACE", (dir_.path() / "trace.txt").string()},
              {"XDG_RUNTIME_DIR", runtime_.str()}});
  process_ = std::make_unique<Process>(STREMORA_EXECUTABLE, std::vector<std::string>{}, dir_.str(), env);
  if (!WaitForPort(port_, std::chrono::seconds(20))) throw std::runtime_error("proxy did not start: " + process_->Stderr());
  // The window must be up to receive the online/offline commands, and its
  // two movies fetched through the proxy, before a test's requests count.
  logBaseline_ = traceBaseline_ = 0;
  cacheBaseline_ = 0;
  auto fetched = [&] {
    std::string trace = Trace();
    size_t put = trace.find("Put 1000 Movie");
    if (put == std::string::npos) return false;
    size_t n = 0;  // each movie request tells the window the connection state
    for (size_t p = trace.find("Command 108", put); p != std::string::npos; p = trace.find("Command 108", p + 1)) ++n;
    return n >= 2;
  };
  WaitUntil(fetched, std::chrono::seconds(30), std::chrono::milliseconds(20));
  // Their requests have ended, logged and stored, once the proxy has closed their connections.
  WaitUntil([&] { return OpenConnectionQueues(port_).empty(); }, std::chrono::seconds(10),
            std::chrono::milliseconds(20));
  logBaseline_ = ReadFile(dir_.path() / "data/logs/cacheLog.txt").size();
  traceBaseline_ = ReadFile(dir_.path() / "trace.txt").size();
  cacheBaseline_ = CacheFileCount();
}

void ProxyProgram::Stop() {
  if (!process_ || !process_->Running()) return;
  process_->Signal(SIGTERM);
  if (process_->Wait(std::chrono::seconds(30)) == -1) process_->Signal(SIGKILL);
  process_->Wait(std::chrono::seconds(5));
}

void ProxyProgram::Restart(const std::string& netState) {
  Stop();
  std::filesystem::remove(dir_.path() / "trace.txt");
  std::filesystem::remove(dir_.path() / "data/logs/cacheLog.txt");
  Start(netState);
}

std::string ProxyProgram::Get(const std::string& target) const { return Exchange(port_, GetRequest(target)); }

std::string ProxyProgram::DebugLog() const {
  std::string log = ReadFile(dir_.path() / "data/logs/cacheLog.txt");
  return log.substr(std::min(logBaseline_, log.size()));
}

std::string ProxyProgram::Trace() const {
  std::string trace = ReadFile(dir_.path() / "trace.txt");
  return trace.substr(std::min(traceBaseline_, trace.size()));
}

size_t ProxyProgram::TraceCount(const std::string& text, size_t expected) const {
  size_t n = Count(Trace(), text);
  for (int i = 0; i < 100 && n < expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    n = Count(Trace(), text);
  }
  return n;
}

std::string ProxyProgram::Hash(const std::string& target) const { return proxy::Md5Hex(target); }

std::filesystem::path ProxyProgram::EntryFile(const std::string& target, const std::string& suffix) const {
  return dir_.path() / "data/cache" / (Hash(target) + suffix);
}

int ProxyProgram::CacheFileCount() const {
  int count = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir_.path() / "data/cache"))
    if (e.is_regular_file()) ++count;
  return count - cacheBaseline_;
}

}  // namespace testsupport

namespace testsupport {

long ProxyProgram::Status(const std::string& field) const {
  std::istringstream status(ReadFile("/proc/" + std::to_string(process_->pid()) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

}  // namespace testsupport
