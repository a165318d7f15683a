// Plain forms of the YUV to YUV kernels, the YUV copies and their
// initialiser. The only arithmetic is the rounded mean of two chroma samples.
#include "Kernels.h"

// Shared table of kernel pointers, filled by InitYUVToYUVKernels for the processor it runs on;
// that call has to come before the first use of an entry.
YUVToYUVKernels g_YUVToYUV;

namespace {

// Adding 1 before the shift rounds a half upward: 10 and 13 give 24 >> 1 = 12. The sum is formed
// as int, so 255 and 255 give 255 without wrapping.
inline BYTE Mean(BYTE a, BYTE b) { return (BYTE)((a + b + 1) >> 1); }

// Packed 4:2:2 (luma at Y, chroma at U and V of each 4-byte pair) to 4:2:0
// or NV12; the packed side carries the flip, planes are walked forward.
template <int Y, int U, int V, bool Nv12>
void PackedTo420(const BYTE* src, int srcPitch, const void* dstPlanes, int width, int height, int flip) {
  if (width <= 0 || height <= 0) return;
  // Row addresses below are built from src and srcPitch as they stand after this call, so it has
  // to come before the loop.
  FlipSource(src, srcPitch, height, flip);
  BYTE *py, *pu, *pv;
  int yPitch, uPitch, vPitch;
  if (Nv12) {
    const NV12_PLANES* p = static_cast<const NV12_PLANES*>(dstPlanes);
    // NV12 interleaves U and V in one plane, so both pointers share its pitch and start one byte
    // apart; with step 2, pair 3 lands at uv + 6 and uv + 7.
    py = p->y, yPitch = p->yPitch, pu = p->uv, uPitch = p->uvPitch, pv = p->uv + 1, vPitch = p->uvPitch;
  } else {
    const YUV_PLANES* p = static_cast<const YUV_PLANES*>(dstPlanes);
    py = p->y, yPitch = p->yPitch, pu = p->u, uPitch = p->uPitch, pv = p->v, vPitch = p->vPitch;
  }
  const int step = Nv12 ? 2 : 1;
  int pairs = width / 2;
  // Each pass turns two source rows into two luma rows and one chroma row. Height 5 runs r = 0 and
  // 2; the fifth row has no partner and produces no output.
  for (int r = 0; r + 1 < height; r += 2) {
    const BYTE* s0 = src + (ptrdiff_t)srcPitch * r;
    const BYTE* s1 = s0 + srcPitch;
    BYTE* y0 = py + (ptrdiff_t)yPitch * r;
    BYTE* y1 = y0 + yPitch;
    BYTE* u = pu + (ptrdiff_t)uPitch * (r / 2);
    BYTE* v = pv + (ptrdiff_t)vPitch * (r / 2);
    for (int j = 0; j < pairs; ++j) {
      const BYTE* a = s0 + 4 * j;
      const BYTE* b = s1 + 4 * j;
      y0[2 * j] = a[Y];
      y0[2 * j + 1] = a[Y + 2];
      y1[2 * j] = b[Y];
      y1[2 * j + 1] = b[Y + 2];
      // Both formats share chroma between two neighbouring pixels of a row, so only the vertical
      // neighbours have to be averaged.
      u[step * j] = Mean(a[U], b[U]);
      v[step * j] = Mean(a[V], b[V]);
    }
  }
}

// 4:2:0 or NV12 to packed 4:2:2; chroma rows repeat for both rows of a pair.
// The last row of an odd height has no chroma row of its own and is left as
// it was.
template <int Y, int U, int V, bool Nv12>
void From420ToPacked(const void* srcPlanes, BYTE* dst, int dstPitch, int width, int height, int flip) {
  if (width <= 0 || height <= 0) return;
  FlipDest(dst, dstPitch, height, flip);
  const BYTE *py, *pu, *pv;
  int yPitch, uPitch, vPitch;
  if (Nv12) {
    const NV12_PLANES* p = static_cast<const NV12_PLANES*>(srcPlanes);
    py = p->y, yPitch = p->yPitch, pu = p->uv, uPitch = p->uvPitch, pv = p->uv + 1, vPitch = p->uvPitch;
  } else {
    const YUV_PLANES* p = static_cast<const YUV_PLANES*>(srcPlanes);
    py = p->y, yPitch = p->yPitch, pu = p->u, uPitch = p->uPitch, pv = p->v, vPitch = p->vPitch;
  }
  const int step = Nv12 ? 2 : 1;
  int pairs = width / 2;
  int rows = height & ~1;
  for (int r = 0; r < rows; ++r) {
    const BYTE* y = py + (ptrdiff_t)yPitch * r;
    const BYTE* u = pu + (ptrdiff_t)uPitch * (r / 2);
    const BYTE* v = pv + (ptrdiff_t)vPitch * (r / 2);
    BYTE* d = dst + (ptrdiff_t)dstPitch * r;
    for (int j = 0; j < pairs; ++j, d += 4) {
      // With <0, 1, 3> the four bytes come out as Y0 U Y1 V, with <1, 0, 2> as U Y0 V Y1.
      d[Y] = y[2 * j];
      d[Y + 2] = y[2 * j + 1];
      d[U] = u[step * j];
      d[V] = v[step * j];
    }
  }
}

// Takes every second byte, starting at Y, as luma. No chroma row has to be shared, so this loop
// also handles the last row of an odd height.
template <int Y>
void PackedToGray(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip) {
  if (width <= 0 || height <= 0) return;
  FlipSource(src, srcPitch, height, flip);
  int n = width & ~1;
  for (int r = 0; r < height; ++r, src += srcPitch, dst += dstPitch)
    for (int k = 0; k < n; ++k) dst[k] = src[2 * k + Y];
}

}  // namespace

