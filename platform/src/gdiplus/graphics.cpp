// Bitmaps, drawing surfaces and text of the GDI+ stand-in. Glyphs come
// from FreeType, the font file from fontconfig.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "gdiplus/gpimage.h"

namespace Gdiplus {

// GpGraphics, GpFontFamily, GpFont and GpBrush live in gpimage.h.

}  // namespace Gdiplus

using namespace Gdiplus;

namespace {

std::mutex g_fontLock;  // FreeType's library object is not shared between threads
// Copy of the pointer held in FindFontFile, so that the exit handler, which takes no arguments,
// can reach it.
FcConfig* g_config = nullptr;

void ReleaseFontConfig() {
  // The configuration has to go before FcFini tears down the library's own state.
  if (g_config) FcConfigDestroy(g_config);
  g_config = nullptr;
  FcFini();
}

std::string Utf8Of(const WCHAR* s) {
  std::string out;
  if (!s) return out;
  // With a length of -1 the count includes the terminator, so "Ab" needs 3 bytes and the string is
  // cut back to 2 at the end.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  // 0 means the conversion failed and 1 is the terminator alone; both give an empty string.
  if (bytes <= 1) return out;
  out.resize((size_t)bytes);
  WideCharToMultiByte(CP_UTF8, 0, s, -1, &out[0], bytes, nullptr, nullptr);
  out.resize((size_t)bytes - 1);
  return out;
}

// The font file for a family; bold and italic through the style.
std::string FindFontFile(const std::string& family, INT style) {
  std::string file;
  // One configuration for the process, given back at exit so that nothing
  // of fontconfig's outlives it.
  static FcConfig* config = [] {
    // Runs on the first call only, so a failed load is remembered and not tried again.
    FcConfig* c = FcInitLoadConfigAndFonts();
    if (c) atexit(ReleaseFontConfig);
    return c;
  }();
  g_config = config;
  if (!config) return file;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return file;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.empty() ? "DejaVu Sans" : family.c_str()));
  if (style & FontStyleBold) FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
  if (style & FontStyleItalic) FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ITALIC);
  // Both substitutions must come before the match: the first applies the configured rules, the
  // second fills in the properties still unset.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  // Fontconfig returns the closest font rather than insisting on the name, so an unknown family
  // usually still yields a file.
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcChar8* path = nullptr;
  // The path belongs to the match pattern, so it is copied into the string before the pattern is
  // destroyed.
  if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
    file = reinterpret_cast<const char*>(path);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return file;
}

// Decodes UTF-16 into code points (an unpaired surrogate becomes U+FFFD).
std::u32string CodePoints(const WCHAR* text, INT length) {
  std::u32string out;
  for (INT i = 0; i < length; ++i) {
    char32_t c = text[i];
    // The length test comes first, so a high surrogate in the last position does not read past the
    // text and falls through to U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // increment skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    out.push_back(c);
  }
  return out;
}

// Blends one glyph pixel in integer arithmetic. Coverage from 0 to 255 scales the brush's alpha,
// and adding 127 rounds the division: alpha 128 at coverage 128 gives 64.
inline uint32_t BlendOver(uint32_t dst, ARGB colour, uint32_t coverage) {
  const uint32_t a = ((colour >> 24) * coverage + 127) / 255;
  if (a == 0) return dst;
  const uint32_t da = dst >> 24;
  // Straight alpha: the result's alpha is a + da (1 - a).
  const uint32_t outA = a + (da * (255 - a) + 127) / 255;
  uint32_t out = outA << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t s = (colour >> shift) & 255, d = (dst >> shift) & 255;
    // Both terms are scaled by 255 * 255 and their sum stays within 255 cubed, which fits 32 bits.
    // White with a = 64 over opaque black gives 4161600 / 65025, so each channel becomes 64.
    const uint32_t num = s * a * 255 + d * da * (255 - a);
    const uint32_t den = outA * 255;
    // Because outA is itself rounded, the quotient can reach 256; without the cap it would carry
    // into the next channel.
    out |= (den ? std::min<uint32_t>(255, (num + den / 2) / den) : 0) << shift;
  }
  return out;
}

}  // namespace

