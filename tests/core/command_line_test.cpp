#include "core/command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/config_keys.h"
#include "core/ini_store.h"
#include "core/lang_text.h"
#include "support/temp_dir.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(dir_.path() / kConfigFile, "[CONFIG]\nPort=8090\n"); }

  void Pass(CCommandLineInfo& info, std::vector<const char*> args) {
    args.insert(args.begin(), "stremora");
    ParseCommandLine(static_cast<int>(args.size()), args.data(), info);
  }
  std::string Config(const char* key) { return IniStore::ReadValue(key, "CONFIG", kConfigFile); }

  TempDir dir_;
  testsupport::ScopedCwd cwd_{dir_.path()};
};

TEST_F(CommandLineTest, StoresLangLogoAndTitleWithOrWithoutSwitchCharacter) {
  CMyConfigCommandLineInfo settings;
  Pass(settings, {"lang=fr", "/logo=mylogo.bmp", "-title=My_TV", "other=1", "flash"});
  EXPECT_EQ(Config("Language"), "fr");
  EXPECT_EQ(Config("Logo"), "mylogo.bmp");
  EXPECT_EQ(Config("WindowTitle"), "My_TV");
  EXPECT_EQ(Config("other"), "");
}

TEST_F(CommandLineTest, QuotedArgumentsLaterEntriesAndCase) {
  CMyConfigCommandLineInfo settings;
  Pass(settings, {"lang=de title=TV"});
  EXPECT_EQ(Config("Language"), "de");
  EXPECT_EQ(Config("WindowTitle"), "TV");
  Pass(settings, {"title=My TV", "lang=fr", "lang=it", "LANG=xx", "Lang=xx", "language=xx", "lang"});
  EXPECT_EQ(Config("WindowTitle"), "My");
  EXPECT_EQ(Config("Language"), "it");
  Pass(settings, {"lang="});
  EXPECT_TRUE(IniStore::ValueExists("Language", "CONFIG", kConfigFile));
  EXPECT_EQ(Config("Language"), "");
}

TEST_F(CommandLineTest, NothingIsStoredWithoutAConfigurationFile) {
  std::filesystem::remove(kConfigFile);
  CMyConfigCommandLineInfo settings;
  Pass(settings, {"lang=fr"});
  EXPECT_FALSE(std::filesystem::exists(kConfigFile));
}

TEST_F(CommandLineTest, FlashWordExactly) {
  const std::pair<const char*, bool> cases[] = {{"flash", true},  {"-flash", true}, {"/flash", true},
                                                {"Flash", false}, {"flash=1", false}, {"flashy", false},
                                                {"--flash", false}};
  for (const auto& [arg, expected] : cases) {
    CMyCommandLineInfo words;
    Pass(words, {arg});
    EXPECT_EQ(words.m_bFlash, expected) << arg;
  }
}

TEST_F(CommandLineTest, LanguageTextsComeFromTheLanguageFileOrFallBack) {
  EXPECT_EQ(GetLangText("WARNING_RUNNING", "builtin"), "builtin");
  IniStore::WriteValue("Language", "fr", "CONFIG", kConfigFile);
  EXPECT_EQ(GetLangText("WARNING_RUNNING", "builtin"), "builtin");  // no data/fr.ini yet

  WriteFile("data/fr.ini", "[TEXT]\nWARNING_RUNNING=d\xc3\xa9j\xc3\xa0 lanc\xc3\xa9\nWARNING=\nEQ=a=b\n");
  EXPECT_EQ(GetLangText("WARNING_RUNNING", "builtin"), "d\xc3\xa9j\xc3\xa0 lanc\xc3\xa9");
  EXPECT_EQ(GetLangText("WARNING", "Warning"), "Warning");  // empty text cannot blank a message out
  EXPECT_EQ(GetLangText("EQ", "x"), "a=b");

  IniStore::WriteValue("Language", "", "CONFIG", kConfigFile);
  EXPECT_EQ(GetLangText("WARNING_RUNNING", "builtin"), "builtin");
}

}  // namespace
