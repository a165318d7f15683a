// Shared helpers of the compositor tests: windows, waiting for presents,
// pictures and the colour kernels as the yardstick.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ColorSpaceConverter.h"
#include "zqsim/d3d9.h"
#include "zqsim/debuglog.h"
#include "zqsim/windows.h"

namespace compositor_test {

// Waits (at most 30 s) until the window has received `more` further
// presents; false when it did not.
inline bool WaitPresents(HWND window, uint64_t more) {
  const uint64_t target = zqsim::WindowPresentCount(window) + more;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (zqsim::WindowPresentCount(window) < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = (uint8_t)(rng() & 0xFF);
  return v;
}

// The picture the system's colour kernels make of a frame: 32-bit pixels,
// top row first, as 0x00RRGGBB.
inline std::vector<uint32_t> Converted(DWORD fourcc, const uint8_t* data, int stride, int width, int height,
                                       bool bottomUp) {
  std::vector<uint32_t> out((size_t)width * height);
  CColorSpaceConverter converter;
  if (fourcc == FOURCC_RG32) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = data + (size_t)(bottomUp ? height - 1 - y : y) * stride + 4 * x;
        out[(size_t)y * width + x] = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
      }
    return out;
  }
  EXPECT_EQ(1, converter.SetFormats(fourcc, FOURCC_RG32));
  converter.Convert(data, stride, width, height, 0, 0, reinterpret_cast<BYTE*>(out.data()), width * 4, width, height,
                    0, 0, width, height, bottomUp ? 1 : 0);
  for (auto& p : out) p &= 0xFFFFFF;
  return out;
}

inline std::string ImagePath(const std::string& name) {
  std::string dir = ZQ_COMPOSITOR_IMAGE_DIR;
  std::string cmd = "mkdir -p '" + dir + "'";
  if (system(cmd.c_str()) != 0) return name;
  return dir + "/" + name;
}

inline int Channel(uint32_t p, int shift) { return (int)((p >> shift) & 255); }

}  // namespace compositor_test
