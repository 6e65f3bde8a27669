#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Bytes free to this user on the file system that holds path; false when
// the query fails.
bool FreeDiskSpace(const std::string& path, uint64_t* bytes);

}  // namespace platform
