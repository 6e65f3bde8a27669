#include "platform/window/x11_display_modes.h"

// The RandR 1.2 model (screen resources, CRTC configs, XRRSetScreenSize;
// 1.3 calls to read them without a probe), not the 1.1 size/rate calls.
// 1.1 only ever drives one output and, when it resizes the screen, turns the
// other CRTCs off with no way to light them again; here the whole layout
// (screen size and every CRTC) is saved and put back. Xvfb works the same
// way: modes added with `xrandr --addmode screen NAME` sit on its one
// output, "screen", and a screen size change is what resizes its root.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace platform {
namespace {

// Records X errors on one connection instead of letting Xlib's default
// handler end the process. Errors on other connections (GDK's) go on to the
// handler that was installed before.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display), outer_(active_) {
    XSync(display_, False);  // earlier requests' errors are not this trap's
    previous_ = XSetErrorHandler(&ErrorTrap::Handle);
    active_ = this;
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
    active_ = outer_;
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Whether any request sent so far failed; waits for the server's answers.
  bool Failed() {
    XSync(display_, False);
    return error_ != 0;
  }

 private:
  static int Handle(Display* display, XErrorEvent* event) {
    for (ErrorTrap* trap = active_; trap; trap = trap->outer_) {
      if (trap->display_ == display) {
        if (trap->error_ == 0) trap->error_ = event->error_code;
        return 0;
      }
    }
    ErrorTrap* outermost = active_;
    while (outermost && outermost->outer_) outermost = outermost->outer_;
    return outermost && outermost->previous_ ? outermost->previous_(display, event) : 0;
  }

  static inline ErrorTrap* active_ = nullptr;
  Display* display_;
  ErrorTrap* outer_;
  XErrorHandler previous_ = nullptr;
  int error_ = 0;
};

struct FreeResources {
  void operator()(XRRScreenResources* p) const { XRRFreeScreenResources(p); }
};
struct FreeOutput {
  void operator()(XRROutputInfo* p) const { XRRFreeOutputInfo(p); }
};
struct FreeCrtc {
  void operator()(XRRCrtcInfo* p) const { XRRFreeCrtcInfo(p); }
};
using Resources = std::unique_ptr<XRRScreenResources, FreeResources>;
using OutputInfo = std::unique_ptr<XRROutputInfo, FreeOutput>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, FreeCrtc>;

bool Sideways(Rotation rotation) { return (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0; }

const XRRModeInfo* FindMode(const XRRScreenResources& res, RRMode id) {
  for (int i = 0; i < res.nmode; ++i)
    if (res.modes[i].id == id) return &res.modes[i];
  return nullptr;
}

// Whole Hz; 0 for a mode without timings.
int RefreshHz(const XRRModeInfo& mode) {
  double lines = mode.vTotal;
  if (mode.modeFlags & RR_DoubleScan) lines *= 2;
  if (mode.modeFlags & RR_Interlace) lines /= 2;
  if (mode.dotClock == 0 || mode.hTotal == 0 || lines == 0) return 0;
  return static_cast<int>(std::lround(static_cast<double>(mode.dotClock) / (mode.hTotal * lines)));
}

struct CrtcState {
  RRCrtc crtc = 0;
  RRMode mode = None;
  int x = 0, y = 0;
  Rotation rotation = RR_Rotate_0;
  std::vector<RROutput> outputs;
  unsigned width = 0, height = 0;  // on screen, after rotation
  bool SameConfig(const CrtcState& o) const {
    return mode == o.mode && x == o.x && y == o.y && rotation == o.rotation && outputs == o.outputs;
  }
};

struct Layout {
  int width = 0, height = 0, mmWidth = 0, mmHeight = 0;
  std::vector<CrtcState> crtcs;
};

// The output whose modes are ours, lit by a CRTC.
struct Target {
  RROutput output = None;
  std::vector<RRMode> modes;  // the output's, in its (preference) order
  CrtcState crtc;
};

}  // namespace

