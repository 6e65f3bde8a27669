#pragma once
#include <filesystem>

namespace platform {

// The file an installation puts into the share folder (share/<program>/installed).
// Its presence makes the copy an installed one: the package manager owns the
// program's files and each user's data lives in that user's own folder. A build
// tree or an unpacked portable copy has no such file.
inline constexpr char kInstalledMarker[] = "installed";
bool IsInstalledCopy();

// $XDG_DATA_HOME/<program> when XDG_DATA_HOME names an absolute folder, else
// ~/.local/share/<program> (the home folder from the password database when
// HOME is unset or relative); empty when no home folder is known.
std::filesystem::path UserDataHome();

}  // namespace platform
