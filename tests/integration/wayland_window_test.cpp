// The real program with its GTK window on a Wayland compositor (headless
// sway), as on a GNOME session: WAYLAND_DISPLAY and DISPLAY (here an Xvfb in
// place of Xwayland) both set, a session bus with the desktop's ScreenSaver.
// Driven with real input through the compositor's virtual pointer and
// keyboard, judged by the trace, the compositor's window list and the
// colours of its screenshots.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "support/fake_screensaver.h"
#include "support/headless_compositor.h"
#include "support/missing.h"
#include "support/net.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"
#include "support/virtual_display.h"
#include "support/webkit_race.h"

using namespace std::chrono_literals;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kWaylandIntroBlue = 0x2060C0, kWaylandMainGreen = 0x20C040;

class WaylandWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef STREMORA_HAVE_GTK
    STREMORA_SKIP_MISSING() << "the program is built without its GTK window (STREMORA_GTK)";
#endif
    compositor_ = std::make_unique<HeadlessCompositor>(1280, 1024, scale_);
    if (!compositor_->problem().empty()) STREMORA_SKIP_MISSING() << compositor_->problem();
    for (const char* tool : {"Xvfb", "xdotool", "dbus-daemon"})
      if (FindOnPath(tool).empty()) STREMORA_SKIP_MISSING() << tool << " is not installed";
    if (!fs::exists(fs::path(STREMORA_TEST_MOVIES_DIR) / "player.swf")) STREMORA_SKIP_MISSING() << "no test movies (haxe)";
    ASSERT_TRUE(x_.ok());
    ASSERT_FALSE(bus_.address().empty());
    screensaver_ = std::make_unique<FakeScreenSaver>(bus_.address());
    ASSERT_TRUE(screensaver_->ok());

    const fs::path site = nginx_.docroot() / "tv";
    fs::create_directories(site / "f2/displays");
    fs::copy_file(fs::path(STREMORA_TEST_MOVIES_DIR) / "intro.swf", site / "f2/displays/intro.swf");
    fs::copy_file(fs::path(STREMORA_TEST_MOVIES_DIR) / "intro.swf", site / "f2/displays/de.swf");
    fs::copy_file(fs::path(STREMORA_TEST_MOVIES_DIR) / "player.swf", site / "f2/player.swf");
    fs::create_directories(nginx_.docroot() / "download");
    WriteFile(nginx_.docroot() / "download/stremoupdate.php", "1.0.0.1\n");
    WriteFile(site / "pane.html",
              "<html><body style='margin:0;background:#fff'>"
              "<a href='http://outside.example/page' style='display:block;height:150px;background:#f00'>out</a>"
              "<a href='stremomsg://CloseBrowser/' style='display:block;height:150px;background:#00f'>close</a>"
              "</body></html>");
    fs::create_directories(dir_.path() / "bin");
    WriteFile(dir_.path() / "bin/xdg-open", "#!/bin/sh\necho \"$@\" >> " + (dir_.path() / "opened.txt").string() + "\n");
    fs::permissions(dir_.path() / "bin/xdg-open", fs::perms::owner_all);
  }

  // The service is the test's nginx unless another host:port is given.
  std::unique_ptr<Process> Start(const std::string& config = "", std::string service = "") {
    port_ = FreePort();
    if (service.empty()) service = "127.0.0.1:" + std::to_string(nginx_.port());
    WriteFile(dir_.path() / "data/stremoconfig.ini", "[CONFIG]\r\nPort=" + std::to_string(port_) + "\r\nServer=" +
                                                         service + "/tv\r\nUpdate=http://" + service +
                                                         "/download/\r\n" + config);
    fs::remove(trace_);
    auto program = std::make_unique<Process>(
        STREMORA_EXECUTABLE, std::vector<std::string>{}, dir_.str(),
        std::map<std::string, std::string>{{"WAYLAND_DISPLAY", compositor_->socket()},
                                           {"DISPLAY", x_.name()},
                                           {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                                           {"XDG_RUNTIME_DIR", runtime_.str()},
                                           {"STREMORA_TRACE", trace_.string()},
                                           {"STREMORA_NET_STATE", "lan"},
                                           {"STREMORA_TIME_SCALE", "1"},
                                           {"PATH", (dir_.path() / "bin").string() + ":" + std::getenv("PATH")}});
    programErrors_ = program->StderrPath();
    courseLost_ = false;
    return program;
  }

  std::string Trace() const { return ReadFile(trace_); }
  std::string ProgramErrors() const { return programErrors_.empty() ? std::string() : ReadFile(programErrors_); }
  // Once a wait for the trace has failed, the program is not on the course
  // the test drives: later waits fail at once instead of each running out
  // its time.
  size_t WaitForTrace(const std::string& text, size_t after = 0) {
    if (courseLost_) {
      ADD_FAILURE() << "not waited for, an earlier step failed: " << text;
      return std::string::npos;
    }
    size_t end = WaitForText(trace_, text, after, 60s, [this] { return HitWebKitGlibRace(ProgramErrors()); });
    // The program's errors first: a web process that aborts says why only
    // there, and a long trace would push them out of a shortened log.
    if (end == std::string::npos) {
      ADD_FAILURE() << "not in the trace: " << text << "\n--- the program's errors:\n"
                    << ProgramErrors() << "\n--- trace:\n"
                    << Trace();
      courseLost_ = true;
    }
    return end;
  }

  // The player window: the largest with the product's caption (its exit box has the same).
  ShownWindow Player() {
    for (auto end = std::chrono::steady_clock::now() + 30s;;) {
      ShownWindow best;
      for (const ShownWindow& w : compositor_->Windows())
        if (w.name == "tavlox Stremora TV" && w.width * w.height > best.width * best.height) best = w;
      if (best.width > 0 || std::chrono::steady_clock::now() > end) return best;
      std::this_thread::sleep_for(100ms);
    }
  }
  // The window of that name once it shows (or, with shown false, once it is gone).
  bool WaitForWindow(const std::string& name, bool shown = true, std::chrono::seconds limit = 30s) {
    if (courseLost_) limit = 0s;
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      bool found = false;
      for (const ShownWindow& w : compositor_->Windows()) found = found || w.name == name;
      if (found == shown) return true;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the window \"" << name << (shown ? "\" did not show" : "\" did not go");
    return false;
  }
  int WindowsNamed(const std::string& name) {
    int n = 0;
    for (const ShownWindow& w : compositor_->Windows()) n += w.name == name;
    return n;
  }
  void ClickInWindow(int x, int y, int button = 1) {
    const ShownWindow w = Player();
    compositor_->Click(w.x + x, w.y + y, button);
  }
  // A click on the main movie, once the movie has seen it: keys pressed after it reach the movie.
  void ClickMovie(size_t& at) {
    ClickInWindow(400, 400);
    at = WaitForTrace("tavlox_Click", at);
  }
  bool WaitForColour(int x, int y, int side, unsigned rgb, bool shown = true, std::chrono::seconds limit = 60s) {
    if (courseLost_) limit = 0s;
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (compositor_->ColourAt(x, y, side).Near(rgb) == shown) return true;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the colour " << std::hex << rgb << (shown ? " did not show at " : " stayed at ") << std::dec << x
                  << "," << y << " (seen " << compositor_->ColourAt(x, y, side) << ")\n"
                  << "the screen in " << Keep("failure").string() << "\n--- the program's errors:\n"
                  << ProgramErrors();
    return false;
  }
  bool WaitForCentre(unsigned rgb) {
    const ShownWindow w = Player();
    return WaitForColour(w.x + w.width / 2 - 50, w.y + w.height / 2 - 50, 100, rgb);
  }
  // A right click in the window, and the menu shown over the green movie there.
  void OpenMenu(size_t& at) {
    ClickInWindow(300, 300, 3);
    at = WaitForTrace("RightButton", at);
    const ShownWindow w = Player();
    WaitForColour(w.x + 330, w.y + 310, 10, kWaylandMainGreen, false, 30s);
  }
  fs::path Keep(const std::string& name) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path shot = fs::path(STREMORA_BUILD_DIR) /
                          (std::string(test->test_suite_name()) + "." + test->name() + "-" + name + ".png");
    compositor_->Screenshot(shot);
    return shot;
  }
  std::string XScreenSize() {
    std::string out;
    x_.Run({"xdotool", "getdisplaygeometry"}, &out);
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    return out;
  }

  int scale_ = 1;  // the output's
  std::unique_ptr<HeadlessCompositor> compositor_;
  VirtualDisplay x_;  // what DISPLAY names beside the compositor, as Xwayland on a desktop
  SessionBus bus_;
  std::unique_ptr<FakeScreenSaver> screensaver_;
  Nginx nginx_;
  TempDir dir_, runtime_;
  fs::path trace_ = dir_.path() / "trace.txt";
  int port_ = 0;
  fs::path programErrors_;  // the stderr of the last one started
  bool courseLost_ = false;
};

