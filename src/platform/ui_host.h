#pragma once
#include <string>

namespace platform {

// Results of a modal run and of message boxes, as the window code knows them.
constexpr int kResultOk = 1;
constexpr int kResultCancel = 2;
constexpr int kResultYes = 6;
constexpr int kResultNo = 7;
// A modal run ended by a pending quit request.
constexpr int kResultQuit = -1;

enum class MessageIcon { None, Exclamation, Information, Question };
enum class MessageButtons { Ok, YesNo };

// A top-level window as the host drives it; all calls arrive on the thread
// that runs it.
class UiWindow {
 public:
  virtual ~UiWindow() = default;
  virtual bool OnInitDialog() { return true; }
  virtual void OnCommand(int /*id*/) {}
  virtual void OnTimer(int /*id*/) {}
  // The window's close request; the default ends the run with the cancel result.
  virtual void OnClose();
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

  // Any thread. Queued for the running window; false (and dropped) when no
  // window runs.
  virtual bool PostCommand(int id) = 0;
  virtual bool RequestClose() = 0;
  virtual void PostQuit(int exitCode) = 0;

  // Repeating timer of the running window.
  virtual void SetTimer(int id, unsigned milliseconds) = 0;
  virtual void KillTimer(int id) = 0;

  // Modal, on the calling thread; returns kResultOk, kResultYes or kResultNo.
  virtual int MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                         MessageButtons buttons) = 0;
};

UiHost& Ui();

}  // namespace platform
