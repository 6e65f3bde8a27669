#include "shell/quintar_dlg.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "core/builtin_texts.h"
#include "core/config_keys.h"
#include "core/ini_store.h"
#include "core/lang_text.h"
#include "core/logs.h"
#include "proxy/state/proxy_state.h"
#include "shell/about.h"
#include "shell/flash_bridge.h"
#include "shell/navigation.h"
#include "shell/player_url.h"
#include "shell/splash.h"

namespace shell {

namespace {

std::atomic<bool> g_receiverConstructed{false};
// Process-wide: the cursor is hidden by the window, and where it was last seen.
bool g_cursorHidden = false;
int g_lastCursorX = 0, g_lastCursorY = 0;

constexpr unsigned kRetryPeriodMs = 3000;
// A player asks for a video again at once when it seeks: the session stays
// awake across the gap.
constexpr unsigned kVideoEndGraceMs = 3000;
// A programme's length as its file says it, trusted up to a day.
constexpr long long kLongestPlayingMs = 24LL * 3600 * 1000;
std::atomic<long long> g_videoPlayingOnMs{0};
// A load the window has just asked for reports the machine online itself.
constexpr auto kRetryAfterOnline = std::chrono::seconds(1);

std::string Config(const char* key, const char* section = "CONFIG") {
  return IniStore::ReadValue(key, section, kConfigFile);
}

}  // namespace

CQuintarDlg::CQuintarDlg() { g_receiverConstructed = true; }

const platform::DialogTemplate& CQuintarDlg::Template() const {
  using Kind = platform::ControlKind;
  // The runtime compiles for seconds, and two movies' pages compiling at once
  // both finish late: the intro's first, then the main movie's.
  static const platform::DialogTemplate dialog{
      text::kProductName,
      {0, 0, 564, 406},
      {
          {kMainMovie, Kind::Flash, {523, 384, 564, 406}},
          {kIntroMovie, Kind::Flash, {36, 25, 454, 269}},
          {kBrowserPane, Kind::Browser, {0, 0, 60, 25}},
          {kSpareBrowser, Kind::Browser, {0, 0, 60, 25}},
          {kErrorBrowser, Kind::Browser, {82, 284, 477, 388}},
          {kPaneCloseButton, Kind::CloseButton, {485, 183, 502, 200}},
      },
      {kIntroMovie, kMainMovie},
  };
  return dialog;
}

bool PostNetworkState(bool online) {
  if (!g_receiverConstructed) return false;
  platform::Ui().PostCommand(online ? ID_ONLINE : ID_OFFLINE);
  return true;
}

bool PostVideoSending(bool sending, std::chrono::milliseconds playingOn) {
  if (!g_receiverConstructed) return false;
  if (!sending) g_videoPlayingOnMs.store(playingOn.count(), std::memory_order_relaxed);
  platform::Ui().PostCommand(sending ? ID_VIDEO_SENDING : ID_VIDEO_SENT);
  return true;
}

bool CQuintarDlg::OnInitDialog() {
  platform::UiHost& ui = platform::Ui();
  // String resource 101, in the user's language.
  const std::string about = GetLangText(text::kMenuAboutKey, text::kMenuAbout);
  if (!about.empty()) ui.AppendSystemMenu(about, IDM_ABOUTBOX);

  // The port is read only once the proxy listens: it may have moved.
  while (!proxy::ProxyServerReady) ui.Wait(1000);
  ui.Wait(5000);
  ui.SetIcon(m_hIcon);

  PlayerSettings s;
  s.language = Config("Language");
  s.guid = Config("guid", "INFO");
  s.server = Config("Server");
  s.port = Config("Port");
  s.host = proxy::GetLocalProxyHost();
  s.upstreamProxy = proxy::IsUpstreamProxyEnabled();
  s.debug = DebugEnabled;

  ui.FlashPut(kIntroMovie, "BackgroundColor", "0");
  ui.FlashPut(kIntroMovie, "WMode", "Opaque");
  m_introLoad.address = IntroMovieAddress(s);
  ui.FlashPut(kIntroMovie, "Movie", m_introLoad.address);
  CloseSplash();
  ui.MoveControl(kIntroMovie, 0, 0, m_nWidth, m_nHeight);

  m_szTitle = ui.Caption().substr(0, 4095);
  std::string title = Config("WindowTitle");
  if (!title.empty()) {
    for (char& c : title)
      if (c == '_') c = ' ';
    m_szTitle = title;
  }
  ui.SetCaption(m_szTitle);

  ui.FlashPut(kMainMovie, "WMode", "Window");
  s.runs = Config("runs", "INFO");
  ui.FlashPut(kMainMovie, "FlashVars", MainMovieFlashVars(s));
  m_mainLoad.address = MainMovieAddress(s);
  ui.FlashPut(kMainMovie, "Movie", m_mainLoad.address);

  ui.MoveControl(kMainMovie, 0, 0, 1, 1);
  ui.MoveControl(kBrowserPane, 0, 0, 0, 0);
  platform::Rect button = ui.ControlRect(kPaneCloseButton);
  ui.MoveControl(kPaneCloseButton, button.left, button.top, 0, 0);
  m_bPaneOpen = false;
  return true;
}

void CQuintarDlg::ShowMainMovie() {
  platform::UiHost& ui = platform::Ui();
  ui.SetCaption(m_szTitle);
  ui.FlashStop(kIntroMovie);
  m_bIntroDone = true;
  m_introLoad.failed = false;
  ui.MoveControl(kIntroMovie, 0, 0, 1, 1);
  ui.MoveControl(kMainMovie, 0, 0, m_nWidth, m_nHeight);
  LayoutPane(m_nWidth, m_nHeight);
}

void CQuintarDlg::LayoutPane(int width, int height) {
  if (!m_bPaneOpen) return;
  platform::Ui().MoveControl(kBrowserPane, 40, 40, width - 80, height - 80);
  platform::Ui().MoveControl(kPaneCloseButton, width - 57, 23, 17, 17);
}

void CQuintarDlg::OnSize(int width, int height) {
  m_nWidth = width;
  m_nHeight = height;
  if (!m_bMovieReady) return;
  platform::Ui().MoveControl(kMainMovie, 0, 0, width, height);
  LayoutPane(width, height);
}

void CQuintarDlg::OnSizing(int width, int height) {
  platform::Ui().MoveControl(kMainMovie, 0, 0, width, height);
  LayoutPane(width, height);
}

void CQuintarDlg::NoteActivity() {
  platform::UiHost& ui = platform::Ui();
  if (g_cursorHidden) {
    g_cursorHidden = false;
    ui.ShowCursor(true);
  }
  ui.KillTimer(kCursorTimer);
  ui.SetTimer(kCursorTimer, 7000);
}

void CQuintarDlg::OnTimer(int id) {
  if (id == kMovieRetryTimer) RetryFailedMovies();
  if (id == kVideoEndTimer) {
    platform::Ui().KillTimer(kVideoEndTimer);
    m_bVideoSending = false;
    UpdateIdleInhibit();
  }
  if (id != kCursorTimer) return;
  platform::Ui().KillTimer(kCursorTimer);
  if (!g_cursorHidden) {
    platform::Ui().ShowCursor(false);
    g_cursorHidden = true;
  }
}

void CQuintarDlg::ToggleFullscreen() {
  NoteActivity();
  if (!m_fullscreen.On()) {
    m_fullscreen.Enter([this](const platform::Rect& r) {
      platform::UiHost& ui = platform::Ui();
      ui.MoveControl(kMainMovie, r.left, r.top, r.right, r.bottom);
      if (!m_bPaneOpen) return;
      ui.MoveControl(kBrowserPane, r.left + 40, r.top + 40, r.right - 80, r.bottom - 80);
      ui.MoveControl(kPaneCloseButton, r.right - 57, r.top + 23, 17, 17);
    });
    UpdateIdleInhibit();
    return;
  }
  m_fullscreen.Leave();
  platform::Ui().MoveControl(kMainMovie, 0, 0, m_nWidth, m_nHeight);
  LayoutPane(m_nWidth, m_nHeight);
  UpdateIdleInhibit();
}

void CQuintarDlg::UpdateIdleInhibit() {
  if (m_bVideoSending || m_fullscreen.On())
    m_idleInhibit.Hold(platform::GetApplicationIdentity().id, GetLangText(text::kInhibitReasonKey, text::kInhibitReason));
  else
    m_idleInhibit.Release();
}

void CQuintarDlg::OnActivateApp(bool active) {
  if (!active && m_fullscreen.On()) ToggleFullscreen();
  NoteActivity();
}

void CQuintarDlg::OnClose() { Close(); }

void CQuintarDlg::Close() {
  if (m_fullscreen.On()) ToggleFullscreen();
  m_bVideoSending = false;
  UpdateIdleInhibit();
  platform::Ui().EndModal(platform::kResultCancel);
  platform::Ui().PostQuit(1);
}

void CQuintarDlg::OnFlashCall(int control, const std::string& request) {
  if (control != kMainMovie) return;  // the intro movie is not listened to
  std::optional<FlashRequest> call = ParseFlashRequest(request);
  if (!call) return;
  m_bMovieReady = true;
  if (call->name == "tavlox_MenuComplete") {
    ShowMainMovie();
  } else if (call->name == "tavlox_Fullscreen") {
    if (call->hasArguments && call->first == "toggle") ToggleFullscreen();
  } else if (call->name == "tavlox_OpenBrowser") {
    if (call->hasArguments && call->first) {
      std::string mode = call->second.value_or("");
      OpenBrowserPane(*call->first, mode != "Welcome" && mode != "NoClose");
    }
  }
}

void CQuintarDlg::OnFlashFailed(int control) {
  if (control != kMainMovie && (control != kIntroMovie || m_bIntroDone)) return;
  Load(control).failed = true;
  platform::Ui().FlashShowMessage(control, GetLangText(text::kServiceUnreachableKey, text::kServiceUnreachable));
  platform::Ui().SetTimer(kMovieRetryTimer, kRetryPeriodMs);
}

// The same address, and for the main movie the same parameters, as at start-up.
void CQuintarDlg::RetryFailedMovies() {
  platform::Ui().KillTimer(kMovieRetryTimer);
  m_lastRetry = std::chrono::steady_clock::now();
  for (int control : {kIntroMovie, kMainMovie}) {
    MovieLoad& load = Load(control);
    if (!load.failed) continue;
    load.failed = false;
    platform::Ui().FlashPut(control, "Movie", load.address);
  }
}

void CQuintarDlg::SendMovieEvent(const std::string& event, const std::string& value) {
  platform::Ui().FlashCallFunction(kMainMovie, MovieEventRequest(event, value));  // a failure is dropped
}

void CQuintarDlg::OpenBrowserPane(const std::string& url, bool raiseClose) {
  platform::UiHost& ui = platform::Ui();
  platform::Rect movie = ui.ControlRect(kMainMovie);
  int w = movie.width(), h = movie.height();
  ui.BrowserNavigate(kBrowserPane, url);
  ui.MoveControl(kBrowserPane, 40, 40, w - 80, h - 80);
  ui.MoveControl(kPaneCloseButton, w - 57, 23, 17, 17);
  ui.RaiseControl(kBrowserPane);
  m_bPaneOpen = true;
  if (raiseClose) ui.RaiseControl(kPaneCloseButton);
}

void CQuintarDlg::CloseBrowserPane() {
  platform::UiHost& ui = platform::Ui();
  ui.MoveControl(kBrowserPane, 0, 0, 0, 0);
  ui.BrowserNavigate(kBrowserPane, "about:blank");
  ui.MoveControl(kPaneCloseButton, 0, 0, 0, 0);
  m_bPaneOpen = false;
}

void CQuintarDlg::OnBeforeNavigate(int control, const std::string& url, unsigned flags, const std::string& targetFrame,
                                   bool& cancel) {
  if (control != kBrowserPane) return;
  // Addresses beyond the pane's 4095 bytes are refused outright.
  if (url.size() > 4095) {
    cancel = true;
    return;
  }
  NavigationDecision d = DecideNavigation(url, flags, targetFrame);
  cancel = cancel || d.cancel;
  switch (d.command) {
    case PaneCommand::TermsCancel:
      IniStore::WriteValue("runs", "0", "INFO", kConfigFile);
      Close();
      break;
    case PaneCommand::TermsAccept:
    case PaneCommand::CloseBrowser:
      CloseBrowserPane();
      break;
    case PaneCommand::AdultAccept:
      if (m_bMovieReady) SendMovieEvent("AdultCheck", "true");
      break;
    case PaneCommand::AdultCancel:
      if (m_bMovieReady) SendMovieEvent("AdultCheck", "false");
      break;
    case PaneCommand::None:
      if (d.openOutside) platform::Ui().OpenWithDefaultHandler(url);
      break;
  }
}

void CQuintarDlg::OnNavigateError(int control) {
  if (control == kErrorBrowser) CloseBrowserPane();
}

void CQuintarDlg::MinimumTrackSize(int* width, int* height) {
  *width = 120;
  *height = 100;
}

void CQuintarDlg::OnControlClicked(int control) {
  if (control == kPaneCloseButton) CloseBrowserPane();
}

void CQuintarDlg::OnCommand(int id) {
  std::string event, value;
  if (id == ID_MENU_EXIT) {
    NoteActivity();
    int answer = platform::Ui().MessageBox(GetLangText(text::kExitKey, text::kExit),
                                           GetLangText(text::kProductNameKey, text::kProductName),
                                           platform::MessageIcon::None, platform::MessageButtons::YesNo);
    if (answer == platform::kResultYes) Close();
  } else if (id == ID_MENU_FULLSCREEN) {
    ToggleFullscreen();
  } else if (id == ID_VIDEO_SENDING) {
    platform::Ui().KillTimer(kVideoEndTimer);
    m_bVideoSending = true;
    UpdateIdleInhibit();
  } else if (id == ID_VIDEO_SENT) {
    // The screen stays awake while what was sent plays on, then a moment more.
    const long long playingOn = std::clamp<long long>(g_videoPlayingOnMs.load(std::memory_order_relaxed), 0, kLongestPlayingMs);
    platform::Ui().SetTimer(kVideoEndTimer, kVideoEndGraceMs + static_cast<unsigned>(playingOn));
  } else if (CommandMovieEvent(id, &event, &value)) {
    SendMovieEvent(event, value);
  }
  if (id == ID_ONLINE && (m_introLoad.failed || m_mainLoad.failed) &&
      std::chrono::steady_clock::now() - m_lastRetry >= kRetryAfterOnline)
    RetryFailedMovies();
}

void CQuintarDlg::OnSysCommand(int id) {
  if ((id & ~0xF) == IDM_ABOUTBOX)
    platform::Ui().ShowAboutBox(GetLangText(text::kAboutCaptionKey, text::kAboutCaption), AboutLine(),
                                GetLangText(text::kAboutSecondLineKey, text::kAboutSecondLine));
}

bool CQuintarDlg::PreTranslateInput(platform::InputEvent& event) {
  using Kind = platform::InputEvent::Kind;
  switch (event.kind) {
    case Kind::KeyDown:
      NoteActivity();
      if (event.key == 13) {
        event.key = 0;  // Enter never closes the window
      } else if (event.key == 27) {
        if (m_fullscreen.On()) {
          ToggleFullscreen();
          event.key = 0;
        } else {
          event.key = 32;  // Escape reaches the movie as Space
        }
      }
      return false;
    case Kind::MouseMove:
      if (std::abs(event.x - g_lastCursorX) > 1 || std::abs(event.y - g_lastCursorY) > 1) NoteActivity();
      g_lastCursorX = event.x;
      g_lastCursorY = event.y;
      return false;
    case Kind::LeftDown:
    case Kind::LeftUp:
      NoteActivity();
      return false;
    case Kind::RightDown:
      NoteActivity();
      ShowContextMenu();
      return true;  // the movie never sees right clicks
    case Kind::KeyUp:
      return false;
  }
  return false;
}

void CQuintarDlg::ShowContextMenu() {
  using namespace text;
  const std::vector<platform::MenuItem> items = {
      {GetLangText(kMenuSubtitlesKey, kMenuSubtitles), 1086},
      {},
      {GetLangText(kMenuDisplayLowKey, kMenuDisplayLow), 1076},
      {GetLangText(kMenuDisplayMediumKey, kMenuDisplayMedium), 1077},
      {GetLangText(kMenuDisplayHighKey, kMenuDisplayHigh), 1078},
      {GetLangText(kMenuDisplayBestKey, kMenuDisplayBest), 1079},
      {},
      {GetLangText(kMenuFullscreenKey, kMenuFullscreen), ID_MENU_FULLSCREEN, m_fullscreen.On()},
      {},
      {GetLangText(kMenuExitKey, kMenuExit), ID_MENU_EXIT, false, true},
      {},
  };
  int x = 0, y = 0;
  platform::Ui().CursorPosition(&x, &y);
  int chosen = platform::Ui().TrackContextMenu(items, x, y);
  if (chosen != 0) platform::Ui().PostCommand(chosen);  // handled once the menu has closed
}

}  // namespace shell
