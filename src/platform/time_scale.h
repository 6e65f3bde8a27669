#pragma once
#include <chrono>

namespace platform {

// Every wait and time limit of the program is taken through Scaled, so that
// tests can make them shorter: STREMORA_TIME_SCALE=0.05 turns 30 s into
// 1.5 s. Unset, malformed or not in (0, 1], the times are as written.
std::chrono::milliseconds Scaled(std::chrono::milliseconds duration);
double TimeScale();

}  // namespace platform
