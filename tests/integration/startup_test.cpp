// The real program started in a temporary folder, watched through its files,
// its output and the headless host's trace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/instance_lock.h"
#include "support/net.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"

using namespace std::chrono_literals;
using testsupport::Process;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

bool PortIsFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

// Offline, so that the update check asks nothing of the network.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime_.str().c_str(), 1); }

  std::unique_ptr<Process> Start(const fs::path& folder, std::vector<std::string> args = {},
                                 std::map<std::string, std::string> env = {}) {
    env.insert({{"STREMORA_UI", "headless"},
                {"STREMORA_TRACE", Trace(folder)},
                {"STREMORA_NET_STATE", "none"},
                {"XDG_RUNTIME_DIR", runtime_.str()}});
    return std::make_unique<Process>(STREMORA_EXECUTABLE, args, folder.string(), env);
  }
  static std::string Trace(const fs::path& folder) { return (folder / "trace.txt").string(); }

  // Waits until the player window runs, which is after the services started.
  static bool WaitForWindow(const fs::path& folder, Process& p) {
    for (int i = 0; i < 500; ++i) {
      if (ReadFile(Trace(folder)).find("RunModal begin") != std::string::npos) return true;
      if (!p.Running()) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Runs the program until its window is up, then closes it as the desktop would.
  void RunOnce(const fs::path& folder, std::vector<std::string> args = {}) {
    auto p = Start(folder, args);
    ASSERT_TRUE(WaitForWindow(folder, *p)) << p->Stderr();
    p->Signal(SIGTERM);
    ASSERT_EQ(p->Wait(30s), 0);
    fs::remove(Trace(folder));
  }

  TempDir runtime_;
  TempDir dir_;
};

TEST_F(StartupTest, FirstStartSecondInstanceAndTermination) {
  auto first = Start(dir_.path(), {"lang=fr", "-title=My_TV"});
  ASSERT_TRUE(WaitForWindow(dir_.path(), *first)) << first->Stderr();

  // The default port, unless something else (another run of this suite)
  // holds it: then the proxy moved to a random port and wrote that back.
  const std::string config = ReadFile(dir_.path() / "data/stremoconfig.ini");
  const std::string port = config.substr(config.find(" Port=") + 6, config.find("\r\n", config.find(" Port=")) - config.find(" Port=") - 6);
  if (port != "8090") {
    EXPECT_FALSE(PortIsFree(8090)) << port;
  }
  const std::string expected =
      " [CONFIG]\r\n"
      " WindowTitle=My_TV\r\n"
      " Language=fr\r\n"
      " Port=" + port + "\r\n"
      " Update=http://tv.stremora.example/download/\r\n"
      " Server=tv.stremora.example\r\n"
      " [CACHE]\r\n"
      " Size=1073741824\r\n"
      " [INFO]\r\n"
      " DefaultServerUpdate=http://tv.stremora.example/download/\r\n"
      " DefaultServer=tv.stremora.example\r\n"
      " Version=$Rev: 11897 $\r\n";
  EXPECT_EQ(ReadFile(dir_.path() / "data/stremoconfig.ini"), expected);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "data/cache"));
  const std::string rule(46, '-');
  EXPECT_EQ(ReadFile(dir_.path() / "data/logs/boot.txt"),
            rule + "\r\n STREMO\r\n Bug reports: support@stremora.example \r\n" + rule + "\r\n");
  std::string version = ReadFile(dir_.path() / "data/logs/version.txt");
  EXPECT_EQ(version.size(), 22u + 2 + 13 + 2) << version;
  EXPECT_EQ(version.substr(22), "\r\n$Rev: 11897 $\r\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "data/logs/cacheLog.txt"));

  // A second instance stores its settings, says so and ends; the first runs on.
  auto second = std::make_unique<Process>(
      STREMORA_EXECUTABLE, std::vector<std::string>{"lang=de"}, dir_.str(),
      std::map<std::string, std::string>{
          {"STREMORA_UI", "headless"}, {"STREMORA_NET_STATE", "none"}, {"XDG_RUNTIME_DIR", runtime_.str()}});
  EXPECT_EQ(second->Wait(30s), 0);
  // The headless host has no Flash runtime: its warning comes first, then the running one, both
  // in German from the language file the program ships (the build tree's copy finds it).
  const std::string said = second->Stderr();
  size_t flash = said.find("[Warnung] tavlox Stremora TV kann die installierte Version von Adobe Flash nicht erkennen");
  size_t running = said.find("[Warnung] tavlox Stremora TV l\xc3\xa4uft bereits");
  EXPECT_NE(flash, std::string::npos) << said;
  EXPECT_NE(running, std::string::npos) << said;
  EXPECT_LT(flash, running);
  EXPECT_TRUE(first->Running());
  EXPECT_NE(ReadFile(dir_.path() / "data/stremoconfig.ini").find(" Language=de\r\n"), std::string::npos);

  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(30s), 0);
  // Closing ran the window once more, and the pending quit ended that run.
  std::string trace = ReadFile(Trace(dir_.path()));
  size_t ended = trace.find("RunModal end 2\n");
  ASSERT_NE(ended, std::string::npos) << trace;
  size_t again = trace.find("RunModal begin\n", ended);
  ASSERT_NE(again, std::string::npos) << trace;
  EXPECT_NE(trace.find("RunModal end -1\n", again), std::string::npos) << trace;

  // The lock is free again.
  std::unique_ptr<platform::InstanceLock> lock;
  EXPECT_EQ(platform::InstanceLock::TryAcquire("tavlox Stremora TV", &lock),
            platform::InstanceLock::Outcome::Acquired);
}

