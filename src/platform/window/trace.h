#pragma once
#include <string>

namespace platform {

// One line per platform call when STREMORA_TRACE names a file; nothing
// otherwise. Lets tests watch the UI host without changing what it does.
void Trace(const std::string& line);
bool TraceEnabled();

// Quotes a text for a trace line: "..." with \ " and control bytes escaped.
std::string TraceQuote(const std::string& text);

}  // namespace platform
