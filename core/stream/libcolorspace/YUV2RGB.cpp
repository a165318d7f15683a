// Plain forms of the YUV to RGB kernels, their lookup tables and their
// initialiser.
#include "Kernels.h"

// Converts planar 4:2:0 and packed 4:2:2 video to 15, 16, 24 or 32 bit RGB in integer arithmetic,
// and picks the kernel that serves each conversion. InitYUVToRGBKernels fills the five tables and
// then g_YUVToRGB; the plain kernels read those tables, so before that call they would write only
// black. Each plain kernel is a thin wrapper around From420 or From422, which look up the chroma
// terms once per pixel pair or 2x2 block and let Pixel add luma, clamp and write through an Out
// type.
YUVToRGBKernels g_YUVToRGB;
int YTable[256], UToBTable[256], UToGTable[256], VToGTable[256], VToRTable[256];

namespace {

// 0 below 0, 255 from 16384 on, else s >> 6; written as a min and max of
// the shifted sum so that the compiler needs no branch per colour.
inline int Clamp(int s) {
  // A negative sum stays negative through the shift, so the next line can catch it: -64 becomes
  // -1, then 0.
  int v = s >> 6;
  v = v < 0 ? 0 : v;
  return v > 255 ? 255 : v;
}

struct Out32 {
  enum { kBytes = 4 };
  static void Write(BYTE* d, int r, int g, int b) {
    d[0] = (BYTE)b, d[1] = (BYTE)g, d[2] = (BYTE)r, d[3] = 0;
  }
};
struct Out24 {
  enum { kBytes = 3 };
  static void Write(BYTE* d, int r, int g, int b) { d[0] = (BYTE)b, d[1] = (BYTE)g, d[2] = (BYTE)r; }
};
struct Out16 {
  enum { kBytes = 2 };
  static void Write(BYTE* d, int r, int g, int b) {
    // Red 255, green 128, blue 0 gives 63488 + 1024 = 0xFC00, stored low byte first as 00 FC.
    unsigned w = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    d[0] = (BYTE)w, d[1] = (BYTE)(w >> 8);
  }
};
struct Out15 {
  enum { kBytes = 2 };
  static void Write(BYTE* d, int r, int g, int b) {
    // Green keeps five bits here, one fewer than in Out16, and bit 15 stays 0.
    unsigned w = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    d[0] = (BYTE)w, d[1] = (BYTE)(w >> 8);
  }
};

// Y 81, U 90, V 240 gives y 4810, vr 11424, uvg 4874 and ub -4902, so red is 16234 >> 6 = 253
// while green and blue clamp to 0.
template <class Out>
inline void Pixel(BYTE* d, int Y, int ub, int uvg, int vr) {
  int y = YTable[Y];
  Out::Write(d, Clamp(y + vr), Clamp(y - uvg), Clamp(y + ub));
}

template <class Out>
void From420(const void* srcPlanes, BYTE* dst, int dstPitch, int width, int height, int flip) {
  const YUV_PLANES* p = static_cast<const YUV_PLANES*>(srcPlanes);
  if (width <= 0 || height <= 0) return;
  FlipDest(dst, dstPitch, height, flip);
  const BYTE* y = p->y;
  const BYTE* u = p->u;
  const BYTE* v = p->v;
  int pairs = width / 2;
  // Two rows are written per pass because they share one chroma row; an odd last row or column is
  // left unwritten.
  for (int i = 0; i < height / 2; ++i) {
    const BYTE* y1 = y + p->yPitch;
    BYTE* d0 = dst;
    BYTE* d1 = dst + dstPitch;
    for (int j = 0; j < pairs; ++j) {
      int ub = UToBTable[u[j]], uvg = UToGTable[u[j]] + VToGTable[v[j]], vr = VToRTable[v[j]];
      Pixel<Out>(d0 + (2 * j) * Out::kBytes, y[2 * j], ub, uvg, vr);
      Pixel<Out>(d0 + (2 * j + 1) * Out::kBytes, y[2 * j + 1], ub, uvg, vr);
      Pixel<Out>(d1 + (2 * j) * Out::kBytes, y1[2 * j], ub, uvg, vr);
      Pixel<Out>(d1 + (2 * j + 1) * Out::kBytes, y1[2 * j + 1], ub, uvg, vr);
    }
    y += 2 * (ptrdiff_t)p->yPitch;
    u += p->uPitch;
    v += p->vPitch;
    dst += 2 * (ptrdiff_t)dstPitch;
  }
}

// The four numbers are byte offsets inside a 4-byte group holding two pixels. Each row carries its
// own chroma, so unlike From420 an odd height is converted in full.
template <class Out, int Y0, int U, int Y1, int V>
void From422(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip) {
  if (width <= 0 || height <= 0) return;
  FlipDest(dst, dstPitch, height, flip);
  int pairs = width / 2;
  for (int r = 0; r < height; ++r, src += srcPitch, dst += dstPitch) {
    const BYTE* s = src;
    BYTE* d = dst;
    for (int j = 0; j < pairs; ++j, s += 4, d += 2 * Out::kBytes) {
      int ub = UToBTable[s[U]], uvg = UToGTable[s[U]] + VToGTable[s[V]], vr = VToRTable[s[V]];
      Pixel<Out>(d, s[Y0], ub, uvg, vr);
      Pixel<Out>(d + Out::kBytes, s[Y1], ub, uvg, vr);
    }
  }
}

}  // namespace

