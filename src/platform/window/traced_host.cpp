#include "platform/window/traced_host.h"

#include <cstdio>

#include "platform/window/trace.h"

namespace platform {
namespace {

std::string Num(int n) { return std::to_string(n); }

std::string RectText(const Rect& r) {
  return Num(r.left) + " " + Num(r.top) + " " + Num(r.right) + " " + Num(r.bottom);
}

const char* ShowText(Placement::Show s) {
  return s == Placement::Show::Maximized ? "maximized" : s == Placement::Show::Minimized ? "minimized" : "normal";
}

// The window as the host sees it: every event is traced, then delivered.
class TracedWindow : public UiWindow {
 public:
  explicit TracedWindow(UiWindow& inner) : inner_(inner) {}

  const DialogTemplate& Template() const override { return inner_.Template(); }
  bool OnInitDialog() override {
    Begin();
    return inner_.OnInitDialog();
  }
  void OnCommand(int id) override {
    Begin();
    Trace("Command " + Num(id));
    inner_.OnCommand(id);
  }
  void OnSysCommand(int id) override {
    Begin();
    Trace("SysCommand " + Num(id));
    inner_.OnSysCommand(id);
  }
  void OnTimer(int id) override {
    Begin();
    Trace("Timer " + Num(id));
    inner_.OnTimer(id);
  }
  void OnClose() override {
    Begin();
    Trace("Close");
    inner_.OnClose();
  }
  void OnSize(int width, int height) override {
    Begin();
    Trace("size " + Num(width) + " " + Num(height));
    inner_.OnSize(width, height);
  }
  void OnSizing(int width, int height) override {
    Begin();
    Trace("sizing " + Num(width) + " " + Num(height));
    inner_.OnSizing(width, height);
  }
  void OnActivateApp(bool active) override {
    Begin();
    Trace("Activate " + Num(active ? 1 : 0));
    inner_.OnActivateApp(active);
  }
  bool PreTranslateInput(InputEvent& event) override {
    Begin();
    using Kind = InputEvent::Kind;
    switch (event.kind) {
      case Kind::KeyDown: {
        Trace("Key " + Num(event.key));
        bool consumed = inner_.PreTranslateInput(event);
        Trace("KeyDelivered " + Num(consumed ? 0 : event.key));
        return consumed;
      }
      case Kind::LeftDown:
      case Kind::RightDown: {
        Trace(event.kind == Kind::RightDown ? "RightButton" : "LeftButton");
        bool consumed = inner_.PreTranslateInput(event);
        Trace(std::string("ButtonDelivered ") + (consumed ? "0" : "1"));
        return consumed;
      }
      case Kind::MouseMove:
        Trace("MouseMove");
        return inner_.PreTranslateInput(event);
      case Kind::KeyUp:
      case Kind::LeftUp:
        break;
    }
    return inner_.PreTranslateInput(event);
  }
  void OnFlashCall(int control, const std::string& request) override {
    Begin();
    Trace("FlashCall " + Num(control) + " " + TraceQuote(request));
    inner_.OnFlashCall(control, request);
  }
  void OnFlashFailed(int control) override {
    Begin();
    Trace("FlashFailed " + Num(control));
    inner_.OnFlashFailed(control);
  }
  void OnBeforeNavigate(int control, const std::string& url, unsigned flags, const std::string& targetFrame,
                        bool& cancel) override {
    Begin();
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", flags);
    Trace("BeforeNavigate " + Num(control) + " " + TraceQuote(url) + " " + hex + " " +
          (targetFrame.empty() ? "-" : TraceQuote(targetFrame)));
    inner_.OnBeforeNavigate(control, url, flags, targetFrame, cancel);
    Trace(std::string("Navigation ") + (cancel ? "cancelled" : "allowed"));
  }
  void OnNavigateError(int control) override {
    Begin();
    Trace("NavigateError " + Num(control));
    inner_.OnNavigateError(control);
  }
  void OnControlClicked(int control) override {
    Begin();
    Trace("Click " + Num(control));
    inner_.OnControlClicked(control);
  }
  void MinimumTrackSize(int* width, int* height) override {
    Begin();
    inner_.MinimumTrackSize(width, height);
    Trace("MinimumSize " + Num(*width) + " " + Num(*height));
  }

 private:
  // The run has begun once the host delivers its first event: from then on
  // the window takes posted commands and close requests.
  void Begin() {
    if (!begun_) Trace("RunModal begin");
    begun_ = true;
  }

  UiWindow& inner_;
  bool begun_ = false;
};

}  // namespace

int TracedHost::RunModal(UiWindow& window) {
  TracedWindow traced(window);
  int result = inner_->RunModal(traced);
  Trace("RunModal end " + Num(result));
  return result;
}

void TracedHost::EndModal(int result) {
  Trace("EndModal " + Num(result));
  inner_->EndModal(result);
}

void TracedHost::PostQuit(int exitCode) {
  Trace("PostQuit " + Num(exitCode));
  inner_->PostQuit(exitCode);
}

int TracedHost::MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                           MessageButtons buttons) {
  static const char* const kIcons[] = {"none", "exclamation", "information", "question"};
  int answer = inner_->MessageBox(text, caption, icon, buttons);
  Trace("MessageBox caption=" + TraceQuote(caption) + " text=" + TraceQuote(text) +
        " icon=" + kIcons[static_cast<int>(icon)] + " buttons=" + (buttons == MessageButtons::YesNo ? "yesno" : "ok") +
        " result=" + Num(answer));
  return answer;
}

