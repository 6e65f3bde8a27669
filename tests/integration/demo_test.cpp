// The product against the stand-in service (service/): the real program with
// its window on Xvfb, the service's movies and media through its proxy,
// driven with xdotool and judged by the trace, the cache folder and screenshots.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <source_location>
#include <sstream>
#include <thread>

#include "support/mp4_oracle.h"
#include "support/net.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"
#include "support/virtual_display.h"

using namespace std::chrono_literals;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const fs::path kService = STREMORA_SERVICE_DIR;
const fs::path kContent = fs::path(STREMORA_BUILD_DIR) / "service-content";  // made once, reused

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef STREMORA_HAVE_GTK
    GTEST_SKIP() << "the program is built without its GTK window (STREMORA_GTK)";
#endif
    for (const char* tool : {"Xvfb", "xdotool", "import", "compare", "openbox", "nginx", "ffmpeg", "dbus-daemon"})
      if (FindOnPath(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    if (!fs::exists(fs::path(STREMORA_SERVICE_MOVIES_DIR) / "player.swf")) GTEST_SKIP() << "no service movies (haxe)";
    ASSERT_TRUE(display_.ok());
    ASSERT_TRUE(display_.StartWindowManager());
    bus_ = display_.StartSessionBus();
    ASSERT_FALSE(bus_.empty());
    {
      // Tests run side by side: one makes the content, the others wait and find it made.
      fs::create_directories(kContent);
      int lock = ::open((kContent.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
      ASSERT_GE(lock, 0);
      ::flock(lock, LOCK_EX);
      Process make((kService / "make_content").string(), {kContent.string(), STREMORA_SERVICE_MOVIES_DIR}, dir_.str());
      const int status = make.Wait(300s);
      ::close(lock);
      ASSERT_EQ(status, 0) << make.Stderr();
    }
    StartService();
  }
  void TearDown() override { StopService(); }

  // The service's server is the test's own child, so a test killed on a
  // timeout takes it along; it keeps its port across a stop and a start.
  void StartService() {
    if (servicePort_ == 0) servicePort_ = FreePort();
    service_ = std::make_unique<Process>((kService / "serve").string(),
                                         std::vector<std::string>{"run", kContent.string(),
                                                                  (dir_.path() / "service").string(),
                                                                  std::to_string(servicePort_)},
                                         dir_.str());
    ASSERT_TRUE(WaitForPort(servicePort_, 60s)) << service_->Stderr();
  }
  void StopService() {
    if (!service_) return;
    service_->Signal(SIGTERM);
    service_->Wait(60s);
    service_.reset();
  }

  std::unique_ptr<Process> Start(const std::string& netState) {
    fs::remove(trace_);
    return std::make_unique<Process>(STREMORA_EXECUTABLE, std::vector<std::string>{}, (dir_.path() / "run").string(),
                                     std::map<std::string, std::string>{{"DISPLAY", display_.name()},
                                                                        {"STREMORA_TRACE", trace_.string()},
                                                                        {"STREMORA_NET_STATE", netState},
                                                                        {"XDG_RUNTIME_DIR", runtime_.str()},
                                                                        {"DBUS_SESSION_BUS_ADDRESS", bus_}});
  }
  void WriteConfig(const std::string& info = "") {
    fs::create_directories(dir_.path() / "run/data");
    const std::string base = "127.0.0.1:" + std::to_string(servicePort_) + "/tv";
    WriteFile(dir_.path() / "run/data/stremoconfig.ini", "[CONFIG]\r\nServer=" + base + "\r\nUpdate=http://" + base +
                                                             "/download/\r\nPort=" + std::to_string(proxyPort_) +
                                                             "\r\n" + info);
  }

  std::string Trace() const { return ReadFile(trace_); }
  size_t WaitForTrace(const std::string& text, size_t after = 0, std::chrono::seconds limit = 90s) {
    size_t end = WaitForText(trace_, text, after, limit);
    if (end == std::string::npos) ADD_FAILURE() << "not in the trace: " << text << "\n--- trace:\n" << Trace();
    return end;
  }

  int X(const std::vector<std::string>& argv, std::string* out = nullptr) { return display_.Run(argv, out); }

  // The player window's client area on the screen (the window is 846 x 660
  // inside its frame: equal margins at the sides and below, the title bar above).
  struct Area {
    int x = 0, y = 0;
  };
  Area Client() {
    std::string ids, shell;
    X({"xdotool", "search", "--onlyvisible", "--name", "^tavlox Stremora TV$"}, &ids);
    std::istringstream list(ids);
    int best = 0;
    Area area;
    for (std::string id; list >> id;) {
      X({"xdotool", "getwindowgeometry", "--shell", id}, &shell);
      int x = 0, y = 0, w = 0, h = 0;
      std::sscanf(shell.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &x, &y, &w, &h);
      if (w * h <= best) continue;
      best = w * h;
      const int margin = (w - 846) / 2;
      area = {x + margin, y + h - 660 - margin};
      windowId_ = id;
    }
    return area;
  }
  // A point of the main movie's 640 x 480 stage, shown whole in the 846 x 660 client area.
  Area Stage(double x, double y) {
    const double scale = 846.0 / 640;
    Area c = Client();
    return {c.x + static_cast<int>(x * scale), c.y + static_cast<int>((660 - 480 * scale) / 2 + y * scale)};
  }
  void Click(Area at) {
    X({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y)});
    X({"xdotool", "click", "1"});
  }
  // Waits until the 8 x 8 square at the point shows the colour (each channel
  // within a few steps of 0xRRGGBB): a page drawn, not just navigated to.
  // With shown false, until it no longer does: a pane gone from the screen,
  // not just hidden in the trace, so that a click reaches what lies under it.
  bool WaitForColour(Area at, unsigned rgb, bool shown = true, std::chrono::seconds limit = 60s,
                     std::source_location caller = std::source_location::current()) {
    if (display_.WaitForColour(at.x, at.y, 8, rgb, shown, limit)) return true;
    const fs::path shot = fs::path(STREMORA_BUILD_DIR) / "demo-colour-failure.png";
    X({"import", "-window", "root", shot.string()});
    std::string focus, focusName;
    X({"xdotool", "getwindowfocus"}, &focus);
    X({"xdotool", "getwindowfocus", "getwindowname"}, &focusName);
    std::string all;
    X({"xdotool", "search", "--onlyvisible", "--name", "."}, &all);
    std::string names;
    std::istringstream ids(all);
    for (std::string id; ids >> id;) {
      std::string name, geometry;
      X({"xdotool", "getwindowname", id}, &name);
      X({"xdotool", "getwindowgeometry", id}, &geometry);
      names += id + " " + name + geometry;
    }
    ADD_FAILURE_AT(caller.file_name(), caller.line()) << "focus " << focus << " " << focusName << "windows:\n" << names;
    ADD_FAILURE_AT(caller.file_name(), caller.line()) << "the colour " << std::hex << rgb << (shown ? " did not show at " : " stayed at ") << std::dec
                  << at.x << "," << at.y << " (seen " << display_.ColourAt(at.x, at.y, 8) << "; the screen in "
                  << shot.string() << ")\n--- trace:\n"
                  << Trace();
    return false;
  }
  // The terms page's buttons in the pane at 40,40 of the client area: a
  // point on each button's face, clear of its text, and its colour.
  Area TermsButtonFace(bool accept) {
    Area c = Client();
    return {c.x + 40 + (accept ? 30 : 290), c.y + 40 + 108};
  }
  static constexpr unsigned kAcceptGreen = 0x2E8B3A, kCancelRed = 0xC0392B;
  static constexpr unsigned kOnlineGreen = 0x2E9E48, kOfflineRed = 0xC8323C;

  std::string Shot(const std::string& name, Area at, int width, int height) {
    const std::string file = (dir_.path() / (name + ".png")).string();
    X({"import", "-window", "root", "-crop",
       std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(at.x) + "+" + std::to_string(at.y),
       "+repage", file});
    return file;
  }
  // Normalised RMS difference of two pictures (0: the same).
  double Difference(const std::string& a, const std::string& b) {
    std::string out;
    Process compare(FindOnPath("compare"), {"-metric", "RMSE", a, b, "null:"}, dir_.str());
    compare.Wait(30s);
    out = compare.Stderr();
    size_t open = out.find('(');
    return open == std::string::npos ? 0 : std::stod(out.substr(open + 1));
  }
  // The channel plays: the video area changes between screenshots 1.2 s
  // apart, in two pairs running (a one-off change, such as the menu giving
  // way to the video, is not enough); looked for from the click on, for up
  // to half a minute.
  void ExpectVideoMoving(const std::string& label) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    std::string before = Shot(label + "-0", Stage(40, 40), 700, 400);
    int moved = 0;
    for (int i = 1; moved < 2 && std::chrono::steady_clock::now() < end; ++i) {
      std::this_thread::sleep_for(1200ms);
      std::string after = Shot(label + "-" + std::to_string(i), Stage(40, 40), 700, 400);
      moved = Difference(before, after) > 0.01 ? moved + 1 : 0;
      before = after;
    }
    EXPECT_EQ(moved, 2) << label << ": the picture does not move";
  }

  VirtualDisplay display_;
  std::string bus_;
  TempDir dir_, runtime_;
  fs::path trace_ = dir_.path() / "trace.txt";
  std::unique_ptr<Process> service_;
  int servicePort_ = 0, proxyPort_ = FreePort();
  std::string windowId_;
};

