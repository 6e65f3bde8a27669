#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"

namespace testsupport {

// A window as the compositor shows it.
struct ShownWindow {
  int x = 0, y = 0, width = 0, height = 0;
  bool fullscreen = false, focused = false;
  std::string appId, name;
};

// A headless Wayland compositor of the test's own: sway with its headless
// backend and software rendering, one output of the given size, every
// window floating (placed in the middle, as a desktop places a new window)
// and without borders of its own. sway refuses to run as root, so it runs
// as nobody in a runtime folder of its own; root's programs reach its
// socket by its path. Real input comes through the compositor's virtual
// pointer and keyboard protocols (support/wayland/wayland_input.c), one
// client for the whole test, so the seat keeps its devices. Everything
// started is stopped by pid in the destructor.
class HeadlessCompositor {
 public:
  // width and height in logical pixels; the output has scale times as many.
  explicit HeadlessCompositor(int width = 1280, int height = 1024, int scale = 1);
  ~HeadlessCompositor();
  HeadlessCompositor(const HeadlessCompositor&) = delete;
  HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;

  // Why it could not start (a tool missing, the compositor silent); empty once it runs.
  const std::string& problem() const { return problem_; }
  // What WAYLAND_DISPLAY names for a client: the socket's path.
  std::string socket() const { return socket_; }

  // Runs a tool as a client of the compositor; its exit status, stdout in *out.
  int Run(const std::vector<std::string>& argv, std::string* out = nullptr) const;
  std::vector<ShownWindow> Windows() const;

  // Input, each taken by the compositor before the call returns.
  void Move(int x, int y);
  void Click(int x, int y, int button = 1);
  void Key(const std::string& name);  // an X keysym name: a, Escape, Return, Home
  // Places and sizes are logical pixels; screenshots have the output's own (scale times as many).
  // Mean colour of the side x side square at x,y of the output (grim).
  Colour ColourAt(int x, int y, int side) const;
  // A screenshot of the output (or a part of it) to the path.
  bool Screenshot(const std::filesystem::path& path, int x = 0, int y = 0, int width = 0, int height = 0) const;

 private:
  void Input(const std::string& line);

  TempDir dir_;      // the compositor's runtime folder and home, owned by nobody
  TempDir scratch_;  // the tests' side: screenshots, the input FIFO and its acknowledgements
  int width_, height_;
  std::string problem_, socket_, ipc_;
  std::unique_ptr<Process> compositor_, input_;
  int fifo_ = -1;
  int inputs_ = 0;
};

}  // namespace testsupport
