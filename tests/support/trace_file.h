#pragma once
#include <chrono>
#include <filesystem>
#include <string>

namespace testsupport {

// Waits until the file holds text at or after offset; the offset just past
// it, or std::string::npos when the time ran out.
size_t WaitForText(const std::filesystem::path& file, const std::string& text, size_t after,
                   std::chrono::milliseconds limit);

}  // namespace testsupport
