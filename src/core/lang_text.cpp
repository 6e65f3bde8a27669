#include "core/lang_text.h"

#include <algorithm>

#include "core/config_keys.h"
#include "core/ini_store.h"
#include "platform/share_folder.h"

namespace {

// A language names a file in the shipped folder only when it cannot reach
// outside it.
bool PlainLanguageName(const std::string& language) {
  return std::all_of(language.begin(), language.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

std::string LookUpLangText(const std::string& key, const std::string& fallback,
                           const std::filesystem::path& shippedFolder) {
  std::string language = IniStore::ReadValue("Language", "CONFIG", kConfigFile);
  if (language.empty()) return fallback;
  std::string text = IniStore::ReadValue(key, "TEXT", "data/" + language + ".ini");
  if (!text.empty()) return text;
  if (PlainLanguageName(language)) {
    text = IniStore::ReadValue(key, "TEXT", (shippedFolder / (language + ".ini")).string());
    if (!text.empty()) return text;
  }
  return fallback;
}

std::filesystem::path ShippedLanguageFolder() { return platform::ShareFolder() / "lang"; }

std::string GetLangText(const std::string& key, const std::string& fallback) {
  return LookUpLangText(key, fallback, ShippedLanguageFolder());
}
