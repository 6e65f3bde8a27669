#include "update/auto_updater.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

#include "core/config_keys.h"
#include "core/ini_store.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "update/update_request.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

TEST(CanonicalizeUrl, EncodesOnlyBeforeTheQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/a b/stremoupdate.php?v=1.2 fr&c=1", "http://h/a%20b/stremoupdate.php?v=1.2 fr&c=1"},
      {"http://h/x\"y#frag ment", "http://h/x%22y#frag ment"},
      {"https://h/plain", "https://h/plain"},
      {"ftp://h/x", ""},
      {"stremoupdate.php?v=1", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(CanonicalizeUrl(in), out) << in;
}

class UpdaterFiles : public ::testing::Test {
 protected:
  TempDir dir_;
  testsupport::ScopedCwd cwd_{dir_.path()};
  const fs::path program_ = dir_.path() / "stremora";
  const fs::path fresh_ = dir_.path() / "stremora.new.abcdef";
  const fs::path backup_ = dir_.path() / "data/OldExecutable.bak";
};

ino_t Inode(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The stopped child is entering link(2) or rename(2) in any of their forms.
bool IsLinkOrRename(pid_t child) {
  __ptrace_syscall_info info{};
  if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0 || info.op != PTRACE_SYSCALL_INFO_ENTRY)
    return false;
  const uint64_t calls[] = {SYS_link, SYS_linkat, SYS_rename, SYS_renameat, SYS_renameat2};
  return std::find(std::begin(calls), std::end(calls), info.entry.nr) != std::end(calls);
}

TEST_F(UpdaterFiles, ReplaceExecutableKeepsABackupAndRenamesTheNewFileIntoPlace) {
  WriteFile(program_, "old program");
  WriteFile(backup_, "older still");
  WriteFile(fresh_, "new program");
  fs::permissions(program_, fs::perms(0755));
  const ino_t oldFile = Inode(program_), newFile = Inode(fresh_);

  CAutoUpdater updater;
  ASSERT_TRUE(updater.ReplaceExecutable(program_.string(), fresh_.string()));
  EXPECT_EQ(ReadFile(program_), "new program");
  EXPECT_EQ(ReadFile(backup_), "old program");
  // The new file itself took the name (no copy into the live path), and
  // the backup is the old file itself.
  EXPECT_EQ(Inode(program_), newFile);
  EXPECT_EQ(Inode(backup_), oldFile);
  EXPECT_FALSE(fs::exists(fresh_));
  EXPECT_EQ(fs::status(program_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "data/logs"));
}

// Whatever step fails, the executable stays as it was.
TEST_F(UpdaterFiles, ReplaceExecutableFailsWithoutTouchingTheProgram) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"new file missing", [] {}},
      {"new file is a folder", [&] { fs::create_directories(fresh_ / "inside"); }},
      {"backup path blocked by a folder",
       [&] {
         WriteFile(fresh_, "new program");
         fs::create_directories(backup_ / "inside");
       }},
  };
  for (const auto& [name, arrange] : cases) {
    WriteFile(program_, "old program");
    const ino_t oldFile = Inode(program_);
    arrange();
    CAutoUpdater updater;
    EXPECT_FALSE(updater.ReplaceExecutable(program_.string(), fresh_.string())) << name;
    EXPECT_EQ(ReadFile(program_), "old program") << name;
    EXPECT_EQ(Inode(program_), oldFile) << name;
    fs::remove_all(fresh_);
    fs::remove_all(backup_);
  }
}

// The first link or rename of the swap is caught under ptrace and SIGTERM is
// sent right there, to a child that handles signals as the program does:
// the swap completes before the signal ends the child.
TEST_F(UpdaterFiles, TerminationSignalDuringTheSwapWaitsUntilItIsDone) {
  WriteFile(program_, "old program");
  WriteFile(fresh_, "new program");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::InitProcess();
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    CAutoUpdater updater;
    bool replaced = updater.ReplaceExecutable(program_.string(), fresh_.string());
    ::sleep(10);  // the signal ends the child long before
    ::_exit(replaced ? 0 : 1);
  }
  std::unique_ptr<pid_t, void (*)(pid_t*)> reap(&child, [](pid_t* pid) {
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
  });
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
  bool sent = false;
  long deliver = 0;
  for (;;) {
    // The child's signal thread (not traced) ends the process once the swap
    // is done; the traced thread may be gone by the time it is resumed. Its
    // exit is then what waitpid reports next.
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, deliver) != 0) {
      ASSERT_EQ(errno, ESRCH);
    }
    deliver = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);  // a signal on its way to the child: let it go on
    } else if (!sent && IsLinkOrRename(child)) {
      ::kill(child, SIGTERM);
      sent = true;
    }
  }
  reap.release();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  EXPECT_EQ(ReadFile(program_), "new program");
  EXPECT_EQ(ReadFile(backup_), "old program");
}

TEST_F(UpdaterFiles, VerifyConnectionCopiesTheSystemProxy) {
  WriteFile(kConfigFile, "[CONFIG]\nProxy=old:1\n");
  CAutoUpdater updater;
  ::setenv("http_proxy", "http://user:secret@proxy.example:3128/", 1);
  ::setenv("STREMORA_NET_STATE", "lan,proxy", 1);
  EXPECT_TRUE(updater.VerifyConnection());
  EXPECT_EQ(IniStore::ReadValue("Proxy", "CONFIG", kConfigFile), "proxy.example:3128");

  ::setenv("STREMORA_NET_STATE", "lan", 1);
  EXPECT_TRUE(updater.VerifyConnection());
  EXPECT_FALSE(IniStore::ValueExists("Proxy", "CONFIG", kConfigFile));

  ::setenv("STREMORA_NET_STATE", "none", 1);
  EXPECT_FALSE(updater.VerifyConnection());
  ::unsetenv("http_proxy");
  ::unsetenv("STREMORA_NET_STATE");
}

}  // namespace
