#include "support/proxy_program.h"

#include <signal.h>

#include <stdexcept>
#include <thread>

#include "proxy/cache_entry.h"
#include "support/net.h"

namespace testsupport {

ProxyProgram::ProxyProgram(const std::string& netState, const std::string& extraConfig) {
  port_ = FreePort();
  WriteFile(dir_.path() / "data/stremoconfig.ini",
            "[CONFIG]\r\nPort=" + std::to_string(port_) + "\r\nDebug=1\r\n" + extraConfig);
  Start(netState);
}

ProxyProgram::~ProxyProgram() { Stop(); }

void ProxyProgram::Start(const std::string& netState) {
  process_ = std::make_unique<Process>(STREMORA_EXECUTABLE, std::vector<std::string>{}, dir_.str(),
                                       std::map<std::string, std::string>{
                                           {"STREMORA_UI", "headless"},
                                           {"STREMORA_NET_STATE", netState},
                                           {"STREMORA_TRACE", (dir_.path() / "trace.txt").string()},
                                           {"XDG_RUNTIME_DIR", runtime_.str()}});
  if (!WaitForPort(port_, std::chrono::seconds(20))) throw std::runtime_error("proxy did not start: " + process_->Stderr());
  // The window must be there to receive the online/offline commands.
  for (int i = 0; i < 500 && Trace().find("RunModal begin") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void ProxyProgram::Stop() {
  if (!process_ || !process_->Running()) return;
  process_->Signal(SIGTERM);
  if (process_->Wait(std::chrono::seconds(10)) == -1) process_->Signal(SIGKILL);
  process_->Wait(std::chrono::seconds(5));
}

void ProxyProgram::Restart(const std::string& netState) {
  Stop();
  std::filesystem::remove(dir_.path() / "trace.txt");
  Start(netState);
}

std::string ProxyProgram::Get(const std::string& target) const { return Exchange(port_, GetRequest(target)); }

std::string ProxyProgram::DebugLog() const { return ReadFile(dir_.path() / "data/logs/cacheLog.txt"); }

std::string ProxyProgram::Trace() const { return ReadFile(dir_.path() / "trace.txt"); }

std::string ProxyProgram::Hash(const std::string& target) const { return Md5Hex(target); }

std::filesystem::path ProxyProgram::EntryFile(const std::string& target, const std::string& suffix) const {
  return dir_.path() / "data/cache" / (Hash(target) + suffix);
}

int ProxyProgram::CacheFileCount() const {
  int count = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir_.path() / "data/cache"))
    if (e.is_regular_file()) ++count;
  return count;
}

}  // namespace testsupport
