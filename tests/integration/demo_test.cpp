// The product against the stand-in service (service/): the real program with
// its window on Xvfb, the service's movies and media through its proxy,
// driven with xdotool and judged by the trace, the cache folder and screenshots.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

#include "support/mp4_oracle.h"
#include "support/net.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"
#include "support/windowed_program.h"

using namespace std::chrono_literals;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const fs::path kService = STREMORA_SERVICE_DIR;
const fs::path kContent = fs::path(STREMORA_BUILD_DIR) / "service-content";  // made once, reused

class DemoTest : public WindowedProgramTest {
 protected:
  DemoTest() { traceLimit_ = 90s; }
  void SetUp() override {
    StartDisplay({"Xvfb", "xdotool", "import", "compare", "openbox", "nginx", "ffmpeg", "dbus-daemon"},
                 STREMORA_SERVICE_MOVIES_DIR, "service movies");
    if (IsSkipped() || HasFatalFailure()) return;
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
    return StartProgram(STREMORA_EXECUTABLE, dir_.path() / "run", netState);
  }
  void WriteConfig(const std::string& info = "") {
    fs::create_directories(dir_.path() / "run/data");
    const std::string base = "127.0.0.1:" + std::to_string(servicePort_) + "/tv";
    WriteFile(dir_.path() / "run/data/stremoconfig.ini", "[CONFIG]\r\nServer=" + base + "\r\nUpdate=http://" + base +
                                                             "/download/\r\nPort=" + std::to_string(proxyPort_) +
                                                             "\r\n" + info);
  }

  // The player window's client area on the screen (the window is 846 x 660
  // inside its frame: equal margins at the sides and below, the title bar above).
  Point Client() {
    const Geometry g = PlayerWindow();
    if (g.width * g.height <= 0) return {};
    const int margin = (g.width - 846) / 2;
    return {g.x + margin, g.y + g.height - 660 - margin};
  }
  // A point of the main movie's 640 x 480 stage, shown whole in the 846 x 660 client area.
  Point Stage(double x, double y) {
    const double scale = 846.0 / 640;
    Point c = Client();
    return {c.x + static_cast<int>(x * scale), c.y + static_cast<int>((660 - 480 * scale) / 2 + y * scale)};
  }
  // Colours are waited for in 8 x 8 squares: a page drawn, not just
  // navigated to; or (not shown) a pane gone from the screen, not just
  // hidden in the trace, so that a click reaches what lies under it.
  static constexpr int kSquare = 8;
  // The terms page's buttons in the pane at 40,40 of the client area: a
  // point on each button's face, clear of its text, and its colour.
  Point TermsButtonFace(bool accept) {
    Point c = Client();
    return {c.x + 40 + (accept ? 30 : 290), c.y + 40 + 108};
  }
  static constexpr unsigned kAcceptGreen = 0x2E8B3A, kCancelRed = 0xC0392B;
  static constexpr unsigned kOnlineGreen = 0x2E9E48, kOfflineRed = 0xC8323C;

  std::string Shot(const std::string& name, Point at, int width, int height) {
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
    EXPECT_EQ(moved, 2) << label << ": the picture does not move\n" << DescribeScreen() << "\n--- trace:\n" << Trace();
  }

  std::unique_ptr<Process> service_;
  int servicePort_ = 0, proxyPort_ = FreePort();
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
  WaitForColour(TermsButtonFace(true), kSquare, kAcceptGreen);
  Point client = Client();
  Click({client.x + 40 + 140, client.y + 40 + 130});  // Accept, in the pane at 40,40
  at = WaitForTrace("BeforeNavigate 1004 \"stremomsg://TermsAndConditions/Accept/\"", at);
  at = WaitForTrace("Move 1004 0 0 0 0", at);
  WaitForColour(TermsButtonFace(true), kSquare, kAcceptGreen, false);
  X({"import", "-window", "root", (fs::path(STREMORA_BUILD_DIR) / "demo-menu.png").string()});

  // A channel plays through the proxy, and the picture moves.
  Click(Stage(160, 184));  // the second channel, a moving test pattern
  ExpectVideoMoving("online");
  // The badge follows the proxy's reports, on the status line, clear of the picture.
  WaitForColour(Stage(563, 459), kSquare, kOnlineGreen);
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
  const std::string box = WaitForWindowNamed("^Warning$");
  ASSERT_FALSE(box.empty()) << "no offline warning\n" << Trace();
  X({"xdotool", "windowactivate", "--sync", box});
  X({"xdotool", "key", "Return"});
  at = WaitForTrace("FlashCall 1000 \"<invoke name=\\\"tavlox_MenuComplete\\\"");
  // Offline the start count is not raised, so this is still the first run: the terms again.
  if (WaitForText(trace_, "terms.html", at, 2s) != std::string::npos) {
    at = WaitForTrace("Navigation allowed", at);
    WaitForColour(TermsButtonFace(true), kSquare, kAcceptGreen);
    client = Client();
    Click({client.x + 40 + 140, client.y + 40 + 130});
    at = WaitForTrace("Move 1004 0 0 0 0", at);
    WaitForColour(TermsButtonFace(true), kSquare, kAcceptGreen, false);
  }
  Click(Stage(160, 184));
  ExpectVideoMoving("offline");
  WaitForColour(Stage(563, 459), kSquare, kOfflineRed);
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
  WaitForColour(TermsButtonFace(false), kSquare, kCancelRed);
  Point client = Client();
  Click({client.x + 40 + 400, client.y + 40 + 130});  // Cancel
  EXPECT_EQ(program->Wait(60s), 0) << DescribeScreen() << "--- trace:\n" << Trace();
  EXPECT_NE(ReadFile(dir_.path() / "run/data/stremoconfig.ini").find("runs=0\r\n"), std::string::npos);
}

}  // namespace
