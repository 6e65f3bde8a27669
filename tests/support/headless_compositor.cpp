#include "support/headless_compositor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;
constexpr auto kStartup = std::chrono::seconds(30);

void GiveToNobody(const fs::path& path) {
  if (::chown(path.c_str(), kNobody, kNobody) != 0) std::perror(path.c_str());
}

}  // namespace

HeadlessCompositor::HeadlessCompositor(int width, int height, int scale) : width_(width), height_(height) {
  for (const char* tool : {"sway", "swaymsg", "setpriv", "grim", "python3", "convert"})
    if (FindOnPath(tool).empty()) {
      problem_ = std::string(tool) + " is not installed";
      return;
    }
  if (std::string(STREMORA_WAYLAND_INPUT).empty()) {
    problem_ = "the Wayland input client was not built (wayland-scanner, libwayland-dev, libxkbcommon-dev)";
    return;
  }
  const fs::path config = dir_.path() / "config";
  WriteFile(config, "output HEADLESS-1 resolution " + std::to_string(width * scale) + "x" +
                        std::to_string(height * scale) + " position 0 0 scale " + std::to_string(scale) + "\n"
                        "default_border none\n"
                        "default_floating_border none\n"
                        "for_window [app_id=\".*\"] floating enable\n"
                        "focus_on_window_activation focus\n"
                        "xwayland disable\n");
  GiveToNobody(dir_.path());
  GiveToNobody(config);
  compositor_ = std::make_unique<Process>(
      FindOnPath("setpriv"),
      std::vector<std::string>{"--reuid=65534", "--regid=65534", "--clear-groups", FindOnPath("sway"), "-c",
                               config.string()},
      dir_.str(),
      std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", dir_.str()},
                                         {"HOME", dir_.str()},
                                         {"WLR_BACKENDS", "headless"},
                                         {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                         {"WLR_RENDERER", "pixman"},
                                         {"WAYLAND_DISPLAY", ""},
                                         {"DISPLAY", ""}});
  for (auto deadline = std::chrono::steady_clock::now() + kStartup; socket_.empty() || ipc_.empty();) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_.path(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("wayland-") && !name.ends_with(".lock")) socket_ = entry.path().string();
      if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) ipc_ = entry.path().string();
    }
    if (!compositor_->Running() || std::chrono::steady_clock::now() >= deadline) {
      problem_ = "sway did not start: " + compositor_->Stderr();
      socket_.clear();
      return;
    }
    if (socket_.empty() || ipc_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The input client reads its commands from a FIFO the test holds open for writing.
  const fs::path fifo = scratch_.path() / "input";
  ::mkfifo(fifo.c_str(), 0600);
  fifo_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  input_ = std::make_unique<Process>(
      STREMORA_WAYLAND_INPUT,
      std::vector<std::string>{fifo.string(), (scratch_.path() / "acknowledged").string(), std::to_string(width),
                               std::to_string(height)},
      scratch_.str(), std::map<std::string, std::string>{{"WAYLAND_DISPLAY", socket_}});
  Input("wait 0");
  if (!input_->Running()) problem_ = "no input: " + input_->Stderr();
}

HeadlessCompositor::~HeadlessCompositor() {
  if (fifo_ >= 0) ::close(fifo_);  // the client reads the end and goes
  if (input_ && input_->Wait(std::chrono::seconds(5)) == -1) input_->Stop();
  if (compositor_) compositor_->Stop();
}

void HeadlessCompositor::Input(const std::string& line) {
  if (fifo_ < 0 || !input_) return;
  const std::string text = line + "\n";
  if (::write(fifo_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
  ++inputs_;
  const fs::path acknowledged = scratch_.path() / "acknowledged";
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < end && input_->Running();) {
    if (static_cast<int>(Count(ReadFile(acknowledged), "\n")) >= inputs_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void HeadlessCompositor::Move(int x, int y) { Input("move " + std::to_string(x) + " " + std::to_string(y)); }

// A person's clicks and keys come a moment apart: a page takes the focus a
// click gives it in its own process, after the key that came right behind
// it (as xdotool's --delay does on X11).
void HeadlessCompositor::Click(int x, int y, int button) {
  Move(x, y);
  Input("click " + std::to_string(button));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void HeadlessCompositor::Key(const std::string& name) {
  Input("key " + name);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int HeadlessCompositor::Run(const std::vector<std::string>& argv, std::string* out) const {
  if (argv.empty() || socket_.empty()) return -1;
  std::string program = argv[0].find('/') == std::string::npos ? FindOnPath(argv[0]) : argv[0];
  if (program.empty()) return -1;
  Process process(program, std::vector<std::string>(argv.begin() + 1, argv.end()), scratch_.str(),
                  {{"WAYLAND_DISPLAY", socket_}, {"SWAYSOCK", ipc_}});
  int status = process.Wait(std::chrono::seconds(60));
  if (out) *out = process.Stdout();
  return status;
}

std::vector<ShownWindow> HeadlessCompositor::Windows() const {
  std::string tree;
  if (Run({"swaymsg", "-r", "-t", "get_tree"}, &tree) != 0) return {};
  const fs::path file = scratch_.path() / "tree.json";
  WriteFile(file, tree);
  Process list(FindOnPath("python3"), {STREMORA_SUPPORT_DIR "/sway_windows.py", file.string()}, scratch_.str());
  list.Wait(std::chrono::seconds(30));
  std::vector<ShownWindow> windows;
  std::istringstream lines(list.Stdout());
  for (std::string line; std::getline(lines, line);) {
    ShownWindow w;
    int fullscreen = 0, focused = 0;
    std::istringstream fields(line.substr(0, line.find('\t')));
    fields >> w.x >> w.y >> w.width >> w.height >> fullscreen >> focused >> w.appId;
    w.fullscreen = fullscreen != 0;
    w.focused = focused != 0;
    if (line.find('\t') != std::string::npos) w.name = line.substr(line.find('\t') + 1);
    windows.push_back(w);
  }
  return windows;
}

bool HeadlessCompositor::Screenshot(const fs::path& path, int x, int y, int width, int height) const {
  std::vector<std::string> argv = {"grim"};
  if (width > 0 && height > 0)
    argv.insert(argv.end(), {"-g", std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                                       std::to_string(height)});
  argv.push_back(path.string());
  return Run(argv) == 0;
}

Colour HeadlessCompositor::ColourAt(int x, int y, int side) const {
  Colour c;
  c.r = c.g = c.b = -99;  // nothing read: near no colour
  const fs::path shot = scratch_.path() / "colour.png";
  if (!Screenshot(shot, x, y, side, side)) return c;
  Process mean(FindOnPath("convert"),
               {shot.string(), "-format", "%[fx:mean.r*255] %[fx:mean.g*255] %[fx:mean.b*255]", "info:"},
               scratch_.str());
  mean.Wait(std::chrono::seconds(30));
  std::sscanf(mean.Stdout().c_str(), "%lf %lf %lf", &c.r, &c.g, &c.b);
  return c;
}

}  // namespace testsupport
