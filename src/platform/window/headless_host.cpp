#include "platform/window/headless_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/time_scale.h"
#include "platform/window/dialog_units.h"
#include "platform/window/local_fetch.h"
#include "platform/window/trace.h"

namespace platform {
namespace {

std::vector<DisplayMode> ModesFromEnvironment() {
  const char* text = std::getenv("STREMORA_DISPLAY_MODES");
  std::istringstream list(text && *text ? text : "1280x1024,1024x768,800x600,640x480");
  std::vector<DisplayMode> modes;
  for (std::string item; std::getline(list, item, ',');) {
    DisplayMode m;
    if (std::sscanf(item.c_str(), "%dx%d", &m.width, &m.height) == 2) modes.push_back(m);
  }
  if (modes.empty()) modes.push_back(DisplayMode{1280, 1024});
  return modes;
}

constexpr int kFrame = 4, kCaptionHeight = 23;

// A script line's next number (0 when there is none) and the rest of it.
int NextNumber(std::istream& in) {
  int value = 0;
  in >> value;
  return value;
}
std::string RestOfLine(std::istream& in) {
  std::string text;
  std::getline(in >> std::ws, text);
  return text;
}

}  // namespace

HeadlessHost::HeadlessHost() : modes_(ModesFromEnvironment()), current_(modes_.front()) {}

void HeadlessHost::TakeTemplate(const DialogTemplate& dialog) {
  caption_ = dialog.caption;
  for (const TemplateControl& c : dialog.controls) {
    controls_[c.id] = DialogUnitsToPixels(c.area);
    stacking_.push_back(c.id);
  }
  const Rect client = DialogUnitsToPixels(dialog.clientArea);
  placement_.normal = {100, 100, 100 + client.width() + 2 * kFrame, 100 + client.height() + kCaptionHeight + kFrame};
}

int HeadlessHost::RunModal(UiWindow& window) {
  if (!templateTaken_) TakeTemplate(window.Template());
  templateTaken_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = &window;
    events_.clear();
    timers_.clear();
    ended_ = false;
  }
  struct Guard {
    HeadlessHost* host;
    ~Guard() { host->Leave(); }
  } guard{this};

