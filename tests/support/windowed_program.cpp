#include "support/windowed_program.h"

#include <cstdio>
#include <sstream>
#include <thread>

#include "support/missing.h"
#include "support/trace_file.h"
#include "support/webkit_race.h"

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void WindowedProgramTest::StartDisplay(std::initializer_list<const char*> tools, const fs::path& movies,
                                       const std::string& moviesName,
                                       std::initializer_list<std::pair<int, int>> modes) {
#ifndef STREMORA_HAVE_GTK
  STREMORA_SKIP_MISSING() << "the program is built without its GTK window (STREMORA_GTK)";
#endif
  for (const char* tool : tools)
    if (FindOnPath(tool).empty()) STREMORA_SKIP_MISSING() << tool << " is not installed";
  if (!fs::exists(movies / "player.swf")) STREMORA_SKIP_MISSING() << "no " << moviesName << " (haxe)";
  ASSERT_TRUE(display_.ok());
  for (const auto& [width, height] : modes) ASSERT_TRUE(display_.AddMode(width, height));
  ASSERT_TRUE(display_.StartWindowManager());
  bus_ = display_.StartSessionBus();
  ASSERT_FALSE(bus_.empty());
}

std::unique_ptr<Process> WindowedProgramTest::StartProgram(const std::string& executable, const fs::path& folder,
                                                           const std::string& netState,
                                                           std::map<std::string, std::string> env) {
  fs::remove(trace_);
  env.insert({{"DISPLAY", display_.name()},
              {"STREMORA_TRACE", trace_.string()},
              {"STREMORA_NET_STATE", netState},
              {"XDG_RUNTIME_DIR", runtime_.str()},
              {"DBUS_SESSION_BUS_ADDRESS", bus_}});
  auto program = std::make_unique<Process>(executable, std::vector<std::string>{}, folder.string(), env);
  programErrors_ = program->StderrPath();
  courseLost_ = false;
  return program;
}

std::string WindowedProgramTest::Trace() const { return ReadFile(trace_); }

std::string WindowedProgramTest::ProgramErrors() const {
  return programErrors_.empty() ? std::string() : ReadFile(programErrors_);
}

size_t WindowedProgramTest::WaitForTrace(const std::string& text, size_t after) {
  if (courseLost_) {
    ADD_FAILURE() << "not waited for, an earlier step failed: " << text;
    return std::string::npos;
  }
  size_t end = WaitForText(trace_, text, after, traceLimit_, [this] { return HitWebKitGlibRace(ProgramErrors()); });
  if (end != std::string::npos) return end;
  // The errors first: a web process that aborts says why only there, and a
  // long trace would push them out of a shortened log.
  ADD_FAILURE() << "not in the trace: " << text << "\n--- the program's errors:\n"
                << ProgramErrors() << "\n--- trace:\n"
                << Trace();
  courseLost_ = true;
  return end;
}

Geometry WindowedProgramTest::GeometryOf(const std::string& id) {
  std::string shell;
  X({"xdotool", "getwindowgeometry", "--shell", id}, &shell);
  Geometry g;
  std::sscanf(shell.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &g.x, &g.y, &g.width, &g.height);
  return g;
}