extern "C" {

// Makes a bitmap with one of two kinds of storage, the caller's rows or a buffer of its own, which
// Row later hides from the drawing code.
Status WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                        GpBitmap** bitmap) {
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  if (width <= 0 || height <= 0 || width > (1 << 15) || height > (1 << 15)) return InvalidParameter;
  if (format != PixelFormat32bppARGB && format != PixelFormat32bppRGB) return NotImplemented;
  // Row steps by stride and reads whole 32-bit values, so a stride must cover a full row and be a
  // multiple of 4. Negative strides are refused too.
  if (scan0 && (stride < width * 4 || stride % 4)) return InvalidParameter;
  GpBitmap* b = new (std::nothrow) GpBitmap();
  if (!b) return OutOfMemory;
  b->width = width;
  b->height = height;
  b->format = format;
  if (scan0) {
    // The memory is borrowed, not copied, so the caller must keep it alive for as long as the
    // bitmap is used.
    b->scan0 = scan0;
    b->stride = stride;
  } else {
    // The nothrow new covers only the object; the vector still throws, and the exception must not
    // leave a C function. The pixels start at zero, which is transparent black in ARGB.
    try {
      b->argb.assign((size_t)width * height, 0);
    } catch (const std::bad_alloc&) {
      delete b;
      return OutOfMemory;
    }
  }
  *bitmap = b;
  return Ok;
}

Status WINAPI GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, UINT, PixelFormat format, BitmapData* data) {
  if (!bitmap || !data) return InvalidParameter;
  // No rectangle means the whole bitmap.
  Rect r = rect ? *rect : Rect(0, 0, bitmap->width, bitmap->height);
  if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || r.X + r.Width > bitmap->width ||
      r.Y + r.Height > bitmap->height)
    return InvalidParameter;
  // Row would index an empty vector for a picture with neither its own 32-bit pixels nor caller
  // memory.
  if (bitmap->argb.empty() && !bitmap->scan0) return InvalidParameter;
  if (format != PixelFormat32bppARGB && format != PixelFormat32bppRGB) return NotImplemented;
  data->Width = (UINT)r.Width;
  data->Height = (UINT)r.Height;
  // The step is that of the full bitmap row, not of the locked rectangle. In a self-owned bitmap
  // 10 wide, locking at X = 2, Y = 1 gives pixel 12 as Scan0 and a stride of 40.
  data->Stride = bitmap->scan0 ? bitmap->stride : bitmap->width * 4;
  data->PixelFormat = format;
  // Points straight into the bitmap, so writes take effect at once. No conversion takes place,
  // whichever of the two formats is asked for.
  data->Scan0 = bitmap->Row(r.Y) + r.X;
  data->Reserved = 0;
  return Ok;
}

Status WINAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data) {
  // LockBits lent out the pixels themselves, so there is nothing to copy back.
  return bitmap && data ? Ok : InvalidParameter;
}

Status WINAPI GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color) {
  if (!bitmap || !color || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return InvalidParameter;
  if (bitmap->argb.empty() && !bitmap->scan0) return InvalidParameter;
  *color = bitmap->Row(y)[x];
  return Ok;
}

Status WINAPI GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
  if (!image || !graphics) return InvalidParameter;
  *graphics = nullptr;
  // Only 32-bit pictures can be drawn on.
  if (image->format != PixelFormat32bppARGB && image->format != PixelFormat32bppRGB) return OutOfMemory;
  if (image->argb.empty() && !image->scan0) return InvalidParameter;
  GpGraphics* g = new (std::nothrow) GpGraphics();
  if (!g) return OutOfMemory;
  // The surface only borrows the picture, which must outlive it; GdipDeleteGraphics leaves the
  // picture alone.
  g->image = image;
  *graphics = g;
  return Ok;
}

Status WINAPI GdipDeleteGraphics(GpGraphics* graphics) {
  if (!graphics) return InvalidParameter;
  delete graphics;
  return Ok;
}

Status WINAPI GdipGraphicsClear(GpGraphics* graphics, ARGB color) {
  if (!graphics) return InvalidParameter;
  GpImage* img = graphics->image;
  // Overwrites the pixels, alpha included, instead of blending. Going row by row leaves any
  // padding in the caller's memory untouched.
  for (int y = 0; y < img->height; ++y) std::fill(img->Row(y), img->Row(y) + img->width, color);
  return Ok;
}