  // A dialog learns its client size before its initialisation.
  const Rect client = DialogUnitsToPixels(window.Template().clientArea);
  window.OnSize(client.width(), client.height());
  window.OnInitDialog();
  int minWidth = 0, minHeight = 0;
  window.MinimumTrackSize(&minWidth, &minHeight);
  StartScript();  // scripted input arrives once the window runs
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (ended_) return endResult_;
    if (quitPending_) return kResultQuit;
    if (!events_.empty()) {
      Event event = std::move(events_.front());
      events_.pop_front();
      lock.unlock();
      event(window);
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

void HeadlessHost::Wait(unsigned milliseconds) { std::this_thread::sleep_for(Scaled(std::chrono::milliseconds(milliseconds))); }

void HeadlessHost::EndModal(int result) {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  endResult_ = result;
  wake_.notify_all();
}

bool HeadlessHost::Post(Event event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!window_) return false;
  // The loop takes every queued event before it waits again: with events
  // queued it is awake or woken already (the proxy posts one per request).
  const bool wasEmpty = events_.empty();
  events_.push_back(std::move(event));
  if (wasEmpty) wake_.notify_all();
  return true;
}

bool HeadlessHost::PostCommand(int id) {
  return Post([id](UiWindow& w) { w.OnCommand(id); });
}

bool HeadlessHost::RequestClose() {
  return Post([](UiWindow& w) { w.OnClose(); });
}

void HeadlessHost::PostQuit(int) {
  std::lock_guard<std::mutex> lock(mutex_);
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

int HeadlessHost::MessageBox(const std::string& text, const std::string& caption, MessageIcon,
                             MessageButtons buttons) {
  int answer = kResultOk;
  if (buttons == MessageButtons::YesNo) {
    const char* wanted = std::getenv("STREMORA_ANSWER");
    answer = (wanted && std::strcmp(wanted, "yes") == 0) ? kResultYes : kResultNo;
  }
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  return answer;
}

void HeadlessHost::SetCaption(const std::string& text) { caption_ = text; }

std::string HeadlessHost::Caption() { return caption_; }

void HeadlessHost::SetIcon(int) {}

void HeadlessHost::AppendSystemMenu(const std::string&, int) {}

void HeadlessHost::MoveControl(int control, int x, int y, int width, int height) {
  controls_[control] = {x, y, x + width, y + height};
}

Rect HeadlessHost::ControlRect(int control) { return controls_[control]; }

void HeadlessHost::RaiseControl(int control) {
  std::erase(stacking_, control);
  stacking_.insert(stacking_.begin(), control);
}

void HeadlessHost::ShowCursor(bool) {}

void HeadlessHost::CursorPosition(int* x, int* y) {
  *x = cursorX_;
  *y = cursorY_;
}

int HeadlessHost::TrackContextMenu(const std::vector<MenuItem>&, int, int) {
  int chosen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    chosen = menuAnswer_;
    menuAnswer_ = 0;
  }
  return chosen;
}

void HeadlessHost::ShowAboutBox(const std::string&, const std::string&, const std::string&) {}

void HeadlessHost::FlashPut(int, const std::string& property, const std::string& value) {
  // A player fetches its movie at once: so does this one, through the proxy.
  if (property == "Movie") FetchLocalInBackground(value);
}

void HeadlessHost::FlashStop(int) {}

// No movie runs here, so no call can fail for want of one.
bool HeadlessHost::FlashCallFunction(int, const std::string&) { return true; }

void HeadlessHost::BrowserNavigate(int, const std::string&) {}

void HeadlessHost::OpenWithDefaultHandler(const std::string&) {}

unsigned HeadlessHost::WindowStyle() { return style_; }

void HeadlessHost::SetWindowStyle(unsigned style) { style_ = style; }

Placement HeadlessHost::WindowPlacement() { return placement_; }

void HeadlessHost::SetWindowPlacement(const Placement& placement) {
  placement_ = placement;
  // The window's client area follows its placement at once.
  Rect area = placement.show == Placement::Show::Maximized ? DesktopRect() : placement.normal;
  bool caption = (style_ & kCaptionStyleBits) != 0;
  int width = area.width() - 2 * kFrame;
  int height = area.height() - kFrame - (caption ? kCaptionHeight : kFrame);
  if (placement.show == Placement::Show::Maximized) {
    width = area.width();
    height = area.height();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (window_) {
    UiWindow* w = window_;
    mutex_.unlock();
    w->OnSize(width, height);
    mutex_.lock();
  }
}

Rect HeadlessHost::DesktopRect() { return {0, 0, current_.width, current_.height}; }

Rect HeadlessHost::AdjustForFrame(const Rect& client, unsigned style) {
  bool caption = (style & kCaptionStyleBits) != 0;
  return {client.left - kFrame, client.top - (caption ? kCaptionHeight : kFrame), client.right + kFrame,
          client.bottom + kFrame};
}

DisplayMode HeadlessHost::CurrentDisplayMode() { return current_; }

bool HeadlessHost::EnumDisplayMode(int index, DisplayMode* mode) {
  if (index < 0 || static_cast<size_t>(index) >= modes_.size()) return false;
  *mode = modes_[static_cast<size_t>(index)];
  return true;
}

bool HeadlessHost::ChangeDisplayMode(const DisplayMode& mode) {
  bool offered = false;
  for (const DisplayMode& m : modes_) offered = offered || (m.width == mode.width && m.height == mode.height);
  if (offered) current_ = mode;
  return offered;
}

bool HeadlessHost::TaskbarRect(Rect*) { return false; }
void HeadlessHost::MoveTaskbar(const Rect&) {}
void HeadlessHost::EnableTaskbar(bool) {}
void HeadlessHost::ShowTaskbar(bool) {}

void HeadlessHost::ShowSplash(const std::string&) {}
void HeadlessHost::PaintSplash(const SplashLogo&) {}
void HeadlessHost::CloseSplash() {}

// The headless backend plays no movies.
std::optional<std::string> HeadlessHost::FlashRuntimeVersion() { return std::nullopt; }

void HeadlessHost::StartScript() {
  const char* path = std::getenv("STREMORA_SCRIPT");
  if (!path || !*path || scriptStarted_) return;
  scriptStarted_ = true;
  std::thread([this, script = std::string(path)] { FeedScript(script); }).detach();
}

// One input a line: "wait MS", "command N", "syscommand N", "flashcall ID XML",
// "flashfailed ID", "navigate ID FLAGS FRAME|- URL", "navigateerror ID",
// "click ID", "key CODE", "mousemove X Y", "lbutton", "rbutton", "size W H",
// "sizing W H", "activate 0|1", "menu N" (the choice of the next context
// menu), "close". A line of another verb is passed over.
const std::map<std::string, HeadlessHost::ScriptVerb>& HeadlessHost::ScriptVerbs() {
  using Kind = InputEvent::Kind;
  static const std::map<std::string, ScriptVerb> verbs = {
      {"wait", [](HeadlessHost&, std::istream& in) { std::this_thread::sleep_for(std::chrono::milliseconds(NextNumber(in))); }},
      {"command", [](HeadlessHost& host, std::istream& in) { host.PostCommand(NextNumber(in)); }},
      {"syscommand",
       [](HeadlessHost& host, std::istream& in) {
         host.Post([id = NextNumber(in)](UiWindow& w) { w.OnSysCommand(id); });
       }},
      {"flashcall",
       [](HeadlessHost& host, std::istream& in) {
         const int control = NextNumber(in);
         host.Post([control, xml = RestOfLine(in)](UiWindow& w) { w.OnFlashCall(control, xml); });
       }},
      {"flashfailed",
       [](HeadlessHost& host, std::istream& in) {
         host.Post([control = NextNumber(in)](UiWindow& w) { w.OnFlashFailed(control); });
       }},
      {"navigate",
       [](HeadlessHost& host, std::istream& in) {
         int control = 0;
         unsigned flags = 0;
         std::string frame;
         in >> control >> std::hex >> flags >> std::dec >> frame;
         std::string url = RestOfLine(in);
         if (frame == "-") frame.clear();
         host.Post([control, url, flags, frame](UiWindow& w) {
           bool cancel = false;
           w.OnBeforeNavigate(control, url, flags, frame, cancel);
         });
       }},
      {"navigateerror",
       [](HeadlessHost& host, std::istream& in) {
         host.Post([control = NextNumber(in)](UiWindow& w) { w.OnNavigateError(control); });
       }},
      {"click",
       [](HeadlessHost& host, std::istream& in) {
         host.Post([control = NextNumber(in)](UiWindow& w) { w.OnControlClicked(control); });
       }},
      {"key",
       [](HeadlessHost& host, std::istream& in) {
         host.Post([key = NextNumber(in)](UiWindow& w) {
           InputEvent down{Kind::KeyDown, key};
           w.PreTranslateInput(down);
           InputEvent up{Kind::KeyUp, key};
           w.PreTranslateInput(up);
         });
       }},
      {"mousemove",
       [](HeadlessHost& host, std::istream& in) {
         const int x = NextNumber(in);
         const int y = NextNumber(in);
         host.Post([&host, x, y](UiWindow& w) {
           host.cursorX_ = x;
           host.cursorY_ = y;
           InputEvent move{Kind::MouseMove, 0, x, y};
           w.PreTranslateInput(move);
         });
       }},
      {"lbutton",
       [](HeadlessHost& host, std::istream&) {
         host.Post([](UiWindow& w) {
           InputEvent down{Kind::LeftDown};
           w.PreTranslateInput(down);
           InputEvent up{Kind::LeftUp};
           w.PreTranslateInput(up);
         });
       }},
      {"rbutton",
       [](HeadlessHost& host, std::istream&) {
         host.Post([](UiWindow& w) {
           InputEvent down{Kind::RightDown};
           w.PreTranslateInput(down);
         });
       }},
      {"size",
       [](HeadlessHost& host, std::istream& in) {
         const int width = NextNumber(in);
         const int height = NextNumber(in);
         host.Post([width, height](UiWindow& w) { w.OnSize(width, height); });
       }},
      {"sizing",
       [](HeadlessHost& host, std::istream& in) {
         const int width = NextNumber(in);
         const int height = NextNumber(in);
         host.Post([width, height](UiWindow& w) { w.OnSizing(width, height); });
       }},
      {"activate",
       [](HeadlessHost& host, std::istream& in) {
         host.Post([active = NextNumber(in) != 0](UiWindow& w) { w.OnActivateApp(active); });
       }},
      {"menu",
       [](HeadlessHost& host, std::istream& in) {
         // In turn with the input before it: it answers the next menu opened after it.
         host.Post([&host, choice = NextNumber(in)](UiWindow&) {
           Trace("MenuChoice " + std::to_string(choice));
           std::lock_guard<std::mutex> lock(host.mutex_);
           host.menuAnswer_ = choice;
         });
       }},
      {"close", [](HeadlessHost& host, std::istream&) { host.RequestClose(); }},
  };
  return verbs;
}

void HeadlessHost::FeedScript(const std::string& path) {
  std::ifstream script(path);
  for (std::string line; std::getline(script, line);) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    auto handler = ScriptVerbs().find(verb);
    if (handler != ScriptVerbs().end()) handler->second(*this, in);
  }
}

}  // namespace platform
