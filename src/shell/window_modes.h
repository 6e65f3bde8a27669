#pragma once
#include <functional>

#include "platform/window/ui_host.h"

namespace shell {

constexpr int kFullscreenWidth = 1024;
constexpr int kFallbackHeight = 768;
// Everything but the caption bits.
constexpr unsigned kCaptionlessMask = 0xFF3FFFFF;

// Height of the fullscreen mode: 1024 / (w / h) of the desktop, truncated,
// replaced by the height of every 1024-wide mode the display offers (the
// last one listed wins).
int FullscreenHeight(int desktopWidth, int desktopHeight,
                     const std::function<bool(int, platform::DisplayMode*)>& enumerate);

// Fullscreen of the player window: the display mode, caption, taskbar and
// placement it changes on the way in, kept to be given back on the way out.
// The window lays out its own controls; destroyed while on, it gives the
// taskbar back.
class FullscreenMode {
 public:
  FullscreenMode() = default;
  ~FullscreenMode();
  FullscreenMode(const FullscreenMode&) = delete;
  FullscreenMode& operator=(const FullscreenMode&) = delete;

  bool On() const { return m_bFullscreen; }
  // layOut places the window's controls over the fullscreen rectangle,
  // before the window takes its fullscreen placement.
  void Enter(const std::function<void(const platform::Rect&)>& layOut);
  // The window lays itself out again afterwards, at its windowed size.
  void Leave();

 private:
  bool m_bFullscreen = false;
  unsigned m_savedStyle = 0;
  platform::DisplayMode m_savedDisplayMode;
  platform::Rect m_fullscreenRect;
  platform::Placement m_savedPlacement;
};

}  // namespace shell
