#include "update/version_text.h"

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr unsigned long long kComponentMax = 2147483647;

// The four numbers of a version text, or nothing when it is malformed.
std::optional<std::array<unsigned long long, 4>> SplitVersion(const std::string& text,
                                                              const std::string& separators) {
  std::vector<std::string> parts;
  size_t p = 0;
  while (p < text.size()) {
    size_t start = text.find_first_not_of(separators, p);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(separators, start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    p = end;
  }
  if (parts.empty() || parts.size() > 4) return std::nullopt;

  std::array<unsigned long long, 4> numbers{};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!AllDecimalDigits(parts[i])) return std::nullopt;
    unsigned long long value = 0;
    for (char c : parts[i]) {
      value = value * 10 + static_cast<unsigned long long>(c - '0');
      if (value > kComponentMax) value = kComponentMax;
    }
    numbers[i] = value;
  }
  return numbers;
}

}  // namespace

bool AllDecimalDigits(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int CompareVersionText(std::string left, std::string right, std::string separators) {
  if (separators.empty()) separators.assign(1, '.');
  auto l = SplitVersion(left, separators);
  if (!l) return kBadLeftVersion;
  auto r = SplitVersion(right, separators);
  if (!r) return kBadRightVersion;
  for (size_t i = 0; i < 4; ++i) {
    if ((*l)[i] > (*r)[i]) return 1;
    if ((*l)[i] < (*r)[i]) return -1;
  }
  return 0;
}

std::string FormatFileVersion(uint32_t ms, uint32_t ls) {
  unsigned major = ms >> 16, minor = ms & 0xFFFF, build = ls >> 16, revision = ls & 0xFFFF;
  char text[64];
  if (build != 0 || revision != 0)
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", major, minor, build, revision);
  else if (major != 0 || minor != 0)
    std::snprintf(text, sizeof text, "%u.%u", major, minor);
  else
    return "";
  return text;
}
