#pragma once
#include <string>

// The current directory when the local services start, and its cache folder
// (ending in "/"). Set by start-up before any background thread starts;
// read-only afterwards.
extern std::string StartupDirectory;
extern std::string CacheFolder;
