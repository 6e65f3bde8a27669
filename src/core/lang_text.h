#pragma once
#include <filesystem>
#include <string>

// The text for key from "data/" + CONFIG/Language + ".ini", section TEXT;
// else from the language file shipped with the program
// (share/<program>/lang/<language>.ini); else the fallback. An empty entry
// counts as none. Reads the files at every call, so a changed language
// applies at once.
std::string GetLangText(const std::string& key, const std::string& fallback);

// The same with the shipped language files looked for in shippedFolder.
std::string LookUpLangText(const std::string& key, const std::string& fallback,
                           const std::filesystem::path& shippedFolder);

// Where the program's own language files are.
std::filesystem::path ShippedLanguageFolder();
