#include "platform/share_folder.h"

#include <system_error>

#include "platform/process.h"

namespace platform {

std::filesystem::path ShareFolder() {
  std::error_code ec;
  const std::filesystem::path bin = std::filesystem::path(OwnExecutablePath()).parent_path();
  for (const std::filesystem::path& candidate : {bin / "share" / PROGRAM_FOLDER_NAME, bin.parent_path() / "share" / PROGRAM_FOLDER_NAME})
    if (std::filesystem::is_directory(candidate, ec)) return candidate;
  return bin / "share" / PROGRAM_FOLDER_NAME;
}

std::filesystem::path RuffleFolder() { return ShareFolder() / "ruffle"; }

bool RuffleInstalled() {
  std::error_code ec;
  const std::filesystem::path folder = RuffleFolder();
  if (!std::filesystem::is_regular_file(folder / "ruffle.js", ec)) return false;
  bool core = false, module = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    core = core || (name.starts_with("core.ruffle.") && name.ends_with(".js"));
    module = module || name.ends_with(".wasm");
  }
  return core && module;
}

}  // namespace platform
