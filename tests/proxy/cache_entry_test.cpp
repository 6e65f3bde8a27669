#include "proxy/entry/cache_entry.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "core/startup_folders.h"
#include "support/temp_dir.h"

namespace proxy {

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

class CacheEntryTest : public ::testing::Test {
 protected:
  std::unique_ptr<CacheEntry> Prepared(const std::string& target) {
    auto e = std::make_unique<CacheEntry>();
    e->request.target = target;
    e->request.upstreamUrl = "http://" + target;
    e->Prepare();
    return e;
  }
  // As start-up sets it.
  void SetUp() override { CacheFolder = std::filesystem::current_path().string() + "/data/cache/"; }
  TempDir dir_;
  testsupport::ScopedCwd cwd_{dir_.path()};
};

TEST_F(CacheEntryTest, PrepareNamesEntriesAndReadsTheQuery) {
  auto plain = Prepared("a.flv");
  EXPECT_EQ(plain->hash, Md5Hex("a.flv"));
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  const std::string folder = std::filesystem::current_path().string() + "/data/cache/";
  EXPECT_EQ(plain->datPath, folder + plain->hash + ".dat");
  EXPECT_EQ(plain->infoPath, folder + plain->hash + ".txt");
  EXPECT_EQ(plain->headPath, folder + plain->hash + ".head");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // A folder removed while the program runs is made again by the next request.
  std::filesystem::remove_all(folder);
  Prepared("b.flv");
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  auto seek12 = Prepared("h/v.mp4?start=12");
  auto seek30 = Prepared("h/v.mp4?start=30.5&x=1");
  EXPECT_TRUE(seek12->request.seekRequested);
  EXPECT_EQ(seek12->hash, Md5Hex("h/v.mp4"));
  EXPECT_EQ(seek30->hash, seek12->hash);
  EXPECT_EQ(seek12->request.target, "h/v.mp4");
  EXPECT_DOUBLE_EQ(seek12->request.startSeconds, 12.0);
  EXPECT_DOUBLE_EQ(seek30->request.startSeconds, 30.5);
  EXPECT_EQ(seek30->request.upstreamUrl, "http://h/v.mp4?start=30.5&x=1");

  auto three = Prepared("h/v.mp4?start=12&a=1&b=2");
  EXPECT_FALSE(three->request.seekRequested);
  EXPECT_EQ(three->hash, Md5Hex("h/v.mp4?start=12&a=1&b=2"));

  auto param = Prepared("h/p?getHeaderParam=ETag");
  EXPECT_TRUE(param->request.headerParamRequested);
  EXPECT_EQ(param->request.headerParamName, "ETag");
  EXPECT_EQ(param->hash, Md5Hex("h/p?getHeaderParam=ETag"));
  EXPECT_DOUBLE_EQ(Prepared("h/v?start=abc")->request.startSeconds, 0.0);
}

struct StateCase {
  const char* head;
  size_t datSize;
  bool valid;
  bool resume;
};

TEST_F(CacheEntryTest, LoadStateJudgesTheStoredEntry) {
  const std::string lm = "Last-Modified: Wed, 01 Jan 2003 00:00:00 GMT\r\n";
  const std::string complete = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n" + lm + "\r\n";
  const StateCase cases[] = {
      {complete.c_str(), 1000, true, false},
      {complete.c_str(), 400, true, true},
      {complete.c_str(), 1200, false, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", 1000, false, false},
      {complete.c_str(), 0, false, false},
      {"", 1000, false, false},
  };
  for (const StateCase& c : cases) {
    auto e = Prepared("h/state");
    WriteFile(e->headPath, c.head);
    WriteFile(e->datPath, std::string(c.datSize, 'x'));
    EXPECT_EQ(e->LoadState(), c.valid) << c.head << c.datSize;
    EXPECT_EQ(e->reply.resumePending, c.resume) << c.head << c.datSize;
    EXPECT_EQ(e->reply.resumeOffset, c.resume ? 400u : 0u);
  }
}

TEST_F(CacheEntryTest, ExpiresIsMeasuredFromNow) {
  auto e = Prepared("h/exp");
  char date[64];
  std::time_t inAnHour = std::time(nullptr) + 3600;
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&inAnHour));
  WriteFile(e->headPath, std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nLast-Modified: Wed, 01 Jan 2003 "
                                    "00:00:00 GMT\r\nExpires: ") + date + "\r\n\r\n");
  WriteFile(e->datPath, "abc");
  ASSERT_TRUE(e->LoadState());
  EXPECT_NEAR(static_cast<double>(e->expiresIn), 3600.0, 5.0);
  EXPECT_EQ(e->lastModified, 1041379200);
}

TEST_F(CacheEntryTest, FileHelpers) {
  WriteFile("f", "0123456789");
  EXPECT_TRUE(FileExists("f"));
  EXPECT_FALSE(FileExists("g"));
  EXPECT_EQ(FileLength("f"), 10u);
  EXPECT_EQ(FileLength("g"), 0u);
  EXPECT_EQ(ReadFilePrefix("f", 4), std::optional<std::string>("0123"));
  EXPECT_EQ(ReadFilePrefix("f", 10), std::optional<std::string>("0123456789"));
  EXPECT_EQ(ReadFilePrefix("f", 11), std::nullopt);
  EXPECT_EQ(ReadFilePrefix("g", 1), std::nullopt);
}

}  // namespace

}  // namespace proxy
