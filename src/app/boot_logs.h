#pragma once
#include <string>

// True when "data/logs/version.txt" begins with the stamp.
bool VersionFileMatches(const std::string& stamp);

// Rewrites "data/logs/version.txt": the stamp, then the revision text.
void WriteVersionFile(const std::string& stamp);

// Rewrites "data/logs/boot.txt", the banner with the bug-report address.
void WriteBootFile();
