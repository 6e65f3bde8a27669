#include "update/auto_updater.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/builtin_texts.h"
#include "core/config_keys.h"
#include "core/ini_store.h"
#include "core/lang_text.h"
#include "platform/file_version.h"
#include "platform/files.h"
#include "platform/installation.h"
#include "platform/net_state.h"
#include "platform/process.h"
#include "platform/window/ui_host.h"
#include "update/update_request.h"
#include "update/version_text.h"

namespace fs = std::filesystem;

namespace {

constexpr char kUpdateLog[] = "data/update.log";
constexpr char kOldExecutable[] = "data/OldExecutable.bak";

std::string FileName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CAutoUpdater::CAutoUpdater() { m_hInternet = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

CAutoUpdater::~CAutoUpdater() = default;

std::string CAutoUpdater::FileVersionText(const std::string& path) {
  uint32_t ms = 0, ls = 0;
  if (!platform::ReadFileVersion(path, &ms, &ls)) return "";
  return FormatFileVersion(ms, ls);
}

std::string CAutoUpdater::OwnExecutablePath() { return platform::OwnExecutablePath(); }

bool CAutoUpdater::VerifyConnection() {
  if (!m_hInternet) return false;
  unsigned flags = 0;
  if (!platform::QueryConnectedState(&flags)) {
    platform::Ui().MessageBox(GetLangText(text::kConnectionKey, text::kConnection),
                              GetLangText(text::kWarningCaptionKey, text::kWarningCaption),
                              platform::MessageIcon::Exclamation, platform::MessageButtons::Ok);
    return false;
  }
  if (flags & platform::kNetProxy) {
    std::string server = platform::SystemProxyServer();
    if (!server.empty()) {
      IniStore::WriteValue("Proxy", server, "CONFIG", kConfigFile);
      return true;
    }
  }
  IniStore::DeleteValue("Proxy", "CONFIG", kConfigFile);
  return true;
}

std::unique_ptr<UpdateRequest> CAutoUpdater::OpenRequest(std::string& address) {
  std::string canonical = CanonicalizeUrl(address);
  if (canonical.empty()) return nullptr;
  address = canonical;
  return UpdateRequest::Open(address);
}

bool CAutoUpdater::ReadFirstBlock(UpdateRequest& request, char* buffer, size_t size) {
  return request.Read(buffer, size) > 0;
}

bool CAutoUpdater::SaveResponseToFile(UpdateRequest& request, platform::UniqueFile& file) {
  char buffer[4096];
  for (;;) {
    long n = request.Read(buffer, sizeof buffer);
    if (n < 0) return false;
    // Synced before it can take the executable's place.
    if (n == 0) return file.Finish();
    if (!file.Write(buffer, static_cast<size_t>(n))) return false;
  }
}

bool CAutoUpdater::ReplaceExecutable(const std::string& executable, const std::string& newFile) {
  std::error_code ec;
  fs::create_directories(fs::current_path(ec) / "data/logs", ec);
  const std::string folder = executable.substr(0, executable.rfind('/'));
  const std::string backup = folder + "/" + kOldExecutable;
  fs::create_directories(folder + "/data", ec);
  // The new file runs as the old one did.
  if (!platform::CopyFileMode(executable, newFile)) return false;

  // The executable's name never goes missing: the old file gets its second
  // name first, then one rename puts the new file in place. A signal waits
  // until both are done.
  platform::TerminationSignalsHeld held;
  if (!platform::RemoveFile(backup) || !platform::LinkOrCopyFile(executable, backup)) return false;
  if (platform::RenameFile(newFile, executable)) return true;
  platform::RemoveFile(backup);
  return false;
}

UpdateResult CAutoUpdater::RunUpdate(std::string serverBase) {
  if (!VerifyConnection()) return NoConnection;
  const std::string ownPath = OwnExecutablePath();
  const std::string ownVersion = FileVersionText(ownPath);
  if (ownVersion.empty()) return NoOwnVersion;
  IniStore::WriteValue("FileVersion", ownVersion, "INFO", kConfigFile);

  const std::string guid = IniStore::ReadValue("guid", "INFO", kConfigFile);
  const int runs = std::atoi(IniStore::ReadValue("runs", "INFO", kConfigFile).c_str()) + 1;
  const std::string language = IniStore::ReadValue("Language", "CONFIG", kConfigFile);
  std::string query = serverBase + "stremoupdate.php" + "?v=" + ownVersion + language;
  IniStore::WriteValue("runs", std::to_string(runs), "INFO", kConfigFile);
  if (!guid.empty()) query += "&guid=" + guid;
  query += "&c=" + std::to_string(runs);

  std::unique_ptr<UpdateRequest> request = OpenRequest(query);
  if (!request) return RequestFailed;
  char answer[4097] = {};
  ReadFirstBlock(*request, answer, 4096);
  request.reset();
  const std::string text(answer);  // up to the first NUL
  const std::string name = FileName(ownPath);

  std::string offered;
  bool haveOffer = false;
  if (std::FILE* log = std::fopen(kUpdateLog, "wb")) {
    size_t lf = text.find('\n');
    std::string line1 = text.substr(0, lf);
    if (line1.size() >= 2) {
      offered = line1;
      haveOffer = true;
      std::string line2 = lf == std::string::npos ? "" : text.substr(lf + 1, text.find('\n', lf + 1) - lf - 1);
      // A carriage return ends the line for the configuration file as it does for its reader.
      if (!line2.empty() && line2.back() == '\r') line2.pop_back();
      if (!line2.empty()) IniStore::WriteValue("guid", line2, "INFO", kConfigFile);
    }
    std::fprintf(log, "+Fileversion:[%s]\r\n+UpdateVersion:[%s]\r\n+[%s]\r\n", ownVersion.c_str(),
                 haveOffer ? offered.c_str() : "(null)", name.c_str());
    std::fclose(log);
  }
  if (haveOffer && CompareVersionText(offered, ownVersion, ".") != 1) {
    std::error_code ec;
    fs::remove(kOldExecutable, ec);
    return AlreadyCurrent;
  }
  // The package manager owns an installed copy's files: its user is told where
  // the new version comes from, and nothing is downloaded or replaced.
  if (platform::IsInstalledCopy()) {
    if (haveOffer) TellPackageUpdate();
    return NotInstalled;
  }
  return InstallUpdate(serverBase, ownPath, name);
}

void CAutoUpdater::TellPackageUpdate() {
  platform::Ui().MessageBox(GetLangText(text::kPackageUpdateKey, text::kPackageUpdate),
                            GetLangText(text::kUpdateCaptionKey, text::kUpdateCaption),
                            platform::MessageIcon::Information, platform::MessageButtons::Ok);
}

UpdateResult CAutoUpdater::InstallUpdate(const std::string& serverBase, const std::string& ownPath,
                                         const std::string& name) {
  std::string address = serverBase + name;
  std::unique_ptr<UpdateRequest> request = OpenRequest(address);
  if (!request) return RequestFailed;

  int answer = platform::Ui().MessageBox(GetLangText(text::kUpdateKey, text::kUpdate),
                                         GetLangText(text::kUpdateCaptionKey, text::kUpdateCaption),
                                         platform::MessageIcon::Question, platform::MessageButtons::YesNo);
  if (answer != platform::kResultYes) return NotInstalled;

  // Next to the executable, under a name no one can have planted: the swap
  // is then a rename on one file system. Removed again unless installed.
  std::unique_ptr<platform::UniqueFile> download = platform::UniqueFile::Create(ownPath + ".new.");
  bool saved = download && SaveResponseToFile(*request, *download);
  request.reset();
  if (!saved) return DownloadFailed;

  std::error_code ec;
  auto size = fs::file_size(download->path(), ec);
  if (ec || static_cast<long long>(size) < kMinimumDownloadSize) return NotInstalled;
  // Anything but an executable of this machine would leave no program to start.
  if (!platform::IsNativeExecutable(download->path())) return NotInstalled;
  if (!ReplaceExecutable(ownPath, download->path())) return NotInstalled;
  download->Keep();
  return Installed;
}
