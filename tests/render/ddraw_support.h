// Pictures for the DirectDraw renderer tests: source frames of every colour
// format in both row orders, and what they look like converted to RGB by
// the library's own kernels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ColorFormat.h"
#include "zqsim/windows.h"

namespace ddtest {

struct Frame {
  _ZQ_COLOR_FORMAT format = ZQ_COLOR_FORMAT_UNKNOWN;
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bytes;  // top row first
};

// A frame of varied pixels; rows are padded by 8 bytes beyond the format's
// stride so that a reader ignoring the stride shows a sheared picture.
Frame MakeFrame(_ZQ_COLOR_FORMAT format, int width, int height, unsigned seed);
// The same picture stored bottom row first (each plane reversed).
std::vector<uint8_t> BottomUp(const Frame& frame);
// The frame as 0x00RRGGBB pixels, top row first.
std::vector<uint32_t> ExpectedRgb(const Frame& frame);
const char* FormatName(_ZQ_COLOR_FORMAT format);

// The folder for pictures written for a person to look at (made on demand).
std::string ImageDir();

}  // namespace ddtest
