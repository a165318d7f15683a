// Bitmaps of the GDI+ stand-in: made from files or memory, drawn on with
// scaled pictures, locked for their 32-bit ARGB pixels.
#include <cmath>
#include <cstring>
#include <new>

#include "gpimage.h"

using namespace Gdiplus;

namespace {

inline uint32_t Sample(const GpImage& img, double fx, double fy) {
  // Bilinear, with premultiplied channels so that transparent edges do not
  // bleed black.
  const int w = img.width, h = img.height;
  fx = fx < 0 ? 0 : fx > w - 1 ? w - 1 : fx;
  fy = fy < 0 ? 0 : fy > h - 1 ? h - 1 : fy;
  const int x0 = (int)fx, y0 = (int)fy;
  const int x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
  const double ax = fx - x0, ay = fy - y0;
  const uint32_t p[4] = {img.argb[(size_t)y0 * w + x0], img.argb[(size_t)y0 * w + x1], img.argb[(size_t)y1 * w + x0],
                         img.argb[(size_t)y1 * w + x1]};
  const double wt[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
  double a = 0, r = 0, g = 0, b = 0;
  for (int i = 0; i < 4; ++i) {
    const double pa = (p[i] >> 24) / 255.0;
    a += wt[i] * pa;
    r += wt[i] * pa * ((p[i] >> 16) & 255);
    g += wt[i] * pa * ((p[i] >> 8) & 255);
    b += wt[i] * pa * (p[i] & 255);
  }
  if (a <= 0) return 0;
  auto c = [&](double v) { return (uint32_t)std::lround(v / a > 255 ? 255 : v / a); };
  return ((uint32_t)std::lround(a * 255) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

inline uint32_t Over(uint32_t dst, uint32_t src) {
  const uint32_t sa = src >> 24;
  if (sa == 255) return src;
  if (sa == 0) return dst;
  const double as = sa / 255.0, ad = (dst >> 24) / 255.0;
  const double ao = as + ad * (1 - as);
  auto ch = [&](int shift) {
    const double v = (((src >> shift) & 255) * as + ((dst >> shift) & 255) * ad * (1 - as)) / ao;
    return (uint32_t)std::lround(v) << shift;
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
  static_cast<GpImage&>(*b) = std::move(*image);
  GdipDisposeImage(image);
  *bitmap = b;
  return Ok;
}

Status WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                        GpBitmap** bitmap) {
  if (!bitmap || width <= 0 || height <= 0 || width > 32768 || height > 32768) return InvalidParameter;
  if (format != PixelFormat32bppARGB && format != PixelFormat32bppRGB) return InvalidParameter;
  if (scan0 && stride < width * 4 && -stride < width * 4) return InvalidParameter;
  GpBitmap* b = new (std::nothrow) GpBitmap();
  if (!b) return OutOfMemory;
  try {
    b->argb.assign((size_t)width * height, 0);
  } catch (const std::bad_alloc&) {
    delete b;
    return OutOfMemory;
  }
  b->width = width, b->height = height, b->format = format;
  if (scan0)
    for (int y = 0; y < height; ++y) {
      memcpy(&b->argb[(size_t)y * width], scan0 + (ptrdiff_t)y * stride, (size_t)width * 4);
      if (format == PixelFormat32bppRGB)
        for (int x = 0; x < width; ++x) b->argb[(size_t)y * width + x] |= 0xFF000000u;
    }
  *bitmap = b;
  return Ok;
}

Status WINAPI GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
  if (!image || !graphics) return InvalidParameter;
  GpGraphics* g = new (std::nothrow) GpGraphics();
  if (!g) return OutOfMemory;
  g->target = image;
  *graphics = g;
  return Ok;
}

Status WINAPI GdipDeleteGraphics(GpGraphics* graphics) {
  if (!graphics) return InvalidParameter;
  delete graphics;
  return Ok;
}

Status WINAPI GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode) {
  if (!graphics || mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias) return InvalidParameter;
  graphics->smoothing = mode;
  return Ok;
}

Status WINAPI GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height) {
  if (!graphics || !image || !graphics->target || width <= 0 || height <= 0) return InvalidParameter;
  GpImage& dst = *graphics->target;
  if (image->width <= 0 || image->height <= 0 || image->argb.size() < (size_t)image->width * image->height)
    return InvalidParameter;
  const double sx = (double)image->width / width, sy = (double)image->height / height;
  for (int j = 0; j < height; ++j) {
    const int ty = y + j;
    if (ty < 0 || ty >= dst.height) continue;
    for (int i = 0; i < width; ++i) {
      const int tx = x + i;
      if (tx < 0 || tx >= dst.width) continue;
      const uint32_t s = Sample(*image, (i + 0.5) * sx - 0.5, (j + 0.5) * sy - 0.5);
      uint32_t& d = dst.argb[(size_t)ty * dst.width + tx];
      d = Over(d, s);
    }
  }
  return Ok;
}

Status WINAPI GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                                 BitmapData* locked) {
  if (!bitmap || !locked || format != PixelFormat32bppARGB) return InvalidParameter;
  if (bitmap->isLocked) return WrongState;
  GpRect r = rect ? *rect : GpRect{0, 0, bitmap->width, bitmap->height};
  if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || r.X + r.Width > bitmap->width ||
      r.Y + r.Height > bitmap->height)
    return InvalidParameter;
  try {
    bitmap->locked.resize((size_t)r.Width * r.Height);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  for (int y = 0; y < r.Height; ++y)
    memcpy(&bitmap->locked[(size_t)y * r.Width], &bitmap->argb[(size_t)(r.Y + y) * bitmap->width + r.X],
           (size_t)r.Width * 4);
  bitmap->isLocked = true;
  locked->Width = (UINT)r.Width, locked->Height = (UINT)r.Height;
  locked->Stride = r.Width * 4;
  locked->PixelFormat = PixelFormat32bppARGB;
  locked->Scan0 = bitmap->locked.data();
  // Where a write lock goes back to on unlock.
  locked->Reserved = (flags & ImageLockModeWrite) ? ((UINT_PTR)r.Y << 16 | (UINT_PTR)r.X) + 1 : 0;
  return Ok;
}

Status WINAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* locked) {
  if (!bitmap || !locked || !bitmap->isLocked) return WrongState;
  if (locked->Reserved) {
    const UINT_PTR at = locked->Reserved - 1;
    const int x = (int)(at & 0xFFFF), y = (int)(at >> 16);
    for (UINT j = 0; j < locked->Height; ++j)
      memcpy(&bitmap->argb[(size_t)(y + j) * bitmap->width + x], &bitmap->locked[(size_t)j * locked->Width],
             (size_t)locked->Width * 4);
  }
  bitmap->isLocked = false;
  bitmap->locked.clear();
  return Ok;
}

}  // extern "C"
