#pragma once
#include <string>

namespace platform {

// The page each Flash control shows: it loads the Ruffle runtime from
// kRuffleFolderUri, bridges ExternalInterface both ways and reports to the
// host through the script message handler kFlashMessageHandler.
extern const char kFlashHostPage[];
inline constexpr char kFlashScheme[] = "flash-host";
inline constexpr char kFlashHostPageUri[] = "flash-host://flash/host.html";
inline constexpr char kRuffleFolderUri[] = "flash-host://flash/ruffle/";
inline constexpr char kFlashMessageHandler[] = "flashHost";

// The Flash Player version the runtime is told to answer to movies
// (Capabilities.version), and the same as the check at start-up reads it.
inline constexpr int kFlashPlayerMajorVersion = 32;
inline constexpr char kFlashPlayerVersion[] = "32,0,0,0";

}  // namespace platform
