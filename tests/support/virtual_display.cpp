#include "support/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

constexpr auto kStartup = std::chrono::seconds(30);

// The display number Xvfb writes to -displayfd once it accepts connections;
// empty when it exits or stays silent instead.
std::string ReadDisplayNumber(int fd, Process& server) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + kStartup;
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0) break;
    if (ready == 0) {
      if (!server.Running()) break;
      continue;
    }
    char buffer[32];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;  // every writer gone: the server died
    text.append(buffer, static_cast<size_t>(n));
  }
  size_t end = text.find('\n');
  if (end == std::string::npos || end == 0) return {};
  text.resize(end);
  for (char c : text)
    if (c < '0' || c > '9') return {};
  return text;
}

}  // namespace

VirtualDisplay::VirtualDisplay(int width, int height, int depth) {
  std::string xvfb = FindOnPath("Xvfb");
  if (xvfb.empty()) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // Only the write end goes to the server.
  ::fcntl(fds[1], F_SETFD, 0);
  server_ = std::make_unique<Process>(
      xvfb,
      std::vector<std::string>{
          "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "+extension", "RANDR",
          // Without it the server resets whenever its last client leaves,
          // which drops the modes each short-lived xrandr added.
          "-noreset", "-screen", "0",
          std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth)},
      dir_.str());
  ::close(fds[1]);  // so a dead server reads as end of file
  std::string number = ReadDisplayNumber(fds[0], *server_);
  ::close(fds[0]);
  if (!number.empty()) name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
  bus_.reset();
  if (windowManager_) windowManager_->Stop();
  if (server_) server_->Stop();
}

bool VirtualDisplay::AddMode(int width, int height) {
  // Fixed blanking, 60 Hz: Xvfb only shows the mode, it never drives a monitor.
  const int hss = width + 48, hse = width + 80, htotal = width + 160;
  const int vss = height + 3, vse = height + 7, vtotal = height + 30;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%.6f", htotal * static_cast<double>(vtotal) * 60 / 1e6);
  const std::string mode = std::to_string(width) + "x" + std::to_string(height) + "_60";
  auto s = [](int v) { return std::to_string(v); };
  return Run({"xrandr", "--newmode", mode, clock, s(width), s(hss), s(hse), s(htotal), s(height), s(vss), s(vse),
              s(vtotal), "-hsync", "+vsync"}) == 0 &&
         Run({"xrandr", "--addmode", "screen", mode}) == 0;
}

bool VirtualDisplay::StartWindowManager() {
  if (!ok()) return false;
  if (windowManager_) return windowManager_->Running();
  std::string openbox = FindOnPath("openbox");
  if (openbox.empty()) return false;
  // openbox runs the startup command once it manages the screen.
  const std::filesystem::path ready = dir_.path() / "wm-ready";
  const std::filesystem::path config = dir_.path() / "wm-config";  // not the user's rc.xml
  std::filesystem::create_directories(config);
  windowManager_ = std::make_unique<Process>(
      openbox, std::vector<std::string>{"--sm-disable", "--startup", "touch '" + ready.string() + "'"}, dir_.str(),
      std::map<std::string, std::string>{{"DISPLAY", name_}, {"XDG_CONFIG_HOME", config.string()}});
  auto deadline = std::chrono::steady_clock::now() + kStartup;
  while (!std::filesystem::exists(ready)) {
    if (!windowManager_->Running() || std::chrono::steady_clock::now() >= deadline) return false;
    windowManager_->Wait(std::chrono::milliseconds(50));
  }
  return windowManager_->Running();
}

SessionBus::SessionBus() {
  const std::filesystem::path socket = dir_.path() / "bus";
  std::string daemon = FindOnPath("dbus-daemon");
  if (daemon.empty()) return;
  // The services it starts keep their sockets below XDG_RUNTIME_DIR: the
  // accessibility bus's at one fixed name there, which the buses of tests
  // run at once would otherwise share, and each one's end remove.
  daemon_ = std::make_unique<Process>(daemon,
                                      std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--nosyslog",
                                                               "--address=unix:path=" + socket.string()},
                                      dir_.str(), std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", dir_.str()}});
  auto deadline = std::chrono::steady_clock::now() + kStartup;
  while (!std::filesystem::exists(socket)) {
    if (!daemon_->Running() || std::chrono::steady_clock::now() >= deadline) return;
    daemon_->Wait(std::chrono::milliseconds(20));
  }
  address_ = "unix:path=" + socket.string();
  // A desktop's accessibility bus is up long before a program starts; one
  // started on demand by the program's first question races the web views,
  // which then warn that they cannot reach it. Asked for here, it is up.
  if (!FindOnPath("gdbus").empty())
    RunTool("gdbus", {"call", "--address", address_, "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                      "--method", "org.a11y.Bus.GetAddress"});
}

SessionBus::~SessionBus() {
  if (daemon_) daemon_->Stop();
}

std::string VirtualDisplay::StartSessionBus() {
  if (!bus_) bus_ = std::make_unique<SessionBus>();
  return bus_->address();
}

bool Colour::Near(unsigned rgb) const {
  return std::abs(r - ((rgb >> 16) & 0xFF)) < 12 && std::abs(g - ((rgb >> 8) & 0xFF)) < 12 &&
         std::abs(b - (rgb & 0xFF)) < 12;
}

Colour VirtualDisplay::ColourAt(int x, int y, int side) const {
  const std::string crop = std::to_string(side) + "x" + std::to_string(side) + "+" + std::to_string(x) + "+" + std::to_string(y);
  std::string out;
  Run({"import", "-window", "root", "-crop", crop, "-format", "%[fx:mean.r*255] %[fx:mean.g*255] %[fx:mean.b*255]",
       "info:"},
      &out);
  Colour c;
  c.r = c.g = c.b = -99;  // nothing read: near no colour
  std::sscanf(out.c_str(), "%lf %lf %lf", &c.r, &c.g, &c.b);
  return c;
}

bool VirtualDisplay::WaitForColour(int x, int y, int side, unsigned rgb, bool shown, std::chrono::milliseconds limit) const {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (ColourAt(x, y, side).Near(rgb) == shown) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

int VirtualDisplay::Run(const std::vector<std::string>& argv, std::string* out) const {
  if (argv.empty() || !ok()) return -1;
  std::string program = argv[0].find('/') == std::string::npos ? FindOnPath(argv[0]) : argv[0];
  if (program.empty()) return -1;
  Process process(program, std::vector<std::string>(argv.begin() + 1, argv.end()), dir_.str(),
                  {{"DISPLAY", name_}});
  int status = process.Wait(std::chrono::seconds(60));
  if (out) *out = process.Stdout();
  return status;  // the destructor kills and reaps one that overran
}

}  // namespace testsupport
