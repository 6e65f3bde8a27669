// The bitmap reader on real files written by ImageMagick's convert, and on
// a hand-made top-down one.
#include "shell/bmp_lib.h"

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace shell {

using testsupport::TempDir;

namespace {

// A 3x2 image: red top-left, blue bottom-right, the rest white.
void Convert(const TempDir& dir, const std::vector<std::string>& format, const std::string& out) {
  std::vector<std::string> args = {"-size", "3x2", "xc:white", "-fill", "red", "-draw", "point 0,0",
                                   "-fill", "blue", "-draw", "point 2,1"};
  args.insert(args.end(), format.begin(), format.end());
  args.push_back(out);
  testsupport::Process p(testsupport::FindOnPath("convert"), args, dir.str());
  ASSERT_EQ(p.Wait(std::chrono::seconds(30)), 0) << p.Stderr();
}

void ExpectPicture(const CBmpLib& bmp) {
  ASSERT_EQ(bmp.m_nWidth, 3);
  ASSERT_EQ(bmp.m_nHeight, 2);
  EXPECT_EQ(bmp.m_pixels[0], 0xFF0000u);
  EXPECT_EQ(bmp.m_pixels[1], 0xFFFFFFu);
  EXPECT_EQ(bmp.m_pixels[5], 0x0000FFu);
  EXPECT_EQ(bmp.m_nFrameWidth, 3);
  EXPECT_EQ(bmp.m_nRows, 1);
}

TEST(BmpLib, ReadsFilesWrittenByConvert) {
  TempDir dir;
  Convert(dir, {"-type", "TrueColor"}, "BMP3:" + (dir.path() / "rgb24.bmp").string());
  Convert(dir, {"-type", "TrueColorAlpha"}, "BMP:" + (dir.path() / "rgba32.bmp").string());
  for (const char* name : {"rgb24.bmp", "rgba32.bmp"}) {
    CBmpLib bmp;
    ASSERT_TRUE(bmp.Load((dir.path() / name).string())) << name;
    ExpectPicture(bmp);
  }
  // No such file: ".bmp" is appended.
  CBmpLib bare;
  ASSERT_TRUE(bare.Load((dir.path() / "rgb24").string()));
  EXPECT_EQ(bare.m_szName, (dir.path() / "rgb24.bmp").string());
  ExpectPicture(bare);
}

TEST(BmpLib, TopDownRefusalsAndFrames) {
  TempDir dir;
  // 2x1 top-down, 24 bits: green, then red.
  std::string file = "BM" + std::string(8, '\0') + std::string("\x36\0\0\0", 4) + std::string("\x28\0\0\0", 4) +
                     std::string("\x02\0\0\0", 4) + std::string("\xFF\xFF\xFF\xFF", 4) + std::string("\x01\0", 2) +
                     std::string("\x18\0", 2) + std::string(24, '\0') +
                     std::string("\x00\xFF\x00\x00\x00\xFF\x00\x00", 8);
  testsupport::WriteFile(dir.path() / "down.bmp", file);
  CBmpLib bmp;
  ASSERT_TRUE(bmp.Load((dir.path() / "down.bmp").string()));
  EXPECT_EQ(bmp.m_pixels, (std::vector<uint32_t>{0x00FF00u, 0xFF0000u}));
  int l, t, w, h;
  EXPECT_TRUE(bmp.FrameRect(0, 0, &l, &t, &w, &h));
  EXPECT_EQ(w, 2);
  EXPECT_FALSE(bmp.FrameRect(0, 1, &l, &t, &w, &h));

  testsupport::WriteFile(dir.path() / "logo.tga", file);
  testsupport::WriteFile(dir.path() / "logo.Icg", file);
  testsupport::WriteFile(dir.path() / "cut.bmp", file.substr(0, 60));
  for (const char* name : {"logo.tga", "logo.Icg", "cut.bmp", "missing"}) {
    CBmpLib refused;
    EXPECT_FALSE(refused.Load((dir.path() / name).string())) << name;
    EXPECT_FALSE(refused.Loaded());
  }
}

}  // namespace

}  // namespace shell
