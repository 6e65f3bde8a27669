#pragma once
#include <memory>
#include <string>

class UpdateRequest;
namespace platform {
class UniqueFile;
}

enum UpdateResult {
  Installed = 0,
  NoConnection = 1,
  RequestFailed = 2,
  DownloadFailed = 4,
  NoOwnVersion = 5,
  AlreadyCurrent = 6,
  NotInstalled = 7,  // also: an installed copy, told of a newer version
};

// The self-update: asks the update service for a newer version of this
// program and, with the user's consent, puts the new executable in place.
// An installed copy (platform::IsInstalledCopy) only tells its user.
class CAutoUpdater {
 public:
  CAutoUpdater();
  virtual ~CAutoUpdater();

  UpdateResult RunUpdate(std::string serverBase);

  // Online: CONFIG/Proxy refreshed from the system's proxy, true. Offline:
  // the connection warning, false.
  bool VerifyConnection();

  // Opens the address (replaced by its canonical form); nothing on failure.
  std::unique_ptr<UpdateRequest> OpenRequest(std::string& address);
  // One read of at most size bytes; true when it gave at least one byte.
  bool ReadFirstBlock(UpdateRequest& request, char* buffer, size_t size);
  // The whole answer into file, synced and closed; true when all was written.
  bool SaveResponseToFile(UpdateRequest& request, platform::UniqueFile& file);
  // The running executable kept as <its folder>/data/OldExecutable.bak, the
  // new file (in the executable's folder) renamed into its place. False when
  // either step failed; the executable is then untouched.
  bool ReplaceExecutable(const std::string& executable, const std::string& newFile);

  // The fixed file version of any executable file, as FormatFileVersion
  // writes it; empty when the file has none.
  static std::string FileVersionText(const std::string& path);
  // The running program's executable file.
  static std::string OwnExecutablePath();

 private:
  UpdateResult InstallUpdate(const std::string& serverBase, const std::string& ownPath, const std::string& name);
  // An installed copy's answer to a newer version: where to get it.
  void TellPackageUpdate();
  bool m_hInternet = false;
};

// Smallest executable the updater installs.
constexpr long long kMinimumDownloadSize = 100000;