struct X11DisplayModes::Connection {
  Display* display = nullptr;
  Window root = None;
  int screen = 0;
  std::optional<Layout> original;

  ~Connection() {
    if (display) XCloseDisplay(display);
  }

  // Brings Xlib's idea of the screen (DisplayWidth and friends) up to date
  // with the screen-change events the server sent us.
  void Refresh() {
    XSync(display, False);
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      XRRUpdateConfiguration(&event);
    }
  }

  // Without probing the outputs: a probe can take long and flicker.
  Resources ReadResources() { return Resources(XRRGetScreenResourcesCurrent(display, root)); }

  std::optional<CrtcState> ReadCrtc(XRRScreenResources* res, RRCrtc crtc) {
    CrtcInfo info(XRRGetCrtcInfo(display, res, crtc));
    if (!info) return std::nullopt;
    CrtcState state;
    state.crtc = crtc;
    state.mode = info->mode;
    state.x = info->x;
    state.y = info->y;
    state.rotation = info->rotation;
    state.outputs.assign(info->outputs, info->outputs + info->noutput);
    std::sort(state.outputs.begin(), state.outputs.end());
    state.width = info->width;
    state.height = info->height;
    return state;
  }

  std::optional<Target> FindTarget(XRRScreenResources* res) {
    auto lit = [&](RROutput output) -> std::optional<Target> {
      OutputInfo info(XRRGetOutputInfo(display, res, output));
      if (!info || info->connection != RR_Connected || info->crtc == None) return std::nullopt;
      std::optional<CrtcState> crtc = ReadCrtc(res, info->crtc);
      if (!crtc || crtc->mode == None) return std::nullopt;
      return Target{output, std::vector<RRMode>(info->modes, info->modes + info->nmode), *crtc};
    };
    RROutput primary = XRRGetOutputPrimary(display, root);
    if (primary != None)
      if (std::optional<Target> target = lit(primary)) return target;
    for (int i = 0; i < res->noutput; ++i)
      if (std::optional<Target> target = lit(res->outputs[i])) return target;
    return std::nullopt;
  }

  std::optional<Layout> ReadLayout(XRRScreenResources* res) {
    Layout layout;
    layout.width = DisplayWidth(display, screen);
    layout.height = DisplayHeight(display, screen);
    layout.mmWidth = DisplayWidthMM(display, screen);
    layout.mmHeight = DisplayHeightMM(display, screen);
    for (int i = 0; i < res->ncrtc; ++i) {
      std::optional<CrtcState> crtc = ReadCrtc(res, res->crtcs[i]);
      if (!crtc) return std::nullopt;
      layout.crtcs.push_back(std::move(*crtc));
    }
    return layout;
  }

  DisplayMode ModeOf(const XRRModeInfo& info, Rotation rotation) const {
    DisplayMode mode;
    mode.width = static_cast<int>(Sideways(rotation) ? info.height : info.width);
    mode.height = static_cast<int>(Sideways(rotation) ? info.width : info.height);
    mode.bitsPerPixel = DefaultDepth(display, screen);
    mode.frequency = RefreshHz(info);
    return mode;
  }

  // Puts the screen into layout. CRTCs that change and would not fit the new
  // screen size go dark first (the server refuses a screen smaller than a
  // lit CRTC), then the screen takes its size, then the CRTCs their modes.
  // Under a server grab so no one sees (or acts on) the half-way layouts.
  bool Apply(const Layout& layout, ErrorTrap& trap) {
    XGrabServer(display);
    bool ok = ApplyGrabbed(layout, trap);
    XUngrabServer(display);
    return !trap.Failed() && ok;
  }

  bool ApplyGrabbed(const Layout& layout, ErrorTrap& trap) {
    Refresh();
    Resources res = ReadResources();
    if (!res) return false;
    std::optional<Layout> now = ReadLayout(res.get());
    if (!now) return false;
    auto wanted = [&](RRCrtc crtc) {
      for (const CrtcState& state : layout.crtcs)
        if (state.crtc == crtc) return state;
      return CrtcState{crtc, None, 0, 0, RR_Rotate_0, {}, 0, 0};
    };
    for (CrtcState& current : now->crtcs) {
      if (current.mode == None) continue;
      CrtcState next = wanted(current.crtc);
      bool fits = current.x + static_cast<int>(current.width) <= layout.width &&
                  current.y + static_cast<int>(current.height) <= layout.height;
      if (current.SameConfig(next) || (next.mode != None && fits)) continue;
      if (XRRSetCrtcConfig(display, res.get(), current.crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0) !=
          RRSetConfigSuccess)
        return false;
      current = CrtcState{current.crtc, None, 0, 0, RR_Rotate_0, {}, 0, 0};
    }
    if (trap.Failed()) return false;
    if (layout.width != now->width || layout.height != now->height) {
      XRRSetScreenSize(display, root, layout.width, layout.height, layout.mmWidth, layout.mmHeight);
      if (trap.Failed()) return false;
    }
    for (const CrtcState& next : layout.crtcs) {
      if (next.mode == None) continue;
      auto current = std::find_if(now->crtcs.begin(), now->crtcs.end(),
                                  [&](const CrtcState& c) { return c.crtc == next.crtc; });
      if (current != now->crtcs.end() && current->SameConfig(next)) continue;
      std::vector<RROutput> outputs = next.outputs;
      if (XRRSetCrtcConfig(display, res.get(), next.crtc, CurrentTime, next.x, next.y, next.mode, next.rotation,
                           outputs.data(), static_cast<int>(outputs.size())) != RRSetConfigSuccess)
        return false;
    }
    return true;
  }
};