// The other tests run the program's waits at a twentieth (STREMORA_TIME_SCALE
// in the test environment); these keep the real ones.
const std::map<std::string, std::string> kRealTime = {{"STREMORA_TIME_SCALE", "1"}};

// The window waits for the proxy, then five seconds more, before its first
// movie; closing builds the window again and waits as long once more.
TEST_F(StartupTest, TheWindowWaitsFiveSecondsAfterTheProxyStartsAndAgainOnClose) {
  const int port = testsupport::FreePort();
  WriteFile(dir_.path() / "data/stremoconfig.ini", "[CONFIG]\r\nPort=" + std::to_string(port) + "\r\n");
  auto p = Start(dir_.path(), {}, kRealTime);
  ASSERT_TRUE(testsupport::WaitForPort(port, 20s));
  const auto listening = std::chrono::steady_clock::now();
  auto moviePut = [&] { return ReadFile(Trace(dir_.path())).find("Put 1000 Movie") != std::string::npos; };
  EXPECT_FALSE(moviePut());
  while (!moviePut() && std::chrono::steady_clock::now() - listening < 20s) std::this_thread::sleep_for(20ms);
  EXPECT_GE(std::chrono::steady_clock::now() - listening, 4800ms);

  const auto closing = std::chrono::steady_clock::now();
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(30s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - closing, 4900ms);
}

