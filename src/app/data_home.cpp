#include "app/data_home.h"

#include <cstdio>
#include <filesystem>

#include "platform/installation.h"

namespace fs = std::filesystem;

bool EnterDataHome() {
  if (!platform::IsInstalledCopy()) return true;
  const fs::path home = platform::UserDataHome();
  if (home.empty()) {
    std::fputs("stremora: no data folder: neither XDG_DATA_HOME nor a home folder is known\n", stderr);
    return false;
  }
  std::error_code ec;
  fs::create_directories(home, ec);
  if (!ec) fs::current_path(home, ec);
  if (ec) {
    std::fprintf(stderr, "stremora: cannot use the data folder %s: %s\n", home.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}
