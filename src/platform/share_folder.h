#pragma once
#include <filesystem>

namespace platform {

// The program's read-only data: share/<program> beside the executable (a
// build tree) or ../share/<program> from it (an installed tree); never
// relative to the working folder, which belongs to the user's data.
std::filesystem::path ShareFolder();

// The bundled Flash runtime (Ruffle): its folder, and whether its script,
// its core and its WebAssembly module are all there.
std::filesystem::path RuffleFolder();
bool RuffleInstalled();

}  // namespace platform
