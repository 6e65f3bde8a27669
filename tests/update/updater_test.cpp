#include "update/auto_updater.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/config_keys.h"
#include "app/ini_store.h"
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
};

TEST_F(UpdaterFiles, ReplaceExecutableKeepsABackupAndNeverLosesTheProgram) {
  const std::string program = (dir_.path() / "stremora").string();
  WriteFile(program, "old program");
  WriteFile(dir_.path() / "data/OldExecutable.bak", "older still");
  WriteFile(dir_.path() / "new", "new program");
  fs::permissions(program, fs::perms(0755));

  CAutoUpdater updater;
  ASSERT_TRUE(updater.ReplaceExecutable(program, (dir_.path() / "new").string()));
  EXPECT_EQ(ReadFile(program), "new program");
  EXPECT_EQ(ReadFile(dir_.path() / "data/OldExecutable.bak"), "old program");
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "data/logs"));

  // The new file cannot be moved in: the program goes back in its place.
  EXPECT_FALSE(updater.ReplaceExecutable(program, (dir_.path() / "missing").string()));
  EXPECT_EQ(ReadFile(program), "new program");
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
