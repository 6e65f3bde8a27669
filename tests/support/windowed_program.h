#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <ostream>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"

namespace testsupport {

// A place on the screen, or a window's place and size.
struct Point {
  int x = 0, y = 0;
};
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Geometry& g) {
  return os << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

// Tests of the real program with its GTK window on a display of its own
// (Xvfb, openbox and a session bus, as on a desktop), driven with xdotool
// and judged by the trace and by the colours of screenshots.
class WindowedProgramTest : public ::testing::Test {
 protected:
  // The virtual screen's size in its own pixels.
  explicit WindowedProgramTest(int width = 1280, int height = 1024) : display_(width, height) {}

  // Skips the test (fails it where everything is required) unless the
  // program has its window, the tools are installed and movies/player.swf
  // is built; then gives the display the extra modes (width, height) and
  // starts its window manager and session bus. The caller's SetUp goes on
  // only when IsSkipped() and HasFatalFailure() are both false.
  void StartDisplay(std::initializer_list<const char*> tools, const std::filesystem::path& movies,
                    const std::string& moviesName, std::initializer_list<std::pair<int, int>> modes = {});

  // Starts the program in folder with the display, the bus, the trace and
  // a runtime folder of the test's own; env adds to or overrides that.
  std::unique_ptr<Process> StartProgram(const std::string& executable, const std::filesystem::path& folder,
                                        const std::string& netState, std::map<std::string, std::string> env = {});

  std::string Trace() const;
  // What the program last started wrote on stderr (its web processes too).
  std::string ProgramErrors() const;
  // Waits until the trace holds text after offset (for up to traceLimit_);
  // returns where it ends, npos with a failure that shows the program's
  // errors and the trace. Once one wait has failed, the program is not on
  // the course the test drives: later waits (trace and colours) fail at
  // once instead of each running out its time.
  size_t WaitForTrace(const std::string& text, size_t after = 0);

  // Runs a tool on the display; its exit status, stdout in *out.
  int X(const std::vector<std::string>& argv, std::string* out = nullptr) { return display_.Run(argv, out); }

  // The player window: the largest shown window with the product's caption
  // (its id in windowId_); all zero when there is none.
  Geometry PlayerWindow();
  Geometry GeometryOf(const std::string& id);
  // The first shown window whose name matches the pattern, once there is
  // one (20 s at most); empty when none came.
  std::string WaitForWindowNamed(const std::string& pattern);

  // A left (or other) click at a point of the screen, or of the player
  // window's client area.
  void Click(Point at, int button = 1);
  void ClickInWindow(int x, int y, int button = 1);
  // A click on the test's main movie, once the movie has seen it (its trace
  // from *at on): keys pressed after it reach the movie.
  void ClickMovie(size_t& at);
  void Keys(const std::vector<std::string>& keys);

  Colour ColourAt(int x, int y, int side) { return display_.ColourAt(x, y, side); }
  // Waits until the side x side square at the point shows the colour (each
  // channel within a few steps of 0xRRGGBB), or with shown false until it no
  // longer does. When the time runs out: a failure at the caller's line with
  // the colour seen there, DescribeScreen() and the trace.
  bool WaitForColour(Point at, int side, unsigned rgb, bool shown = true,
                     std::chrono::seconds limit = std::chrono::seconds(60),
                     std::source_location caller = std::source_location::current());

  // The words shown in that part of the screen, as OCR (tesseract) reads
  // them from a screenshot enlarged three times, dark text on a light
  // ground; the screenshot is kept in the build folder as <test>-<name>.png.
  std::string ReadScreenText(const Geometry& area, const std::string& name);
  // Keeps a screenshot of the whole screen in the build folder as <test>-<name>.png; its path.
  std::filesystem::path KeepScreenshot(const std::string& name);

  // For a failure: a screenshot (in the build folder, named after the
  // test), the focused window and the windows shown, with their places.
  std::string DescribeScreen();

  VirtualDisplay display_;
  std::string bus_;
  TempDir dir_, runtime_;
  std::filesystem::path trace_ = dir_.path() / "trace.txt";
  std::chrono::seconds traceLimit_{60};
  std::string windowId_;
  int screenshots_ = 0;
  std::filesystem::path programErrors_;  // the stderr of the last one started
  bool courseLost_ = false;
};

}  // namespace testsupport
