#include "core/command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/config_keys.h"
#include "core/ini_store.h"
#include "core/lang_text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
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
  // No shipped language files: only the data folder's.
  const fs::path shipped = dir_.path() / "shipped";
  auto text = [&](const char* key, const char* fallback) { return LookUpLangText(key, fallback, shipped); };
  EXPECT_EQ(text("WARNING_RUNNING", "builtin"), "builtin");
  IniStore::WriteValue("Language", "fr", "CONFIG", kConfigFile);
  EXPECT_EQ(text("WARNING_RUNNING", "builtin"), "builtin");  // no data/fr.ini yet

  WriteFile("data/fr.ini", "[TEXT]\nWARNING_RUNNING=d\xc3\xa9j\xc3\xa0 lanc\xc3\xa9\nWARNING=\nEQ=a=b\n");
  EXPECT_EQ(text("WARNING_RUNNING", "builtin"), "d\xc3\xa9j\xc3\xa0 lanc\xc3\xa9");
  EXPECT_EQ(text("WARNING", "Warning"), "Warning");  // empty text cannot blank a message out
  EXPECT_EQ(text("EQ", "x"), "a=b");

  IniStore::WriteValue("Language", "", "CONFIG", kConfigFile);
  EXPECT_EQ(text("WARNING_RUNNING", "builtin"), "builtin");
}

// The shipped file stands behind the data folder's, key by key; a language
// that is not a plain name never reaches outside the shipped folder.
TEST_F(CommandLineTest, ShippedLanguageFilesStandBehindTheDataFolders) {
  const fs::path shipped = dir_.path() / "share/lang";
  WriteFile(shipped / "fr.ini", "[TEXT]\nWARNING=Avertissement\nWARNING_RUNNING=d\xc3\xa9j\xc3\xa0\nUPDATE=Mise\n");
  WriteFile(shipped / "../outside.ini", "[TEXT]\nWARNING=outside\n");
  WriteFile("data/fr.ini", "[TEXT]\nWARNING_RUNNING=mine\nUPDATE=\n");
  struct Case {
    const char* language;
    const char* key;
    const char* fallback;
    const char* expected;
  };
  const Case cases[] = {
      {"fr", "WARNING", "Warning", "Avertissement"},  // only shipped
      {"fr", "WARNING_RUNNING", "running", "mine"},   // the user's own comes first
      {"fr", "UPDATE", "Update", "Mise"},             // an empty entry of the user's is none
      {"fr", "UPDATER", "Updater", "Updater"},        // in neither
      {"xx", "WARNING", "Warning", "Warning"},        // no file at all
      {"../outside", "WARNING", "Warning", "Warning"},  // not a plain name
      {"", "WARNING", "Warning", "Warning"},
  };
  for (const Case& c : cases) {
    IniStore::WriteValue("Language", c.language, "CONFIG", kConfigFile);
    EXPECT_EQ(LookUpLangText(c.key, c.fallback, shipped), c.expected) << c.language << " " << c.key;
  }
}

// Every key of the built-in texts but the lock's name has a German and a
// French text. (The program finding them: the integration tests.)
TEST_F(CommandLineTest, GermanAndFrenchFilesHoldEveryBuiltInText) {
  const std::string header = testsupport::ReadFile(fs::path(STREMORA_SOURCE_DIR) / "src/core/builtin_texts.h");
  std::vector<std::string> keys;
  const std::string keyLine = "Key[] = \"";
  for (size_t at = header.find(keyLine); at != std::string::npos; at = header.find(keyLine, at)) {
    at += keyLine.size();
    keys.push_back(header.substr(at, header.find('"', at) - at));
  }
  ASSERT_GT(keys.size(), 20u);
  for (const char* language : {"de", "fr"}) {
    const fs::path file = fs::path(STREMORA_SOURCE_DIR) / "res/lang" / (std::string(language) + ".ini");
    ASSERT_TRUE(fs::exists(file)) << file;
    for (const std::string& key : keys) {
      const std::string value = IniStore::ReadValue(key, "TEXT", file.string());
      if (key == "PRODUCT_MUTEX") {
        EXPECT_EQ(value, "") << language << ": the lock's name must not depend on the language";
      } else {
        EXPECT_NE(value, "") << language << " has no text for " << key;
      }
    }
  }
}

}  // namespace
