#include "platform/flash_runtime.h"

#include "platform/ui_host.h"

namespace platform {

std::optional<std::string> FlashRuntimeVersion() { return Ui().FlashRuntimeVersion(); }

}  // namespace platform