Geometry WindowedProgramTest::PlayerWindow() {
  // xdotool's search gives up, printing nothing, when a window goes while it
  // walks the tree; a point computed from no window would send the next
  // click to the desktop. Asked again until the window is found.
  Geometry best;
  for (auto end = std::chrono::steady_clock::now() + 30s;;) {
    std::string ids;
    X({"xdotool", "search", "--onlyvisible", "--name", "^tavlox Stremora TV$"}, &ids);
    std::istringstream list(ids);
    for (std::string id; list >> id;) {
      Geometry g = GeometryOf(id);
      if (g.width * g.height > best.width * best.height) {
        best = g;
        windowId_ = id;
      }
    }
    if (best.width * best.height > 0 || std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(100ms);
  }
  if (best.width * best.height <= 0) ADD_FAILURE() << "no player window\n" << DescribeScreen();
  return best;
}

std::string WindowedProgramTest::WaitForWindowNamed(const std::string& pattern) {
  std::string ids;
  for (int i = 0; i < 400 && ids.empty(); ++i) {
    X({"xdotool", "search", "--onlyvisible", "--name", pattern}, &ids);
    if (ids.empty()) std::this_thread::sleep_for(50ms);
  }
  return ids.substr(0, ids.find('\n'));
}

void WindowedProgramTest::Click(Point at, int button) {
  X({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y)});
  X({"xdotool", "click", std::to_string(button)});
}

void WindowedProgramTest::ClickInWindow(int x, int y, int button) {
  PlayerWindow();
  X({"xdotool", "mousemove", "--window", windowId_, std::to_string(x), std::to_string(y)});
  X({"xdotool", "click", std::to_string(button)});
}

void WindowedProgramTest::ClickMovie(size_t& at) {
  ClickInWindow(400, 400);
  at = WaitForTrace("tavlox_Click", at);
}

void WindowedProgramTest::Keys(const std::vector<std::string>& keys) {
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "100"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  X(argv);
}

bool WindowedProgramTest::WaitForColour(Point at, int side, unsigned rgb, bool shown, std::chrono::seconds limit,
                                        std::source_location caller) {
  if (courseLost_) {
    ADD_FAILURE_AT(caller.file_name(), caller.line()) << "not waited for, an earlier step failed";
    return false;
  }
  if (display_.WaitForColour(at.x, at.y, side, rgb, shown, limit)) return true;
  ADD_FAILURE_AT(caller.file_name(), caller.line())
      << "the colour " << std::hex << rgb << (shown ? " did not show at " : " stayed at ") << std::dec << at.x << ","
      << at.y << " (seen " << display_.ColourAt(at.x, at.y, side) << ")\n"
      << DescribeScreen() << "--- the program's errors:\n"
      << ProgramErrors() << "\n--- trace:\n"
      << Trace();
  return false;
}

namespace {
fs::path ShotPath(const std::string& name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return fs::path(STREMORA_BUILD_DIR) / (std::string(test->test_suite_name()) + "." + test->name() + "-" + name + ".png");
}
}  // namespace

fs::path WindowedProgramTest::KeepScreenshot(const std::string& name) {
  const fs::path shot = ShotPath(name);
  X({"import", "-window", "root", shot.string()});
  return shot;
}

std::string WindowedProgramTest::ReadScreenText(const Geometry& area, const std::string& name) {
  const fs::path shot = ShotPath(name);
  const std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                           std::to_string(area.x) + "+" + std::to_string(area.y);
  X({"import", "-window", "root", "-crop", crop, "+repage", shot.string()});
  const fs::path large = dir_.path() / "ocr.png";
  // Dark text on a light box, whatever stands around it: black on white.
  Process enlarge(FindOnPath("convert"),
                  {shot.string(), "-resize", "300%", "-colorspace", "Gray", "-threshold", "50%", large.string()},
                  dir_.str());
  enlarge.Wait(std::chrono::seconds(60));
  // Sparse text: lines of menus and boxes, not a page.
  Process ocr(FindOnPath("tesseract"), {large.string(), "stdout", "--psm", "11"}, dir_.str());
  ocr.Wait(std::chrono::seconds(60));
  return ocr.Stdout();
}

std::string WindowedProgramTest::DescribeScreen() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path shot = fs::path(STREMORA_BUILD_DIR) / (std::string(test->test_suite_name()) + "." + test->name() +
                                                        "-screen" + std::to_string(++screenshots_) + ".png");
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
  return "the screen in " + shot.string() + "\nfocus " + focus + " " + focusName + "windows:\n" + names;
}

}  // namespace testsupport
