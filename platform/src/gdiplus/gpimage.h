// The picture object of the GDI+ stand-in, shared by its source files.
#pragma once

#include <cstdint>
#include <vector>

#include "zqplatform/gdiplus.h"

namespace Gdiplus {

class GpImage {
 public:
  // Bitmaps are pictures too and are disposed of as pictures.
  virtual ~GpImage() = default;
  GpImage() = default;
  GpImage(const GpImage&) = default;
  GpImage& operator=(const GpImage&) = default;
  GpImage& operator=(GpImage&&) = default;
  int width = 0, height = 0;
  PixelFormat format = PixelFormatUndefined;
  std::vector<uint32_t> argb;      // top-down, 0xAARRGGBB
  std::vector<uint8_t> indices;    // 8bppIndexed: top-down
  std::vector<uint32_t> palette;   // 8bppIndexed
  std::vector<uint16_t> words;     // 16bpp: top-down
};

}  // namespace Gdiplus

namespace Gdiplus {

// A bitmap is a picture that can be drawn on and locked.
class GpBitmap : public GpImage {
 public:
  std::vector<uint32_t> locked;  // the copy handed out by a lock
  bool isLocked = false;
};

class GpGraphics {
 public:
  GpImage* target = nullptr;
  SmoothingMode smoothing = SmoothingModeDefault;
};

}  // namespace Gdiplus
