#include "platform/installation.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/share_folder.h"

namespace platform {

namespace {

// A relative value is not a base folder by the XDG rules and is ignored.
std::filesystem::path AbsoluteFromEnvironment(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || value[0] != '/') return {};
  return value;
}

std::filesystem::path HomeFolder() {
  std::filesystem::path home = AbsoluteFromEnvironment("HOME");
  if (!home.empty()) return home;
  if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && user->pw_dir[0] == '/')
    return user->pw_dir;
  return {};
}

}  // namespace

bool IsInstalledCopy() {
  std::error_code ec;
  return std::filesystem::is_regular_file(ShareFolder() / kInstalledMarker, ec);
}

std::filesystem::path UserDataHome() {
  std::filesystem::path base = AbsoluteFromEnvironment("XDG_DATA_HOME");
  if (base.empty()) {
    const std::filesystem::path home = HomeFolder();
    if (home.empty()) return {};
    base = home / ".local/share";
  }
  return base / PROGRAM_FOLDER_NAME;  // the build names it
}

}  // namespace platform
