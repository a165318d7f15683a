// Picture files written by hand for the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace compositor_test {

inline void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = (uint8_t)(v >> (8 * i));
}

// A BMP of the given bit count from 0xAARRGGBB pixels, top row first; an
// 8-bit file gets a grey palette and takes the blue byte as index.
inline std::vector<uint8_t> MakeBmp(int w, int h, int bpp, const std::vector<uint32_t>& px) {
  const size_t row = (((size_t)w * bpp + 31) / 32) * 4;
  const size_t pal = bpp == 8 ? 1024 : 0;
  std::vector<uint8_t> f(54 + pal + row * h, 0);
  f[0] = 'B', f[1] = 'M';
  Put32(f, 2, (uint32_t)f.size());
  Put32(f, 10, (uint32_t)(54 + pal));
  Put32(f, 14, 40);
  Put32(f, 18, (uint32_t)w);
  Put32(f, 22, (uint32_t)h);
  f[26] = 1;
  f[28] = (uint8_t)bpp;
  if (bpp == 8)
    for (int i = 0; i < 256; ++i) Put32(f, 54 + 4 * i, (uint32_t)(i | i << 8 | i << 16));
  for (int y = 0; y < h; ++y) {
    uint8_t* r = &f[54 + pal + (size_t)(h - 1 - y) * row];
    for (int x = 0; x < w; ++x) {
      uint32_t p = px[(size_t)y * w + x];
      if (bpp == 8) r[x] = (uint8_t)p;
      if (bpp == 16) r[2 * x] = (uint8_t)p, r[2 * x + 1] = (uint8_t)(p >> 8) & 0x7F;
      if (bpp == 24) r[3 * x] = (uint8_t)p, r[3 * x + 1] = (uint8_t)(p >> 8), r[3 * x + 2] = (uint8_t)(p >> 16);
      if (bpp == 32) Put32(f, (size_t)(r - f.data()) + 4 * x, p);
    }
  }
  return f;
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace compositor_test
