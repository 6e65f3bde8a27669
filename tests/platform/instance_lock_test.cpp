/*
 * Checks that a named lock admits one process at a time, that names map to separate paths in the
 * runtime folder, and that a missing folder is told apart from a held lock. Each test gets its own
 * temporary folder, published through the environment before any lock call. Forked children
 * inherit that environment and report their outcome as an exit status.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

using platform::InstanceLock;

namespace {

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", dir_.str().c_str(), 1); }
  // Asks a child process, which cannot share our lock, whether it gets it.
  InstanceLock::Outcome OutcomeInOtherProcess(const std::string& name) {
    pid_t pid = ::fork();
    if (pid == 0) {
      std::unique_ptr<InstanceLock> lock;
      // _exit runs no destructors or exit handlers, so the child cannot delete the parent's dir_;
      // only the low 8 bits of the outcome survive.
      _exit(static_cast<int>(InstanceLock::TryAcquire(name, &lock)));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<InstanceLock::Outcome>(WEXITSTATUS(status));
  }
  testsupport::TempDir dir_;
};

TEST_F(InstanceLockTest, OneHolderAtATimeUntilReleased) {
  std::unique_ptr<InstanceLock> lock;
  ASSERT_EQ(InstanceLock::TryAcquire("tavlox Stremora TV", &lock), InstanceLock::Outcome::Acquired);
  EXPECT_EQ(OutcomeInOtherProcess("tavlox Stremora TV"), InstanceLock::Outcome::HeldElsewhere);
  EXPECT_EQ(OutcomeInOtherProcess("another name"), InstanceLock::Outcome::Acquired);
  ASSERT_TRUE(lock->Release());
  EXPECT_EQ(OutcomeInOtherProcess("tavlox Stremora TV"), InstanceLock::Outcome::Acquired);
}

TEST_F(InstanceLockTest, NamesNeverLeaveTheRuntimeFolderAndStayDistinct) {
  // Replacing both slash and space with an underscore would merge three of these names.
  const std::string names[] = {"../../etc/passwd", "a/b", "a_b", "a b", "", std::string(500, 'x')};
  std::set<std::string> paths;
  for (const std::string& name : names) {
    std::string path = InstanceLock::PathFor(name);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), dir_.path()) << name;
    EXPECT_LT(std::filesystem::path(path).filename().string().size(), 255u);
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), std::size(names));
}

TEST_F(InstanceLockTest, UnusableRuntimeFolderGivesNoVerdict) {
  ::setenv("XDG_RUNTIME_DIR", (dir_.path() / "missing").c_str(), 1);
  std::unique_ptr<InstanceLock> lock;
  EXPECT_EQ(InstanceLock::TryAcquire("x", &lock), InstanceLock::Outcome::Unavailable);
  EXPECT_EQ(lock, nullptr);
}

}  // namespace
