#include "platform/window/flash_runtime.h"

#include "platform/window/ui_host.h"

namespace platform {

std::optional<std::string> FlashRuntimeVersion() { return Ui().FlashRuntimeVersion(); }

}  // namespace platform
