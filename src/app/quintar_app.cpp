#include "app/quintar_app.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/boot_logs.h"
#include "app/build_stamp.h"
#include "app/flash_check.h"
#include "core/builtin_texts.h"
#include "core/command_line.h"
#include "core/config_keys.h"
#include "core/ini_store.h"
#include "core/lang_text.h"
#include "core/logs.h"
#include "platform/process.h"
#include "platform/time_scale.h"
#include "proxy/entry/cleaner.h"
#include "proxy/server/network_state.h"
#include "proxy/server/server.h"
#include "shell/quintar_dlg.h"
#include "shell/splash.h"
#include "update/auto_updater.h"
#include "update/version_text.h"

namespace fs = std::filesystem;

std::unique_ptr<platform::InstanceLock> InstanceMutex;

namespace {

// The proxy's connection and video reports go to the player window as posted commands.
class WindowNetworkState : public proxy::NetworkStateSink {
 public:
  void Report(bool online) override { shell::PostNetworkState(online); }
  void ReportVideo(bool sending, std::chrono::milliseconds playingOn) override {
    shell::PostVideoSending(sending, playingOn);
  }
};

void SleepMs(int milliseconds) { std::this_thread::sleep_for(platform::Scaled(std::chrono::milliseconds(milliseconds))); }

std::string CurrentDirectory() {
  std::error_code ec;
  return fs::current_path(ec).string();
}

void CreateFolders(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);  // an existing folder is fine; a failure shows later
}

void PrepareConfiguration() {
  CreateFolders(CurrentDirectory() + "/data/");

  std::error_code ec;
  if (!fs::exists(kConfigFile, ec)) {
    if (!IniStore::Create(kConfigFile)) std::fputs("Failed to create the file\n\n", stdout);
    IniStore::AddSection("CONFIG", kConfigFile);
    IniStore::WriteValue("Server", kDefaultServer, "CONFIG", kConfigFile);
    IniStore::WriteValue("Update", kDefaultUpdateBase, "CONFIG", kConfigFile);
    IniStore::WriteValue("Port", kDefaultPort, "CONFIG", kConfigFile);
    IniStore::AddSection("CACHE", kConfigFile);
    IniStore::WriteValue("Size", kDefaultCacheSize, "CACHE", kConfigFile);
  }
  IniStore::WriteValue("Version", kRevisionText, "INFO", kConfigFile);
  IniStore::WriteValue("DefaultServer", kDefaultServer, "INFO", kConfigFile);
  IniStore::WriteValue("DefaultServerUpdate", kDefaultUpdateBase, "INFO", kConfigFile);
}

void ShowWarning(const char* key, const char* fallback) {
  platform::Ui().MessageBox(GetLangText(key, fallback), GetLangText(text::kWarningCaptionKey, text::kWarningCaption),
                            platform::MessageIcon::Exclamation, platform::MessageButtons::Ok);
}

// True when this process may run as the only instance.
bool TakeInstanceMutex() {
  std::string name = GetLangText(text::kProductMutexKey, text::kProductMutex);
  SleepMs(500);
  auto outcome = platform::InstanceLock::TryAcquire(name, &InstanceMutex);
  if (outcome == platform::InstanceLock::Outcome::HeldElsewhere) {
    ShowWarning(text::kRunningKey, text::kRunning);
    return false;
  }
  return true;  // Unavailable: run without a lock rather than not at all
}

// A new executable is in place: restart into it (false: this process ends),
// or, without a lock to hand over or when the new process cannot be started,
// tell the user it runs next time.
bool AfterInstalledUpdate() {
  const std::string executable = CAutoUpdater::OwnExecutablePath();
  if (InstanceMutex) {
    if (!InstanceMutex->Release()) return true;  // carry on as if nothing was installed
    InstanceMutex.reset();
    if (platform::SpawnDetached(executable)) {
      platform::Ui().PostQuit(1);
      return false;
    }
    // This process runs on instead, again as the only instance.
    if (!TakeInstanceMutex()) return false;
  }
  platform::Ui().MessageBox(GetLangText(text::kUpdatedKey, text::kUpdated),
                            GetLangText(text::kUpdaterCaptionKey, text::kUpdaterCaption),
                            platform::MessageIcon::Information, platform::MessageButtons::Ok);
  return true;
}

}  // namespace

bool CQuintarApp::InitInstance(int argc, const char* const* argv) {
  PrepareConfiguration();

  CMyConfigCommandLineInfo settings;
  ParseCommandLine(argc, argv, settings);
  platform::Ui().SetButtonTexts([] {
    return platform::ButtonTexts{GetLangText(text::kButtonOkKey, text::kButtonOk),
                                 GetLangText(text::kButtonYesKey, text::kButtonYes),
                                 GetLangText(text::kButtonNoKey, text::kButtonNo)};
  });
  shell::CreateSplash();

  CMyCommandLineInfo words;
  words.m_bFlash = false;
  ParseCommandLine(argc, argv, words);
  shell::LoadSplashLogo();
  shell::PaintSplash();
  if (words.m_bFlash) {
    SleepMs(5000);
    return false;
  }

  if (FlashPlayerTooOld()) ShowWarning(text::kFlashVersionKey, text::kFlashVersion);
  if (!TakeInstanceMutex()) return false;

  CAutoUpdater updater;
  if (updater.RunUpdate(IniStore::ReadValue("Update", "CONFIG", kConfigFile)) == Installed && !AfterInstalledUpdate())
    return false;

  StartServices();

  RunPlayerWindowLoop([] { return std::make_unique<shell::CQuintarDlg>(); });

  if (InstanceMutex) InstanceMutex->Release();
  return false;
}

void RunPlayerWindowLoop(const std::function<std::unique_ptr<platform::UiWindow>()>& makeWindow) {
  int result;
  do {
    std::unique_ptr<platform::UiWindow> window = makeWindow();
    try {
      result = platform::Ui().RunModal(*window);
    } catch (const std::exception& e) {
      LogFailure("Player window failed: %s\n", e.what());
      result = platform::kResultCancel;
    } catch (...) {
      LogFailure("Player window failed: unknown exception\n");
      result = platform::kResultCancel;
    }
  } while (result == platform::kResultCancel);
}

void StartServices() {
  StartupDirectory = CurrentDirectory();
  CreateFolders(StartupDirectory + "/data/logs/");
  CacheFolder = StartupDirectory + "/data/cache/";
  CreateFolders(CacheFolder);

  const std::string stamp = BuildStamp();
  if (!VersionFileMatches(stamp)) {
    EmptyFolder(CacheFolder);
    WriteVersionFile(stamp);
  }
  WriteBootFile();

  if (!IniStore::ReadValue("Debug", "CONFIG", kConfigFile).empty()) {
    OpenDebugLog();
    DebugEnabled = true;
  }
  LogCache("%s\n", std::string(40, '-').c_str());

  static WindowNetworkState windowNetworkState;
  proxy::InstallNetworkStateSink(&windowNetworkState);
  std::thread(proxy::ProxyServerThread).detach();
  std::thread(proxy::CacheCleanerThread).detach();
}

void EmptyFolder(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    // A link is deleted as a file: nothing outside the folder is touched.
    if (it->symlink_status(ec).type() == fs::file_type::directory)
      EmptyFolder(it->path().string() + "/");
    else
      fs::remove(it->path(), ec);  // a file that cannot be deleted stays
    if (ec) ec.clear();
  }
}
