#include "core/logs.h"

#include "core/text_mode.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

bool DebugEnabled = false;

namespace {

constexpr char kDebugLogFile[] = "data/logs/cacheLog.txt";
std::FILE* g_debugLog = nullptr;
std::mutex g_debugLogLock;

}  // namespace

void OpenDebugLog() {
  std::lock_guard<std::mutex> lock(g_debugLogLock);
  if (g_debugLog) std::fclose(g_debugLog);
  g_debugLog = std::fopen(kDebugLogFile, "wb");
}

void LogCache(const char* format, ...) {
  if (!g_debugLog || !format) return;

  // Most messages fit the usual 4096 bytes; a longer one is written whole.
  std::vector<char> buffer(4096);
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  if (length < 0) return;
  if (static_cast<size_t>(length) >= buffer.size()) {
    buffer.resize(static_cast<size_t>(length) + 1);
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
  }

  const std::string text = ToCrLf(std::string_view(buffer.data(), static_cast<size_t>(length)));

  std::lock_guard<std::mutex> lock(g_debugLogLock);
  std::fwrite(text.data(), 1, text.size(), g_debugLog);
  std::fflush(g_debugLog);
}

void LogFailure(const char* format, ...) {
  if (!format) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return;
  const std::string body(text, std::min(static_cast<size_t>(length), sizeof text - 1));
  // One write, so that lines of threads failing at once do not mix.
  const std::string line = "stremora: " + body;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  LogCache("%s", body.c_str());
}