void YUV420ToRG32_C(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGB", w, h);
  From420<Out32>(s, d, dp, w, h, f);
}
void YUV420ToRG24_C(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGB", w, h);
  From420<Out24>(s, d, dp, w, h, f);
}
void YUV420ToRG16_C(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGB", w, h);
  From420<Out16>(s, d, dp, w, h, f);
}
void YUV420ToRG15_C(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGB", w, h);
  From420<Out15>(s, d, dp, w, h, f);
}
void YUY2ToRG32_C(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2RGB", w);
  From422<Out32, 0, 1, 2, 3>(s, sp, d, dp, w, h, f);
}
void YUY2ToRG24_C(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2RGB", w);
  From422<Out24, 0, 1, 2, 3>(s, sp, d, dp, w, h, f);
}
void UYVYToRG32_C(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2RGB", w);
  From422<Out32, 1, 0, 3, 2>(s, sp, d, dp, w, h, f);
}
void UYVYToRG24_C(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2RGB", w);
  From422<Out24, 1, 0, 3, 2>(s, sp, d, dp, w, h, f);
}

// The plain kernels go in first, so every entry is set even when no feature bit is.
void SelectYUVToRGBKernels(DWORD features, YUVToRGBKernels* k) {
#define ZQ_SET_C(n) k->n = n##_C;
  ZQ_YUV2RGB_PLANAR(ZQ_SET_C)
  ZQ_YUV2RGB_PACKED(ZQ_SET_C)
#undef ZQ_SET_C
  // Exactly one tier, the first that applies, replaces all eight.
#define ZQ_SET_TIER(n) k->n = features & CPU_ISSE ? n##_ISSE : features & CPU_3DNOW ? n##_3DNow : n##_MMX;
  if (features & (CPU_ISSE | CPU_3DNOW | CPU_MMX)) {
    ZQ_YUV2RGB_PLANAR(ZQ_SET_TIER)
    ZQ_YUV2RGB_PACKED(ZQ_SET_TIER)
  }
#undef ZQ_SET_TIER
}

// Must run after SelectYUVToRGBKernels, whose choices it overwrites; without AVX2 it leaves them
// alone.
void SelectWideYUVToRGBKernels(DWORD wide, YUVToRGBKernels* k) {
  if (!(wide & CPU_WIDE_AVX2)) return;
#define ZQ_SET_AVX2(n) k->n = n##_AVX2;
  ZQ_YUV2RGB_PLANAR(ZQ_SET_AVX2)
  ZQ_YUV2RGB_PACKED(ZQ_SET_AVX2)
#undef ZQ_SET_AVX2
}

void InitYUVToRGBKernels() {
  static int initialised = 0;
  if (initialised) return;
  initialised = 1;
  for (int i = 0; i < 256; ++i) {
    // Entries are scaled by 64, which Clamp's shift by 6 removes: luma 235 gives 74 * 219 = 16206,
    // hence 253.
    YTable[i] = 74 * (i - 16);
    UToBTable[i] = 129 * (i - 128);
    UToGTable[i] = 25 * (i - 128);
    VToGTable[i] = 52 * (i - 128);
    VToRTable[i] = 102 * (i - 128);
  }
  SelectYUVToRGBKernels(GetCPUFeatures().GetFlags(), &g_YUVToRGB);
  SelectWideYUVToRGBKernels(GetWideVectorFeatures(), &g_YUVToRGB);
}
