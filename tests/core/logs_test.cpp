#include "core/logs.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

class LogsTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories("data/logs"); }
  std::string Log() { return ReadFile("data/logs/cacheLog.txt"); }
  TempDir dir_;
  testsupport::ScopedCwd cwd_{dir_.path()};
};

TEST_F(LogsTest, WritesArgumentsLiterallyWithCrLfAndFlushesEachMessage) {
  OpenDebugLog();
  LogCache("[%s] NEW FILE   [%s]\n", "abc", "http://h/a%20b%s%n.flv");
  LogCache("!");
  LogCache("*");
  LogCache(nullptr);
  EXPECT_EQ(Log(), "[abc] NEW FILE   [http://h/a%20b%s%n.flv]\r\n!*");

  OpenDebugLog();  // reopening starts an empty log
  EXPECT_EQ(Log(), "");
}

TEST_F(LogsTest, LongMessagesAreWrittenWhole) {
  OpenDebugLog();
  std::string longText(10000, 'x');
  LogCache("[%s]\n", longText.c_str());
  EXPECT_EQ(Log(), "[" + longText + "]\r\n");
}

TEST_F(LogsTest, MessagesOfConcurrentThreadsNeverMix) {
  OpenDebugLog();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      std::string body(300 + t * 100, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) LogCache("<%d:%s>\n", t, body.c_str());
    });
  for (auto& t : threads) t.join();

  std::istringstream lines(Log());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_GE(line.size(), 5u);
    int t = line[1] - '0';
    std::string expected = std::string("<").append(std::to_string(t)).append(":");
    expected.append(300 + t * 100, static_cast<char>('a' + t)).append(">\r");
    EXPECT_EQ(line, expected);
  }
  EXPECT_EQ(count, 8 * 200);
}

}  // namespace
