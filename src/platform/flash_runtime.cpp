#include "platform/flash_runtime.h"

namespace platform {

// The headless backend plays no movies.
std::optional<std::string> FlashRuntimeVersion() { return std::nullopt; }

}  // namespace platform
