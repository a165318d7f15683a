// Helpers of the caption renderer tests: pixel buffers, font records, the
// glyph a face renders for a code, and PNG output for a person to look at.
#ifndef ZQ_TESTS_CAPTION_RENDER_SUPPORT_H
#define ZQ_TESTS_CAPTION_RENDER_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "CaptionPaint.h"

namespace cctest {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // B, G, R, A

  Image(int w, int h, uint8_t fill = 0) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4, fill) {}
  int size() const { return static_cast<int>(pixels.size()); }
  uint8_t* data() { return pixels.data(); }
  // Colour of picture pixel (x, y) of a top-down buffer, as r, g, b, a.
  _cc_color At(int x, int y) const {
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
    return _cc_color{p[2], p[1], p[0], p[3]};
  }
  void Set(int x, int y, _cc_color c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
    p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = c.a;
  }
  void FillRect(int x, int y, int w, int h, _cc_color c) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) Set(i, j, c);
  }
  int Count(_cc_color c) const;
  int CountOpaque() const;  // pixels whose alpha is not 0
  // The first pixel that differs from another image, as "x,y: have/want", or "".
  std::string FirstDifference(const Image& want) const;
};

bool operator==(_cc_color a, _cc_color b);
std::string Describe(_cc_color c);

// A font record using the built-in font (or a file when a path is given),
// at the given scale.
_cc_font MakeFont(const std::string& path = "", int scale = 100);
// The DejaVu Sans file that fontconfig finds.
std::string DejaVuPath();
// The TrueType file built into the renderer.
std::string BuiltInFontPath();

// The coverage bitmap that FreeType renders for a code with the pixel sizes
// and shear the renderer uses for a glyph of gw x gh pixels.
struct GlyphShape {
  int width = 0, rows = 0;
  int bearing = 0;              // horizontal-layout bearing Y, whole pixels
  std::vector<uint8_t> covered; // rows x width, 1 where the glyph is drawn
  int CoveredCount() const;
};
GlyphShape RenderedGlyph(const std::string& fontPath, uint32_t code, int gw, int gh, bool italic);

// Writes the picture as a PNG file into the test output folder; returns its path.
std::string WritePng(const Image& image, const std::string& name);

}  // namespace cctest

#endif  // ZQ_TESTS_CAPTION_RENDER_SUPPORT_H
