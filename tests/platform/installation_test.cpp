#include "platform/installation.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// XDG_DATA_HOME counts only as an absolute path; else the home folder's
// .local/share, from HOME or, without a usable HOME, the password database.
TEST(InstallationTest, TheUsersDataFolderFollowsTheXdgRules) {
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const std::string account = user->pw_dir;
  struct Case {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    std::string expected;
  } cases[] = {
      {"/x/data", "/h", "/x/data/stremora"},
      {nullptr, "/h", "/h/.local/share/stremora"},
      {"", "/h", "/h/.local/share/stremora"},
      {"relative/data", "/h", "/h/.local/share/stremora"},
      {nullptr, nullptr, account + "/.local/share/stremora"},
      {nullptr, "relative", account + "/.local/share/stremora"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(platform::UserDataHome().string(), c.expected);
  }
}

}  // namespace