void YUY2ToYUV420_C(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUV", w, h);
  PackedTo420<0, 1, 3, false>(s, sp, d, w, h, f);
}
void UYVYToYUV420_C(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUV", w, h);
  PackedTo420<1, 0, 2, false>(s, sp, d, w, h, f);
}
// YVYU is YUY2 with the chroma bytes exchanged. Given planes with u and v swapped, the YUY2 kernel
// writes byte 1, which it takes for U, into the caller's V plane.
void YVYUToYUV420_C(ZQ_P2PL_ARGS) {
  YUV_PLANES p = SwapUV(d);
  YUY2ToYUV420_C(s, sp, &p, w, h, f);
}
void VYUYToYUV420_C(ZQ_P2PL_ARGS) {
  YUV_PLANES p = SwapUV(d);
  UYVYToYUV420_C(s, sp, &p, w, h, f);
}
void YUY2ToNV12_C(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUV", w, h);
  PackedTo420<0, 1, 3, true>(s, sp, d, w, h, f);
}
void UYVYToNV12_C(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUV", w, h);
  PackedTo420<1, 0, 2, true>(s, sp, d, w, h, f);
}
void YUV420ToYUY2_C(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUV", w, h);
  From420ToPacked<0, 1, 3, false>(s, d, dp, w, h, f);
}
void YUV420ToUYVY_C(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUV", w, h);
  From420ToPacked<1, 0, 2, false>(s, d, dp, w, h, f);
}
// The same exchange on the reading side: what the YUY2 writer puts into byte 1 as U comes from the
// V plane.
void YUV420ToYVYU_C(ZQ_PL2P_ARGS) {
  YUV_PLANES p = SwapUV(s);
  YUV420ToYUY2_C(&p, d, dp, w, h, f);
}
void YUV420ToVYUY_C(ZQ_PL2P_ARGS) {
  YUV_PLANES p = SwapUV(s);
  YUV420ToUYVY_C(&p, d, dp, w, h, f);
}
void NV12ToYUY2_C(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUV", w, h);
  From420ToPacked<0, 1, 3, true>(s, d, dp, w, h, f);
}
void NV12ToUYVY_C(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUV", w, h);
  From420ToPacked<1, 0, 2, true>(s, d, dp, w, h, f);
}
void YUY2ToGRAY_C(ZQ_P2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUV", w, h);
  PackedToGray<0>(s, sp, d, dp, w, h, f);
}
void UYVYToGRAY_C(ZQ_P2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUV", w, h);
  PackedToGray<1>(s, sp, d, dp, w, h, f);
}
// Swaps the two bytes of each 16-bit unit, moving luma from even to odd offsets. The swap is its
// own inverse, so it also turns UYVY into YUY2.
void YUY2ToUYVY_C(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip) {
  ZQ_EVEN_W("YUV2YUV", width);
  if (width <= 0 || height <= 0) return;
  FlipSource(src, srcPitch, height, flip);
  for (int r = 0; r < height; ++r, src += srcPitch, dst += dstPitch)
    for (int k = 0; k < 2 * width; k += 2) {
      BYTE a = src[k], b = src[k + 1];
      dst[k] = b;
      dst[k + 1] = a;
    }
}

// Only the lowest bit of flip counts, and it is applied to each plane separately. Chroma sizes are
// halved rounding down: a 6 x 5 picture copies 3 x 2 samples of U and of V.
void CopyYUV420(const void* srcPlanes, const void* dstPlanes, int width, int height, int flip) {
  const YUV_PLANES* s = static_cast<const YUV_PLANES*>(srcPlanes);
  const YUV_PLANES* d = static_cast<const YUV_PLANES*>(dstPlanes);
  CopyPlane(d->y, s->y, d->yPitch, s->yPitch, width, height, flip & 1);
  CopyPlane(d->u, s->u, d->uPitch, s->uPitch, width / 2, height / 2, flip & 1);
  CopyPlane(d->v, s->v, d->vPitch, s->vPitch, width / 2, height / 2, flip & 1);
}
void CopyNV12(const void* srcPlanes, const void* dstPlanes, int width, int height, int flip) {
  const NV12_PLANES* s = static_cast<const NV12_PLANES*>(srcPlanes);
  const NV12_PLANES* d = static_cast<const NV12_PLANES*>(dstPlanes);
  CopyPlane(d->y, s->y, d->yPitch, s->yPitch, width, height, flip & 1);
  // A row of width / 2 two-byte pairs is as long as a luma row, so only the height is halved.
  CopyPlane(d->uv, s->uv, d->uvPitch, s->uvPitch, width, height / 2, flip & 1);
}
// Packed 4:2:2 takes two bytes a pixel. Byte order plays no part in a copy, so the four packed
// copies share one body.
void CopyYUY2(ZQ_P2P_ARGS) { CopyPlane(d, s, dp, sp, 2 * w, h, f & 1); }
void CopyYVYU(ZQ_P2P_ARGS) { CopyPlane(d, s, dp, sp, 2 * w, h, f & 1); }
void CopyUYVY(ZQ_P2P_ARGS) { CopyPlane(d, s, dp, sp, 2 * w, h, f & 1); }
void CopyVYUY(ZQ_P2P_ARGS) { CopyPlane(d, s, dp, sp, 2 * w, h, f & 1); }
void YUV420ToGRAY(const void* srcPlanes, BYTE* dst, int dstPitch, int width, int height, int flip) {
  const YUV_PLANES* s = static_cast<const YUV_PLANES*>(srcPlanes);
  CopyPlane(dst, s->y, dstPitch, s->yPitch, width, height, flip & 1);
}

