#include "support/trace_file.h"

#include <thread>

#include "support/temp_dir.h"

namespace testsupport {

size_t WaitForText(const std::filesystem::path& file, const std::string& text, size_t after,
                   std::chrono::milliseconds limit, const std::function<bool()>& giveUp) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    size_t at = ReadFile(file).find(text, after);
    if (at != std::string::npos) return at + text.size();
    if (giveUp && giveUp()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::string::npos;
}

}  // namespace testsupport
