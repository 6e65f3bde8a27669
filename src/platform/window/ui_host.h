#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Results of a modal run and of message boxes, as the window code knows them.
constexpr int kResultOk = 1;
constexpr int kResultCancel = 2;
constexpr int kResultYes = 6;
constexpr int kResultNo = 7;
// A modal run ended by a pending quit request.
constexpr int kResultQuit = -1;

// The caption bits of a window style (title bar and border).
constexpr unsigned kCaptionStyleBits = 0x00C00000;

enum class MessageIcon { None, Exclamation, Information, Question };
enum class MessageButtons { Ok, YesNo };

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct DisplayMode {
  int width = 0, height = 0, bitsPerPixel = 32, frequency = 60;
  bool operator==(const DisplayMode&) const = default;
};

// The window's placement: show state and its normal rectangle.
struct Placement {
  enum class Show { Normal, Maximized, Minimized } show = Show::Normal;
  Rect normal;
  bool operator==(const Placement&) const = default;
};

// The buttons' texts of message boxes and the About box ("&" marks the mnemonic).
struct ButtonTexts {
  std::string ok = "OK", yes = "&Yes", no = "&No";
};

struct MenuItem {
  std::string text;  // empty: a separator
  int command = 0;
  bool checked = false;
  bool isDefault = false;
};

// A surface a bitmap is copied onto, one device pixel per image pixel.
class Canvas {
 public:
  virtual ~Canvas() = default;
  // Copies width x height pixels (0xRRGGBB, rows top-down, stride pixels
  // apart) with their top-left corner at x, y; what falls outside is clipped.
  virtual void CopyPixels(int x, int y, int width, int height, const uint32_t* pixels, int stride) = 0;
};

// The logo the splash draws over its built-in picture.
struct SplashLogo {
  std::string name;  // empty: no logo
  int width = 0, height = 0;
  std::function<void(Canvas&)> draw;
};

// Input the window's filter sees before any child control does.
struct InputEvent {
  enum class Kind { KeyDown, KeyUp, MouseMove, LeftDown, LeftUp, RightDown } kind = Kind::KeyDown;
  int key = 0;       // KeyDown/KeyUp; the filter may change it
  int x = 0, y = 0;  // mouse position in screen coordinates
};

// The kind of child control a template asks the host to make.
enum class ControlKind { Flash, Browser, CloseButton };

struct TemplateControl {
  int id;
  ControlKind kind;
  Rect area;  // dialog units
};

// What a window is made from: its first caption, and its client area and
// child controls in dialog units of 8-point "MS Sans Serif", topmost
// control first.
struct DialogTemplate {
  std::string caption;
  Rect clientArea;
  std::vector<TemplateControl> controls;
  // Flash controls whose runtime the host prepares ahead, one after the
  // other, in this order.
  std::vector<int> warmUp;
};

// A top-level window as the host drives it; all calls arrive on the thread
// that runs it.
class UiWindow {
 public:
  virtual ~UiWindow() = default;
  // The template the host makes the window from; the default has no
  // caption and no controls.
  virtual const DialogTemplate& Template() const;
  virtual bool OnInitDialog() { return true; }
  virtual void OnCommand(int /*id*/) {}
  virtual void OnSysCommand(int /*id*/) {}
  virtual void OnTimer(int /*id*/) {}
  // The window's close request; the default ends the run with the cancel result.
  virtual void OnClose();
  // Client area size after a change, and while the user drags a border.
  virtual void OnSize(int /*width*/, int /*height*/) {}
  virtual void OnSizing(int /*width*/, int /*height*/) {}
  virtual void OnActivateApp(bool /*active*/) {}
  // True when the input is consumed and goes no further.
  virtual bool PreTranslateInput(InputEvent& /*event*/) { return false; }
  // A Flash control's call into the shell (an ExternalInterface request).
  virtual void OnFlashCall(int /*control*/, const std::string& /*request*/) {}
  // A Flash control could not load or play its movie (the address did not
  // answer with a movie); it shows nothing of it, nor any error of its own.
  virtual void OnFlashFailed(int /*control*/) {}
  // A browser control is about to navigate; set cancel to refuse.
  virtual void OnBeforeNavigate(int /*control*/, const std::string& /*url*/, unsigned /*flags*/,
                                const std::string& /*targetFrame*/, bool& /*cancel*/) {}
  virtual void OnNavigateError(int /*control*/) {}
  virtual void OnControlClicked(int /*control*/) {}
  // The smallest size the user may give the window.
  virtual void MinimumTrackSize(int* /*width*/, int* /*height*/) {}
};

// What the program needs from a windowing system. One host per process,
// chosen by STREMORA_UI.
class UiHost {
 public:
  virtual ~UiHost() = default;

