#pragma once
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

// printf into a string of at most `limit` characters (the rest is cut;
// SIZE_MAX keeps it whole); empty when the format cannot be used. Header
// only: the MP4 reader uses it without linking the core library.
inline std::string FormatText(size_t limit, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  char line[512];
  const int length = std::vsnprintf(line, sizeof line, format, args);
  std::string text;
  if (length >= 0 && static_cast<size_t>(length) < sizeof line) {
    text.assign(line, std::min(static_cast<size_t>(length), limit));
  } else if (length >= 0) {
    text.resize(static_cast<size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    text.resize(std::min(text.size(), limit));
  }
  va_end(again);
  return text;
}
