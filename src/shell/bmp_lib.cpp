#include "shell/bmp_lib.h"

#include <algorithm>
#include <cctype>

#include "platform/files.h"

namespace shell {

namespace {

// Little-endian fields of the file, bounded by its size.
bool Field(const std::string& data, size_t offset, size_t width, int64_t* value) {
  if (offset > data.size() || width > data.size() - offset) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(data[offset + i])) << (8 * i);
  *value = width == 4 ? static_cast<int32_t>(v) : static_cast<int64_t>(v);
  return true;
}

constexpr int64_t kMaxSide = 16384;

}  // namespace

bool CBmpLib::Load(const std::string& path) {
  m_pixels.clear();
  m_nWidth = m_nHeight = m_nFrameWidth = m_nFrameHeight = 0;
  m_nColumns = m_nRows = 1;

  std::string name = path, data;
  if (!platform::ReadFileContents(name, &data)) {
    name += ".bmp";
    if (!platform::ReadFileContents(name, &data)) return false;
  }
  m_szName = name;
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  std::string extension = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? name.substr(dot) : "";
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::toupper(c); });
  if (extension.find(".TGA") != std::string::npos || extension.find(".ICG") != std::string::npos) return false;

  int64_t pixelsAt, headerSize, width, height, planes, bits, compression;
  if (data.size() < 2 || data[0] != 'B' || data[1] != 'M') return false;
  if (!Field(data, 10, 4, &pixelsAt) || !Field(data, 14, 4, &headerSize) || headerSize < 40 ||
      !Field(data, 18, 4, &width) || !Field(data, 22, 4, &height) || !Field(data, 26, 2, &planes) ||
      !Field(data, 28, 2, &bits) || !Field(data, 30, 4, &compression))
    return false;
  const bool topDown = height < 0;
  height = std::abs(height);
  if (width <= 0 || height == 0 || width > kMaxSide || height > kMaxSide || planes != 1) return false;
  if ((bits != 24 && bits != 32) || (compression != 0 && !(compression == 3 && bits == 32))) return false;
  const int64_t stride = ((width * bits + 31) / 32) * 4;
  if (pixelsAt < 0 || static_cast<uint64_t>(pixelsAt) + static_cast<uint64_t>(stride * height) > data.size()) return false;

  m_pixels.resize(static_cast<size_t>(width * height));
  const int64_t bytes = bits / 8;
  for (int64_t row = 0; row < height; ++row) {
    const int64_t fileRow = topDown ? row : height - 1 - row;
    const size_t base = static_cast<size_t>(pixelsAt + fileRow * stride);
    for (int64_t x = 0; x < width; ++x) {
      const size_t p = base + static_cast<size_t>(x * bytes);
      uint32_t b = static_cast<uint8_t>(data[p]), g = static_cast<uint8_t>(data[p + 1]), r = static_cast<uint8_t>(data[p + 2]);
      m_pixels[static_cast<size_t>(row * width + x)] = (r << 16) | (g << 8) | b;
    }
  }
  m_nWidth = m_nFrameWidth = static_cast<int>(width);
  m_nHeight = m_nFrameHeight = static_cast<int>(height);
  return true;
}

bool CBmpLib::FrameRect(int row, int column, int* left, int* top, int* width, int* height) const {
  if (!Loaded() || row < 0 || column < 0 || row >= m_nRows || column >= m_nColumns) return false;
  *left = column * m_nFrameWidth;
  *top = row * m_nFrameHeight;  // rows counted from the top of the image as kept here
  *width = m_nFrameWidth;
  *height = m_nFrameHeight;
  return true;
}

void CBmpLib::Draw(platform::Canvas& canvas, int x, int y, int row, int column) const {
  int left = 0, top = 0, width = 0, height = 0;
  if (!FrameRect(row, column, &left, &top, &width, &height)) return;
  canvas.CopyPixels(x, y, width, height, &m_pixels[static_cast<size_t>(top) * m_nWidth + left], m_nWidth);
}

}  // namespace shell