  // Runs the window until EndModal or a pending quit request (kResultQuit).
  // The quit request stays pending, so every later run ends right after its
  // window's initialisation. Exceptions from the window's handlers pass
  // through to the caller.
  virtual int RunModal(UiWindow& window) = 0;
  virtual void EndModal(int result) = 0;
  // Blocks the calling (window's) thread for that long. A toolkit host keeps
  // its own work going meanwhile (controls loading their content) but
  // delivers nothing to the window.
  virtual void Wait(unsigned milliseconds) = 0;

  // Any thread. Queued for the running window; false (and dropped) when no
  // window runs.
  virtual bool PostCommand(int id) = 0;
  virtual bool RequestClose() = 0;
  virtual void PostQuit(int exitCode) = 0;

  // Repeating timer of the running window.
  virtual void SetTimer(int id, unsigned milliseconds) = 0;
  virtual void KillTimer(int id) = 0;

  // Where the buttons' texts come from, asked at every box (the language
  // may change while the program runs).
  virtual void SetButtonTexts(std::function<ButtonTexts()> texts) = 0;
  // Modal, on the calling thread; returns kResultOk, kResultYes or kResultNo.
  virtual int MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                         MessageButtons buttons) = 0;

  // The running window and its child controls (by control id).
  virtual void SetCaption(const std::string& text) = 0;
  virtual std::string Caption() = 0;
  virtual void SetIcon(int resource) = 0;
  virtual void AppendSystemMenu(const std::string& text, int command) = 0;
  virtual void MoveControl(int control, int x, int y, int width, int height) = 0;
  virtual Rect ControlRect(int control) = 0;
  virtual void RaiseControl(int control) = 0;
  virtual void ShowCursor(bool show) = 0;
  virtual void CursorPosition(int* x, int* y) = 0;
  // Nested loop; the chosen command (posted to the window afterwards), or 0.
  virtual int TrackContextMenu(const std::vector<MenuItem>& items, int x, int y) = 0;
  // The About box: its caption, the product line and the line under it.
  virtual void ShowAboutBox(const std::string& caption, const std::string& line, const std::string& secondLine) = 0;

  // Flash controls: property puts and calls complete asynchronously.
  virtual void FlashPut(int control, const std::string& property, const std::string& value) = 0;
  virtual void FlashStop(int control) = 0;
  // False when the movie could not be called.
  virtual bool FlashCallFunction(int control, const std::string& request) = 0;
  // Shows a text of the window's in the control's place until its next Movie.
  virtual void FlashShowMessage(int control, const std::string& text) = 0;
  // Browser controls.
  virtual void BrowserNavigate(int control, const std::string& url) = 0;
  // The user's own browser (or handler) for an address.
  virtual void OpenWithDefaultHandler(const std::string& url) = 0;

  // Window modes. Display changes can fail and say so.
  virtual unsigned WindowStyle() = 0;
  virtual void SetWindowStyle(unsigned style) = 0;
  virtual Placement WindowPlacement() = 0;
  virtual void SetWindowPlacement(const Placement& placement) = 0;
  virtual Rect DesktopRect() = 0;
  virtual Rect AdjustForFrame(const Rect& client, unsigned style) = 0;
  virtual DisplayMode CurrentDisplayMode() = 0;
  virtual bool EnumDisplayMode(int index, DisplayMode* mode) = 0;
  virtual bool ChangeDisplayMode(const DisplayMode& mode) = 0;
  // The system taskbar; false (and no-ops) where the platform has none.
  virtual bool TaskbarRect(Rect* rect) = 0;
  virtual void MoveTaskbar(const Rect& rect) = 0;
  virtual void EnableTaskbar(bool enable) = 0;
  virtual void ShowTaskbar(bool show) = 0;

  // The splash: the built-in picture with the product's name, and an
  // optional logo image drawn over its top-left corner when painted.
  virtual void ShowSplash(const std::string& productName) = 0;
  virtual void PaintSplash(const SplashLogo& logo) = 0;
  virtual void CloseSplash() = 0;

  // The Flash runtime this backend hosts, as comma-separated numbers
  // ("32,0,0,0"); nothing when it hosts none.
  virtual std::optional<std::string> FlashRuntimeVersion() = 0;
};

// Who the program is to the desktop: the id its windows carry (the menu
// entry's id) and its name. Set before the host is first asked for.
struct ApplicationIdentity {
  std::string id, name;
};
void SetApplicationIdentity(const ApplicationIdentity& identity);
const ApplicationIdentity& GetApplicationIdentity();

// The host of this process: STREMORA_UI (headless or gtk) picks the backend;
// unset, gtk when it was built and a display is named, else headless.
UiHost& Ui();

}  // namespace platform