std::string FlashRequest(const std::string& name, const std::string& arguments) {
  return "<invoke name=\\\"" + name + "\\\" returntype=\\\"xml\\\"><arguments>" + arguments + "</arguments></invoke>";
}

TEST_F(WaylandWindowTest, MoviesMenuPaneFullscreenAndExit) {
  auto program = Start();

  // A native Wayland window with the menu entry's id; the intro, then the main movie.
  ASSERT_TRUE(WaitForCentre(kWaylandIntroBlue)) << Trace();
  EXPECT_EQ(Player().appId, STREMORA_APP_ID);
  size_t at = WaitForTrace("FlashCall 1000 \"" + FlashRequest("tavlox_MenuComplete", ""));
  ASSERT_TRUE(WaitForCentre(kWaylandMainGreen));
  Keep("main-movie");

  // Our context menu; "Display L&ow" reaches the movie.
  OpenMenu(at);
  Keep("context-menu");
  for (const char* key : {"Home", "Down", "Return"}) compositor_->Key(key);
  at = WaitForTrace("-> 1076\nButtonDelivered 0\n", at);
  at = WaitForTrace("FlashCall 1000 \"" + FlashRequest("tavlox_Echo", "<string>StageQuality</string><string>LOW</string>"), at);

  // The title bar's system menu, and its About box.
  ClickInWindow(22, 22);
  {
    const ShownWindow w = Player();
    WaitForColour(w.x + 40, w.y + 60, 10, kWaylandMainGreen, false, 30s);
  }
  compositor_->Key("Down");
  compositor_->Key("Return");
  at = WaitForTrace("SysCommand 16\nAbout \"tavlox Stremora TV 1.0.11897 \"", at);
  ASSERT_TRUE(WaitForWindow("About"));
  Keep("about");
  compositor_->Key("Return");
  WaitForWindow("About", false);

  // The movie opens the pane on a key; its outside link goes to the user's handler, another link closes it.
  ClickMovie(at);
  compositor_->Key("b");
  at = WaitForTrace("Raise 1008", at);
  at = WaitForTrace("Navigation allowed", at);
  ShownWindow window = Player();
  EXPECT_TRUE(WaitForColour(window.x + 110, window.y + 110, 20, 0xFF0000, true, 30s)) << "the pane's page is not shown";
  ClickInWindow(120, 100);
  at = WaitForTrace("BeforeNavigate 1004 \"http://outside.example/page\" 40", at);
  for (int i = 0; i < 100 && !fs::exists(dir_.path() / "opened.txt"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ReadFile(dir_.path() / "opened.txt"), "http://outside.example/page\n");
  ClickInWindow(120, 250);
  at = WaitForTrace("BeforeNavigate 1004 \"stremomsg://CloseBrowser/\"", at);
  at = WaitForTrace("Move 1004 0 0 0 0", at);

  // Fullscreen from the movie is the compositor's: the whole output, no mode switched on the X
  // server beside it; the session is kept awake meanwhile. Escape gives the window back.
  const ShownWindow windowed = Player();
  ClickMovie(at);
  compositor_->Key("f");
  at = WaitForTrace("Placement maximized", at);
  for (int i = 0; i < 300 && !Player().fullscreen; ++i) std::this_thread::sleep_for(50ms);
  window = Player();
  EXPECT_TRUE(window.fullscreen);
  EXPECT_EQ(window.x, 0);
  EXPECT_EQ(window.y, 0);
  EXPECT_EQ(window.width, 1280);
  EXPECT_EQ(window.height, 1024);
  EXPECT_EQ(XScreenSize(), "1280 1024");
  EXPECT_TRUE(screensaver_->WaitForHeld(1, 30s)) << screensaver_->Calls();
  ASSERT_TRUE(WaitForCentre(kWaylandMainGreen));
  Keep("fullscreen");
  compositor_->Key("Escape");
  at = WaitForTrace("Placement normal", at);
  for (int i = 0; i < 300 && Player().fullscreen; ++i) std::this_thread::sleep_for(50ms);
  window = Player();
  EXPECT_FALSE(window.fullscreen);
  EXPECT_EQ(window.width, windowed.width);
  EXPECT_EQ(window.height, windowed.height);
  // The movie fills the window's width again (its stage keeps its shape: a band below).
  EXPECT_TRUE(WaitForColour(window.x + window.width - 30, window.y + window.height / 2, 20, kWaylandMainGreen, true, 30s))
      << Trace().substr(Trace().rfind("Placement maximized"));
  EXPECT_TRUE(screensaver_->WaitForHeld(0, 30s)) << screensaver_->Calls();

  // Outside fullscreen Escape reaches the movie as Space.
  ClickMovie(at);
  compositor_->Key("Escape");
  at = WaitForTrace("KeyDelivered 32", at);
  at = WaitForTrace("FlashCall 1000 \"" + FlashRequest("tavlox_Key", "<string>32</string>"), at);

  // "E&xit" asks in a box of its own; no answer keeps the player running.
  OpenMenu(at);
  compositor_->Key("x");
  at = WaitForTrace("Command 1074", at);
  for (int i = 0; i < 300 && WindowsNamed("tavlox Stremora TV") < 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(WindowsNamed("tavlox Stremora TV"), 2);
  Keep("exit-box");
  compositor_->Key("Escape");
  at = WaitForTrace("result=7", at);
  EXPECT_TRUE(program->Running());

  // Closing while fullscreen; the program ends without a word on its outputs.
  OpenMenu(at);
  for (const char* key : {"End", "Up", "Return"}) compositor_->Key(key);
  at = WaitForTrace("Placement maximized", at);
  program->Signal(SIGINT);  // Ctrl-C in the terminal
  EXPECT_EQ(program->Wait(60s), 0);
  EXPECT_EQ(screensaver_->Held(), 0);
  EXPECT_EQ(XScreenSize(), "1280 1024");
  EXPECT_EQ(program->Stdout(), "");
  EXPECT_EQ(program->Stderr(), "");
}

// lang=de under Wayland: the German menu, read off the screen.
TEST_F(WaylandWindowTest, GermanMenu) {
  if (FindOnPath("tesseract").empty()) STREMORA_SKIP_MISSING() << "tesseract is not installed";
  auto program = Start("Language=de\r\n");
  size_t at = WaitForTrace("FlashCall 1000 \"" + FlashRequest("tavlox_MenuComplete", ""));
  ASSERT_TRUE(WaitForCentre(kWaylandMainGreen));
  OpenMenu(at);
  std::this_thread::sleep_for(500ms);
  const ShownWindow w = Player();
  const fs::path shot = Keep("German-menu");
  const fs::path large = dir_.path() / "menu.png";
  // The menu opens at the click, 300,300 into the window.
  const std::string crop = "240x240+" + std::to_string(w.x + 295) + "+" + std::to_string(w.y + 295);
  std::string text = RunTool("convert", {shot.string(), "-crop", crop, "+repage", "-resize", "300%", "-colorspace",
                                         "Gray", "-threshold", "50%", large.string()});
  text = RunTool("tesseract", {large.string(), "stdout", "--psm", "11"});
  for (const char* word : {"Untertitel", "niedrig", "Vollbild", "Beenden"})
    EXPECT_NE(text.find(word), std::string::npos) << word << " not in the menu as read:\n" << text;
  compositor_->Key("Escape");
  at = WaitForTrace("Menu at ", at);
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(60s), 0);
  EXPECT_EQ(program->Stderr(), "");
}

}  // namespace

