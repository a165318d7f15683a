// Test-side description of the pixel formats, written from their memory
// layouts and kept apart from the library: the reference conversions read
// and write images through these helpers only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace cstest {

inline uint32_t Code(const char* s) {
  return (uint32_t)(uint8_t)s[0] | ((uint32_t)(uint8_t)s[1] << 8) | ((uint32_t)(uint8_t)s[2] << 16) |
         ((uint32_t)(uint8_t)s[3] << 24);
}
inline std::string Name(uint32_t c) {
  return std::string{(char)(c & 0xff), (char)((c >> 8) & 0xff), (char)((c >> 16) & 0xff), (char)(c >> 24)};
}

enum Kind { kRGB, kPacked, kPlanar, kSemi, kGray };

struct Format {
  uint32_t code;
  Kind kind;
  int bpp;          // bytes per pixel of the first plane
  int gx, gy;       // sample grid
  int yo, uo, vo;   // packed 4:2:2: byte offsets of Y0, U and V in a pair
  bool vFirst;      // YV12: the V plane comes first
  int rgbBits;      // 15, 16, 24, 32 for RGB formats
};

inline Format FormatOf(uint32_t code) {
  std::string n = Name(code);
  if (n == "RG32" || n == "ARGB") return {code, kRGB, 4, 1, 1, 0, 0, 0, false, 32};
  if (n == "RG24") return {code, kRGB, 3, 1, 1, 0, 0, 0, false, 24};
  if (n == "RG16") return {code, kRGB, 2, 1, 1, 0, 0, 0, false, 16};
  if (n == "RG15") return {code, kRGB, 2, 1, 1, 0, 0, 0, false, 15};
  if (n == "GRAY") return {code, kGray, 1, 1, 1, 0, 0, 0, false, 0};
  if (n == "YUY2" || n == "YUYV") return {code, kPacked, 2, 2, 1, 0, 1, 3, false, 0};
  if (n == "YVYU") return {code, kPacked, 2, 2, 1, 0, 3, 1, false, 0};
  if (n == "UYVY") return {code, kPacked, 2, 2, 1, 1, 0, 2, false, 0};
  if (n == "VYUY") return {code, kPacked, 2, 2, 1, 1, 2, 0, false, 0};
  if (n == "I420" || n == "IYUV") return {code, kPlanar, 1, 2, 2, 0, 0, 0, false, 0};
  if (n == "YV12") return {code, kPlanar, 1, 2, 2, 0, 0, 0, true, 0};
  if (n == "NV12") return {code, kSemi, 1, 2, 2, 0, 0, 0, false, 0};
  return {code, kGray, 0, 0, 0, 0, 0, 0, false, 0};
}

// An image with guard bytes before and after it and, through a pitch wider
// than the row, between its rows.
struct Image {
  Format f;
  int width = 0, height = 0, pitch = 0;
  bool bottomUp = false;
  static constexpr int kGuard = 48;
  std::vector<uint8_t> buf;

  Image(const Format& fmt, int w, int h, int p, bool bu) : f(fmt), width(w), height(h), pitch(p), bottomUp(bu) {
    buf.assign(kGuard + Bytes() + kGuard, 0);
  }
  size_t Bytes() const {
    size_t luma = (size_t)pitch * height;
    if (f.kind == kPlanar) return luma + 2 * (size_t)(pitch / 2) * (height / 2);
    if (f.kind == kSemi) return luma + (size_t)pitch * (height / 2);
    return luma;
  }
  uint8_t* Base() { return buf.data() + kGuard; }
  const uint8_t* Base() const { return buf.data() + kGuard; }
  void Randomise(std::mt19937& rng) {
    for (auto& b : buf) b = (uint8_t)rng();
  }

  int Row(int y) const { return bottomUp ? height - 1 - y : y; }
  int ChromaRow(int c) const { return bottomUp ? height / 2 - 1 - c : c; }
  uint8_t* Pixel(int x, int y) { return Base() + (size_t)pitch * Row(y) + (size_t)x * f.bpp; }
  const uint8_t* Pixel(int x, int y) const { return Base() + (size_t)pitch * Row(y) + (size_t)x * f.bpp; }
  // Packed 4:2:2: the pair holding pixel x.
  uint8_t* Pair(int x, int y) { return Base() + (size_t)pitch * Row(y) + (size_t)(x / 2) * 4; }
  const uint8_t* Pair(int x, int y) const { return Base() + (size_t)pitch * Row(y) + (size_t)(x / 2) * 4; }
  uint8_t* Luma(int x, int y) { return Base() + (size_t)pitch * Row(y) + x; }
  const uint8_t* Luma(int x, int y) const { return Base() + (size_t)pitch * Row(y) + x; }
  // Chroma sample at chroma coordinates (cx, cy); which = 0 for U, 1 for V.
  uint8_t* Chroma(int which, int cx, int cy) {
    return const_cast<uint8_t*>(static_cast<const Image*>(this)->Chroma(which, cx, cy));
  }
  const uint8_t* Chroma(int which, int cx, int cy) const {
    size_t luma = (size_t)pitch * height;
    if (f.kind == kSemi) return Base() + luma + (size_t)pitch * ChromaRow(cy) + 2 * cx + which;
    size_t quarter = (size_t)(pitch / 2) * (height / 2);
    bool second = (which == 1) != f.vFirst;  // I420: U first; YV12: V first
    return Base() + luma + (second ? quarter : 0) + (size_t)(pitch / 2) * ChromaRow(cy) + cx;
  }
};

struct Rgb {
  int r, g, b;
};

// 8-bit components of an RGB pixel; 16-bit pixels widen with zero low bits.
inline Rgb ReadRgb(const Format& f, const uint8_t* p) {
  if (f.rgbBits >= 24) return {p[2], p[1], p[0]};
  int w = p[0] | (p[1] << 8);
  if (f.rgbBits == 16) return {((w >> 11) & 31) << 3, ((w >> 5) & 63) << 2, (w & 31) << 3};
  return {((w >> 10) & 31) << 3, ((w >> 5) & 31) << 3, (w & 31) << 3};
}
inline void WriteRgb(const Format& f, uint8_t* p, Rgb c) {
  if (f.rgbBits >= 24) {
    p[0] = (uint8_t)c.b, p[1] = (uint8_t)c.g, p[2] = (uint8_t)c.r;
    if (f.rgbBits == 32) p[3] = 0;
    return;
  }
  int w = f.rgbBits == 16 ? ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3)
                          : ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
  p[0] = (uint8_t)w, p[1] = (uint8_t)(w >> 8);
}

// BT.601 studio range with 8-bit integer coefficients, truncating.
inline int RefY(Rgb c) { return (int)std::floor((66.0 * c.r + 129.0 * c.g + 25.0 * c.b) / 256.0) + 16; }
inline int RefU(Rgb c) { return (int)std::floor((112.0 * c.b - 38.0 * c.r - 74.0 * c.g) / 256.0) + 128; }
inline int RefV(Rgb c) { return (int)std::floor((112.0 * c.r - 94.0 * c.g - 18.0 * c.b) / 256.0) + 128; }

// 1.164, 2.018, 0.391, 0.813, 1.596 scaled by 64 and truncated.
inline int RefClamp(int s) { return s < 0 ? 0 : s >= 16384 ? 255 : (int)std::floor(s / 64.0); }
inline Rgb RefRgb(int Y, int U, int V) {
  int y = 74 * (Y - 16);
  return {RefClamp(y + 102 * (V - 128)), RefClamp(y - (25 * (U - 128) + 52 * (V - 128))),
          RefClamp(y + 129 * (U - 128))};
}

}  // namespace cstest
