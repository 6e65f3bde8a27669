#include "core/logs.h"

#include "core/format_text.h"
#include "core/text_mode.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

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

  va_list args;
  va_start(args, format);
  const std::string text = ToCrLf(FormatText(SIZE_MAX, format, args));
  va_end(args);

  std::lock_guard<std::mutex> lock(g_debugLogLock);
  std::fwrite(text.data(), 1, text.size(), g_debugLog);
  std::fflush(g_debugLog);
}

void LogFailure(const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  const std::string body = FormatText(1023, format, args);
  va_end(args);
  if (body.empty()) return;
  // One write, so that lines of threads failing at once do not mix.
  const std::string line = "stremora: " + body;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  LogCache("%s", body.c_str());
}