namespace {

// A HiDPI screen: the compositor's output at scale 2.
class WaylandScaleTwoTest : public WaylandWindowTest {
 protected:
  WaylandScaleTwoTest() { scale_ = 2; }
};

// The colours of one column of a screenshot, top down, from y0 to y1 (its own pixels).
std::vector<Colour> Column(const fs::path& shot, int x, int y0, int y1) {
  const std::string crop = "1x" + std::to_string(y1 - y0) + "+" + std::to_string(x) + "+" + std::to_string(y0);
  std::istringstream text(RunTool("convert", {shot.string(), "-crop", crop, "+repage", "-depth", "8", "txt:-"}));
  std::vector<Colour> column;
  for (std::string line; std::getline(text, line);) {
    Colour c;
    if (std::sscanf(line.c_str(), "%*d,%*d: (%lf,%lf,%lf", &c.r, &c.g, &c.b) == 3) column.push_back(c);
  }
  return column;
}

// At scale 2 the window, its controls and the movie have their sizes of scale 1 (in the
// compositor's logical pixels) and are drawn with the screen's own pixels: the movie's edge
// is as sharp as the screen, and the menu's text reads as it stands. Fullscreen is the
// compositor's, at the output's own resolution.
TEST_F(WaylandScaleTwoTest, WindowControlsAndMovieAreSizedAndSharpAsAtScaleOne) {
  auto program = Start();
  size_t at = WaitForTrace("FlashCall 1000 \"" + FlashRequest("tavlox_MenuComplete", ""));
  at = WaitForTrace("Move 1000 0 0 846 660", at);  // the client area, as at scale 1
  ASSERT_TRUE(WaitForCentre(kWaylandMainGreen));
  const ShownWindow window = Player();
  EXPECT_EQ(window.width, 846);
  const fs::path shot = Keep("scale-2");
  EXPECT_EQ(RunTool("identify", {"-format", "%wx%h", shot.string()}), "2560x2048");

  // The movie's lower edge (its stage keeps its shape: a black band below it), in the
  // screen's pixels: green, then black, with at most one row between them. A movie drawn at
  // scale 1 and enlarged would blur it over two rows or more.
  const int x = 2 * (window.x + window.width / 2);
  const std::vector<Colour> column = Column(shot, x, 2 * (window.y + window.height) - 200, 2 * (window.y + window.height));
  ASSERT_EQ(column.size(), 200u);
  size_t lastGreen = 0, firstBlack = column.size();
  for (size_t i = 0; i < column.size(); ++i) {
    if (column[i].Near(kWaylandMainGreen)) lastGreen = i;
    if (column[i].Near(0x000000) && firstBlack == column.size() && lastGreen > 0) firstBlack = i;
  }
  EXPECT_GT(lastGreen, 0u) << "no movie above the band";
  EXPECT_LT(firstBlack, column.size()) << "no band below the movie";
  EXPECT_LE(firstBlack - lastGreen - 1, 1u) << "rows between the movie and the band: " << firstBlack - lastGreen - 1;

  // The context menu's text at the screen's own pixels, as it stands.
  if (!FindOnPath("tesseract").empty()) {
    OpenMenu(at);
    std::this_thread::sleep_for(500ms);
    const fs::path menu = Keep("scale-2-menu");
    const fs::path gray = dir_.path() / "menu.png";
    RunTool("convert", {menu.string(), "-crop",
                        "480x480+" + std::to_string(2 * (window.x + 295)) + "+" + std::to_string(2 * (window.y + 295)),
                        "+repage", "-colorspace", "Gray", "-threshold", "50%", gray.string()});
    const std::string text = RunTool("tesseract", {gray.string(), "stdout", "--psm", "11"});
    for (const char* word : {"Subtitles", "Fullscreen", "Exit"})
      EXPECT_NE(text.find(word), std::string::npos) << word << " not in the menu as read:\n" << text;
    compositor_->Key("Escape");
    at = WaitForTrace("Menu at ", at);
  }

  // Fullscreen covers the output (1280 by 1024 logical, 2560 by 2048 of its own).
  ClickMovie(at);
  compositor_->Key("f");
  at = WaitForTrace("Placement maximized", at);
  for (int i = 0; i < 300 && !Player().fullscreen; ++i) std::this_thread::sleep_for(50ms);
  const ShownWindow full = Player();
  EXPECT_TRUE(full.fullscreen);
  EXPECT_EQ(full.width, 1280);
  EXPECT_EQ(full.height, 1024);
  at = WaitForTrace("Move 1000 0 0 1280 1024", at);
  Keep("scale-2-fullscreen");
  compositor_->Key("Escape");
  at = WaitForTrace("Placement normal", at);

  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(60s), 0);
  EXPECT_EQ(program->Stderr(), "");
}

}  // namespace

