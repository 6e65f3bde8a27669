#pragma once
#include <string>

namespace testsupport {

// Debian 12's GLib (2.74) sets errno to 0, calls getauxval() and aborts
// when errno is no longer 0, on every g_vfs_get_default(). JavaScriptCore
// suspends the web process's main thread with a signal whose handler
// returns from sigsuspend() and leaves EINTR in errno: when it lands in
// between, the web process ends with this line. The program brings its
// movie back by itself, but a test's course is lost; the windowed tests
// then run once more (tests/run_again_after_webkit_race).
inline constexpr char kWebKitGlibRace[] = "getauxval () failed: Interrupted system call";

inline bool HitWebKitGlibRace(const std::string& programErrors) {
  return programErrors.find(kWebKitGlibRace) != std::string::npos;
}

}  // namespace testsupport
