// Plain forms of the RGB to YUV kernels (BT.601, studio range, 8-bit integer
// coefficients, truncating) and their initialiser.
#include "Kernels.h"

// Converts packed RGB into gray, packed 4:2:2 or planar 4:2:0, and keeps the table of kernels for
// these conversions. Small reader types hide the source pixel layout, so each of the three row
// templates is written once and instantiated per source format. Luma is computed per pixel, chroma
// from the mean colour of a pair or a 2 by 2 block. The initialiser fills the table with plain
// forms, then replaces those for which the processor has a vector form.
RGBToYUVKernels g_RGBToYUV;

namespace {

// The weights sum to 220, so black gives 16 and white gives (220 * 255 >> 8) + 16 = 235; 8-bit
// input cannot overflow the output byte.
inline int LumaOf(int r, int g, int b) { return ((66 * r + 129 * g + 25 * b) >> 8) + 16; }
// The weights cancel out, so any gray gives exactly 128. The sum may be negative and the shift
// must then round down: full yellow gives -28560 >> 8 = -112, hence 16, and full blue gives 239.
inline int CbOf(int r, int g, int b) { return ((112 * b - 38 * r - 74 * g) >> 8) + 128; }
inline int CrOf(int r, int g, int b) { return ((112 * r - 94 * g - 18 * b) >> 8) + 128; }

// Reads one source pixel as 8-bit components; 16-bit pixels are widened by
// shifting with zero low bits.
struct Px32 {
  enum { kBytes = 4 };
  static void Read(const BYTE* s, int& r, int& g, int& b) { b = s[0], g = s[1], r = s[2]; }
};
struct Px24 {
  enum { kBytes = 3 };
  static void Read(const BYTE* s, int& r, int& g, int& b) { b = s[0], g = s[1], r = s[2]; }
};
// White reads as 248, 252, 248 because the low bits stay zero, so its luma is 231 rather than 235.
struct Px16 {
  enum { kBytes = 2 };
  static void Read(const BYTE* s, int& r, int& g, int& b) {
    int w = s[0] | (s[1] << 8);
    b = (w & 0x1F) << 3, g = ((w >> 5) & 0x3F) << 2, r = ((w >> 11) & 0x1F) << 3;
  }
};
struct Px15 {
  enum { kBytes = 2 };
  static void Read(const BYTE* s, int& r, int& g, int& b) {
    int w = s[0] | (s[1] << 8);
    // The mask on red discards bit 15, which carries no colour here.
    b = (w & 0x1F) << 3, g = ((w >> 5) & 0x1F) << 3, r = ((w >> 10) & 0x1F) << 3;
  }
};

template <class Px>
void ToGray(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip) {
  if (width <= 0 || height <= 0) return;
  FlipSource(src, srcPitch, height, flip);
  for (int y = 0; y < height; ++y, src += srcPitch, dst += dstPitch) {
    const BYTE* s = src;
    for (int x = 0; x < width; ++x, s += Px::kBytes) {
      int r, g, b;
      Px::Read(s, r, g, b);
      dst[x] = (BYTE)LumaOf(r, g, b);
    }
  }
}

// Y0 Y1 at byte offsets y0, y1 and U, V at u, v of every 4-byte pair.
template <class Px, int Y0, int U, int Y1, int V>
void To422(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip) {
  if (width <= 0 || height <= 0) return;
  FlipSource(src, srcPitch, height, flip);
  // An odd last pixel would get no output, which is why the callers apply ZQ_EVEN_W first.
  int pairs = width / 2;
  for (int y = 0; y < height; ++y, src += srcPitch, dst += dstPitch) {
    const BYTE* s = src;
    BYTE* d = dst;
    for (int j = 0; j < pairs; ++j, s += 2 * Px::kBytes, d += 4) {
      int r0, g0, b0, r1, g1, b1;
      Px::Read(s, r0, g0, b0);
      Px::Read(s + Px::kBytes, r1, g1, b1);
      // Components are averaged before the chroma formula, with truncation: 255 and 0 give 127.
      // The AVX2 forms pass leftover columns to these plain kernels, so a change of rounding here
      // must be made there too, or a seam appears.
      int r = (r0 + r1) / 2, g = (g0 + g1) / 2, b = (b0 + b1) / 2;
      d[Y0] = (BYTE)LumaOf(r0, g0, b0);
      d[Y1] = (BYTE)LumaOf(r1, g1, b1);
      d[U] = (BYTE)CbOf(r, g, b);
      d[V] = (BYTE)CrOf(r, g, b);
    }
  }
}

template <class Px>
void To420(const BYTE* src, int srcPitch, const void* dstPlanes, int width, int height, int flip) {
  // The untyped pointer must refer to a YUV_PLANES, as nothing here can check it.
  const YUV_PLANES* p = static_cast<const YUV_PLANES*>(dstPlanes);
  if (width <= 0 || height <= 0) return;
  FlipSource(src, srcPitch, height, flip);
  // Halving drops an odd last column or row, so both sizes are expected to be even.
  int pairs = width / 2, rowPairs = height / 2;
  BYTE* y0 = p->y;
  BYTE* u = p->u;
  BYTE* v = p->v;
  for (int k = 0; k < rowPairs; ++k) {
    // The cast makes the multiplication pointer-wide, so a large pitch times a row number does not
    // overflow int.
    const BYTE* s0 = src + (ptrdiff_t)srcPitch * (2 * k);
    const BYTE* s1 = s0 + srcPitch;
    BYTE* ya = y0 + (ptrdiff_t)p->yPitch * (2 * k);
    BYTE* yb = ya + p->yPitch;
    BYTE* uk = u + (ptrdiff_t)p->uPitch * k;
    BYTE* vk = v + (ptrdiff_t)p->vPitch * k;
    for (int j = 0; j < pairs; ++j) {
      int r[4], g[4], b[4];
      Px::Read(s0 + (2 * j) * Px::kBytes, r[0], g[0], b[0]);
      Px::Read(s0 + (2 * j + 1) * Px::kBytes, r[1], g[1], b[1]);
      Px::Read(s1 + (2 * j) * Px::kBytes, r[2], g[2], b[2]);
      Px::Read(s1 + (2 * j + 1) * Px::kBytes, r[3], g[3], b[3]);
      ya[2 * j] = (BYTE)LumaOf(r[0], g[0], b[0]);
      ya[2 * j + 1] = (BYTE)LumaOf(r[1], g[1], b[1]);
      yb[2 * j] = (BYTE)LumaOf(r[2], g[2], b[2]);
      yb[2 * j + 1] = (BYTE)LumaOf(r[3], g[3], b[3]);
      // The four-pixel sum is at most 1020 and the division truncates: 10, 11, 11, 11 give 10.
      int ra = (r[0] + r[1] + r[2] + r[3]) / 4, ga = (g[0] + g[1] + g[2] + g[3]) / 4,
          ba = (b[0] + b[1] + b[2] + b[3]) / 4;
      uk[j] = (BYTE)CbOf(ra, ga, ba);
      vk[j] = (BYTE)CrOf(ra, ga, ba);
    }
  }
}

}  // namespace

