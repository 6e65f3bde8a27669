#include "platform/headless_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/local_fetch.h"
#include "platform/trace.h"

namespace platform {
namespace {

std::string RectText(const Rect& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
         std::to_string(r.bottom);
}

std::string ModeText(const DisplayMode& m) { return std::to_string(m.width) + "x" + std::to_string(m.height); }

const char* ShowText(Placement::Show s) {
  return s == Placement::Show::Maximized ? "maximized" : s == Placement::Show::Minimized ? "minimized" : "normal";
}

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
constexpr unsigned kCaptionBits = 0x00C00000;

}  // namespace

HeadlessHost::HeadlessHost() : modes_(ModesFromEnvironment()), current_(modes_.front()) {
  // The player window's controls as its template lays them out, topmost first.
  controls_ = {{1000, {523, 384, 564, 406}}, {1003, {36, 25, 454, 269}}, {1004, {0, 0, 60, 25}},
               {1006, {0, 0, 60, 25}},       {1007, {82, 284, 477, 388}}, {1008, {485, 183, 502, 200}}};
  stacking_ = {1000, 1003, 1004, 1006, 1007, 1008};
  placement_.normal = {100, 100, 100 + 846 + 2 * kFrame, 100 + 659 + kCaptionHeight + kFrame};
}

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
  int minWidth = 0, minHeight = 0;
  window.MinimumTrackSize(&minWidth, &minHeight);
  Trace("MinimumSize " + std::to_string(minWidth) + " " + std::to_string(minHeight));
  StartScript();  // scripted input arrives once the window runs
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
    Trace("Timer " + std::to_string(id));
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

bool HeadlessHost::Post(const char* what, Event event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!window_) return false;
  std::string label = what;
  events_.push_back([label, event = std::move(event)](UiWindow& w) {
    Trace(label);
    event(w);
  });
  wake_.notify_all();
  return true;
}

bool HeadlessHost::PostCommand(int id) {
  return Post(("Command " + std::to_string(id)).c_str(), [id](UiWindow& w) { w.OnCommand(id); });
}

bool HeadlessHost::RequestClose() {
  return Post("Close", [](UiWindow& w) { w.OnClose(); });
}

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

void HeadlessHost::SetCaption(const std::string& text) {
  caption_ = text;
  Trace("Caption " + TraceQuote(text));
}

std::string HeadlessHost::Caption() { return caption_; }

void HeadlessHost::SetIcon(int resource) { Trace("Icon " + std::to_string(resource)); }

void HeadlessHost::AppendSystemMenu(const std::string& text, int command) {
  Trace("SystemMenu " + TraceQuote(text) + " " + std::to_string(command));
}

void HeadlessHost::MoveControl(int control, int x, int y, int width, int height) {
  controls_[control] = {x, y, x + width, y + height};
  Trace("Move " + std::to_string(control) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
        std::to_string(width) + " " + std::to_string(height));
}

Rect HeadlessHost::ControlRect(int control) { return controls_[control]; }

void HeadlessHost::RaiseControl(int control) {
  std::erase(stacking_, control);
  stacking_.insert(stacking_.begin(), control);
  Trace("Raise " + std::to_string(control));
}

void HeadlessHost::ShowCursor(bool show) { Trace(std::string("ShowCursor ") + (show ? "1" : "0")); }

void HeadlessHost::CursorPosition(int* x, int* y) {
  *x = cursorX_;
  *y = cursorY_;
}

int HeadlessHost::TrackContextMenu(const std::vector<MenuItem>& items, int x, int y) {
  std::string line = "Menu at " + std::to_string(x) + " " + std::to_string(y) + ":";
  for (const MenuItem& item : items) {
    if (item.text.empty()) {
      line += " |";
      continue;
    }
    line += " " + TraceQuote(item.text) + "=" + std::to_string(item.command);
    if (item.checked) line += "[checked]";
    if (item.isDefault) line += "[default]";
  }
  int chosen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    chosen = menuAnswer_;
    menuAnswer_ = 0;
  }
  Trace(line + " -> " + std::to_string(chosen));
  return chosen;
}

void HeadlessHost::ShowAboutBox(const std::string& line) { Trace("About " + TraceQuote(line)); }

void HeadlessHost::FlashPut(int control, const std::string& property, const std::string& value) {
  Trace("Put " + std::to_string(control) + " " + property + " " + TraceQuote(value));
  // A player fetches its movie at once: so does this one, through the proxy.
  if (property == "Movie") FetchLocalInBackground(value);
}

void HeadlessHost::FlashStop(int control) { Trace("Stop " + std::to_string(control)); }

bool HeadlessHost::FlashCallFunction(int control, const std::string& request) {
  Trace("CallFunction " + std::to_string(control) + " " + TraceQuote(request));
  return true;
}

void HeadlessHost::BrowserNavigate(int control, const std::string& url) {
  Trace("Navigate " + std::to_string(control) + " " + TraceQuote(url));
}

void HeadlessHost::OpenWithDefaultHandler(const std::string& url) { Trace("OpenUrl " + TraceQuote(url)); }

unsigned HeadlessHost::WindowStyle() { return style_; }

