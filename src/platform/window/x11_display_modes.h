#pragma once
#include <memory>
#include <vector>

#include "platform/window/ui_host.h"

namespace platform {

// The screen's display modes through XRandR, on a connection of its own.
// The modes are those of the primary output (or the first lit one); a
// change makes the root window exactly the size of the new mode, so the
// other outputs that no longer fit go dark until RestoreOriginal. Use from
// one thread: X error handlers are process-wide.
class X11DisplayModes {
 public:
  X11DisplayModes();
  // Puts back a change still in force: it was meant to be temporary.
  ~X11DisplayModes();
  X11DisplayModes(const X11DisplayModes&) = delete;
  X11DisplayModes& operator=(const X11DisplayModes&) = delete;

  // False when the display cannot be opened or lacks RandR 1.3.
  bool ok() const;
  // The mode in force now; frequency 0 when the server gives the mode no
  // timings (Xvfb's initial mode). Empty when there is no lit output.
  DisplayMode Current();
  // Index 0 takes a fresh snapshot; later indices read from it, so one
  // enumeration stays consistent. Largest first; false past the end.
  bool Enumerate(int index, DisplayMode* mode);
  // Width and height must match; the frequency picks among modes of that
  // size when one matches. bitsPerPixel is ignored (X cannot change it).
  bool Change(const DisplayMode& mode);
  void RestoreOriginal();

 private:
  // The X connection and the screen layout to restore; keeps Xlib's
  // headers (and their macros) out of this one.
  struct Connection;
  std::unique_ptr<Connection> x_;  // null when not ok()
  std::vector<DisplayMode> snapshot_;
};

}  // namespace platform
