#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/ui_host.h"

namespace platform {

// No window at all: the modal run is a loop that serves posted commands,
// close requests and timers; message boxes go to stderr and take their
// default answer (OK, or No unless STREMORA_ANSWER=yes).
class HeadlessHost : public UiHost {
 public:
  int RunModal(UiWindow& window) override;
  void EndModal(int result) override;
  bool PostCommand(int id) override;
  bool RequestClose() override;
  void PostQuit(int exitCode) override;
  void SetTimer(int id, unsigned milliseconds) override;
  void KillTimer(int id) override;
  int MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                 MessageButtons buttons) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Event {
    bool close;
    int command;
  };
  struct Timer {
    std::chrono::milliseconds interval;
    Clock::time_point due;
  };

  bool Post(Event event);
  void Leave();

  std::mutex mutex_;
  std::condition_variable wake_;
  UiWindow* window_ = nullptr;
  std::deque<Event> events_;
  std::map<int, Timer> timers_;
  bool ended_ = false;
  int endResult_ = 0;
  bool quitPending_ = false;
};

}  // namespace platform