X11DisplayModes::X11DisplayModes() {
  auto x = std::make_unique<Connection>();
  x->display = XOpenDisplay(nullptr);
  if (!x->display) return;
  x->screen = DefaultScreen(x->display);
  x->root = RootWindow(x->display, x->screen);
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(x->display, &eventBase, &errorBase)) return;
  // 1.3 for the primary output and for reading resources without a probe.
  if (!XRRQueryVersion(x->display, &major, &minor) || major < 1 || (major == 1 && minor < 3)) return;
  // Screen-change events keep DisplayWidth/Height on this connection current.
  XRRSelectInput(x->display, x->root, RRScreenChangeNotifyMask);
  x_ = std::move(x);
}

X11DisplayModes::~X11DisplayModes() {
  if (x_ && x_->original) RestoreOriginal();
}

bool X11DisplayModes::ok() const { return x_ != nullptr; }

DisplayMode X11DisplayModes::Current() {
  if (!x_) return {};
  ErrorTrap trap(x_->display);
  x_->Refresh();
  Resources res = x_->ReadResources();
  if (!res) return {};
  std::optional<Target> target = x_->FindTarget(res.get());
  if (!target) return {};
  const XRRModeInfo* info = FindMode(*res, target->crtc.mode);
  if (!info || trap.Failed()) return {};
  return x_->ModeOf(*info, target->crtc.rotation);
}

bool X11DisplayModes::Enumerate(int index, DisplayMode* mode) {
  if (!x_ || index < 0 || !mode) return false;
  if (index == 0 || snapshot_.empty()) {
    snapshot_.clear();
    ErrorTrap trap(x_->display);
    Resources res = x_->ReadResources();
    std::optional<Target> target = res ? x_->FindTarget(res.get()) : std::nullopt;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    XRRGetScreenSizeRange(x_->display, x_->root, &minWidth, &minHeight, &maxWidth, &maxHeight);
    if (target && !trap.Failed()) {
      for (RRMode id : target->modes) {
        const XRRModeInfo* info = FindMode(*res, id);
        if (!info) continue;
        DisplayMode m = x_->ModeOf(*info, target->crtc.rotation);
        // The screen takes the mode's size, so the screen's limits apply.
        if (m.width < minWidth || m.width > maxWidth || m.height < minHeight || m.height > maxHeight) continue;
        if (std::find(snapshot_.begin(), snapshot_.end(), m) == snapshot_.end()) snapshot_.push_back(m);
      }
      std::sort(snapshot_.begin(), snapshot_.end(), [](const DisplayMode& a, const DisplayMode& b) {
        if (a.width != b.width) return a.width > b.width;
        if (a.height != b.height) return a.height > b.height;
        return a.frequency > b.frequency;
      });
    }
  }
  if (index >= static_cast<int>(snapshot_.size())) return false;
  *mode = snapshot_[index];
  return true;
}

