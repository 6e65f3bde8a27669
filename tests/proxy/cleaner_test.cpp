#include "proxy/entry/cleaner.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/logs.h"
#include "core/startup_folders.h"
#include "proxy/entry/entry_table.h"
#include "support/temp_dir.h"

namespace proxy {

using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1048576;
const CleanerPauses kNoPauses{std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)};

// A file of the given (sparse) size, written `age` seconds ago.
void MakeFile(const fs::path& path, uint64_t size, int age) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}

TEST(CacheLimit, FollowsTheFreeSpace) {
  const std::pair<uint64_t, uint64_t> table[] = {{0, 64}, {100, 64}, {127, 64}, {128, 128}, {1023, 128},
                                                  {1024, 512}, {9999, 512}, {10000, 1024}, {51200, 1024}};
  for (auto [freeMiB, limitMiB] : table) EXPECT_EQ(CacheLimitForFreeMiB(freeMiB), limitMiB * kMiB) << freeMiB;
  EXPECT_EQ(CacheLimit(""), 512 * kMiB);
  EXPECT_EQ(CacheLimit("/no/such/folder"), 64 * kMiB);  // the query fails: nothing free
}

class CleanerTest : public ::testing::Test {
 protected:
  std::string Folder() const { return (dir_.path() / "data/cache/").string(); }
  TempDir dir_;
};

TEST_F(CleanerTest, CountsAtMost2048FilesPerFolderAndSkipsEntriesInUse) {
  for (int i = 0; i < 3000; ++i) MakeFile(Folder() + "f" + std::to_string(i) + ".dat", 1, 0);
  MakeFile(Folder() + "sub/a.dat", 1000, 0);
  uint64_t total = 0;
  EXPECT_TRUE(ScanCacheFolder(Folder(), total, nullptr, kNoPauses));
  EXPECT_EQ(total, 2048u + 1000u);

  EntryUse use;
  use.Join("a");
  total = 0;
  ScanCacheFolder(Folder(), total, nullptr, kNoPauses);
  EXPECT_EQ(total, 2048u);
  uint64_t missing = 0;
  EXPECT_FALSE(ScanCacheFolder(Folder() + "none/", missing, nullptr, kNoPauses));
}

TEST_F(CleanerTest, DeletesOldestFirstSubfoldersFirstAndLeavesFilesInUse) {
  MakeFile(Folder() + "busy.dat", 100, 500);  // oldest, but a request holds it
  MakeFile(Folder() + "old.dat", 100, 400);
  MakeFile(Folder() + "mid.dat", 100, 300);
  MakeFile(Folder() + "new.dat", 100, 10);
  MakeFile(Folder() + "sub/young.dat", 100, 5);
  MakeFile(Folder() + "sub/younger.dat", 100, 1);
  EntryUse use;
  use.Join("busy");
  ASSERT_TRUE(use.TryWrite(WriteKind::Download));

  int64_t excess = 250;
  uint64_t scratch = 0;
  ScanCacheFolder(Folder(), scratch, &excess, kNoPauses);
  EXPECT_EQ(excess, 0);
  EXPECT_FALSE(fs::exists(Folder() + "sub/young.dat"));
  EXPECT_FALSE(fs::exists(Folder() + "sub/younger.dat"));
  EXPECT_FALSE(fs::exists(Folder() + "old.dat"));
  EXPECT_TRUE(fs::exists(Folder() + "busy.dat"));
  EXPECT_TRUE(fs::exists(Folder() + "mid.dat"));
  EXPECT_TRUE(fs::exists(Folder() + "new.dat"));
}

TEST_F(CleanerTest, EnforcesTheLimitOfThisDisk) {
  testsupport::ScopedCwd cwd(dir_.path());
  fs::create_directories("data/logs");
  OpenDebugLog();
  StartupDirectory = dir_.str();
  const uint64_t limit = CacheLimit(StartupDirectory);

  // Exactly at the limit: nothing happens.
  MakeFile(Folder() + "a.dat", limit / 2, 300);
  MakeFile(Folder() + "b.dat", limit - limit / 2, 200);
  EXPECT_TRUE(EnforceCacheLimit(Folder(), kNoPauses));
  EXPECT_TRUE(fs::exists(Folder() + "a.dat"));
  EXPECT_EQ(testsupport::ReadFile("data/logs/cacheLog.txt"), "");

  // Half the limit over it: the oldest half goes, the rest stays.
  MakeFile(Folder() + "c.dat", limit / 2, 100);
  EnforceCacheLimit(Folder(), kNoPauses);
  EXPECT_FALSE(fs::exists(Folder() + "a.dat"));
  EXPECT_TRUE(fs::exists(Folder() + "b.dat"));
  EXPECT_TRUE(fs::exists(Folder() + "c.dat"));
  const std::string mib = std::to_string((limit + limit / 2) / kMiB);
  EXPECT_EQ(testsupport::ReadFile("data/logs/cacheLog.txt"),
            "Cache Size " + mib + "Mb\r\nMaximum cache reached [" + mib + "Mb]\r\n");
}

}  // namespace

}  // namespace proxy
