// Bitmaps of the GDI+ stand-in read from files, and pictures drawn scaled
// onto a drawing surface.
#include <cmath>
#include <new>
#include <utility>

#include "gdiplus/gpimage.h"

using namespace Gdiplus;

namespace {

uint32_t PixelAt(GpImage& img, int x, int y) { return img.Row(y)[x]; }

// Bilinear, with premultiplied channels so that transparent edges do not
// bleed black into the picture.
uint32_t Sample(GpImage& img, double fx, double fy) {
  const int w = img.width, h = img.height;
  // Clamping to the outermost pixel centres makes positions beyond the edge repeat the border
  // pixel, and keeps x0 and y0 valid indices.
  fx = fx < 0 ? 0 : fx > w - 1 ? w - 1 : fx;
  fy = fy < 0 ? 0 : fy > h - 1 ? h - 1 : fy;
  const int x0 = (int)fx, y0 = (int)fy;
  // In the last column or row the second neighbour collapses onto the first, so nothing past the
  // picture is read.
  const int x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
  const double ax = fx - x0, ay = fy - y0;
  // Without an alpha channel the top byte is ignored and each pixel counts as fully opaque.
  const bool opaque = img.format != PixelFormat32bppARGB;
  const uint32_t p[4] = {PixelAt(img, x0, y0), PixelAt(img, x1, y0), PixelAt(img, x0, y1), PixelAt(img, x1, y1)};
  const double wt[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
  double a = 0, r = 0, g = 0, b = 0;
  for (int i = 0; i < 4; ++i) {
    const double pa = opaque ? 1.0 : (p[i] >> 24) / 255.0;
    a += wt[i] * pa;
    r += wt[i] * pa * ((p[i] >> 16) & 255);
    g += wt[i] * pa * ((p[i] >> 8) & 255);
    b += wt[i] * pa * (p[i] & 255);
  }
  // All the weight fell on transparent pixels; returning here also keeps c from dividing by zero.
  // Halfway between opaque red and a transparent pixel, a is 0.5 and r is 127.5, so red comes back
  // as 255 and the result is 0x80FF0000.
  if (a <= 0) return 0;
  auto c = [&](double v) { return (uint32_t)std::lround(std::min(255.0, v / a)); };
  return ((uint32_t)std::lround(a * 255) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

// Source-over on straight alpha. Past the two shortcuts sa is 1 to 254, so ao is above zero and
// the division holds. Example: 0x80FF0000 over 0xFF0000FF gives 0xFF80007F.
uint32_t Over(uint32_t dst, uint32_t src) {
  const uint32_t sa = src >> 24;
  if (sa == 255) return src;
  if (sa == 0) return dst;
  const double as = sa / 255.0, ad = (dst >> 24) / 255.0, ao = as + ad * (1 - as);
  auto ch = [&](int shift) {
    return (uint32_t)std::lround((((src >> shift) & 255) * as + ((dst >> shift) & 255) * ad * (1 - as)) / ao) << shift;
  };
  return ((uint32_t)std::lround(ao * 255) << 24) | ch(16) | ch(8) | ch(0);
}

}  // namespace

extern "C" {

Status WINAPI GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap) {
  if (!path || !bitmap) return InvalidParameter;
  *bitmap = nullptr;
  GpImage* image = nullptr;
  const Status st = GdipLoadImageFromFile(path, &image);
  if (st != Ok) return st;
  GpBitmap* b = new (std::nothrow) GpBitmap();
  if (!b) {
    GdipDisposeImage(image);
    return OutOfMemory;
  }
  // The pixel vectors change hands without being copied; the emptied source object still has to be
  // disposed of.
  static_cast<GpImage&>(*b) = std::move(*image);
  GdipDisposeImage(image);
  *bitmap = b;
  return Ok;
}

Status WINAPI GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode) {
  // The mode is only range-checked and not stored, so it does not alter later drawing.
  if (!graphics || mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias) return InvalidParameter;
  return Ok;
}

Status WINAPI GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height) {
  if (!graphics || !image || !graphics->image || width <= 0 || height <= 0) return InvalidParameter;
  GpImage& dst = *graphics->image;
  if (image->width <= 0 || image->height <= 0) return InvalidParameter;
  // Row does no bounds check, so a picture without a full set of 32-bit pixels, such as one held
  // only as palette indices, must be refused here.
  if (!image->scan0 && image->argb.size() < (size_t)image->width * image->height) return InvalidParameter;
  const double sx = (double)image->width / width, sy = (double)image->height / height;
  for (int j = 0; j < height; ++j) {
    const int ty = y + j;
    if (ty < 0 || ty >= dst.height) continue;
    uint32_t* row = dst.Row(ty);
    for (int i = 0; i < width; ++i) {
      const int tx = x + i;
      if (tx < 0 || tx >= dst.width) continue;
      // The half-pixel shifts map centre to centre. Enlarging 4 pixels to 8 gives sx 0.5: i = 0
      // lands at -0.25, which Sample clamps to 0, and i = 1 at 0.25.
      row[tx] = Over(row[tx], Sample(*image, (i + 0.5) * sx - 0.5, (j + 0.5) * sy - 0.5));
    }
  }
  return Ok;
}

}  // extern "C"
