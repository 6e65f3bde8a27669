#include "update/auto_updater.h"

#include "platform/file_version.h"
#include "platform/process.h"
#include "update/version_text.h"

std::string CAutoUpdater::FileVersionText(const std::string& path) {
  uint32_t ms = 0, ls = 0;
  if (!platform::ReadFileVersion(path, &ms, &ls)) return "";
  return FormatFileVersion(ms, ls);
}

std::string CAutoUpdater::OwnExecutablePath() { return platform::OwnExecutablePath(); }
