// Plain forms of the RGB to RGB kernels, the same-format RGB copies and the
// initialiser that picks a form per kernel.
#include "Kernels.h"

// Converts packed RGB between 15, 16, 24 and 32 bits per pixel and keeps a table of function
// pointers, one per conversion. The macro-made kernels share one row walk and differ only in the
// code that turns one source pixel into one destination pixel, while the same-format copies hand
// whole rows to CopyPlane. The table has to be initialised before a kernel is called through it:
// plain forms go in first, then forms for the processor features found replace them.
RGBToRGBKernels g_RGBToRGB;

namespace {

// Built from single bytes, low byte first, so the result depends neither on the machine's byte
// order nor on the alignment of p.
inline unsigned Load16(const BYTE* p) { return p[0] | (p[1] << 8); }
inline void Store16(BYTE* p, unsigned w) {
  p[0] = (BYTE)w;
  p[1] = (BYTE)(w >> 8);
}
// Drops low bits without rounding: r 255, g 128, b 8 give 31, 32 and 1, packed as 0xFC01.
// Components must lie in 0 to 255, or they spill into the neighbouring field.
inline unsigned Pack16(unsigned r, unsigned g, unsigned b) { return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3); }
inline unsigned Pack15(unsigned r, unsigned g, unsigned b) { return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); }

// One row walk for every plain RGB kernel: Pixel(src, dst) converts one pixel.
template <int SrcBytes, int DstBytes, class Pixel>
inline void Walk(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip, Pixel px) {
  // Keeps an empty or negative size away from FlipSource and the loops.
  if (width <= 0 || height <= 0) return;
  // The row loop starts from src and srcPitch as this call leaves them, so it has to come first.
  FlipSource(src, srcPitch, height, flip);
  for (int y = 0; y < height; ++y, src += srcPitch, dst += dstPitch) {
    const BYTE* s = src;
    BYTE* d = dst;
    for (int x = 0; x < width; ++x, s += SrcBytes, d += DstBytes) px(s, d);
  }
}

}  // namespace

// The body becomes a macro argument, so a comma in it must stand inside parentheses or the
// preprocessor splits it.
#define ZQ_RGB_PLAIN(name, sb, db, body)                                                          \
  void name(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip) {      \
    Walk<sb, db>(src, srcPitch, dst, dstPitch, width, height, flip, [](const BYTE* s, BYTE* d) body);        \
  }

// Widening kernels below fill the missing low bits with zero, so a 5-bit 31 becomes 248, not 255.
ZQ_RGB_PLAIN(RG24ToRG32_C, 3, 4, {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
  d[3] = 0;
})
ZQ_RGB_PLAIN(RG32ToRG24_C, 4, 3, {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
})
ZQ_RGB_PLAIN(RG32ToRG16_C, 4, 2, { Store16(d, Pack16(s[2], s[1], s[0])); })
ZQ_RGB_PLAIN(RG24ToRG16_C, 3, 2, { Store16(d, Pack16(s[2], s[1], s[0])); })
ZQ_RGB_PLAIN(RG32ToRG15_C, 4, 2, { Store16(d, Pack15(s[2], s[1], s[0])); })
ZQ_RGB_PLAIN(RG24ToRG15_C, 3, 2, { Store16(d, Pack15(s[2], s[1], s[0])); })
ZQ_RGB_PLAIN(RG16ToRG32_C, 2, 4, {
  unsigned w = Load16(s);
  d[0] = (BYTE)((w & 0x1F) << 3);
  d[1] = (BYTE)(((w >> 5) & 0x3F) << 2);
  d[2] = (BYTE)(((w >> 11) & 0x1F) << 3);
  d[3] = 0;
})
ZQ_RGB_PLAIN(RG16ToRG24_C, 2, 3, {
  unsigned w = Load16(s);
  d[0] = (BYTE)((w & 0x1F) << 3);
  d[1] = (BYTE)(((w >> 5) & 0x3F) << 2);
  d[2] = (BYTE)(((w >> 11) & 0x1F) << 3);
})
ZQ_RGB_PLAIN(RG15ToRG32_C, 2, 4, {
  unsigned w = Load16(s);
  d[0] = (BYTE)((w & 0x1F) << 3);
  d[1] = (BYTE)(((w >> 5) & 0x1F) << 3);
  d[2] = (BYTE)(((w >> 10) & 0x1F) << 3);
  d[3] = 0;
})
ZQ_RGB_PLAIN(RG15ToRG24_C, 2, 3, {
  unsigned w = Load16(s);
  d[0] = (BYTE)((w & 0x1F) << 3);
  d[1] = (BYTE)(((w >> 5) & 0x1F) << 3);
  d[2] = (BYTE)(((w >> 10) & 0x1F) << 3);
})
ZQ_RGB_PLAIN(RG15ToRG16_C, 2, 2, {
  unsigned w = Load16(s);
  Store16(d, ((w << 1) & 0xFFC0) | (w & 0x1F));
})
ZQ_RGB_PLAIN(RG16ToRG15_C, 2, 2, {
  unsigned w = Load16(s);
  Store16(d, ((w >> 1) & 0x7FE0) | (w & 0x1F));
})

