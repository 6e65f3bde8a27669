#pragma once
#include <memory>

#include "platform/window/ui_host.h"

namespace platform {

// The window host on GTK 3: a real player window whose Flash controls are
// web views playing the movies with Ruffle, and whose browser controls are
// web views too. Null when no display can be opened.
std::unique_ptr<UiHost> MakeGtkHost();

}  // namespace platform
