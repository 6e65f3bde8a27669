#include "update/version_text.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "update/auto_updater.h"

namespace {

struct CompareCase {
  const char* left;
  const char* right;
  const char* separators;
  int expected;
};

TEST(CompareVersionText, Cases) {
  const CompareCase cases[] = {
      {"1.2.0.8", "1.2.0.7", ".", 1},
      {"1.2.0.7", "1.2.0.8", ".", -1},
      {"1.2", "1.2.0.0", ".", 0},
      {"1.10", "1.9", ".", 1},
      {"1.2.3.4", "1.2.3.4.5", ".", kBadRightVersion},
      {"", "1.2", ".", kBadLeftVersion},
      {"...", "1.2", ".", kBadLeftVersion},
      {"1.a", "", ".", kBadLeftVersion},
      {"1.2", "1.2\r", ".", kBadRightVersion},
      {"-1.2", "1.2", ".", kBadLeftVersion},
      {"1. 2", "1.2", ".", kBadLeftVersion},
      {"1..2", "1.2", ".", 0},
      {".1.2.", "1.2", ".", 0},
      {"9,0,115,0", "9,0,124,0", ",", -1},
      {"9,0,115,0", "8,0,24,0", ",", 1},
      {"9,0,115,0", "WIN 9,0,115,0", ",", kBadRightVersion},
      {"1.2", "1.2", "", 0},
      {"1-2.3", "1.2-3", ".-", 0},
      {"99999999999999999999", "2147483647", ".", 0},
      {"2147483648", "2147483646", ".", 1},
  };
  for (const CompareCase& c : cases)
    EXPECT_EQ(CompareVersionText(c.left, c.right, c.separators), c.expected) << c.left << " vs " << c.right;
  EXPECT_EQ(CompareVersionText("1.2.0.8", "1.2.0.7"), 1);  // "." when none is given
}

TEST(AllDecimalDigits, Cases) {
  EXPECT_TRUE(AllDecimalDigits(""));
  EXPECT_TRUE(AllDecimalDigits("0123456789"));
  EXPECT_FALSE(AllDecimalDigits("12a"));
  EXPECT_FALSE(AllDecimalDigits("+1"));
}

TEST(FileVersion, FormattingRules) {
  EXPECT_EQ(FormatFileVersion(0x00020000, 0), "2.0");
  EXPECT_EQ(FormatFileVersion(0x00010002, 0x00000007), "1.2.0.7");
  EXPECT_EQ(FormatFileVersion(0, 5), "0.0.0.5");
  EXPECT_EQ(FormatFileVersion(0, 0), "");
  EXPECT_EQ(FormatFileVersion(0xFFFFFFFF, 0xFFFFFFFF), "65535.65535.65535.65535");
}

TEST(FileVersion, ReadFromTheBuiltExecutableAndNothingFromOtherFiles) {
  EXPECT_EQ(CAutoUpdater::FileVersionText(STREMORA_EXECUTABLE), STREMORA_EXPECTED_FILE_VERSION);
  // The test program itself carries no version note.
  EXPECT_EQ(CAutoUpdater::FileVersionText("/proc/self/exe"), "");

  testsupport::TempDir dir;
  const auto truncated = dir.path() / "truncated";
  testsupport::WriteFile(truncated, testsupport::ReadFile(STREMORA_EXECUTABLE).substr(0, 100));
  testsupport::WriteFile(dir.path() / "text", "not an executable");
  EXPECT_EQ(CAutoUpdater::FileVersionText(truncated.string()), "");
  EXPECT_EQ(CAutoUpdater::FileVersionText((dir.path() / "text").string()), "");
  EXPECT_EQ(CAutoUpdater::FileVersionText((dir.path() / "missing").string()), "");
}

}  // namespace