void HeadlessHost::SetWindowStyle(unsigned style) {
  style_ = style;
  char text[32];
  std::snprintf(text, sizeof text, "Style 0x%08X", style);
  Trace(text);
}

Placement HeadlessHost::WindowPlacement() { return placement_; }

void HeadlessHost::SetWindowPlacement(const Placement& placement) {
  placement_ = placement;
  Trace(std::string("Placement ") + ShowText(placement.show) + " " + RectText(placement.normal));
  // The window's client area follows its placement at once.
  Rect area = placement.show == Placement::Show::Maximized ? DesktopRect() : placement.normal;
  bool caption = (style_ & kCaptionBits) != 0;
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
  bool caption = (style & kCaptionBits) != 0;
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
  Trace("DisplayMode " + ModeText(mode) + (offered ? " ok" : " failed"));
  if (offered) current_ = mode;
  return offered;
}

bool HeadlessHost::TaskbarRect(Rect*) { return false; }
void HeadlessHost::MoveTaskbar(const Rect&) {}
void HeadlessHost::EnableTaskbar(bool) {}
void HeadlessHost::ShowTaskbar(bool) {}

void HeadlessHost::ShowSplash() { Trace("Splash create"); }

void HeadlessHost::PaintSplash(const std::string& logoPath, int logoWidth, int logoHeight) {
  Trace("Splash paint" + (logoPath.empty() ? std::string()
                                           : " logo " + TraceQuote(logoPath) + " " + std::to_string(logoWidth) + "x" +
                                                 std::to_string(logoHeight)));
}

void HeadlessHost::CloseSplash() { Trace("Splash close"); }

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
      Post(("SysCommand " + std::to_string(a)).c_str(), [a](UiWindow& w) { w.OnSysCommand(a); });
    } else if (verb == "flashcall") {
      in >> a;
      std::string xml = rest();
      Post(("FlashCall " + std::to_string(a)).c_str(), [a, xml](UiWindow& w) { w.OnFlashCall(a, xml); });
    } else if (verb == "navigate") {
      unsigned flags = 0;
      std::string frame;
      in >> a >> std::hex >> flags >> std::dec >> frame;
      std::string url = rest();
      if (frame == "-") frame.clear();
      Post(("BeforeNavigate " + std::to_string(a) + " " + TraceQuote(url)).c_str(), [a, url, flags, frame](UiWindow& w) {
        bool cancel = false;
        w.OnBeforeNavigate(a, url, flags, frame, cancel);
        Trace(std::string("Navigation ") + (cancel ? "cancelled" : "allowed"));
      });
    } else if (verb == "navigateerror") {
      in >> a;
      Post("NavigateError", [a](UiWindow& w) { w.OnNavigateError(a); });
    } else if (verb == "click") {
      in >> a;
      Post(("Click " + std::to_string(a)).c_str(), [a](UiWindow& w) { w.OnControlClicked(a); });
    } else if (verb == "key") {
      in >> a;
      Post(("Key " + std::to_string(a)).c_str(), [a](UiWindow& w) {
        InputEvent down{InputEvent::Kind::KeyDown, a};
        w.PreTranslateInput(down);
        Trace("KeyDelivered " + std::to_string(down.key));
        InputEvent up{InputEvent::Kind::KeyUp, a};
        w.PreTranslateInput(up);
      });
    } else if (verb == "mousemove") {
      in >> a >> b;
      Post("MouseMove", [this, a, b](UiWindow& w) {
        cursorX_ = a;
        cursorY_ = b;
        InputEvent move{InputEvent::Kind::MouseMove, 0, a, b};
        w.PreTranslateInput(move);
      });
    } else if (verb == "lbutton" || verb == "rbutton") {
      bool right = verb == "rbutton";
      Post(right ? "RightButton" : "LeftButton", [right](UiWindow& w) {
        InputEvent down{right ? InputEvent::Kind::RightDown : InputEvent::Kind::LeftDown};
        bool consumed = w.PreTranslateInput(down);
        Trace(std::string("ButtonDelivered ") + (consumed ? "0" : "1"));
        if (!right) {
          InputEvent up{InputEvent::Kind::LeftUp};
          w.PreTranslateInput(up);
        }
      });
    } else if (verb == "size" || verb == "sizing") {
      in >> a >> b;
      bool sizing = verb == "sizing";
      Post((verb + " " + std::to_string(a) + " " + std::to_string(b)).c_str(), [sizing, a, b](UiWindow& w) {
        if (sizing) w.OnSizing(a, b);
        else w.OnSize(a, b);
      });
    } else if (verb == "activate") {
      in >> a;
      Post(("Activate " + std::to_string(a)).c_str(), [a](UiWindow& w) { w.OnActivateApp(a != 0); });
    } else if (verb == "menu") {
      in >> a;
      // In turn with the input before it: it answers the next menu opened after it.
      Post(("MenuChoice " + std::to_string(a)).c_str(), [this, a](UiWindow&) {
        std::lock_guard<std::mutex> lock(mutex_);
        menuAnswer_ = a;
      });
    } else if (verb == "close") {
      RequestClose();
    }
  }
}

}  // namespace platform
