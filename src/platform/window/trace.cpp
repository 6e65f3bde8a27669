#include "platform/window/trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::FILE* TraceFile() {
  static std::FILE* file = [] {
    const char* path = std::getenv("STREMORA_TRACE");
    return (path && *path) ? std::fopen(path, "ab") : nullptr;
  }();
  return file;
}

}  // namespace

bool TraceEnabled() { return TraceFile() != nullptr; }

void Trace(const std::string& line) {
  static std::mutex mutex;
  std::FILE* file = TraceFile();
  if (!file) return;
  std::lock_guard<std::mutex> lock(mutex);
  std::fwrite(line.data(), 1, line.size(), file);
  std::fputc('\n', file);
  std::fflush(file);
}

std::string TraceQuote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace platform
