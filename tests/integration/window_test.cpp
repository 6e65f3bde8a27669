// The real program with its GTK window on a display of its own (Xvfb and
// openbox), the test movies played by the bundled Flash runtime, driven with
// xdotool and judged by the trace and by the colours of screenshots.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/missing.h"
#include "support/net.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"
#include "support/windowed_program.h"

using namespace std::chrono_literals;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kIntroBlue = 0x2060C0, kMainGreen = 0x20C040;

// The processes whose parent is that one and whose name (as the kernel keeps it, 15 bytes) is that.
std::vector<int> ChildrenNamed(int parent, const std::string& name) {
  std::vector<int> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path() / "stat");  // pid (comm) state ppid ...
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent &&
        stat.compare(open + 1, close - open - 1, name) == 0)
      children.push_back(std::stoi(stat));
  }
  return children;
}

class WindowTest : public WindowedProgramTest {
 protected:
  explicit WindowTest(int width = 1280, int height = 1024) : WindowedProgramTest(width, height) {}
  void SetUp() override {
    StartDisplay({"Xvfb", "xdotool", "import", "openbox", "xrandr", "dbus-daemon"}, STREMORA_TEST_MOVIES_DIR,
                 "test movies", {{1024, 768}});
    if (IsSkipped() || HasFatalFailure()) return;

    const fs::path site = nginx_.docroot() / "tv";
    fs::create_directories(site / "f2/displays");
    fs::copy_file(fs::path(STREMORA_TEST_MOVIES_DIR) / "intro.swf", site / "f2/displays/intro.swf");
    fs::copy_file(fs::path(STREMORA_TEST_MOVIES_DIR) / "player.swf", site / "f2/player.swf");
    // No newer version on offer.
    fs::create_directories(nginx_.docroot() / "download");
    WriteFile(nginx_.docroot() / "download/stremoupdate.php", "1.0.0.1\n");
    // Big links: the first leaves the service, the second closes the pane, the third names a local file.
    WriteFile(site / "pane.html",
              "<html><body style='margin:0;background:#fff'>"
              "<a href='http://outside.example/page' style='display:block;height:150px;background:#f00'>out</a>"
              "<a href='stremomsg://CloseBrowser/' style='display:block;height:150px;background:#00f'>close</a>"
              "<a href='file:///etc/hostname' style='display:block;height:150px;background:#0f0'>file</a>"
              "</body></html>");

    // The user's default handler: records what it was asked to open.
    fs::create_directories(dir_.path() / "bin");
    WriteFile(dir_.path() / "bin/xdg-open", "#!/bin/sh\necho \"$@\" >> " + (dir_.path() / "opened.txt").string() + "\n");
    fs::permissions(dir_.path() / "bin/xdg-open", fs::perms::owner_all);
  }

  // Starts the program in its own folder with the given executable.
  // Without STREMORA_UI: a display is named, so the window is a real one.
  // The window runs on real time: its waits give the views and the window
  // manager the time they have in use.
  // The service is nginx unless another host:port is given.
  std::unique_ptr<Process> Start(const std::string& executable, const std::string& config = "",
                                 std::string service = "") {
    port_ = FreePort();
    if (service.empty()) service = "127.0.0.1:" + std::to_string(nginx_.port());
    WriteFile(dir_.path() / "data/stremoconfig.ini", "[CONFIG]\r\nPort=" + std::to_string(port_) + "\r\nServer=" +
                                                         service + "/tv\r\nUpdate=http://" + service +
                                                         "/download/\r\n" + config);
    std::map<std::string, std::string> env = extraEnv_;
    env.insert({{"STREMORA_TIME_SCALE", "1"}, {"PATH", (dir_.path() / "bin").string() + ":" + std::getenv("PATH")}});
    return StartProgram(executable, dir_.path(), "lan", env);
  }