Status WINAPI GdipCreateFontFamilyFromName(const WCHAR* name, void*, GpFontFamily** family) {
  if (!name || !family) return InvalidParameter;
  *family = nullptr;
  std::string file;
  {
    // Held for the lookup alone, since FindFontFile works on shared fontconfig state.
    std::lock_guard<std::mutex> hold(g_fontLock);
    file = FindFontFile(Utf8Of(name), 0);
  }
  if (file.empty()) return FontFamilyNotFound;
  GpFontFamily* f = new (std::nothrow) GpFontFamily();
  if (!f) return OutOfMemory;
  f->file = file;
  *family = f;
  return Ok;
}

Status WINAPI GdipDeleteFontFamily(GpFontFamily* family) {
  if (!family) return InvalidParameter;
  delete family;
  return Ok;
}

// The size ends up in pixels: 12 points become 12 * 96 / 72 = 16, while a size in any other unit
// is taken as pixels already.
Status WINAPI GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, Unit unit, GpFont** font) {
  // Written as a negated comparison so that NaN is rejected as well.
  if (!family || !font || !(emSize > 0) || emSize > 4096) return InvalidParameter;
  *font = nullptr;
  GpFont* f = new (std::nothrow) GpFont();
  if (!f) return OutOfMemory;
  // The path is copied, so the font does not depend on the family object staying alive.
  f->file = family->file;
  f->style = style;
  // Points at the platform's 96 dots per inch.
  f->pixels = unit == UnitPoint ? emSize * 96.0f / 72.0f : emSize;
  *font = f;
  return Ok;
}

Status WINAPI GdipDeleteFont(GpFont* font) {
  if (!font) return InvalidParameter;
  delete font;
  return Ok;
}

Status WINAPI GdipCreateSolidFill(ARGB color, GpBrush** brush) {
  if (!brush) return InvalidParameter;
  *brush = new (std::nothrow) GpBrush();
  if (!*brush) return OutOfMemory;
  (*brush)->colour = color;
  return Ok;
}

Status WINAPI GdipDeleteBrush(GpBrush* brush) {
  if (!brush) return InvalidParameter;
  delete brush;
  return Ok;
}

// Draws the text as a single line: each code point is rendered by FreeType, its coverage blended
// into the picture, and the pen moved right. The layout rectangle sets the start and clips, but
// does not wrap. Library and face are opened afresh for each call, under the lock.
Status WINAPI GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                             const RectF* layout, const GpStringFormat*, const GpBrush* brush) {
  if (!graphics || !text || !font || !layout || !brush) return InvalidParameter;
  // A negative length means the text is null-terminated.
  if (length < 0) length = lstrlenW(text);
  GpImage* img = graphics->image;
  std::lock_guard<std::mutex> hold(g_fontLock);
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library)) return GenericError;
  FT_Face face = nullptr;
  if (FT_New_Face(library, font->file.c_str(), 0, &face)) {
    FT_Done_FreeType(library);
    return FontFamilyNotFound;
  }
  Status st = Ok;
  // Sizes are rounded to whole pixels, with 1 as the minimum. On failure the loop is left at once,
  // but the clean-up below still runs.
  if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)std::max(1.0f, std::round(font->pixels)))) st = GenericError;
  const int clipLeft = std::max(0, (int)std::floor(layout->X));
  const int clipTop = std::max(0, (int)std::floor(layout->Y));
  // A width or height of zero or less sets no limit of its own, leaving only the picture's edge.
  const int clipRight = layout->Width > 0 ? std::min(img->width, (int)std::ceil(layout->X + layout->Width)) : img->width;
  const int clipBottom =
      layout->Height > 0 ? std::min(img->height, (int)std::ceil(layout->Y + layout->Height)) : img->height;
  double penX = layout->X;
  // FreeType metrics count 64ths of a pixel: with Y = 10 and an ascender of 960, the baseline is
  // at 10 + 15 = 25.
  const int baseline = (int)std::lround(layout->Y + (face->size ? face->size->metrics.ascender / 64.0 : font->pixels));
  for (char32_t c : CodePoints(text, length)) {
    if (st != Ok) break;
    // A glyph that fails to load is skipped without moving the pen.
    if (FT_Load_Char(face, c, FT_LOAD_RENDER)) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    const int left = (int)std::lround(penX) + g->bitmap_left;
    // bitmap_top counts upwards from the baseline while picture rows count downwards, hence the
    // subtraction.
    const int top = baseline - g->bitmap_top;
    for (unsigned row = 0; row < bm.rows; ++row) {
      const int y = top + (int)row;
      if (y < clipTop || y >= clipBottom) continue;
      uint32_t* out = img->Row(y);
      for (unsigned col = 0; col < bm.width; ++col) {
        const int x = left + (int)col;
        if (x < clipLeft || x >= clipRight) continue;
        // Rows of the glyph bitmap lie pitch bytes apart, which may differ from its width.
        const uint32_t coverage = bm.buffer[(ptrdiff_t)row * bm.pitch + col];
        if (coverage) out[x] = BlendOver(out[x], brush->colour, coverage);
      }
    }
    // The pen keeps its fraction and is rounded only when placing a glyph, so rounding errors do
    // not add up along the line.
    penX += g->advance.x / 64.0;
  }
  // The face belongs to the library, so it is released first.
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return st;
}

}  // extern "C"

