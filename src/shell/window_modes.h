#pragma once
#include <functional>

#include "platform/ui_host.h"

constexpr int kFullscreenWidth = 1024;
constexpr int kFallbackHeight = 768;
// Everything but the caption bits.
constexpr unsigned kCaptionlessMask = 0xFF3FFFFF;

// Height of the fullscreen mode: 1024 / (w / h) of the desktop, truncated,
// replaced by the height of every 1024-wide mode the display offers (the
// last one listed wins).
int FullscreenHeight(int desktopWidth, int desktopHeight,
                     const std::function<bool(int, platform::DisplayMode*)>& enumerate);
