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
  events_.push_back(std::move(event));
  wake_.notify_all();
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

void HeadlessHost::ShowAboutBox(const std::string&, const std::string&) {}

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
// "navigate ID FLAGS FRAME|- URL", "navigateerror ID", "click ID", "key CODE",
// "mousemove X Y", "lbutton", "rbutton", "size W H", "sizing W H",
// "activate 0|1", "menu N" (the choice of the next context menu), "close".
void HeadlessHost::FeedScript(const std::string& path) {
  std::ifstream script(path);
  for (std::string line; std::getline(script, line);) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    auto rest = [&] {
      std::string text;
      std::getline(in >> std::ws, text);
      return text;
    };
    int a = 0, b = 0;
    if (verb == "wait") {
      in >> a;
      std::this_thread::sleep_for(std::chrono::milliseconds(a));
    } else if (verb == "command") {
      in >> a;
      PostCommand(a);
    } else if (verb == "syscommand") {
      in >> a;
      Post([a](UiWindow& w) { w.OnSysCommand(a); });
    } else if (verb == "flashcall") {
      in >> a;
      std::string xml = rest();
      Post([a, xml](UiWindow& w) { w.OnFlashCall(a, xml); });
    } else if (verb == "flashfailed") {
      in >> a;
      Post([a](UiWindow& w) { w.OnFlashFailed(a); });
    } else if (verb == "navigate") {
      unsigned flags = 0;
      std::string frame;
      in >> a >> std::hex >> flags >> std::dec >> frame;
      std::string url = rest();
      if (frame == "-") frame.clear();
      Post([a, url, flags, frame](UiWindow& w) {
        bool cancel = false;
        w.OnBeforeNavigate(a, url, flags, frame, cancel);
      });
    } else if (verb == "navigateerror") {
      in >> a;
      Post([a](UiWindow& w) { w.OnNavigateError(a); });
    } else if (verb == "click") {
      in >> a;
      Post([a](UiWindow& w) { w.OnControlClicked(a); });
    } else if (verb == "key") {
      in >> a;
      Post([a](UiWindow& w) {
        InputEvent down{InputEvent::Kind::KeyDown, a};
        w.PreTranslateInput(down);
        InputEvent up{InputEvent::Kind::KeyUp, a};
        w.PreTranslateInput(up);
      });
    } else if (verb == "mousemove") {
      in >> a >> b;
      Post([this, a, b](UiWindow& w) {
        cursorX_ = a;
        cursorY_ = b;
        InputEvent move{InputEvent::Kind::MouseMove, 0, a, b};
        w.PreTranslateInput(move);
      });
    } else if (verb == "lbutton" || verb == "rbutton") {
      bool right = verb == "rbutton";
      Post([right](UiWindow& w) {
        InputEvent down{right ? InputEvent::Kind::RightDown : InputEvent::Kind::LeftDown};
        w.PreTranslateInput(down);
        if (!right) {
          InputEvent up{InputEvent::Kind::LeftUp};
          w.PreTranslateInput(up);
        }
      });
    } else if (verb == "size" || verb == "sizing") {
      in >> a >> b;
      bool sizing = verb == "sizing";
      Post([sizing, a, b](UiWindow& w) {
        if (sizing) w.OnSizing(a, b);
        else w.OnSize(a, b);
      });
    } else if (verb == "activate") {
      in >> a;
      Post([a](UiWindow& w) { w.OnActivateApp(a != 0); });
    } else if (verb == "menu") {
      in >> a;
      // In turn with the input before it: it answers the next menu opened after it.
      Post([this, a](UiWindow&) {
        Trace("MenuChoice " + std::to_string(a));
        std::lock_guard<std::mutex> lock(mutex_);
        menuAnswer_ = a;
      });
    } else if (verb == "close") {
      RequestClose();
    }
  }
}

}  // namespace platform
