#pragma once
#include <chrono>
#include <string>

#include "platform/window/idle_inhibit.h"
#include "platform/window/ui_host.h"
#include "shell/window_modes.h"

namespace shell {

// Commands of the window (menu, system menu, and the proxy's notifications).
constexpr int IDM_ABOUTBOX = 16;
constexpr int ID_MENU_EXIT = 1074;
constexpr int ID_MENU_FULLSCREEN = 1075;
constexpr int ID_OFFLINE = 1083;
constexpr int ID_ONLINE = 1084;
// The proxy started sending a video, or ended the last one (our own).
constexpr int ID_VIDEO_SENDING = 1090;
constexpr int ID_VIDEO_SENT = 1091;

// Child controls of the player window.
constexpr int kMainMovie = 1000;
constexpr int kIntroMovie = 1003;
constexpr int kBrowserPane = 1004;
constexpr int kSpareBrowser = 1006;  // in the template, never used
constexpr int kErrorBrowser = 1007;
constexpr int kPaneCloseButton = 1008;
constexpr int kCursorTimer = 123;
constexpr int kMovieRetryTimer = 124;
constexpr int kVideoEndTimer = 125;

// The player window: the intro and main Flash movies, the browser pane
// laid over them, the context menu, fullscreen, and the close path.
class CQuintarDlg : public platform::UiWindow {
 public:
  CQuintarDlg();

  // Dialog template 102.
  const platform::DialogTemplate& Template() const override;
  bool OnInitDialog() override;
  void OnClose() override;
  void OnCommand(int id) override;
  void OnSysCommand(int id) override;
  void OnTimer(int id) override;
  void OnSize(int width, int height) override;
  void OnSizing(int width, int height) override;
  void OnActivateApp(bool active) override;
  bool PreTranslateInput(platform::InputEvent& event) override;
  void OnFlashCall(int control, const std::string& request) override;
  void OnFlashFailed(int control) override;
  void OnBeforeNavigate(int control, const std::string& url, unsigned flags, const std::string& targetFrame,
                        bool& cancel) override;
  void OnNavigateError(int control) override;
  void OnControlClicked(int control) override;
  void MinimumTrackSize(int* width, int* height) override;

  void ShowMainMovie();
  void ToggleFullscreen();
  void OpenBrowserPane(const std::string& url, bool raiseClose);
  void CloseBrowserPane();
  void SendMovieEvent(const std::string& event, const std::string& value);
  void ShowContextMenu();
  void NoteActivity();

  std::string m_szTitle;
  bool m_bMovieReady = false;
  int m_nWidth = 320;
  int m_nHeight = 200;
  FullscreenMode m_fullscreen;
  int m_hIcon = 128;
  bool m_bPaneOpen = false;

 private:
  // A movie the service did not deliver: the window says so in its place
  // and loads it again, now and then and whenever the proxy reports the
  // machine online, until it comes.
  struct MovieLoad {
    std::string address;
    bool failed = false;
  };
  void RetryFailedMovies();
  // The session stays awake while a video is sent to the window and while
  // the window is fullscreen.
  void UpdateIdleInhibit();
  MovieLoad& Load(int control) { return control == kMainMovie ? m_mainLoad : m_introLoad; }

  MovieLoad m_introLoad, m_mainLoad;
  bool m_bIntroDone = false;  // the main movie has taken over: the intro is never loaded again
  std::chrono::steady_clock::time_point m_lastRetry;
  bool m_bVideoSending = false;
  platform::IdleInhibit m_idleInhibit;

  void LayoutPane(int width, int height);
  void Close();
};

// Any thread: posts ID_ONLINE or ID_OFFLINE to the player window; posts
// nothing while no window has been constructed.
bool PostNetworkState(bool online);
// Any thread: posts ID_VIDEO_SENDING or ID_VIDEO_SENT, in the same way; with
// ID_VIDEO_SENT, how much longer the videos sent play.
bool PostVideoSending(bool sending, std::chrono::milliseconds playingOn = std::chrono::milliseconds(0));

}  // namespace shell
