#include "shell/window_modes.h"

namespace shell {

int FullscreenHeight(int desktopWidth, int desktopHeight,
                     const std::function<bool(int, platform::DisplayMode*)>& enumerate) {
  int height = desktopHeight > 0 && desktopWidth > 0
                   ? static_cast<int>(kFullscreenWidth / (static_cast<double>(desktopWidth) / desktopHeight))
                   : kFallbackHeight;
  platform::DisplayMode mode;
  for (int i = 0; enumerate(i, &mode); ++i)
    if (mode.width == kFullscreenWidth) height = mode.height;
  return height;
}

FullscreenMode::~FullscreenMode() {
  // No leaving path ran: at least give the taskbar back.
  platform::Rect taskbar;
  if (m_bFullscreen && platform::Ui().TaskbarRect(&taskbar)) {
    platform::Ui().EnableTaskbar(true);
    platform::Ui().ShowTaskbar(true);
  }
}

void FullscreenMode::Enter(const std::function<void(const platform::Rect&)>& layOut) {
  platform::UiHost& ui = platform::Ui();
  platform::Rect taskbar;
  if (ui.TaskbarRect(&taskbar)) {
    ui.MoveTaskbar({0, -26, taskbar.right, 0});
    ui.EnableTaskbar(false);
    ui.ShowTaskbar(false);
  }
  m_savedStyle = ui.WindowStyle();
  ui.SetWindowStyle(m_savedStyle & kCaptionlessMask);
  m_savedDisplayMode = ui.CurrentDisplayMode();
  platform::DisplayMode working = m_savedDisplayMode;
  const platform::Rect desktop = ui.DesktopRect();
  working.width = kFullscreenWidth;
  working.height = FullscreenHeight(desktop.width(), desktop.height(),
                                    [&](int i, platform::DisplayMode* m) { return ui.EnumDisplayMode(i, m); });
  if (!ui.ChangeDisplayMode(working)) {
    working.height = kFallbackHeight;
    ui.ChangeDisplayMode(working);
  }
  m_savedPlacement = ui.WindowPlacement();
  m_fullscreenRect = ui.AdjustForFrame(ui.DesktopRect(), ui.WindowStyle());
  layOut(m_fullscreenRect);
  platform::Placement full = m_savedPlacement;
  full.show = platform::Placement::Show::Maximized;
  full.normal = m_fullscreenRect;
  m_bFullscreen = true;
  ui.SetWindowPlacement(full);
}

void FullscreenMode::Leave() {
  platform::UiHost& ui = platform::Ui();
  platform::Rect taskbar;
  if (ui.TaskbarRect(&taskbar)) {
    ui.EnableTaskbar(true);
    ui.ShowTaskbar(true);
  }
  ui.SetWindowStyle(m_savedStyle);
  ui.ChangeDisplayMode(m_savedDisplayMode);
  m_bFullscreen = false;
  ui.SetWindowPlacement(m_savedPlacement);
}

}  // namespace shell