bool X11DisplayModes::Change(const DisplayMode& wanted) {
  if (!x_) return false;
  ErrorTrap trap(x_->display);
  x_->Refresh();
  Resources res = x_->ReadResources();
  if (!res) return false;
  std::optional<Target> target = x_->FindTarget(res.get());
  std::optional<Layout> before = x_->ReadLayout(res.get());
  if (!target || !before || trap.Failed()) return false;

  // Output order is the driver's preference; an exact frequency wins, then
  // the first progressive mode, then any.
  const XRRModeInfo* chosen = nullptr;
  int chosenRank = 3;
  for (RRMode id : target->modes) {
    const XRRModeInfo* info = FindMode(*res, id);
    if (!info) continue;
    DisplayMode m = x_->ModeOf(*info, target->crtc.rotation);
    if (m.width != wanted.width || m.height != wanted.height) continue;
    int rank = m.frequency == wanted.frequency ? 0 : (info->modeFlags & RR_Interlace) ? 2 : 1;
    if (rank < chosenRank) {
      chosen = info;
      chosenRank = rank;
    }
  }
  if (!chosen) return false;

  // The root window takes the mode's size so that a window sized to the
  // screen covers exactly the mode; outputs that no longer fit go dark.
  Layout next = *before;
  next.width = wanted.width;
  next.height = wanted.height;
  // Same pixel density as before: mm follow the size.
  next.mmWidth = std::max(1, static_cast<int>(std::lround(static_cast<double>(before->mmWidth) * wanted.width /
                                                          std::max(1, before->width))));
  next.mmHeight = std::max(1, static_cast<int>(std::lround(static_cast<double>(before->mmHeight) * wanted.height /
                                                           std::max(1, before->height))));
  for (CrtcState& crtc : next.crtcs) {
    if (crtc.crtc == target->crtc.crtc) {
      crtc.mode = chosen->id;
      crtc.x = crtc.y = 0;
      crtc.width = static_cast<unsigned>(wanted.width);
      crtc.height = static_cast<unsigned>(wanted.height);
    } else if (crtc.mode != None && (crtc.x + static_cast<int>(crtc.width) > next.width ||
                                     crtc.y + static_cast<int>(crtc.height) > next.height)) {
      crtc = CrtcState{crtc.crtc, None, 0, 0, RR_Rotate_0, {}, 0, 0};
    }
  }

  bool changed = x_->Apply(next, trap);
  if (changed) {
    // What GDK and the window code see as the screen must be the mode too.
    x_->Refresh();
    changed = DisplayWidth(x_->display, x_->screen) == wanted.width &&
              DisplayHeight(x_->display, x_->screen) == wanted.height;
  }
  if (!changed) {
    // A refused step may leave a half-way layout; put back what was there.
    ErrorTrap undo(x_->display);
    x_->Apply(*before, undo);
    return false;
  }
  if (!x_->original) x_->original = std::move(before);
  return true;
}

void X11DisplayModes::RestoreOriginal() {
  if (!x_ || !x_->original) return;
  ErrorTrap trap(x_->display);
  x_->Apply(*x_->original, trap);
  x_->original.reset();
  x_->Refresh();
}

}  // namespace platform