void CopyRG32(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip) {
  // CopyPlane takes the destination first and the row length in bytes, hence the scaling by pixel
  // size. Only bit 0 of flip is passed on.
  CopyPlane(dst, src, dstPitch, srcPitch, width * 4, height, flip & 1);
}
void CopyRG24(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip) {
  CopyPlane(dst, src, dstPitch, srcPitch, width * 3, height, flip & 1);
}
void CopyRG16(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip) {
  CopyPlane(dst, src, dstPitch, srcPitch, width * 2, height, flip & 1);
}
void CopyRG15(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip) {
  CopyPlane(dst, src, dstPitch, srcPitch, width * 2, height, flip & 1);
}

void SelectRGBToRGBKernels(DWORD features, RGBToRGBKernels* k) {
#define ZQ_SET(n, form) k->n = n##form;
#define ZQ_SET_C(n) ZQ_SET(n, _C)
#define ZQ_SET_MMX(n) ZQ_SET(n, _MMX)
#define ZQ_SET_ISSE(n) ZQ_SET(n, _ISSE)
#define ZQ_SET_SSE2(n) ZQ_SET(n, _SSE2)
  // Later tiers overwrite earlier ones.
  ZQ_RGB2RGB_KERNELS(ZQ_SET_C)
  if (features & CPU_MMX) { ZQ_RGB2RGB_KERNELS(ZQ_SET_MMX) }
  // The ISSE and SSE2 lists are separate from the full list; a kernel they leave out keeps the
  // form set by an earlier tier.
  if (features & CPU_ISSE) { ZQ_RGB2RGB_ISSE(ZQ_SET_ISSE) }
  if (features & CPU_SSE2) { ZQ_RGB2RGB_SSE2(ZQ_SET_SSE2) }
#undef ZQ_SET_SSE2
#undef ZQ_SET_ISSE
#undef ZQ_SET_MMX
#undef ZQ_SET_C
#undef ZQ_SET
}

void SelectWideRGBToRGBKernels(DWORD wide, RGBToRGBKernels* k) {
  // Without AVX2 the table is left as it was, so the narrower selection must already have filled
  // it.
  if (!(wide & CPU_WIDE_AVX2)) return;
#define ZQ_SET_AVX2(n) k->n = n##_AVX2;
  ZQ_RGB2RGB_KERNELS(ZQ_SET_AVX2)
#undef ZQ_SET_AVX2
}

void InitRGBToRGBKernels() {
  static int initialised = 0;
  if (initialised) return;
  initialised = 1;
  SelectRGBToRGBKernels(GetCPUFeatures().GetFlags(), &g_RGBToRGB);
  // Has to follow the call above, which would otherwise overwrite the AVX2 forms.
  SelectWideRGBToRGBKernels(GetWideVectorFeatures(), &g_RGBToRGB);
}
