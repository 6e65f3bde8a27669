#include "proxy/entry/body_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "support/temp_dir.h"

namespace proxy {

using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

std::string Pattern(size_t length, int seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
  return bytes;
}

// Blocks of every size, spare ones reused, reach the file whole and in
// order, and the progress reported is the file's length.
TEST(BodyWriter, WritesEveryByteInOrder) {
  TempDir dir;
  const std::string path = (dir.path() / "body.dat").string();
  testsupport::WriteFile(path, "head");
  const std::string body = Pattern(5 * BodyWriter::kBlockSize + 12345, 7);
  std::atomic<uint64_t> reported{0};
  {
    BodyWriter writer(platform::CacheFile::OpenAppend(path), 4, [&](uint64_t n) { reported = n; });
    const size_t pieces[] = {1, 100, 16384, BodyWriter::kBlockSize, 300000};
    size_t at = 0;
    for (size_t i = 0; at < body.size(); ++i) {
      const size_t n = std::min(pieces[i % std::size(pieces)], body.size() - at);
      std::vector<char> block = writer.Spare();
      block.assign(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + n));
      ASSERT_TRUE(writer.Write(std::move(block)));
      at += n;
    }
    EXPECT_TRUE(writer.Finish());
  }
  EXPECT_TRUE(ReadFile(path) == "head" + body);
  EXPECT_EQ(reported.load(), body.size() + 4);
}

// A file that cannot be written: Write says so, nothing blocks, Finish
// reports the failure.
TEST(BodyWriter, AFailedWriteIsReportedAndEndsTheWriting) {
  TempDir dir;
  const std::string path = (dir.path() / "ro.dat").string();
  testsupport::WriteFile(path, "");
  BodyWriter writer(platform::CacheFile::OpenRead(path), 0, nullptr);
  const std::string bytes = Pattern(BodyWriter::kBlockSize, 1);
  bool accepted = true;
  for (int i = 0; i < 20 && accepted; ++i) accepted = writer.Write(std::vector<char>(bytes.begin(), bytes.end()));
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(writer.Finish());
}

}  // namespace

}  // namespace proxy