TEST_F(DemoTest, TermsMenuPlaybackCacheOfflineAndSeek) {
  // First run: the intro, the menu, and the terms over it; Accept closes them.
  WriteConfig();
  auto program = Start("lan");
  size_t at = WaitForTrace("FlashCall 1000 \"<invoke name=\\\"tavlox_MenuComplete\\\"");
  at = WaitForTrace("Navigate 1004 \"http://Localhost:" + std::to_string(proxyPort_) + "/127.0.0.1:" +
                        std::to_string(servicePort_) + "/tv/pages/terms.html\"",
                    at);
  at = WaitForTrace("Navigation allowed", at);
  WaitForColour(TermsButtonFace(true), kAcceptGreen);
  Area client = Client();
  Click({client.x + 40 + 140, client.y + 40 + 130});  // Accept, in the pane at 40,40
  at = WaitForTrace("BeforeNavigate 1004 \"stremomsg://TermsAndConditions/Accept/\"", at);
  at = WaitForTrace("Move 1004 0 0 0 0", at);
  WaitForColour(TermsButtonFace(true), kAcceptGreen, false);

  // A channel plays through the proxy, and the picture moves.
  Click(Stage(160, 184));  // the second channel, a moving test pattern
  ExpectVideoMoving("online");
  // The badge follows the proxy's reports, on the status line, clear of the picture.
  WaitForColour(Stage(563, 459), kOnlineGreen);
  X({"import", "-window", "root", (fs::path(STREMORA_BUILD_DIR) / "demo-screen.png").string()});

  // The MP4 of the channel sought to its middle through the proxy: a movie
  // that starts at the sync sample at or before 13 s (one every 2 s).
  const std::string mp4 = "127.0.0.1:" + std::to_string(servicePort_) + "/tv/media/pattern.mp4";
  std::string reply = Exchange(proxyPort_, GetRequest(mp4 + "?start=13"));
  const size_t headEnd = reply.find("Pragma: no-cache\n\n");  // the seek's header ends with our own line
  ASSERT_NE(headEnd, std::string::npos) << reply.substr(0, 400);
  ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u);
  WriteFile(dir_.path() / "sought.mp4", reply.substr(headEnd + 18));
  Verdict sought = Judge(dir_.path() / "sought.mp4");
  EXPECT_EQ(sought.errors, "");
  EXPECT_NEAR(sought.duration, 25 - 12, 0.5);
  std::vector<std::string> expected = FramesFromSyncSample(kContent / "www/tv/media/pattern.mp4", 13);
  ASSERT_FALSE(sought.videoFrames.empty());
  EXPECT_EQ(sought.videoFrames.front(), expected.front());

  program->Signal(SIGTERM);
  ASSERT_EQ(program->Wait(60s), 0);
  // The cache holds the movies, the configuration and the video, whole.
  std::vector<uintmax_t> sizes;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "run/data/cache"))
    if (entry.path().extension() == ".dat") sizes.push_back(entry.file_size());
  for (const char* file : {"f2/player.swf", "f2/displays/intro.swf", "playerconfig/stremo.en", "media/pattern.flv"})
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), fs::file_size(kContent / "www/tv" / file)), sizes.end()) << file;

  // Second run, the service gone and the machine offline: the menu and the
  // cached channel still play; no terms this time.
  StopService();
  program = Start("none");
  // Offline, the start warns first; the user confirms.
  std::string box;
  for (int i = 0; i < 400 && box.empty(); ++i) {
    X({"xdotool", "search", "--onlyvisible", "--name", "^Warning$"}, &box);
    if (box.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(box.empty()) << "no offline warning\n" << Trace();
  X({"xdotool", "windowactivate", "--sync", box.substr(0, box.find('\n'))});
  X({"xdotool", "key", "Return"});
  at = WaitForTrace("FlashCall 1000 \"<invoke name=\\\"tavlox_MenuComplete\\\"");
  // Offline the start count is not raised, so this is still the first run: the terms again.
  if (WaitForText(trace_, "terms.html", at, 2s) != std::string::npos) {
    at = WaitForTrace("Navigation allowed", at);
    WaitForColour(TermsButtonFace(true), kAcceptGreen);
    client = Client();
    Click({client.x + 40 + 140, client.y + 40 + 130});
    at = WaitForTrace("Move 1004 0 0 0 0", at);
    WaitForColour(TermsButtonFace(true), kAcceptGreen, false);
  }
  Click(Stage(160, 184));
  ExpectVideoMoving("offline");
  WaitForColour(Stage(563, 459), kOfflineRed);
  program->Signal(SIGTERM);
  ASSERT_EQ(program->Wait(60s), 0);
}

TEST_F(DemoTest, TermsOnTheFirstRunOnlyAndCancellingThemEndsTheProgram) {
  // A later run (the start raises the count to 2) opens the welcome page instead.
  WriteConfig("[INFO]\r\nruns=1\r\n");
  auto program = Start("lan");
  WaitForTrace("/tv/pages/welcome.html\"");
  EXPECT_EQ(Trace().find("terms.html"), std::string::npos);
  program->Signal(SIGTERM);
  ASSERT_EQ(program->Wait(60s), 0);

  // The service names that start only: the next one opens no pane.
  WriteConfig("[INFO]\r\nruns=2\r\n");
  program = Start("lan");
  size_t menu = WaitForTrace("FlashCall 1000 \"<invoke name=\\\"tavlox_MenuComplete\\\"");
  EXPECT_EQ(WaitForText(trace_, "Navigate 1004", menu, 3s), std::string::npos) << Trace();
  program->Signal(SIGTERM);
  ASSERT_EQ(program->Wait(60s), 0);

  WriteConfig("[INFO]\r\nruns=0\r\n");  // the start raises it to 1: a first run
  program = Start("lan");
  size_t at = WaitForTrace("/tv/pages/terms.html\"");
  at = WaitForTrace("Navigation allowed", at);
  WaitForColour(TermsButtonFace(false), kCancelRed);
  Area client = Client();
  Click({client.x + 40 + 400, client.y + 40 + 130});  // Cancel
  EXPECT_EQ(program->Wait(60s), 0);
  EXPECT_NE(ReadFile(dir_.path() / "run/data/stremoconfig.ini").find("runs=0\r\n"), std::string::npos);
}

}  // namespace