  // The ids of the windows shown now (unnamed ones too: a menu has no name).
  std::set<std::string> ShownWindows() {
    std::string out;
    X({"xdotool", "search", "--onlyvisible", "--name", ""}, &out);
    std::istringstream list(out);
    return {std::istream_iterator<std::string>(list), std::istream_iterator<std::string>()};
  }
  // Waits until a menu shows that was not among `before`: a window of some
  // size with its corner near the point (screen coordinates). Keys sent
  // before it shows would reach the player instead; a loaded machine can
  // take seconds.
  bool WaitForMenuNear(const std::set<std::string>& before, int x, int y, std::chrono::seconds limit = 30s,
                       Geometry* menu = nullptr) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      for (const std::string& id : ShownWindows()) {
        if (before.count(id)) continue;
        Geometry g = GeometryOf(id);
        if (g.width >= 20 && g.height >= 20 && std::abs(g.x - x) < 100 && std::abs(g.y - y) < 100) {
          if (menu) *menu = g;
          return true;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    std::ostringstream shown;
    for (const std::string& id : ShownWindows())
      if (!before.count(id)) shown << " " << id << ":" << GeometryOf(id);
    ADD_FAILURE() << "no menu near " << x << "," << y << "; new windows:" << shown.str();
    return false;
  }
  // Waits until the window manager has made active a window that was not
  // among `before` (a box the program opened, so that keys reach it), or,
  // with isNew false, one that was (the box has gone).
  bool WaitForActiveWindow(const std::set<std::string>& before, bool isNew, std::chrono::seconds limit = 30s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      std::string id;
      X({"xdotool", "getactivewindow"}, &id);
      while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
      if (!id.empty() && before.count(id) != isNew) return true;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << (isNew ? "no new box became active" : "the box did not give the focus back");
    return false;
  }

  // Mean colour of a 100 x 100 square at the window's centre.
  Colour Centre() {
    Geometry g = PlayerWindow();
    return ColourAt(g.x + g.width / 2 - 50, g.y + g.height / 2 - 50, 100);
  }

  bool WaitForCentre(unsigned rgb, std::chrono::seconds limit = 60s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (Centre().Near(rgb)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Root window size, as the display mode makes it.
  std::string ScreenSize() {
    std::string out;
    X({"xdotool", "getdisplaygeometry"}, &out);
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    return out;
  }

  // Opens the context menu with a right click and chooses from it by keys;
  // the menu's trace line comes once it has closed. The keys start from Home,
  // End or a mnemonic: an item may already be selected when the menu opens
  // (the one under the pointer), so plain arrows could start from it.
  // With a name, a screenshot of the open menu is kept under it.
  size_t ChooseFromMenu(const std::vector<std::string>& keys, size_t at, const std::string& screenshot = "") {
    const auto before = ShownWindows();
    ClickInWindow(300, 300, 3);
    at = WaitForTrace("RightButton", at);
    const Geometry window = PlayerWindow();
    WaitForMenuNear(before, window.x + 300, window.y + 300);
    if (!screenshot.empty()) {
      std::this_thread::sleep_for(300ms);  // drawn
      KeepScreenshot(screenshot);
    }
    Keys(keys);
    return WaitForTrace("Menu at ", at);
  }

  Nginx nginx_;
  int port_ = 0;
  std::map<std::string, std::string> extraEnv_;  // for the program, beside the test's own
};

std::string Request(const std::string& name, const std::string& arguments) {
  return "<invoke name=\\\"" + name + "\\\" returntype=\\\"xml\\\"><arguments>" + arguments + "</arguments></invoke>";
}

TEST_F(WindowTest, MoviesMenuPaneFullscreenAndExit) {
  auto program = Start(STREMORA_EXECUTABLE);

  // The intro while the main movie loads, then the main movie once it says its menu is ready.
  ASSERT_TRUE(WaitForCentre(kIntroBlue)) << Centre() << "\n" << Trace();
  size_t at = WaitForTrace("FlashCall 1000 \"" + Request("tavlox_MenuComplete", ""));
  at = WaitForTrace("Move 1000 0 0 846 660", at);
  ASSERT_TRUE(WaitForCentre(kMainGreen)) << Centre();
  EXPECT_EQ(Trace().find("FlashCall 1003"), std::string::npos);  // the intro calls nothing
  KeepScreenshot("main-movie");

  // A right click opens our menu, never the runtime's or the browser's; "Display L&ow" reaches the movie.
  at = ChooseFromMenu({"Home", "Down", "Return"}, at, "context-menu");
  at = WaitForTrace("-> 1076\nButtonDelivered 0\n", at);
  at = WaitForTrace("FlashCall 1000 \"" + Request("tavlox_Echo", "<string>StageQuality</string><string>LOW</string>"), at);

  // The title bar's system menu holds "&About...", which opens the About box.
  auto before = ShownWindows();
  ClickInWindow(22, 22);
  const Geometry main = PlayerWindow();
  WaitForMenuNear(before, main.x + 22, main.y + 22);
  Keys({"Down", "Return"});
  at = WaitForTrace("SysCommand 16\nAbout \"tavlox Stremora TV 1.0.11897 \"", at);
  WaitForActiveWindow(before, true);
  Keys({"Return"});  // its OK button
  WaitForActiveWindow(before, false);

  // The movie opens the pane on a key; the pane's outside link goes to the user's handler and the pane stays.
  ClickMovie(at);
  Keys({"b"});
  at = WaitForTrace("Navigate 1004 \"http://Localhost:" + std::to_string(port_) + "/127.0.0.1:" +
                        std::to_string(nginx_.port()) + "/tv/pane.html\"",
                    at);
  at = WaitForTrace("Raise 1008", at);
  at = WaitForTrace("Navigation allowed", at);  // the page itself loads in the pane
  const Geometry window = PlayerWindow();
  EXPECT_TRUE(WaitForColour({window.x + 110, window.y + 110}, 20, 0xFF0000, true, 30s))
      << "the pane's page is not shown";
  ClickInWindow(120, 100);  // the upper link: 40 pixels into the pane
  at = WaitForTrace("BeforeNavigate 1004 \"http://outside.example/page\" 40", at);
  at = WaitForTrace("Navigation cancelled", at);
  for (int i = 0; i < 100 && !fs::exists(dir_.path() / "opened.txt"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ReadFile(dir_.path() / "opened.txt"), "http://outside.example/page\n");
  EXPECT_EQ(Trace().find("Move 1004 0 0 0 0", at), std::string::npos);
  ClickInWindow(120, 400);  // a local file is not the user's browser's to open
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(ReadFile(dir_.path() / "opened.txt"), "http://outside.example/page\n");
  ClickInWindow(120, 250);  // the middle link closes the pane
  at = WaitForTrace("BeforeNavigate 1004 \"stremomsg://CloseBrowser/\"", at);
  at = WaitForTrace("Move 1004 0 0 0 0", at);
  at = WaitForTrace("BeforeNavigate 1004 \"about:blank\"", at);
  // Closed, the pane keeps no page; opened again, it shows its page anew.
  WaitForColour({window.x + 110, window.y + 110}, 20, 0xFF0000, false, 30s);  // gone from the screen first
  ClickMovie(at);
  Keys({"b"});
  at = WaitForTrace("Raise 1008", at);
  at = WaitForTrace("Navigation allowed", at);
  EXPECT_TRUE(WaitForColour({window.x + 110, window.y + 110}, 20, 0xFF0000, true, 30s))
      << "the pane's page is not shown again";
  ClickInWindow(120, 250);
  at = WaitForTrace("Move 1004 0 0 0 0", at);

  // Fullscreen from the movie: a 1024-wide mode, the window over all of it; Escape gives both back.
  const Geometry windowed = PlayerWindow();
  ClickMovie(at);
  Keys({"f"});
  at = WaitForTrace("DisplayMode 1024x768 ok", at);
  // A loaded machine takes seconds to switch the mode and move the window: up to 30 s.
  for (int i = 0; i < 600 && !(PlayerWindow() == Geometry{0, 0, 1024, 768} && ScreenSize() == "1024 768"); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ScreenSize(), "1024 768");
  EXPECT_EQ(PlayerWindow(), (Geometry{0, 0, 1024, 768}));
  ASSERT_TRUE(WaitForCentre(kMainGreen));
  KeepScreenshot("fullscreen");
  Keys({"Escape"});
  at = WaitForTrace("DisplayMode 1280x1024 ok", at);
  for (int i = 0; i < 600 && !(PlayerWindow() == windowed && ScreenSize() == "1280 1024"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(PlayerWindow(), windowed);
  EXPECT_EQ(ScreenSize(), "1280 1024");

  // Outside fullscreen Escape reaches the movie as Space.
  ClickMovie(at);
  Keys({"Escape"});
  at = WaitForTrace("KeyDelivered 32", at);
  at = WaitForTrace("FlashCall 1000 \"" + Request("tavlox_Key", "<string>32</string>"), at);

  // "E&xit" asks; No keeps the player running.
  before = ShownWindows();
  at = ChooseFromMenu({"x"}, at);  // "E&xit" by its mnemonic
  at = WaitForTrace("Command 1074", at);
  WaitForActiveWindow(before, true);
  Keys({"Escape"});
  at = WaitForTrace("result=7", at);
  EXPECT_TRUE(program->Running());

  // Closing while fullscreen gives the display its mode back.
  at = ChooseFromMenu({"End", "Up", "Return"}, at);  // "F&ullscreen", above the last
  at = WaitForTrace("DisplayMode 1024x768 ok", at);
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(60s), 0);
  EXPECT_NE(Trace().find("DisplayMode 1280x1024 ok", at), std::string::npos) << Trace();
  EXPECT_EQ(ScreenSize(), "1280 1024");
  // With a session bus, as on a desktop, nothing at all on its outputs.
  EXPECT_EQ(program->Stdout(), "");
  EXPECT_EQ(program->Stderr(), "");
}

// With lang=de the menus and boxes speak German, read off the screen; the
// window carries the menu entry's id, by which the desktop shows the
// entry's icon and name for it.
TEST_F(WindowTest, InGermanTheMenusAndBoxesSpeakGermanAndTheWindowIsTheMenuEntrys) {
  if (FindOnPath("tesseract").empty()) STREMORA_SKIP_MISSING() << "tesseract is not installed";
  // The service's intro in German.
  fs::copy_file(fs::path(STREMORA_TEST_MOVIES_DIR) / "intro.swf", nginx_.docroot() / "tv/f2/displays/de.swf");
  auto program = Start(STREMORA_EXECUTABLE, "Language=de\r\n");
  // (Whether the intro shows first is the other test's; under load it may give way before a look sees it.)
  size_t at = WaitForTrace("Put 1003 Movie \"http://Localhost:" + std::to_string(port_) + "/127.0.0.1:" +
                           std::to_string(nginx_.port()) + "/tv/f2/displays/de.swf");
  at = WaitForTrace("FlashCall 1000 \"" + Request("tavlox_MenuComplete", ""), at);
  ASSERT_TRUE(WaitForCentre(kMainGreen)) << Centre();

  // The menu entry's id is its file name; its StartupWMClass and the window's WM_CLASS are the same.
  const std::string entry = ReadFile(fs::path(STREMORA_SOURCE_DIR) / "res/package" / (std::string(STREMORA_APP_ID) + ".desktop"));
  EXPECT_NE(entry.find("\nStartupWMClass=" STREMORA_APP_ID "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=" STREMORA_APP_ID "\n"), std::string::npos) << entry;
  PlayerWindow();
  for (const char* which : {"--classname", "--class"}) {
    std::string ids;
    X({"xdotool", "search", "--onlyvisible", which, "^example\\.stremora\\.StremoraTV$"}, &ids);
    EXPECT_NE(("\n" + ids).find("\n" + windowId_ + "\n"), std::string::npos) << which << ": " << ids;
  }

  // The context menu.
  auto before = ShownWindows();
  ClickInWindow(300, 300, 3);
  at = WaitForTrace("RightButton", at);
  Geometry window = PlayerWindow();
  Geometry menu;
  ASSERT_TRUE(WaitForMenuNear(before, window.x + 300, window.y + 300, 30s, &menu));
  std::this_thread::sleep_for(500ms);  // drawn
  const std::string menuText = ReadScreenText(menu, "German-menu");
  for (const char* word : {"Untertitel", "niedrig", "mittel", "hoch", "Vollbild", "Beenden"})
    EXPECT_NE(menuText.find(word), std::string::npos) << word << " not in the menu as read:\n" << menuText;
  Keys({"Escape"});
  at = WaitForTrace("Menu at ", at);
  EXPECT_NE(Trace().find("\"&Untertitel\"=1086 | \"Bildqualit\xc3\xa4t &niedrig\"=1076"), std::string::npos);

  // "&Beenden" asks in German, with German buttons; no answer keeps the player.
  before = ShownWindows();
  at = ChooseFromMenu({"b"}, at);
  at = WaitForTrace("Command 1074", at);
  ASSERT_TRUE(WaitForActiveWindow(before, true));
  std::this_thread::sleep_for(500ms);
  // The box stands over the middle of the player window.
  window = PlayerWindow();
  const std::string boxText = ReadScreenText(
      {window.x + window.width / 2 - 300, window.y + window.height / 2 - 150, 600, 300}, "German-exit-box");
  for (const char* word : {"wirklich", "beenden", "Nein"})
    EXPECT_NE(boxText.find(word), std::string::npos) << word << " not in the box as read:\n" << boxText;
  Keys({"Escape"});
  at = WaitForTrace("result=7", at);
  EXPECT_TRUE(program->Running());

  // The system menu's "Ü&ber..." opens the About box with its German caption.
  before = ShownWindows();
  ClickInWindow(22, 22);
  window = PlayerWindow();
  ASSERT_TRUE(WaitForMenuNear(before, window.x + 22, window.y + 22, 30s, &menu));
  Keys({"Down", "Return"});
  at = WaitForTrace("SysCommand 16\nAbout \"tavlox Stremora TV 1.0.11897 \" caption=\"\xc3\x9c" "ber\"", at);
  EXPECT_FALSE(WaitForWindowNamed("^\xc3\x9c" "ber$").empty()) << DescribeScreen();
  WaitForActiveWindow(before, true);
  KeepScreenshot("German-about");
  Keys({"Return"});
  WaitForActiveWindow(before, false);

  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(60s), 0);
  EXPECT_EQ(program->Stdout(), "");
}

TEST_F(WindowTest, AnUnreachableServiceIsToldInTheWindowAndThePlayerStartsOnceItAnswers) {
  // Nothing listens at the service's address yet, and nothing is cached.
  const int servicePort = FreePort();
  auto program = Start(STREMORA_EXECUTABLE, "", "127.0.0.1:" + std::to_string(servicePort));

  size_t at = WaitForTrace("FlashFailed 1003");
  at = WaitForTrace("FlashMessage 1003 \"tavlox Stremora TV cannot reach its service", at);
  // The window's own words on black, never the runtime's orange error panel.
  const Geometry window = PlayerWindow();
  const int textX = window.x + window.width / 2 - 150, textY = window.y + window.height / 2 - 30;
  Colour text = ColourAt(textX, textY, 60);
  for (auto end = std::chrono::steady_clock::now() + 30s; text.r <= 3 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);  // until the message has painted
    text = ColourAt(textX, textY, 60);
  }
  const Colour below = ColourAt(window.x + window.width / 2 - 50, window.y + window.height - 150, 100);
  EXPECT_TRUE(below.Near(0x000000)) << below;
  EXPECT_GT(text.r, 3) << "no message: " << text;
  EXPECT_LT(std::abs(text.r - text.b), 12) << "not the window's grey text: " << text;

  // The service comes back: the retries find it and the player starts without a hand on it.
  Process service(FindOnPath("python3"),
                  {"-m", "http.server", std::to_string(servicePort), "--bind", "127.0.0.1", "--directory",
                   nginx_.docroot().string()},
                  dir_.str());
  ASSERT_TRUE(WaitForPort(servicePort, 30s));
  const auto back = std::chrono::steady_clock::now();
  WaitForTrace("FlashCall 1000 \"" + Request("tavlox_MenuComplete", ""), at);
  ASSERT_TRUE(WaitForCentre(kMainGreen, 30s)) << Centre();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
  std::printf("the menu showed %.1f s after the service came back\n", seconds);
  EXPECT_LT(seconds, 15.0);

  // The movies' web processes end, as when one crashes or the system takes its memory: the
  // player comes back in a new one by itself.
  at = WaitForTrace("FlashCall 1000 \"" + Request("tavlox_MenuComplete", ""), at);
  const std::vector<int> ended = ChildrenNamed(program->pid(), "WebKitWebProces");
  ASSERT_FALSE(ended.empty());
  for (int pid : ended) ::kill(pid, SIGKILL);
  at = WaitForTrace("FlashLog 1000 \"web process ended\"", at);
  at = WaitForTrace("FlashCall 1000 \"" + Request("tavlox_MenuComplete", ""), at);
  EXPECT_TRUE(WaitForCentre(kMainGreen, 30s)) << Centre();
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(60s), 0);
  service.Signal(SIGTERM);
  service.Wait(10s);
}

TEST_F(WindowTest, WithoutTheFlashRuntimeTheWarningShowsOverTheSplashAndTheProgramGoesOn) {
  // The executable alone, without its share folder: no runtime beside it.
  fs::create_directories(dir_.path() / "alone");
  const fs::path executable = dir_.path() / "alone/stremora";
  fs::copy_file(STREMORA_EXECUTABLE, executable);
  fs::create_directories(dir_.path() / "data");
  Process convert(FindOnPath("convert"), {"-size", "60x40", "xc:#FF0000", "BMP3:" + (dir_.path() / "data/logo.bmp").string()},
                  dir_.str());
  ASSERT_EQ(convert.Wait(30s), 0);
  auto program = Start(executable.string(), "Logo=logo\r\n");

  const std::string id = WaitForWindowNamed("^Warning$");
  ASSERT_FALSE(id.empty()) << "no warning box\n" << Trace();
  EXPECT_EQ(Trace().find("UiHost gtk"), 0u);
  // The splash stays up meanwhile at the screen's corner: rounded, the logo over its picture.
  EXPECT_TRUE(ColourAt(0, 0, 3).Near(0x000000)) << "no rounded corner: " << ColourAt(0, 0, 3);
  EXPECT_TRUE(ColourAt(20, 15, 10).Near(0xFF0000)) << "no logo: " << ColourAt(20, 15, 10);
  EXPECT_FALSE(ColourAt(150, 180, 10).Near(0x000000)) << "no picture";
  X({"xdotool", "windowactivate", "--sync", id});
  Keys({"Return"});
  size_t at = WaitForTrace("MessageBox caption=\"Warning\" text=\"tavlox Stremora TV cannot detect your version of "
                           "Adobe Flash installed");
  WaitForTrace("Put 1000 Movie", at);
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(60s), 0);
}

// GDK_SCALE=2 on an X server of 2560x2048: the window and the movie have their sizes of scale 1
// in GDK's logical pixels, twice as many of the screen's. Fullscreen sets the 1024-pixel-wide
// mode in the screen's own pixels, as at scale 1: GDK's screen is then 512 logical pixels wide,
// and the movie covers it.
class WindowScaleTwoTest : public WindowTest {
 protected:
  WindowScaleTwoTest() : WindowTest(2560, 2048) { extraEnv_ = {{"GDK_SCALE", "2"}}; }
};

TEST_F(WindowScaleTwoTest, TheWindowIsTwiceAsLargeAndFullscreenTakesTheSameModeAsAtScaleOne) {
  auto program = Start(STREMORA_EXECUTABLE);
  size_t at = WaitForTrace("FlashCall 1000 \"" + Request("tavlox_MenuComplete", ""));
  at = WaitForTrace("Move 1000 0 0 846 660", at);  // the client area in logical pixels
  ASSERT_TRUE(WaitForCentre(kMainGreen)) << Centre();
  const Geometry windowed = PlayerWindow();
  EXPECT_GE(windowed.width, 2 * 846) << DescribeScreen();
  EXPECT_LT(windowed.width, 2 * 846 + 40) << DescribeScreen();
  KeepScreenshot("scale-2");

  ClickMovie(at);
  Keys({"f"});
  at = WaitForTrace("DisplayMode 1024x768 ok", at);
  at = WaitForTrace("Move 1000 0 0 512 384", at);
  for (int i = 0; i < 600 && ScreenSize() != "1024 768"; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ScreenSize(), "1024 768");
  for (int i = 0; i < 600 && PlayerWindow() != Geometry{0, 0, 1024, 768}; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(PlayerWindow(), (Geometry{0, 0, 1024, 768}));
  EXPECT_TRUE(WaitForCentre(kMainGreen)) << Centre();
  KeepScreenshot("scale-2-fullscreen");
  Keys({"Escape"});
  at = WaitForTrace("DisplayMode 2560x2048 ok", at);
  for (int i = 0; i < 600 && ScreenSize() != "2560 2048"; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ScreenSize(), "2560 2048");

  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(60s), 0);
  EXPECT_EQ(program->Stdout(), "");
}

}  // namespace