namespace Gdiplus {

Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
  GpBitmap* b = nullptr;
  lastResult = GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &b);
  // Stays null when creation fails, with the reason in lastResult; later calls then get
  // InvalidParameter from the flat functions.
  nativeImage = b;
}
Bitmap::Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0) {
  GpBitmap* b = nullptr;
  lastResult = GdipCreateBitmapFromScan0(width, height, stride, format, scan0, &b);
  nativeImage = b;
}
Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
  return lastResult = GdipBitmapLockBits(static_cast<GpBitmap*>(nativeImage), rect, flags, format, data);
}
Status Bitmap::UnlockBits(BitmapData* data) {
  return lastResult = GdipBitmapUnlockBits(static_cast<GpBitmap*>(nativeImage), data);
}
Status Bitmap::GetPixel(INT x, INT y, Color* color) {
  ARGB v = 0;
  lastResult = GdipBitmapGetPixel(static_cast<GpBitmap*>(nativeImage), x, y, &v);
  // Splits 0xAARRGGBB into alpha, red, green and blue, the casts dropping the higher bits. The
  // caller's colour is left alone on failure.
  if (lastResult == Ok && color) *color = Color((BYTE)(v >> 24), (BYTE)(v >> 16), (BYTE)(v >> 8), (BYTE)v);
  return lastResult;
}

Graphics::Graphics(Image* image) {
  lastResult = image ? GdipGetImageGraphicsContext(image->nativeImage, &nativeGraphics) : InvalidParameter;
}
Graphics::~Graphics() {
  if (nativeGraphics) GdipDeleteGraphics(nativeGraphics);
}
Status Graphics::Clear(const Color& color) { return lastResult = GdipGraphicsClear(nativeGraphics, color.GetValue()); }
Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                            const GpStringFormat* format, const Brush* brush) {
  // A missing font or brush is passed on as null, which GdipDrawString answers with
  // InvalidParameter.
  return lastResult = GdipDrawString(nativeGraphics, text, length, font ? font->nativeFont : nullptr, &layout, format,
                                     brush ? brush->nativeBrush : nullptr);
}

FontFamily::FontFamily(const WCHAR* name, void* collection) {
  lastResult = GdipCreateFontFamilyFromName(name, collection, &nativeFamily);
}
FontFamily::~FontFamily() {
  if (nativeFamily) GdipDeleteFontFamily(nativeFamily);
}

Font::Font(const FontFamily* family, REAL emSize, INT style, Unit unit) {
  // The family is needed only during this call, because GdipCreateFont copies what it uses.
  lastResult = family && family->nativeFamily ? GdipCreateFont(family->nativeFamily, emSize, style, unit, &nativeFont)
                                              : InvalidParameter;
}
Font::~Font() {
  if (nativeFont) GdipDeleteFont(nativeFont);
}

Brush::~Brush() {
  // Releases the handle that the SolidBrush constructor obtained.
  if (nativeBrush) GdipDeleteBrush(nativeBrush);
}
SolidBrush::SolidBrush(const Color& color) { lastResult = GdipCreateSolidFill(color.GetValue(), &nativeBrush); }

}  // namespace Gdiplus
