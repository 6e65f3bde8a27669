#include "core/key_values.h"

int SplitKeyValues(const std::string& text, std::map<std::string, std::string>& dictionary,
                   const std::string& separator) {
  size_t p = 0;
  int count = 0;
  for (;;) {
    size_t eq = text.find('=', p);
    // An empty separator would never advance: the whole rest is one segment.
    size_t s = separator.empty() ? std::string::npos : text.find(separator, p);
    if (eq != std::string::npos) {
      size_t end = (s != std::string::npos && s > eq) ? s : text.size();
      dictionary[text.substr(p, eq - p)] = text.substr(eq + 1, end - eq - 1);
    }
    ++count;
    if (s == std::string::npos) return count;
    p = s + separator.size();
  }
}
