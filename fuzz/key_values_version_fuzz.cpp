// SplitKeyValues and CompareVersionText on any text: no crash, a segment
// count that matches the separators, and a comparison that is antisymmetric.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "core/key_values.h"
#include "update/version_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the separator, the rest splits at a NUL into two texts.
  std::string separator = input.empty() ? "&" : std::string(1, input[0]);
  std::string rest = input.empty() ? "" : input.substr(1);
  size_t cut = rest.find('\0');
  std::string left = rest.substr(0, cut);
  std::string right = cut == std::string::npos ? "" : rest.substr(cut + 1);

  std::map<std::string, std::string> entries;
  int count = SplitKeyValues(left, entries, separator);
  size_t separators = 0;
  for (size_t p = left.find(separator); p != std::string::npos; p = left.find(separator, p + 1)) ++separators;
  if (count != static_cast<int>(separators) + 1) std::abort();

  int forward = CompareVersionText(left, right, separator);
  int backward = CompareVersionText(right, left, separator);
  bool valid = forward >= -1 && forward <= 1;
  if (!valid && forward != kBadLeftVersion && forward != kBadRightVersion) std::abort();
  if (valid && backward != -forward) std::abort();
  return 0;
}