namespace {

const fs::path kService = STREMORA_SERVICE_DIR;
const fs::path kContent = fs::path(STREMORA_BUILD_DIR) / "service-content";  // made once, shared with DemoTest

// The product against the stand-in service (service/) under Wayland: the
// terms, the menu and a channel playing, with the session kept awake while
// the channel's video comes through the proxy.
class WaylandDemoTest : public WaylandWindowTest {
 protected:
  void SetUp() override {
    WaylandWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"nginx", "ffmpeg", "compare"})
      if (FindOnPath(tool).empty()) STREMORA_SKIP_MISSING() << tool << " is not installed";
    if (!fs::exists(fs::path(STREMORA_SERVICE_MOVIES_DIR) / "player.swf")) STREMORA_SKIP_MISSING() << "no service movies";
    // Tests run side by side: one makes the content, the others wait and find it made.
    fs::create_directories(kContent);
    int lock = ::open((kContent.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ::flock(lock, LOCK_EX);
    Process make((kService / "make_content").string(), {kContent.string(), STREMORA_SERVICE_MOVIES_DIR}, dir_.str());
    const int status = make.Wait(300s);
    ::close(lock);
    ASSERT_EQ(status, 0) << make.Stderr();
    servicePort_ = FreePort();
    service_ = std::make_unique<Process>(
        (kService / "serve").string(),
        std::vector<std::string>{"run", kContent.string(), (dir_.path() / "service").string(), std::to_string(servicePort_)},
        dir_.str());
    ASSERT_TRUE(WaitForPort(servicePort_, 60s)) << service_->Stderr();
  }
  void TearDown() override {
    if (!service_) return;
    service_->Signal(SIGTERM);
    service_->Wait(60s);
  }
  // The client area (846 x 660, under the window's own title bar) and a point of the main
  // movie's 640 x 480 stage, shown whole in it.
  std::pair<int, int> Stage(double x, double y) {
    const ShownWindow w = Player();
    const double scale = 846.0 / 640;
    return {w.x + static_cast<int>(x * scale),
            w.y + w.height - 660 + static_cast<int>((660 - 480 * scale) / 2 + y * scale)};
  }
  // Two pairs of screenshots of the picture, 1.2 s apart, that differ: it moves.
  bool VideoMoves() {
    const auto [x, y] = Stage(40, 40);
    const auto end = std::chrono::steady_clock::now() + 30s;
    fs::path before = dir_.path() / "frame-0.png";
    compositor_->Screenshot(before, x, y, 700, 400);
    int moved = 0;
    for (int i = 1; moved < 2 && std::chrono::steady_clock::now() < end; ++i) {
      std::this_thread::sleep_for(1200ms);
      const fs::path after = dir_.path() / ("frame-" + std::to_string(i) + ".png");
      compositor_->Screenshot(after, x, y, 700, 400);
      Process compare(FindOnPath("compare"), {"-metric", "RMSE", before.string(), after.string(), "null:"}, dir_.str());
      compare.Wait(30s);
      const std::string out = compare.Stderr();
      const size_t open = out.find('(');
      const double difference = open == std::string::npos ? 0 : std::stod(out.substr(open + 1));
      moved = difference > 0.01 ? moved + 1 : 0;
      before = after;
    }
    return moved >= 2;
  }

  int servicePort_ = 0;
  std::unique_ptr<Process> service_;
};

TEST_F(WaylandDemoTest, AChannelPlaysAndTheSessionStaysAwakeWhileItsVideoComes) {
  auto program = Start("", "127.0.0.1:" + std::to_string(servicePort_));
  size_t at = WaitForTrace("FlashCall 1000 \"<invoke name=\\\"tavlox_MenuComplete\\\"");
  at = WaitForTrace("/tv/pages/terms.html\"", at);
  at = WaitForTrace("Navigation allowed", at);
  // The terms in the pane at 40,40 of the client area: Accept.
  ShownWindow w = Player();
  const int clientTop = w.y + w.height - 660;
  ASSERT_TRUE(WaitForColour(w.x + 40 + 30, clientTop + 40 + 108, 8, 0x2E8B3A));
  Keep("terms");
  compositor_->Click(w.x + 40 + 140, clientTop + 40 + 130);
  at = WaitForTrace("BeforeNavigate 1004 \"stremomsg://TermsAndConditions/Accept/\"", at);
  at = WaitForTrace("Move 1004 0 0 0 0", at);
  std::this_thread::sleep_for(1s);
  Keep("menu");
  EXPECT_EQ(screensaver_->Calls(), "") << "asked to stay awake before anything played";

  // The second channel, a moving test pattern of 25 s: its video comes through the proxy, and
  // the session is asked to stay awake until a moment after it has played.
  const auto [cx, cy] = Stage(160, 184);
  const auto clicked = std::chrono::steady_clock::now();
  compositor_->Click(cx, cy);
  EXPECT_TRUE(VideoMoves()) << "the picture does not move";
  Keep("channel-playing");
  for (int i = 0; i < 1200 && screensaver_->Calls().find("UnInhibit") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - clicked, 25s) << "let go while the programme played";
  EXPECT_EQ(screensaver_->Calls(), "Inhibit " STREMORA_APP_ID " Watching TV -> 1\nUnInhibit 1\n");
  EXPECT_EQ(screensaver_->Held(), 0);
  EXPECT_NE(Trace().find("Command 1090"), std::string::npos);

  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(60s), 0);
  EXPECT_EQ(program->Stdout(), "");
  EXPECT_EQ(program->Stderr(), "");
}

}  // namespace
