#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Called first in main(), before any thread starts: SIGPIPE is ignored, and
// SIGINT/SIGTERM are taken by one thread that calls requestClose (asking
// the running window to close) and ends the process when there is none or
// it answers false (no window runs). Also remembers the executable's path
// while it still names the running file.
void InitProcess(std::function<bool()> requestClose = {});

// Raises this process's limit of open descriptors to the most it may have:
// the proxy keeps one per waiting client, and a desktop's usual 1024 is
// soon reached. False when the limit stays as it was.
bool RaiseOpenFileLimit();
// The most descriptors this process may have open at once.
size_t OpenFileLimit();
// How many it has open now (one walk of /proc/self/fd).
size_t OpenDescriptorCount();

// Asks the kernel to back [data, data + size) with huge pages where it can,
// before its pages are first written: a buffer of megabytes then costs a few
// faults instead of one per 4 KiB page (each a trap, dear on a virtual
// machine). The 2 MiB page around data, already touched, is collapsed into
// one now. Best effort: nothing changes where the kernel cannot.
void AdviseHugePages(const void* data, size_t size);

// Lets the calling thread run only when no other wants the processor
// (SCHED_IDLE): for work done ahead of need. Best effort.
void RunAtIdlePriority();

// The running program's executable file, as read at InitProcess.
std::string OwnExecutablePath();

// While one exists, SIGINT, SIGTERM and SIGHUP wait: the calling thread
// blocks them and the thread that acts on them holds back, so a step that
// must not be cut half-way (the executable's swap) completes. A signal that
// came meanwhile takes effect when the last one ends.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  unsigned blockedBefore_ = 0;  // one bit per signal that was blocked already
};

// Starts program (no arguments) in the current folder, detached from this
// process, with a clean signal state. False when it could not be started.
bool SpawnDetached(const std::string& program);
// The same for a program found on PATH, with arguments (never through a shell).
bool SpawnDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace platform
