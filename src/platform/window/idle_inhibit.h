#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The desktop's idle inhibit: org.freedesktop.ScreenSaver on the session bus
// (GNOME, KDE and Xfce serve it). While held, the session neither blanks the
// screen nor counts the user idle. Without a bus or a service it does
// nothing and says so only in the trace. Released at the latest when
// destroyed; the desktop also drops it when the program's bus connection
// goes.
class IdleInhibit {
 public:
  IdleInhibit() = default;
  ~IdleInhibit() { Release(); }
  IdleInhibit(const IdleInhibit&) = delete;
  IdleInhibit& operator=(const IdleInhibit&) = delete;

  // application: the desktop's id of the program; reason: a text the desktop may show.
  void Hold(const std::string& application, const std::string& reason);
  void Release();
  bool Held() const { return cookie_.has_value(); }

 private:
  std::optional<uint32_t> cookie_;
};

}  // namespace platform
