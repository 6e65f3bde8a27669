#pragma once
#include "platform/ui_host.h"

namespace platform {

// The player window's dialog template: its client area and child controls
// in dialog units of 8-point "MS Sans Serif", topmost control first.
struct TemplateControl {
  int id;
  Rect area;
};
inline constexpr Rect kPlayerClientArea{0, 0, 564, 406};
inline constexpr TemplateControl kPlayerControls[] = {
    {1000, {523, 384, 564, 406}}, {1003, {36, 25, 454, 269}}, {1004, {0, 0, 60, 25}},
    {1006, {0, 0, 60, 25}},       {1007, {82, 284, 477, 388}}, {1008, {485, 183, 502, 200}},
};

// Dialog units to pixels for that font (6 by 13 pixels per base unit),
// rounded as the dialog manager rounds.
inline int DialogX(int units) { return (units * 6 + (units >= 0 ? 2 : -2)) / 4; }
inline int DialogY(int units) { return (units * 13 + (units >= 0 ? 4 : -4)) / 8; }
inline Rect DialogUnitsToPixels(const Rect& r) {
  return {DialogX(r.left), DialogY(r.top), DialogX(r.right), DialogY(r.bottom)};
}

}  // namespace platform
