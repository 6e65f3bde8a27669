#include "core/ini_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

#include "support/temp_dir.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

class IniStoreTest : public ::testing::Test {
 protected:
  std::string Path() const { return (dir_.path() / "t.ini").string(); }
  void Given(const std::string& text) { WriteFile(Path(), text); }
  std::string Bytes() const { return ReadFile(Path()); }
  TempDir dir_;
};

struct ReadCase {
  const char* file;
  const char* key;
  const char* section;
  const char* expected;
};

TEST_F(IniStoreTest, ReadsRecordsByExactSectionAndKey) {
  const ReadCase cases[] = {
      {"[CONFIG]\nPort = 8090\n", "Port", "CONFIG", ""},
      {"[CONFIG]\nPort = 8090\n", "Port ", "CONFIG", " 8090"},
      {"[CONFIG]\nTitle=a=b\n", "Title", "CONFIG", "a=b"},
      {"[ CONFIG ]\nPort=1\n", "Port", "CONFIG", ""},
      {"[ CONFIG ]\nPort=1\n", "Port", " CONFIG ", "1"},
      {"[CONFIG] ; note\nPort=1\n", "Port", "CONFIG", "1"},
      {"[CONFIG]\n \t Port=1 \t \n", "Port", "CONFIG", "1"},
      {"[CONFIG]\r\nPort=1\r\n", "Port", "CONFIG", "1"},
      {"[CONFIG]\n#Port=9000\nPort=8090\n", "Port", "CONFIG", "9000"},
      {"[CONFIG]\nPort=1\nPort=2\n", "Port", "CONFIG", "1"},
      {"[CONFIG]\nPort=1\n", "port", "CONFIG", ""},
      {"[CONFIG]\nPort=1\n", "Port", "config", ""},
      {"Top=1\n[CONFIG]\n", "Top", "", "1"},
      {"[CONFIG]\n;[OLD]\nPort=1\n[NEW]\n", "Port", "OLD", "1"},
      {"[CONFIG]\nPort=1", "Port", "CONFIG", "1"},
      // Lines that are none of comment, section or key leave the section alone.
      {"[CONFIG]\njust words\n[broken\nPort=1\n", "Port", "CONFIG", "1"},
      {"[A]\n=orphan\nKey=v\n", "Key", "A", "v"},
  };
  for (const ReadCase& c : cases) {
    Given(c.file);
    EXPECT_EQ(IniStore::ReadValue(c.key, c.section, Path()), c.expected) << c.file;
  }
}

TEST_F(IniStoreTest, WriteUpdatesCommentedRecordAndKeepsComments) {
  Given("; proxy settings\n[CONFIG]\n#   Port=9000\n\n; the real one\n   Port=8090\n");
  ASSERT_TRUE(IniStore::WriteValue("Port", "7000", "CONFIG", Path()));
  EXPECT_EQ(Bytes(), "; proxy settings\r\n [CONFIG]\r\n#Port=7000\r\n; the real one\r\n Port=8090\r\n");
}

TEST_F(IniStoreTest, NewKeyGoesDirectlyBelowItsSectionAndNewSectionAtTheEnd) {
  Given("[CONFIG]\nPort=8090\n[CACHE]\nSize=1\n");
  ASSERT_TRUE(IniStore::WriteValue("Language", "fr", "CONFIG", Path()));
  ASSERT_TRUE(IniStore::WriteValue("Version", "v", "INFO", Path()));
  EXPECT_EQ(Bytes(), " [CONFIG]\r\n Language=fr\r\n Port=8090\r\n [CACHE]\r\n Size=1\r\n [INFO]\r\n Version=v\r\n");
}

TEST_F(IniStoreTest, DuplicateKeysFirstOneIsUpdatedAndDeleted) {
  Given("[S]\n; first\nK=1\nK=2\n");
  ASSERT_TRUE(IniStore::WriteValue("K", "x", "S", Path()));
  EXPECT_EQ(Bytes(), " [S]\r\n; first\r\n K=x\r\n K=2\r\n");
  ASSERT_TRUE(IniStore::DeleteValue("K", "S", Path()));
  EXPECT_EQ(Bytes(), " [S]\r\n K=2\r\n");
  EXPECT_FALSE(IniStore::DeleteValue("Missing", "S", Path()));
}

// Comment lines after the last record stay at the end of the file, below
// whatever a write appends; blank lines go at the next write.
TEST_F(IniStoreTest, TrailingCommentsStayAtTheEndBlankLinesGo) {
  const std::string given = "[S]\n\nK=1\n\n; trailing\n#  more words\n";
  const std::string kept = "; trailing\r\n#  more words\r\n";
  const std::pair<std::function<bool()>, std::string> cases[] = {
      {[&] { return IniStore::WriteValue("K", "2", "S", Path()); }, " [S]\r\n K=2\r\n" + kept},
      {[&] { return IniStore::WriteValue("L", "3", "S", Path()); }, " [S]\r\n L=3\r\n K=1\r\n" + kept},
      {[&] { return IniStore::WriteValue("M", "4", "T", Path()); }, " [S]\r\n K=1\r\n [T]\r\n M=4\r\n" + kept},
      {[&] { return IniStore::AddSection("T", Path()); }, " [S]\r\n K=1\r\n [T]\r\n" + kept},
      {[&] { return IniStore::DeleteValue("K", "S", Path()); }, " [S]\r\n" + kept},
  };
  for (const auto& [write, expected] : cases) {
    Given(given);
    ASSERT_TRUE(write());
    EXPECT_EQ(Bytes(), expected);
  }
}

