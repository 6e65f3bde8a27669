#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/ui_host.h"

namespace shell {

// A Windows bitmap (BMP) in memory, read by our own reader: uncompressed
// 24- and 32-bit images, bottom-up or top-down. Pixels are kept top-down as
// 0xRRGGBB.
class CBmpLib {
 public:
  // Loads path, or path + ".bmp" when no file of that name exists. False
  // (and nothing loaded) for ".TGA"/".ICG" names and unreadable bitmaps.
  bool Load(const std::string& path);
  bool Loaded() const { return !m_pixels.empty(); }

  // The source rectangle of a frame (row, column): false outside the grid.
  bool FrameRect(int row, int column, int* left, int* top, int* width, int* height) const;
  // Copies frame (row, column) onto the canvas with its top-left corner at
  // x, y; nothing when nothing is loaded or the frame is outside the grid.
  void Draw(platform::Canvas& canvas, int x, int y, int row, int column) const;

  std::string m_szName;
  int m_nWidth = 0, m_nHeight = 0;
  int m_nColumns = 1, m_nRows = 1;
  int m_nFrameWidth = 0, m_nFrameHeight = 0;
  std::vector<uint32_t> m_pixels;
};

}  // namespace shell
