// The Debian package end to end: dpkg installs it into a throw-away root (the
// machine's own package database and /usr stay untouched), its command runs
// as an unprivileged user with a home of its own, and dpkg purges it again.
// Needs root (dpkg, setpriv) and the package that scripts/package makes.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "support/missing.h"
#include "support/net.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr char kSetpriv[] = "/usr/bin/setpriv";

// dist/stremora_<version>_<arch>.deb of this build's version.
fs::path PackageFile() {
  const std::string prefix = std::string("stremora_") + STREMORA_EXPECTED_FILE_VERSION + "_";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(STREMORA_PACKAGE_DIR, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".deb")) return e.path();
  }
  return {};
}

// Every entry below folder with its kind, size, inode and change time: a file
// replaced, rewritten or added shows as a difference.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    found[fs::relative(e.path(), folder).string()] =
        std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_ino) + " " +
        std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
  }
  return found;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "installing a package and running as another user need root";
    package_ = PackageFile();
    if (package_.empty())
      STREMORA_SKIP_MISSING() << "no package in " << STREMORA_PACKAGE_DIR << " (bash scripts/package makes it)";
    ASSERT_TRUE(fs::exists(kSetpriv));
    const passwd* nobody = ::getpwnam("nobody");
    uid_ = nobody ? nobody->pw_uid : 65534;
    gid_ = nobody ? nobody->pw_gid : 65534;

    // The user must reach the program: the root is readable by all.
    fs::permissions(root_.path(), fs::perms(0755));
    fs::create_directories(root_.path() / "var/lib/dpkg/info");
    fs::create_directories(root_.path() / "var/lib/dpkg/updates");
    WriteFile(root_.path() / "var/lib/dpkg/status", "");
    // Its libraries are the machine's, not recorded in the empty database.
    ASSERT_EQ(Dpkg({"--force-depends", "--install", package_.string()}), 0);
    program_ = root_.path() / "usr/bin/stremora";
    ASSERT_TRUE(fs::exists(program_));
    for (const TempDir* folder : {&home_, &xdg_, &start_, &runtime_, &temp_}) GiveToUser(folder->path());
  }

  int Dpkg(std::vector<std::string> args) {
    args.insert(args.begin(), "--root=" + root_.str());
    Process dpkg("/usr/bin/dpkg", args, scratch_.str(), {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}});
    int status = dpkg.Wait(120s);
    if (status != 0) ADD_FAILURE() << dpkg.Stderr();
    return status;
  }

  void GiveToUser(const fs::path& path) {
    ASSERT_EQ(::chown(path.c_str(), uid_, gid_), 0) << path;
    if (!fs::is_directory(path)) return;
    for (const auto& e : fs::recursive_directory_iterator(path)) {
      ASSERT_EQ(::lchown(e.path().c_str(), uid_, gid_), 0) << e.path();
    }
  }

  // The installed command as the user, started in folder with a clean
  // environment: only what a desktop session would give it, and env.
  std::unique_ptr<Process> Start(const fs::path& folder, std::map<std::string, std::string> env) {
    env.insert({{"HOME", home_.str()},
                {"PATH", "/usr/bin:/bin"},
                {"XDG_RUNTIME_DIR", runtime_.str()},
                {"TMPDIR", temp_.str()},
                {"STREMORA_UI", "headless"},
                {"STREMORA_NET_STATE", "none"},
                {"STREMORA_TIME_SCALE", "0.05"},
                {"STREMORA_TRACE", Trace()}});
    std::vector<std::string> args{"--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                                  "--clear-groups", "--", "/usr/bin/env", "-i", "-C", folder.string()};
    for (const auto& [name, value] : env) args.push_back(name + "=" + value);
    args.push_back(program_.string());
    return std::make_unique<Process>(kSetpriv, args, scratch_.str());
  }

  // Waits for the player window (after the update check and the services),
  // then closes the program as a desktop would.
  void RunUntilTheWindow(Process& p) {
    bool window = false;
    for (int i = 0; i < 1000 && !window && p.Running(); ++i) {
      window = ReadFile(Trace()).find("RunModal begin") != std::string::npos;
      if (!window) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(window) << p.Stderr();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(30s), 0) << p.Stderr();
  }

  std::string Trace() const { return (runtime_.path() / "trace.txt").string(); }

  // Folders the user reaches are below /tmp, whatever TMPDIR the tests have.
  TempDir scratch_, root_{"/tmp"}, home_{"/tmp"}, xdg_{"/tmp"}, start_{"/tmp"}, runtime_{"/tmp"}, temp_{"/tmp"};
  fs::path package_, program_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(PackageTest, TheInstalledCommandKeepsItsDataInTheUsersDataFolder) {
  struct Case {
    const char* what;
    fs::path folder;                            // started in
    std::map<std::string, std::string> env;     // beside the defaults
    fs::path data;                              // where data/ must land
  };
  const std::vector<std::string> rootBefore = Names("/");
  const Case cases[] = {
      {"from / with the default data folder", "/", {}, home_.path() / ".local/share/stremora"},
      {"from a folder of the user's with XDG_DATA_HOME", start_.path(), {{"XDG_DATA_HOME", xdg_.str()}},
       xdg_.path() / "stremora"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Trace());
    auto p = Start(c.folder, c.env);
    RunUntilTheWindow(*p);
    for (const char* file : {"data/stremoconfig.ini", "data/logs/boot.txt", "data/logs/version.txt"})
      EXPECT_TRUE(fs::is_regular_file(c.data / file)) << file;
    EXPECT_TRUE(fs::is_directory(c.data / "data/cache"));
  }
  EXPECT_EQ(Names("/"), rootBefore);
  EXPECT_EQ(Names(start_.path()), std::vector<std::string>{});
  // With XDG_DATA_HOME set, nothing went to the default place.
  EXPECT_EQ(Names(home_.path() / ".local/share"), std::vector<std::string>{"stremora"});
  EXPECT_EQ(Names(temp_.path()), std::vector<std::string>{});
}

TEST_F(PackageTest, ANewerVersionIsToldAndTheInstalledFilesStayAsTheyAre) {
  // A portable copy would download and install this executable.
  Nginx nginx;
  WriteFile(nginx.docroot() / "download/stremoupdate.php", "9.9.0.1\nGUID42\n");
  WriteFile(nginx.docroot() / "download/stremora", ReadFile(STREMORA_NEXT_EXECUTABLE));
  const fs::path data = xdg_.path() / "stremora/data";
  WriteFile(data / "stremoconfig.ini", "[CONFIG]\r\nUpdate=http://127.0.0.1:" + std::to_string(nginx.port()) +
                                           "/download/\r\nPort=" + std::to_string(FreePort()) + "\r\n");
  GiveToUser(xdg_.path());
  const auto before = Snapshot(root_.path() / "usr");

  auto p = Start(start_.path(), {{"XDG_DATA_HOME", xdg_.str()}, {"STREMORA_NET_STATE", "lan"}, {"STREMORA_ANSWER", "yes"}});
  RunUntilTheWindow(*p);

  EXPECT_NE(p->Stderr().find("[Update] A newer version of tavlox Stremora TV is available. Please install it from "
                             "your package source"),
            std::string::npos)
      << p->Stderr();
  // The query carries the installed executable's own version: stripping kept it.
  EXPECT_EQ(nginx.RequestsFor(std::string("download/stremoupdate.php?v=") + STREMORA_EXPECTED_FILE_VERSION + "&c=1"), 1);
  EXPECT_EQ(nginx.RequestsFor("download/stremora"), 0);
  EXPECT_EQ(ReadFile(data / "update.log"), std::string("+Fileversion:[") + STREMORA_EXPECTED_FILE_VERSION +
                                               "]\r\n+UpdateVersion:[9.9.0.1]\r\n+[stremora]\r\n");
  EXPECT_EQ(Snapshot(root_.path() / "usr"), before);
  EXPECT_FALSE(fs::exists(data / "OldExecutable.bak"));
  EXPECT_EQ(Names(temp_.path()), std::vector<std::string>{});
  EXPECT_EQ(Names(start_.path()), std::vector<std::string>{});
}

TEST_F(PackageTest, PurgeRemovesEveryPackagedFileAndLeavesTheUsersData) {
  auto p = Start("/", {});
  RunUntilTheWindow(*p);
  ASSERT_EQ(Dpkg({"--purge", "stremora"}), 0);

  // Only the database's own folders are left in the root.
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(root_.path())) {
    const std::string path = fs::relative(e.path(), root_.path()).string();
    if (path != "var" && path != "var/lib" && !path.starts_with("var/lib/dpkg")) left.push_back(path);
  }
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_TRUE(fs::is_regular_file(home_.path() / ".local/share/stremora/data/stremoconfig.ini"));
}

}  // namespace
