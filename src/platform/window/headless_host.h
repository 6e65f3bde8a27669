#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/window/ui_host.h"

namespace platform {

// No window at all: the modal run is a loop that serves posted commands,
// close requests, timers and the input STREMORA_SCRIPT feeds; every call
// the window makes is kept as state. Message
// boxes go to stderr and take their default answer (OK, or No unless
// STREMORA_ANSWER=yes). Display modes come from STREMORA_DISPLAY_MODES
// ("1280x1024,1024x768": the first is the desktop's); there is no taskbar.
class HeadlessHost : public UiHost {
 public:
  HeadlessHost();
  int RunModal(UiWindow& window) override;
  void EndModal(int result) override;
  void Wait(unsigned milliseconds) override;
  bool PostCommand(int id) override;
  bool RequestClose() override;
  void PostQuit(int exitCode) override;
  void SetTimer(int id, unsigned milliseconds) override;
  void KillTimer(int id) override;
  void SetButtonTexts(std::function<ButtonTexts()>) override {}  // its boxes have no buttons
  int MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                 MessageButtons buttons) override;

  void SetCaption(const std::string& text) override;
  std::string Caption() override;
  void SetIcon(int resource) override;
  void AppendSystemMenu(const std::string& text, int command) override;
  void MoveControl(int control, int x, int y, int width, int height) override;
  Rect ControlRect(int control) override;
  void RaiseControl(int control) override;
  void ShowCursor(bool show) override;
  void CursorPosition(int* x, int* y) override;
  int TrackContextMenu(const std::vector<MenuItem>& items, int x, int y) override;
  void ShowAboutBox(const std::string& caption, const std::string& line, const std::string& secondLine) override;
  void FlashPut(int control, const std::string& property, const std::string& value) override;
  void FlashStop(int control) override;
  bool FlashCallFunction(int control, const std::string& request) override;
  void FlashShowMessage(int, const std::string&) override {}
  void BrowserNavigate(int control, const std::string& url) override;
  void OpenWithDefaultHandler(const std::string& url) override;
  unsigned WindowStyle() override;
  void SetWindowStyle(unsigned style) override;
  Placement WindowPlacement() override;
  void SetWindowPlacement(const Placement& placement) override;
  Rect DesktopRect() override;
  Rect AdjustForFrame(const Rect& client, unsigned style) override;
  DisplayMode CurrentDisplayMode() override;
  bool EnumDisplayMode(int index, DisplayMode* mode) override;
  bool ChangeDisplayMode(const DisplayMode& mode) override;
  bool TaskbarRect(Rect* rect) override;
  void MoveTaskbar(const Rect& rect) override;
  void EnableTaskbar(bool enable) override;
  void ShowTaskbar(bool show) override;
  void ShowSplash(const std::string& productName) override;
  void PaintSplash(const SplashLogo& logo) override;
  void CloseSplash() override;
  std::optional<std::string> FlashRuntimeVersion() override;

 private:
  using Clock = std::chrono::steady_clock;
  // One thing for the window's loop to do.
  using Event = std::function<void(UiWindow&)>;
  struct Timer {
    std::chrono::milliseconds interval;
    Clock::time_point due;
  };

  bool Post(Event event);
  // The first window's template gives the caption, the controls and the
  // placement; a window run after it finds them as the one before left them.
  void TakeTemplate(const DialogTemplate& dialog);
  void Leave();
  void StartScript();
  void FeedScript(const std::string& path);
  // What each verb of the script feeds into the window's loop.
  using ScriptVerb = void (*)(HeadlessHost& host, std::istream& arguments);
  static const std::map<std::string, ScriptVerb>& ScriptVerbs();

  std::mutex mutex_;
  std::condition_variable wake_;
  UiWindow* window_ = nullptr;
  std::deque<Event> events_;
  std::map<int, Timer> timers_;
  bool ended_ = false;
  int endResult_ = 0;
  bool quitPending_ = false;
  bool scriptStarted_ = false;

  // What the window has made of itself (window thread only, but for the menu answer).
  bool templateTaken_ = false;
  std::string caption_;
  std::map<int, Rect> controls_;
  std::vector<int> stacking_;  // topmost first
  int cursorX_ = 0, cursorY_ = 0;
  int menuAnswer_ = 0;
  unsigned style_ = 0x10CE0000;  // visible, caption, system menu, sizing border, minimize box
  Placement placement_;
  std::vector<DisplayMode> modes_;
  DisplayMode current_;
};

}  // namespace platform
