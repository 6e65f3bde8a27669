#pragma once
#include <string>
#include <string_view>

// Text as a file written in text mode holds it: every line feed becomes
// CR LF, so a data folder is the same on every platform.
std::string ToCrLf(std::string_view text);
