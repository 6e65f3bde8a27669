#pragma once
#include <cstdint>
#include <string>

// The build revision, written at start and shown in the About box.
inline constexpr char kRevisionText[] = "$Rev: 11897 $";

// Results of CompareVersionText besides 1, 0 and -1.
inline constexpr int kBadLeftVersion = -21;
inline constexpr int kBadRightVersion = -22;

// Compares two version texts of at most four decimal components, split at
// any character of separators (runs count as one, ends are ignored); missing
// components are 0, values are capped at 2147483647. 1: left is newer,
// -1: older, 0: equal, kBadLeftVersion / kBadRightVersion: malformed text.
int CompareVersionText(std::string left, std::string right, std::string separators = ".");

// True when every character is a decimal digit; true for the empty text.
bool AllDecimalDigits(const std::string& text);

// "major.minor.build.revision" of a fixed file version, shortened to
// "major.minor" when build and revision are 0, and empty when all are 0.
std::string FormatFileVersion(uint32_t ms, uint32_t ls);
