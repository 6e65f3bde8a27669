#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/ui_host.h"

namespace platform {
namespace {

std::string g_ownExecutable;

void WaitForSignals(sigset_t set) {
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    // With a window running, closing takes the window's own close path;
    // otherwise the signal ends the process as it would by default.
    if (!Ui().RequestClose()) std::_Exit(128 + sig);
  }
}

}  // namespace

void InitProcess() {
  std::error_code ec;
  g_ownExecutable = std::filesystem::read_symlink("/proc/self/exe", ec).string();

  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(WaitForSignals, set).detach();
}

std::string OwnExecutablePath() { return g_ownExecutable; }

}  // namespace platform