TEST_F(StartupTest, FlashWordShowsTheSplashForFiveSecondsAndEnds) {
  auto started = std::chrono::steady_clock::now();
  auto p = Start(dir_.path(), {"flash"}, kRealTime);
  // The splash painted: where a start without the word goes on to take the lock.
  ASSERT_NE(testsupport::WaitForText(Trace(dir_.path()), "Splash paint", 0, 10s), std::string::npos);
  std::unique_ptr<platform::InstanceLock> lock;
  EXPECT_EQ(platform::InstanceLock::TryAcquire("tavlox Stremora TV", &lock),
            platform::InstanceLock::Outcome::Acquired);
  lock.reset();
  ASSERT_EQ(p->Wait(15s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4900ms);
  EXPECT_TRUE(fs::exists(dir_.path() / "data/stremoconfig.ini"));
  EXPECT_FALSE(fs::exists(dir_.path() / "data/logs"));
  EXPECT_EQ(ReadFile(Trace(dir_.path())).find("RunModal"), std::string::npos);
}

TEST_F(StartupTest, ChangedBuildStampEmptiesTheCacheSameBuildKeepsIt) {
  RunOnce(dir_.path());
  const fs::path cache = dir_.path() / "data/cache";
  WriteFile(cache / "a.dat", "1");
  WriteFile(cache / "sub/b.head", "2");

  RunOnce(dir_.path());
  EXPECT_TRUE(fs::exists(cache / "a.dat"));
  EXPECT_TRUE(fs::exists(cache / "sub/b.head"));

  const std::string current = ReadFile(dir_.path() / "data/logs/version.txt");
  WriteFile(dir_.path() / "data/logs/version.txt", "[Jul 31 2008:17:43:53]\r\n$Rev: 11897 $\r\n");
  RunOnce(dir_.path());
  EXPECT_FALSE(fs::exists(cache / "a.dat"));
  EXPECT_FALSE(fs::exists(cache / "sub/b.head"));
  EXPECT_TRUE(fs::is_directory(cache / "sub"));
  EXPECT_EQ(ReadFile(dir_.path() / "data/logs/version.txt"), current);

  WriteFile(cache / "c.dat", "3");
  fs::remove(dir_.path() / "data/logs/version.txt");
  RunOnce(dir_.path());
  EXPECT_FALSE(fs::exists(cache / "c.dat"));
}

TEST_F(StartupTest, AnyDebugValueOpensTheDebugLogWithItsSeparator) {
  RunOnce(dir_.path());
  WriteFile(dir_.path() / "data/logs/cacheLog.txt", "old run");
  RunOnce(dir_.path());
  EXPECT_EQ(ReadFile(dir_.path() / "data/logs/cacheLog.txt"), "old run");

  std::string config = ReadFile(dir_.path() / "data/stremoconfig.ini");
  WriteFile(dir_.path() / "data/stremoconfig.ini", config + "[CONFIG]\r\nDebug=0\r\n");
  RunOnce(dir_.path());
  // The separator first; the window's own movie requests may follow it.
  // In two parts: GCC 12 takes a joined expected text for an overflow (-Warray-bounds).
  const std::string log = ReadFile(dir_.path() / "data/logs/cacheLog.txt");
  EXPECT_EQ(log.substr(0, 40), std::string(40, '-'));
  EXPECT_EQ(log.substr(40, 2), "\r\n");
}

TEST_F(StartupTest, LaterStartsChangeOnlyTheInfoValues) {
  const std::string port = std::to_string(testsupport::FreePort());
  WriteFile(dir_.path() / "data/stremoconfig.ini",
            "; my settings\r\n[CONFIG]\r\nPort=" + port + "\r\n[INFO]\r\nVersion=old\r\nguid=abc\r\n");
  RunOnce(dir_.path());
  EXPECT_EQ(ReadFile(dir_.path() / "data/stremoconfig.ini"),
            "; my settings\r\n [CONFIG]\r\n Port=" + port + "\r\n [INFO]\r\n DefaultServerUpdate=http://tv.stremora.example/download/\r\n"
            " DefaultServer=tv.stremora.example\r\n Version=$Rev: 11897 $\r\n guid=abc\r\n");
}

// A folder where the program expects one of the user's files is an
// unreadable file: start-up goes on with what it would read from a missing one.
TEST_F(StartupTest, FoldersInPlaceOfTheUsersFilesAreUnreadableFiles) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"data/stremoconfig.ini", {}},
      {"data/xx.ini", {"lang=xx"}},
      {"data/pic", {"logo=pic"}},
  };
  for (const auto& [folder, args] : cases) {
    TempDir dir;
    fs::create_directories(dir.path() / folder / "inside");
    auto p = Start(dir.path(), args);
    EXPECT_TRUE(WaitForWindow(dir.path(), *p)) << folder << ": " << p->Wait(1s) << " " << p->Stderr();
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(30s), 0) << folder;
    EXPECT_TRUE(fs::is_directory(dir.path() / folder / "inside")) << folder;
  }
}

TEST_F(StartupTest, LanguageFilesWithDifferentMutexNamesDoNotSeeEachOther) {
  TempDir other;
  WriteFile(other.path() / "data/xx.ini", "[TEXT]\r\nPRODUCT_MUTEX=Other TV\r\n");
  auto a = Start(dir_.path());
  auto b = Start(other.path(), {"lang=xx"});
  EXPECT_TRUE(WaitForWindow(dir_.path(), *a));
  EXPECT_TRUE(WaitForWindow(other.path(), *b));
  a->Signal(SIGTERM);
  b->Signal(SIGTERM);
  EXPECT_EQ(a->Wait(30s), 0);
  EXPECT_EQ(b->Wait(30s), 0);
}

}  // namespace
