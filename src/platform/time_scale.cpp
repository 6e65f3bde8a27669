#include "platform/time_scale.h"

#include <cstdlib>

namespace platform {

double TimeScale() {
  static const double scale = [] {
    const char* text = std::getenv("STREMORA_TIME_SCALE");
    if (!text) return 1.0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    return end != text && *end == '\0' && value > 0.0 && value <= 1.0 ? value : 1.0;
  }();
  return scale;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds duration) {
  const double scale = TimeScale();
  if (scale == 1.0) return duration;
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(duration.count()) * scale));
}

}  // namespace platform
