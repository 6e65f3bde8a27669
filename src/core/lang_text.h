#pragma once
#include <string>

// The text for key from "data/" + CONFIG/Language + ".ini", section TEXT;
// the fallback when there is no language, no file or no non-empty entry.
// Reads both files at every call, so a changed language applies at once.
std::string GetLangText(const std::string& key, const std::string& fallback);
