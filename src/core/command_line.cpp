#include "core/command_line.h"

#include <map>

#include "core/config_keys.h"
#include "core/ini_store.h"
#include "core/key_values.h"

void ParseCommandLine(int argc, const char* const* argv, CCommandLineInfo& info) {
  for (int i = 1; i < argc; ++i) {
    std::string param = argv[i];
    bool flag = !param.empty() && (param[0] == '-' || param[0] == '/');
    if (flag) param.erase(0, 1);
    info.ParseParam(param, flag, i == argc - 1);
  }
}

void CMyConfigCommandLineInfo::ParseParam(const std::string& param, bool, bool) {
  static const std::pair<const char*, const char*> kStored[] = {
      {"lang", "Language"}, {"logo", "Logo"}, {"title", "WindowTitle"}};
  std::map<std::string, std::string> entries;
  SplitKeyValues(param, entries, " ");
  for (const auto& [argument, key] : kStored) {
    auto it = entries.find(argument);
    if (it != entries.end()) IniStore::WriteValue(key, it->second, "CONFIG", kConfigFile);
  }
}

void CMyCommandLineInfo::ParseParam(const std::string& param, bool, bool) {
  if (param == "flash") m_bFlash = true;
}
