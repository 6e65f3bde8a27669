#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {

// Waits until the file holds text at or after offset; the offset just past
// it, or std::string::npos when the time ran out or giveUp said so first.
size_t WaitForText(const std::filesystem::path& file, const std::string& text, size_t after,
                   std::chrono::milliseconds limit, const std::function<bool()>& giveUp = {});

}  // namespace testsupport
