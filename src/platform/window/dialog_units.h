#pragma once
#include "platform/window/ui_host.h"

namespace platform {

// Dialog units to pixels for a template's font, 8-point "MS Sans Serif"
// (6 by 13 pixels per base unit), rounded as the dialog manager rounds.
inline int DialogX(int units) { return (units * 6 + (units >= 0 ? 2 : -2)) / 4; }
inline int DialogY(int units) { return (units * 13 + (units >= 0 ? 4 : -4)) / 8; }
inline Rect DialogUnitsToPixels(const Rect& r) {
  return {DialogX(r.left), DialogY(r.top), DialogX(r.right), DialogY(r.bottom)};
}

}  // namespace platform
