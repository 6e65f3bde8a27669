#pragma once
#include <cstddef>

namespace proxy {

// The most the proxy collects of one answer in memory (a header block, a
// movie's head), and the largest movie head it reads or keeps: as much as
// nginx's mp4 module reads of a movie's head.
constexpr size_t kMaxMemoryTransfer = 64u << 20;

}  // namespace proxy
