/*
 * Answers questions about pixel-format codes: row stride, image size, bits per pixel, and the
 * mapping to and from DirectDraw pixel formats. The small predicates at the top sort codes into
 * families, and the public functions build on them. Nothing is kept between calls, and broken
 * rules are only reported.
 */
#include "ColorSpace.h"

#include <cstdio>

void ColorSpaceAssertReport(const char* source, int line) {
  char text[96];
  snprintf(text, sizeof(text), "%s(%d) : Assertion failed\n", source, line);
  OutputDebugStringA(text);
}

namespace {

bool Is420(DWORD f) { return f == FOURCC_I420 || f == FOURCC_IYUV || f == FOURCC_YV12 || f == FOURCC_NV12; }

bool IsPacked422(DWORD f) {
  return f == FOURCC_YUY2 || f == FOURCC_YUYV || f == FOURCC_YVYU || f == FOURCC_UYVY || f == FOURCC_VYUY;
}

// The nine YUV codes that a DirectDraw surface may carry as its FOURCC.
bool IsSurfaceYUV(DWORD f) { return Is420(f) || IsPacked422(f); }

// For the 4:2:0 codes this is the luma plane alone, which is what a stride needs; 0 marks an
// unknown code.
int BytesPerPixel(DWORD f) {
  if (f == FOURCC_RG32 || f == FOURCC_ARGB) return 4;
  if (f == FOURCC_RG24) return 3;
  if (f == FOURCC_RG15 || f == FOURCC_RG16 || IsPacked422(f)) return 2;
  if (f == FOURCC_GRAY || Is420(f)) return 1;
  return 0;
}

}  // namespace

int GetImageStride(DWORD fourcc, int width) {
  int bpp = BytesPerPixel(fourcc);
  if (bpp == 0) return 0;
  if (Is420(fourcc)) ZQ_CS_ASSERT("ColorSpace", (width & 1) == 0);
  // A row of 5 RG24 pixels is 15 bytes and becomes 16.
  return (width * bpp + 3) & ~3;
}

int GetImageSize(DWORD fourcc, int stride, int height) {
  if (Is420(fourcc)) {
    ZQ_CS_ASSERT("ColorSpace", (stride & 1) == 0);
    ZQ_CS_ASSERT("ColorSpace", (height & 1) == 0);
    // Luma plus two quarter-size chroma planes: stride 640 and height 480 give 307200 + 153600 =
    // 460800. NV12's interleaved plane takes the same total.
    return stride * height + 2 * (stride / 2) * (height / 2);
  }
  return stride * height;
}

int IsRGBFourcc(DWORD fourcc) {
  return fourcc == FOURCC_RG32 || fourcc == FOURCC_RG24 || fourcc == FOURCC_RG15 || fourcc == FOURCC_RG16 ||
                 fourcc == FOURCC_ARGB
             ? 1
             : 0;
}

int GetBitsPerPixel(DWORD fourcc) {
  // Tested first, because BytesPerPixel would count only luma and give 8.
  if (Is420(fourcc)) return 12;
  if (fourcc == FOURCC_GRAY) return 8;
  return BytesPerPixel(fourcc) * 8;
}

DWORD DDPixelFormatToFourcc(const DDPIXELFORMAT* pf) {
  if (!pf || pf->dwSize != sizeof(DDPIXELFORMAT)) return FOURCC_UNKN;
  if (pf->dwFlags & DDPF_FOURCC) return IsSurfaceYUV(pf->dwFourCC) ? pf->dwFourCC : FOURCC_UNKN;
  if (!(pf->dwFlags & DDPF_RGB)) return FOURCC_UNKN;
  DWORD r = pf->dwRBitMask, g = pf->dwGBitMask, b = pf->dwBBitMask;
  // The bit count alone cannot tell 5-6-5 from 5-5-5, so the masks decide.
  switch (pf->dwRGBBitCount) {
    case 16:
      if (r == 0xF800 && g == 0x07E0 && b == 0x001F) return FOURCC_RG16;
      if (r == 0x7C00 && g == 0x03E0 && b == 0x001F) return FOURCC_RG15;
      return FOURCC_UNKN;
    case 24:
      return r == 0xFF0000 && g == 0xFF00 && b == 0xFF ? FOURCC_RG24 : FOURCC_UNKN;
    case 32:
      if (r != 0xFF0000 || g != 0xFF00 || b != 0xFF) return FOURCC_UNKN;
      // With the alpha flag set, an alpha mask other than the top byte makes the format unknown
      // rather than RG32.
      if (pf->dwFlags & DDPF_ALPHAPIXELS) return pf->dwRGBAlphaBitMask == 0xFF000000 ? FOURCC_ARGB : FOURCC_UNKN;
      return FOURCC_RG32;
    default:
      return FOURCC_UNKN;
  }
}

int FourccToDDPixelFormat(DWORD fourcc, DDPIXELFORMAT* pf) {
  if (!pf) return 0;
  // Cleared before the code is looked up, so a failing call still overwrites the caller's record,
  // leaving only dwSize set.
  memset(pf, 0, sizeof(*pf));
  pf->dwSize = sizeof(DDPIXELFORMAT);
  if (IsSurfaceYUV(fourcc)) {
    pf->dwFlags = DDPF_FOURCC;
    pf->dwFourCC = fourcc;
    return 1;
  }
  struct RGBForm {
    DWORD code, bits, r, g, b, a;
  };
  static const RGBForm kForms[] = {
      {FOURCC_RG15, 16, 0x7C00, 0x03E0, 0x001F, 0},
      {FOURCC_RG16, 16, 0xF800, 0x07E0, 0x001F, 0},
      {FOURCC_RG24, 24, 0xFF0000, 0xFF00, 0xFF, 0},
      {FOURCC_RG32, 32, 0xFF0000, 0xFF00, 0xFF, 0},
      {FOURCC_ARGB, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
  };
  for (const RGBForm& f : kForms) {
    if (f.code != fourcc) continue;
    pf->dwFlags = DDPF_RGB | (f.a ? DDPF_ALPHAPIXELS : 0);
    pf->dwRGBBitCount = f.bits;
    pf->dwRBitMask = f.r;
    pf->dwGBitMask = f.g;
    pf->dwBBitMask = f.b;
    pf->dwRGBAlphaBitMask = f.a;
    return 1;
  }
  // Known codes without a surface form, such as GRAY, end here too.
  return 0;
}
