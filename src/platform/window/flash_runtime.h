#pragma once
#include <optional>
#include <string>

namespace platform {

// The version of the Flash runtime the window backend hosts, as
// comma-separated numbers ("32,0,0,0"); nothing when it hosts none.
std::optional<std::string> FlashRuntimeVersion();

}  // namespace platform
