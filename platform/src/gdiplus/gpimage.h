// The picture object behind the flat GDI+ calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zqplatform/gdiplus.h"

namespace Gdiplus {

class GpImage {
 public:
  int width = 0, height = 0;
  PixelFormat format = PixelFormatUndefined;
  std::vector<uint32_t> argb;      // top-down, 0xAARRGGBB
  std::vector<uint8_t> indices;    // 8bppIndexed: top-down
  std::vector<uint32_t> palette;   // 8bppIndexed
  std::vector<uint16_t> words;     // 16bpp: top-down
  // A bitmap over the caller's memory (32bppARGB or 32bppRGB rows) draws
  // there; argb is then empty.
  BYTE* scan0 = nullptr;
  int stride = 0;

  uint32_t* Row(int y) {
    return scan0 ? reinterpret_cast<uint32_t*>(scan0 + (ptrdiff_t)y * stride) : &argb[(size_t)y * width];
  }
};

}  // namespace Gdiplus

namespace Gdiplus {
class GpBitmap : public GpImage {};
}  // namespace Gdiplus

// The drawing objects, shared by the sources that draw.
namespace Gdiplus {

class GpGraphics {
 public:
  GpImage* image = nullptr;
};
class GpFontFamily {
 public:
  std::string file;  // the font file fontconfig chose
};
class GpFont {
 public:
  std::string file;
  float pixels = 0;  // em size in pixels
  INT style = 0;
};
class GpBrush {
 public:
  ARGB colour = 0;
};

}  // namespace Gdiplus
