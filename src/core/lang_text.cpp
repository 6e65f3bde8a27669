#include "core/lang_text.h"

#include "core/config_keys.h"
#include "core/ini_store.h"

std::string GetLangText(const std::string& key, const std::string& fallback) {
  std::string language = IniStore::ReadValue("Language", "CONFIG", kConfigFile);
  if (!language.empty()) {
    std::string text = IniStore::ReadValue(key, "TEXT", "data/" + language + ".ini");
    if (!text.empty()) return text;
  }
  return fallback;
}
