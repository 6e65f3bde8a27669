#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// True while some child of this process has ended and not been waited for.
bool HasUnreapedChild() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

TEST(SpawnDetachedTest, EndedChildLeavesNoZombie) {
  ASSERT_TRUE(platform::SpawnDetached("true"));
  // A zombie stays for good; a reaped child is gone within moments.
  bool sawEnd = false;
  for (int i = 0; i < 500; ++i) {
    siginfo_t info{};
    int rc = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc < 0 && errno == ECHILD) {
      sawEnd = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(sawEnd);
  EXPECT_FALSE(HasUnreapedChild());
}

TEST(SpawnDetachedTest, MissingProgramFails) {
  EXPECT_FALSE(platform::SpawnDetached("/nonexistent/stremora-no-such-program"));
}

}  // namespace
