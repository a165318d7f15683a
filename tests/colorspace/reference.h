// Per-pixel reference conversion written from the colour arithmetic:
// what every table entry must write into the destination rectangle.
#pragma once

#include "formats.h"

namespace cstest {

// Samples of one source pixel: its RGB components, or its Y and the U and V
// it shares with its neighbours.
inline Rgb SourceRgb(const Image& s, int x, int y) { return ReadRgb(s.f, s.Pixel(x, y)); }
// The two luma bytes of a packed pair lie two apart, so an odd x reads the byte at yo + 2.
inline int SourceY(const Image& s, int x, int y) {
  if (s.f.kind == kPacked) return s.Pair(x, y)[s.f.yo + 2 * (x & 1)];
  return *s.Luma(x, y);
}
// which is 0 for U and 1 for V. In 4:2:0 sources the coordinates are halved, so pixel (5, 3) reads
// chroma sample (2, 1), with no interpolation between neighbouring samples.
inline int SourceC(const Image& s, int which, int x, int y) {
  if (s.f.kind == kPacked) return s.Pair(x, y)[which ? s.f.vo : s.f.uo];
  return *s.Chroma(which, x / 2, y / 2);
}

// Packed targets need an even w, since their loop also handles pixel i + 1; 4:2:0 targets need an
// even w and h, and an even dx and dy, because halving the position drops an odd remainder.
inline void Reference(const Image& s, int sx, int sy, Image& d, int dx, int dy, int w, int h) {
  const Format &sf = s.f, &df = d.f;
  bool srcRgb = sf.kind == kRGB;
  // Takes offsets within the rectangle, not image coordinates; sx and sy are added here.
  auto y_of = [&](int i, int j) { return srcRgb ? RefY(SourceRgb(s, sx + i, sy + j)) : SourceY(s, sx + i, sy + j); };

  // Same code on both sides (the aliases included): the bytes are copied.
  bool sameLayout = sf.kind == df.kind && ((sf.kind == kRGB && sf.rgbBits == df.rgbBits) ||
                                           (sf.kind == kPacked && sf.yo == df.yo && sf.uo == df.uo));
  // The order of the components counts, not just the kind: YUYV to UYVY differs in yo and goes
  // through the switch below. Planar and semi-planar pairs also go there, as their samples lie in
  // separate planes.
  if (sameLayout) {
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) memcpy(d.Pixel(dx + i, dy + j), s.Pixel(sx + i, sy + j), sf.bpp);
    return;
  }

  switch (df.kind) {
    case kRGB:
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
          Rgb c = srcRgb ? SourceRgb(s, sx + i, sy + j)
                         : RefRgb(SourceY(s, sx + i, sy + j), SourceC(s, 0, sx + i, sy + j),
                                  SourceC(s, 1, sx + i, sy + j));
          WriteRgb(df, d.Pixel(dx + i, dy + j), c);
        }
      return;
    case kGray:
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) *d.Pixel(dx + i, dy + j) = (uint8_t)y_of(i, j);
      return;
    case kPacked:
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; i += 2) {
          int u, v;
          if (srcRgb) {
            Rgb a = SourceRgb(s, sx + i, sy + j), b = SourceRgb(s, sx + i + 1, sy + j);
            // The RGB values are averaged first and converted to chroma afterwards, and the
            // division truncates: 10 and 13 give 11.
            Rgb m{(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2};
            u = RefU(m), v = RefV(m);
          } else {
            u = SourceC(s, 0, sx + i, sy + j), v = SourceC(s, 1, sx + i, sy + j);
          }
          uint8_t* p = d.Pair(dx + i, dy + j);
          p[df.yo] = (uint8_t)y_of(i, j);
          p[df.yo + 2] = (uint8_t)y_of(i + 1, j);
          p[df.uo] = (uint8_t)u;
          p[df.vo] = (uint8_t)v;
        }
      return;
    case kPlanar:
    case kSemi:
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) *d.Luma(dx + i, dy + j) = (uint8_t)y_of(i, j);
      // Chroma per 2 x 2 block of the rectangle.
      for (int j = 0; j < h; j += 2)
        for (int i = 0; i < w; i += 2) {
          int c[2];
          if (srcRgb) {
            Rgb p[4] = {SourceRgb(s, sx + i, sy + j), SourceRgb(s, sx + i + 1, sy + j),
                        SourceRgb(s, sx + i, sy + j + 1), SourceRgb(s, sx + i + 1, sy + j + 1)};
            // Again an average before conversion, truncated: 1, 2, 2 and 2 add up to 7 and give 1.
            Rgb m{(p[0].r + p[1].r + p[2].r + p[3].r) / 4, (p[0].g + p[1].g + p[2].g + p[3].g) / 4,
                  (p[0].b + p[1].b + p[2].b + p[3].b) / 4};
            c[0] = RefU(m), c[1] = RefV(m);
          } else if (sf.kind == kPacked) {
            for (int k = 0; k < 2; ++k)
              c[k] = (SourceC(s, k, sx + i, sy + j) + SourceC(s, k, sx + i, sy + j + 1) + 1) / 2;
          } else {
            // The source already has one sample per 2 x 2 block, so the one at the block's top
            // left pixel is taken unchanged.
            for (int k = 0; k < 2; ++k) c[k] = SourceC(s, k, sx + i, sy + j);
          }
          for (int k = 0; k < 2; ++k) *d.Chroma(k, (dx + i) / 2, (dy + j) / 2) = (uint8_t)c[k];
        }
      return;
  }
}

}  // namespace cstest
