#pragma once
#include <map>
#include <string>

// Splits "k=v<sep>k=v..." into the dictionary (later keys replace earlier
// ones) and returns the number of segments, entries or not. The '=' is
// searched from the segment's start onwards, so "a;b=1" with ";" yields
// "a;b" = "1" and "b" = "1".
int SplitKeyValues(const std::string& text, std::map<std::string, std::string>& dictionary,
                   const std::string& separator);
