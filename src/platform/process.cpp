#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

extern char** environ;

namespace platform {
namespace {

std::string g_ownExecutable;
std::function<bool()> g_requestClose;  // set before the signal thread starts
int g_signalPipe[2] = {-1, -1};

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::mutex g_holdLock;
std::condition_variable g_holdEnded;
int g_holds = 0;

sigset_t TerminationSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kTerminationSignals) sigaddset(&set, sig);
  return set;
}

// Any thread may take the signal (libraries start threads of their own
// before main can block it there), so the handler only hands it on.
void OnSignal(int sig) {
  const unsigned char number = static_cast<unsigned char>(sig);
  const int saved = errno;
  (void)!::write(g_signalPipe[1], &number, 1);
  errno = saved;
}

void WaitForSignals() {
  // This thread only relays: with it blocking them, a signal waits for a
  // thread that takes it, and none does while the main thread holds them.
  const sigset_t termination = TerminationSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &termination, nullptr);
  for (;;) {
    unsigned char sig = 0;
    const ssize_t got = ::read(g_signalPipe[0], &sig, 1);
    if (got != 1) {
      if (got < 0 && errno == EINTR) continue;
      return;
    }
    {
      // Taken by another thread during a hold: act once the hold is over.
      std::unique_lock<std::mutex> lock(g_holdLock);
      g_holdEnded.wait(lock, [] { return g_holds == 0; });
    }
    // With a window running, closing takes the window's own close path;
    // otherwise the signal ends the process as it would by default.
    if (!g_requestClose || !g_requestClose()) std::_Exit(128 + sig);
  }
}

}  // namespace

void InitProcess(std::function<bool()> requestClose) {
  g_requestClose = std::move(requestClose);
  std::error_code ec;
  g_ownExecutable = std::filesystem::read_symlink("/proc/self/exe", ec).string();

  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  std::thread(WaitForSignals).detach();
}

bool RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return false;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

size_t OpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(limit.rlim_cur);
}

void AdviseHugePages(const void* data, size_t size) {
  constexpr uintptr_t kHuge = 2u << 20;
  if (size < kHuge) return;
  const uintptr_t at = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = at & ~(kHuge - 1), end = (at + size + kHuge - 1) & ~(kHuge - 1);
  // The range may reach past the buffer's own mapping: the kernel advises
  // what is mapped and says ENOMEM for the rest, which changes nothing.
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#ifdef MADV_COLLAPSE
  ::madvise(reinterpret_cast<void*>(begin), kHuge, MADV_COLLAPSE);
#endif
}

void RunAtIdlePriority() {
  sched_param none{};
  ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none);
}

size_t OpenDescriptorCount() {
  std::error_code ec;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++count;
  return count > 0 ? count - 1 : 0;  // less the descriptor of the walk itself
}

std::string OwnExecutablePath() { return g_ownExecutable; }

TerminationSignalsHeld::TerminationSignalsHeld() {
  {
    std::lock_guard<std::mutex> lock(g_holdLock);
    ++g_holds;
  }
  const sigset_t termination = TerminationSignalSet();
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &termination, &before);
  for (unsigned i = 0; i < std::size(kTerminationSignals); ++i)
    if (sigismember(&before, kTerminationSignals[i]) == 1) blockedBefore_ |= 1u << i;
}

TerminationSignalsHeld::~TerminationSignalsHeld() {
  sigset_t release;
  sigemptyset(&release);
  for (unsigned i = 0; i < std::size(kTerminationSignals); ++i)
    if (!(blockedBefore_ & (1u << i))) sigaddset(&release, kTerminationSignals[i]);
  // A signal that waited is handled here, on this thread.
  ::pthread_sigmask(SIG_UNBLOCK, &release, nullptr);
  {
    std::lock_guard<std::mutex> lock(g_holdLock);
    --g_holds;
  }
  g_holdEnded.notify_all();
}

bool SpawnDetached(const std::string& program) { return SpawnDetached(program, {}); }

bool SpawnDetached(const std::string& program, const std::vector<std::string>& arguments) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // A path is run as it is; a bare name is looked up on PATH.
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // Nobody else waits for it: without this it stays a zombie until we exit.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace platform
