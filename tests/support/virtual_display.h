#pragma once
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace testsupport {

// A mean colour on the screen, each channel 0 to 255.
struct Colour {
  double r = 0, g = 0, b = 0;
  // Within a few steps of 0xRRGGBB on every channel.
  bool Near(unsigned rgb) const;
};
inline std::ostream& operator<<(std::ostream& os, const Colour& c) { return os << c.r << "," << c.g << "," << c.b; }

// A D-Bus session bus of the test's own (dbus-daemon), stopped by pid in
// the destructor. Programs on a desktop find one; without it the web engine
// warns.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  // Its address; empty when it did not start.
  std::string address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  std::unique_ptr<Process> daemon_;
};

// An Xvfb server of the test's own ("-displayfd" picks a free display
// number), stopped (SIGTERM, then SIGKILL, reaped) by its pid in the
// destructor. Local connections only; RandR on, its one output "screen".
class VirtualDisplay {
 public:
  explicit VirtualDisplay(int width = 1280, int height = 1024, int depth = 24);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool ok() const { return !name_.empty(); }  // the server answered
  std::string name() const { return name_; }  // ":N"
  // Adds a mode of that size (60 Hz timings) to the screen's output; true on success.
  bool AddMode(int width, int height);
  // Starts openbox on this display, stopped by pid in the destructor. True
  // once it manages the screen.
  bool StartWindowManager();
  // Starts a session bus of this display's own; its address, empty when it did not start.
  std::string StartSessionBus();
  // Runs a command with DISPLAY set to this server (argument vector, no
  // shell); its exit status (-1 when it could not run to the end) and stdout.
  int Run(const std::vector<std::string>& argv, std::string* out = nullptr) const;
  // Mean colour of the side x side square of the screen at x,y (ImageMagick's import).
  Colour ColourAt(int x, int y, int side) const;
  // Waits until that square shows the colour (Colour::Near), or with shown
  // false until it no longer does; false when the time ran out first.
  bool WaitForColour(int x, int y, int side, unsigned rgb, bool shown, std::chrono::milliseconds limit) const;

 private:
  TempDir dir_;
  std::string name_;
  std::unique_ptr<Process> server_;
  std::unique_ptr<Process> windowManager_;
  std::unique_ptr<SessionBus> bus_;
};

}  // namespace testsupport