void TracedHost::SetCaption(const std::string& text) {
  Trace("Caption " + TraceQuote(text));
  inner_->SetCaption(text);
}

void TracedHost::SetIcon(int resource) {
  Trace("Icon " + Num(resource));
  inner_->SetIcon(resource);
}

void TracedHost::AppendSystemMenu(const std::string& text, int command) {
  Trace("SystemMenu " + TraceQuote(text) + " " + Num(command));
  inner_->AppendSystemMenu(text, command);
}

void TracedHost::MoveControl(int control, int x, int y, int width, int height) {
  Trace("Move " + Num(control) + " " + Num(x) + " " + Num(y) + " " + Num(width) + " " + Num(height));
  inner_->MoveControl(control, x, y, width, height);
}

void TracedHost::RaiseControl(int control) {
  Trace("Raise " + Num(control));
  inner_->RaiseControl(control);
}

void TracedHost::ShowCursor(bool show) {
  Trace(std::string("ShowCursor ") + (show ? "1" : "0"));
  inner_->ShowCursor(show);
}

int TracedHost::TrackContextMenu(const std::vector<MenuItem>& items, int x, int y) {
  std::string line = "Menu at " + Num(x) + " " + Num(y) + ":";
  for (const MenuItem& item : items) {
    if (item.text.empty()) {
      line += " |";
      continue;
    }
    // Appended piece by piece: GCC 12's -Wrestrict takes `" " + text` for an overlapping copy.
    line.append(" ").append(TraceQuote(item.text)).append("=").append(Num(item.command));
    if (item.checked) line += "[checked]";
    if (item.isDefault) line += "[default]";
  }
  int chosen = inner_->TrackContextMenu(items, x, y);
  Trace(line + " -> " + Num(chosen));
  return chosen;
}

void TracedHost::ShowAboutBox(const std::string& caption, const std::string& line, const std::string& secondLine) {
  Trace("About " + TraceQuote(line) + " caption=" + TraceQuote(caption));
  inner_->ShowAboutBox(caption, line, secondLine);
}

void TracedHost::FlashPut(int control, const std::string& property, const std::string& value) {
  Trace("Put " + Num(control) + " " + property + " " + TraceQuote(value));
  inner_->FlashPut(control, property, value);
}

void TracedHost::FlashStop(int control) {
  Trace("Stop " + Num(control));
  inner_->FlashStop(control);
}

bool TracedHost::FlashCallFunction(int control, const std::string& request) {
  Trace("CallFunction " + Num(control) + " " + TraceQuote(request));
  bool called = inner_->FlashCallFunction(control, request);
  Trace(std::string("CallFunction ") + (called ? "done" : "failed"));
  return called;
}

void TracedHost::FlashShowMessage(int control, const std::string& text) {
  Trace("FlashMessage " + Num(control) + " " + TraceQuote(text));
  inner_->FlashShowMessage(control, text);
}

void TracedHost::BrowserNavigate(int control, const std::string& url) {
  Trace("Navigate " + Num(control) + " " + TraceQuote(url));
  inner_->BrowserNavigate(control, url);
}

void TracedHost::OpenWithDefaultHandler(const std::string& url) {
  Trace("OpenUrl " + TraceQuote(url));
  inner_->OpenWithDefaultHandler(url);
}

void TracedHost::SetWindowStyle(unsigned style) {
  char text[32];
  std::snprintf(text, sizeof text, "Style 0x%08X", style);
  Trace(text);
  inner_->SetWindowStyle(style);
}

void TracedHost::SetWindowPlacement(const Placement& placement) {
  Trace(std::string("Placement ") + ShowText(placement.show) + " " + RectText(placement.normal));
  inner_->SetWindowPlacement(placement);
}

bool TracedHost::ChangeDisplayMode(const DisplayMode& mode) {
  bool changed = inner_->ChangeDisplayMode(mode);
  Trace("DisplayMode " + Num(mode.width) + "x" + Num(mode.height) + (changed ? " ok" : " failed"));
  return changed;
}

void TracedHost::ShowSplash(const std::string& productName) {
  Trace("Splash create");
  inner_->ShowSplash(productName);
}

void TracedHost::PaintSplash(const SplashLogo& logo) {
  Trace("Splash paint" + (logo.name.empty() ? std::string()
                                            : " logo " + TraceQuote(logo.name) + " " + Num(logo.width) + "x" +
                                                  Num(logo.height)));
  inner_->PaintSplash(logo);
}

void TracedHost::CloseSplash() {
  Trace("Splash close");
  inner_->CloseSplash();
}

}  // namespace platform
