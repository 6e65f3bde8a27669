#include "platform/headless_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/trace.h"

namespace platform {

int HeadlessHost::RunModal(UiWindow& window) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = &window;
    events_.clear();
    timers_.clear();
    ended_ = false;
  }
  Trace("RunModal begin");
  struct Guard {
    HeadlessHost* host;
    ~Guard() { host->Leave(); }
  } guard{this};

  window.OnInitDialog();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (ended_) {
      Trace("RunModal end " + std::to_string(endResult_));
      return endResult_;
    }
    if (quitPending_) {
      Trace("RunModal end " + std::to_string(kResultQuit));
      return kResultQuit;
    }
    if (!events_.empty()) {
      Event event = events_.front();
      events_.pop_front();
      lock.unlock();
      if (event.close) {
        Trace("Close");
        window.OnClose();
      } else {
        Trace("Command " + std::to_string(event.command));
        window.OnCommand(event.command);
      }
      lock.lock();
      continue;
    }
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (next == timers_.end() || it->second.due < next->second.due) next = it;
    if (next == timers_.end()) {
      wake_.wait(lock);
      continue;
    }
    if (Clock::now() < next->second.due) {
      wake_.wait_until(lock, next->second.due);
      continue;
    }
    int id = next->first;
    next->second.due = Clock::now() + next->second.interval;
    lock.unlock();
    window.OnTimer(id);
    lock.lock();
  }
}

void HeadlessHost::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = nullptr;
  events_.clear();
  timers_.clear();
}

void HeadlessHost::EndModal(int result) {
  std::lock_guard<std::mutex> lock(mutex_);
  Trace("EndModal " + std::to_string(result));
  ended_ = true;
  endResult_ = result;
  wake_.notify_all();
}

bool HeadlessHost::Post(Event event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!window_) return false;
  events_.push_back(event);
  wake_.notify_all();
  return true;
}

bool HeadlessHost::PostCommand(int id) { return Post({false, id}); }

bool HeadlessHost::RequestClose() { return Post({true, 0}); }

void HeadlessHost::PostQuit(int exitCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  Trace("PostQuit " + std::to_string(exitCode));
  quitPending_ = true;
  wake_.notify_all();
}

void HeadlessHost::SetTimer(int id, unsigned milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto interval = std::chrono::milliseconds(milliseconds);
  timers_[id] = Timer{interval, Clock::now() + interval};
  wake_.notify_all();
}

void HeadlessHost::KillTimer(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  timers_.erase(id);
}

int HeadlessHost::MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                             MessageButtons buttons) {
  int answer = kResultOk;
  if (buttons == MessageButtons::YesNo) {
    const char* wanted = std::getenv("STREMORA_ANSWER");
    answer = (wanted && std::strcmp(wanted, "yes") == 0) ? kResultYes : kResultNo;
  }
  static const char* const kIcons[] = {"none", "exclamation", "information", "question"};
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  Trace("MessageBox caption=" + TraceQuote(caption) + " text=" + TraceQuote(text) +
        " icon=" + kIcons[static_cast<int>(icon)] +
        " buttons=" + (buttons == MessageButtons::YesNo ? "yesno" : "ok") + " result=" + std::to_string(answer));
  return answer;
}

}  // namespace platform