// The plain forms go in first, so these entries are usable on a processor without any of the
// extensions; each tier then replaces just the entries it has a form for.
void SelectYUVToYUVKernels(DWORD features, YUVToYUVKernels* k) {
#define ZQ_SET_C(n) k->n = n##_C;
  ZQ_YUV2YUV_TOPACKED(ZQ_SET_C)
  ZQ_YUV2YUV_TOPLANAR(ZQ_SET_C)
  ZQ_YUV2YUV_PACKED(ZQ_SET_C)
#undef ZQ_SET_C
  k->YVYUToGRAY = YUY2ToGRAY_C;
  // Luma sits at the same byte in YVYU as in YUY2, and in VYUY as in UYVY, so the grey kernels
  // serve both. A tier that replaces those kernels must set these two aliases again, or they would
  // stay on the slower form.
  k->VYUYToGRAY = UYVYToGRAY_C;
  // Tiers in this order, each overwriting the one before.
#define ZQ_SET(n, form) k->n = n##form;
#define ZQ_SET_MMX(n) ZQ_SET(n, _MMX)
#define ZQ_SET_3DNow(n) ZQ_SET(n, _3DNow)
#define ZQ_SET_ISSE(n) ZQ_SET(n, _ISSE)
#define ZQ_SET_SSE2(n) ZQ_SET(n, _SSE2)
  if (features & CPU_MMX) {
    ZQ_YUV2YUV_TOPACKED(ZQ_SET_MMX)
    ZQ_YUV2YUV_TOPLANAR(ZQ_SET_MMX)
    ZQ_YUV2YUV_PACKED(ZQ_SET_MMX)
    k->YVYUToGRAY = YUY2ToGRAY_MMX;
    k->VYUYToGRAY = UYVYToGRAY_MMX;
  }
  if (features & CPU_3DNOW) { ZQ_YUV2YUV_TOPLANAR(ZQ_SET_3DNow) }
  if (features & CPU_ISSE) { ZQ_YUV2YUV_TOPLANAR(ZQ_SET_ISSE) }
  if (features & CPU_SSE2) {
    // ZQ_YUV2YUV_TOPACKED is not applied in this tier, so entries found only in that list keep the
    // form an earlier tier gave them.
    ZQ_YUV2YUV_SSE2_PLANAR(ZQ_SET_SSE2)
    ZQ_YUV2YUV_PACKED(ZQ_SET_SSE2)
    k->YVYUToGRAY = YUY2ToGRAY_SSE2;
    k->VYUYToGRAY = UYVYToGRAY_SSE2;
  }
#undef ZQ_SET_SSE2
#undef ZQ_SET_ISSE
#undef ZQ_SET_3DNow
#undef ZQ_SET_MMX
#undef ZQ_SET
}

// Runs after SelectYUVToYUVKernels on the same table: it only overwrites entries, and without the
// AVX2 bit it changes nothing.
void SelectWideYUVToYUVKernels(DWORD wide, YUVToYUVKernels* k) {
  if (!(wide & CPU_WIDE_AVX2)) return;
#define ZQ_SET_AVX2(n) k->n = n##_AVX2;
  ZQ_YUV2YUV_TOPACKED(ZQ_SET_AVX2)
  ZQ_YUV2YUV_TOPLANAR(ZQ_SET_AVX2)
  ZQ_YUV2YUV_PACKED(ZQ_SET_AVX2)
#undef ZQ_SET_AVX2
  k->YVYUToGRAY = YUY2ToGRAY_AVX2;
  k->VYUYToGRAY = UYVYToGRAY_AVX2;
}

void InitYUVToYUVKernels() {
  static int initialised = 0;
  if (initialised) return;
  initialised = 1;
  SelectYUVToYUVKernels(GetCPUFeatures().GetFlags(), &g_YUVToYUV);
  SelectWideYUVToYUVKernels(GetWideVectorFeatures(), &g_YUVToYUV);
}