TEST_F(IniStoreTest, UnrecognisedLinesAreKeptAsCommentText) {
  Given("[S]\njust words\n=orphan\nK=1\n");
  ASSERT_TRUE(IniStore::WriteValue("K", "2", "S", Path()));
  EXPECT_EQ(Bytes(), " [S]\r\njust words\r\n=orphan\r\n K=2\r\n");
}

TEST_F(IniStoreTest, MissingFileIsNeitherReadNorCreated) {
  EXPECT_EQ(IniStore::ReadValue("K", "S", Path()), "");
  EXPECT_FALSE(IniStore::WriteValue("K", "v", "S", Path()));
  EXPECT_FALSE(IniStore::DeleteValue("K", "S", Path()));
  EXPECT_FALSE(IniStore::AddSection("S", Path()));
  EXPECT_TRUE(IniStore::ValueExists("K", "S", Path()));
  EXPECT_TRUE(IniStore::SectionExists("S", Path()));
  EXPECT_FALSE(std::filesystem::exists(Path()));

  ASSERT_TRUE(IniStore::Create(Path()));
  EXPECT_EQ(Bytes(), "");
  ASSERT_TRUE(IniStore::WriteValue("K", "v", "S", Path()));
  EXPECT_EQ(Bytes(), " [S]\r\n K=v\r\n");
}

// A folder in the file's place is an unreadable file: nothing throws.
TEST_F(IniStoreTest, FolderIsAnUnreadableFile) {
  std::filesystem::create_directories(std::filesystem::path(Path()) / "inside");
  std::vector<IniRecord> records;
  EXPECT_FALSE(IniStore::Load(Path(), records));
  EXPECT_EQ(IniStore::ReadValue("K", "S", Path()), "");
  EXPECT_FALSE(IniStore::WriteValue("K", "v", "S", Path()));
  EXPECT_FALSE(IniStore::DeleteValue("K", "S", Path()));
  EXPECT_FALSE(IniStore::AddSection("S", Path()));
  EXPECT_FALSE(IniStore::Create(Path()));
  EXPECT_TRUE(IniStore::ValueExists("K", "S", Path()));
  EXPECT_TRUE(IniStore::SectionExists("S", Path()));
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(Path()) / "inside"));
}

TEST_F(IniStoreTest, AddSectionTwiceLeavesTwoLines) {
  ASSERT_TRUE(IniStore::Create(Path()));
  ASSERT_TRUE(IniStore::AddSection("A", Path()));
  ASSERT_TRUE(IniStore::AddSection("A", Path()));
  EXPECT_EQ(Bytes(), " [A]\r\n [A]\r\n");
}

TEST_F(IniStoreTest, ValuesThatWouldBreakTheFileAreRefused) {
  Given("[S]\nK=1\n");
  EXPECT_FALSE(IniStore::WriteValue("K", "x\r\n[INFO]\r\nguid=evil", "S", Path()));
  EXPECT_FALSE(IniStore::WriteValue("", "v", "S", Path()));
  EXPECT_FALSE(IniStore::WriteValue("K", "v", "S\n", Path()));
  EXPECT_EQ(Bytes(), "[S]\nK=1\n");
}

TEST_F(IniStoreTest, FailedRewriteReportsFalseAndLeavesNothingBehind) {
  const auto folder = dir_.path() / "folder.ini";
  std::filesystem::create_directory(folder);
  EXPECT_FALSE(IniStore::Save(folder.string(), IniStore::Parse("[S]\nK=1\n")));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);

  if (::geteuid() != 0) {  // root may write a read-only file
    Given("[S]\nK=1\n");
    ::chmod(Path().c_str(), 0444);
    EXPECT_FALSE(IniStore::WriteValue("K", "2", "S", Path()));
    EXPECT_EQ(IniStore::ReadValue("K", "S", Path()), "1");
  }
}

TEST_F(IniStoreTest, RewriteKeepsFileModeAndLeavesNoTemporaryFiles) {
  Given("[S]\nK=1\n");
  ::chmod(Path().c_str(), 0600);
  ASSERT_TRUE(IniStore::WriteValue("K", "2", "S", Path()));
  struct stat st;
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

// Readers on other threads never see a cut or empty file while writers rewrite it.
TEST_F(IniStoreTest, ConcurrentReadersNeverSeeAPartialFile) {
  Given("[CONFIG]\nPort=8090\nServer=host\n");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      while (!stop)
        if (IniStore::ReadValue("Server", "CONFIG", Path()) != "host") ++bad;
    });
  for (int i = 0; i < 300; ++i) IniStore::WriteValue("Port", std::to_string(i), "CONFIG", Path());
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(IniStore::ReadValue("Port", "CONFIG", Path()), "299");
}

}  // namespace