void RG32ToYUV420_C(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUV", w, h);
  To420<Px32>(s, sp, d, w, h, f);
}
void RG24ToYUV420_C(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUV", w, h);
  To420<Px24>(s, sp, d, w, h, f);
}
void RG16ToYUV420_C(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUV", w, h);
  To420<Px16>(s, sp, d, w, h, f);
}
void RG15ToYUV420_C(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUV", w, h);
  To420<Px15>(s, sp, d, w, h, f);
}
// Gray has no shared chroma, so odd widths need no check.
void RG32ToGRAY_C(ZQ_P2P_ARGS) { ToGray<Px32>(s, sp, d, dp, w, h, f); }
void RG24ToGRAY_C(ZQ_P2P_ARGS) { ToGray<Px24>(s, sp, d, dp, w, h, f); }
void RG16ToGRAY_C(ZQ_P2P_ARGS) { ToGray<Px16>(s, sp, d, dp, w, h, f); }
void RG15ToGRAY_C(ZQ_P2P_ARGS) { ToGray<Px15>(s, sp, d, dp, w, h, f); }
void RG32ToYUY2_C(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("RGB2YUV", w);
  // The offsets give the byte order Y0 U Y1 V.
  To422<Px32, 0, 1, 2, 3>(s, sp, d, dp, w, h, f);
}
void RG24ToYUY2_C(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("RGB2YUV", w);
  To422<Px24, 0, 1, 2, 3>(s, sp, d, dp, w, h, f);
}
void RG32ToUYVY_C(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("RGB2YUV", w);
  // The offsets give the byte order U Y0 V Y1.
  To422<Px32, 1, 0, 3, 2>(s, sp, d, dp, w, h, f);
}
void RG24ToUYVY_C(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("RGB2YUV", w);
  To422<Px24, 1, 0, 3, 2>(s, sp, d, dp, w, h, f);
}

void SelectRGBToYUVKernels(DWORD features, RGBToYUVKernels* k) {
#define ZQ_SET_C(n) k->n = n##_C;
  // Plain forms fill all three groups first, as the packed group gets no other form in this
  // function.
  ZQ_RGB2YUV_PLANAR(ZQ_SET_C)
  ZQ_RGB2YUV_GRAY(ZQ_SET_C)
  ZQ_RGB2YUV_PACKED(ZQ_SET_C)
#undef ZQ_SET_C
  // Only the first tier present is used; the 4:2:2 targets stay plain.
#define ZQ_SET_TIER(n) k->n = features & CPU_ISSE ? n##_ISSE : features & CPU_3DNOW ? n##_3DNow : n##_MMX;
  if (features & (CPU_ISSE | CPU_3DNOW | CPU_MMX)) {
    ZQ_RGB2YUV_PLANAR(ZQ_SET_TIER)
    ZQ_RGB2YUV_GRAY(ZQ_SET_TIER)
  }
#undef ZQ_SET_TIER
}

void SelectWideRGBToYUVKernels(DWORD wide, RGBToYUVKernels* k) {
  // Returning here keeps the earlier choice; with AVX2 the packed targets are replaced as well.
  if (!(wide & CPU_WIDE_AVX2)) return;
#define ZQ_SET_AVX2(n) k->n = n##_AVX2;
  ZQ_RGB2YUV_PLANAR(ZQ_SET_AVX2)
  ZQ_RGB2YUV_GRAY(ZQ_SET_AVX2)
  ZQ_RGB2YUV_PACKED(ZQ_SET_AVX2)
#undef ZQ_SET_AVX2
}

void InitRGBToYUVKernels() {
  static int initialised = 0;
  if (initialised) return;
  initialised = 1;
  SelectRGBToYUVKernels(GetCPUFeatures().GetFlags(), &g_RGBToYUV);
  // Must run second so that the AVX2 forms win.
  SelectWideRGBToYUVKernels(GetWideVectorFeatures(), &g_RGBToYUV);
}
