#pragma once
#include <string>

// The self-update. This holds the executable's own facts; the update check
// and installation build on them.
class CAutoUpdater {
 public:
  // The fixed file version of any executable file, as FormatFileVersion
  // writes it; empty when the file has none.
  static std::string FileVersionText(const std::string& path);

  // The running program's executable file.
  static std::string OwnExecutablePath();
};
