// The MMX, integer-SSE and SSE2 forms of the kernels, each an instance of a
// body in SimdKernels.h for its tier's vector operations.
#include <utility>

#include "SimdKernels.h"

using namespace zqsimd;

namespace {

YUV_PLANES SwapUV(const void* planes) {
  YUV_PLANES p = *static_cast<const YUV_PLANES*>(planes);
  std::swap(p.u, p.v);
  std::swap(p.uPitch, p.vPitch);
  return p;
}

}  // namespace

#define ZQ_P2P_ARGS const BYTE *s, int sp, BYTE *d, int dp, int w, int h, int f
#define ZQ_P2PL_ARGS const BYTE *s, int sp, const void *d, int w, int h, int f
#define ZQ_PL2P_ARGS const void *s, BYTE *d, int dp, int w, int h, int f

// ---------------------------------------------------------------------------
// RGB to RGB: MMX for all twelve, integer SSE (non-temporal stores) for the
// eight that involve 24 or 32 bits, SSE2 for six.

#define ZQ_RGB_FORMS(Ops, suffix, NT)                                                                         \
  void RG24ToRG32##suffix(ZQ_P2P_ARGS) { RG24To32<Ops, NT>(s, sp, d, dp, w, h, f, RG24ToRG32_C); }            \
  void RG32ToRG24##suffix(ZQ_P2P_ARGS) { RG32To24<Ops, NT>(s, sp, d, dp, w, h, f, RG32ToRG24_C); }            \
  void RG32ToRG16##suffix(ZQ_P2P_ARGS) { RG32To16<Ops, k565, NT>(s, sp, d, dp, w, h, f, RG32ToRG16_C); }      \
  void RG32ToRG15##suffix(ZQ_P2P_ARGS) { RG32To16<Ops, k555, NT>(s, sp, d, dp, w, h, f, RG32ToRG15_C); }      \
  void RG24ToRG16##suffix(ZQ_P2P_ARGS) { RG24To16<Ops, k565, NT>(s, sp, d, dp, w, h, f, RG24ToRG16_C); }      \
  void RG24ToRG15##suffix(ZQ_P2P_ARGS) { RG24To16<Ops, k555, NT>(s, sp, d, dp, w, h, f, RG24ToRG15_C); }      \
  void RG16ToRG24##suffix(ZQ_P2P_ARGS) { RG16To24<Ops, k565, NT>(s, sp, d, dp, w, h, f, RG16ToRG24_C); }      \
  void RG15ToRG24##suffix(ZQ_P2P_ARGS) { RG16To24<Ops, k555, NT>(s, sp, d, dp, w, h, f, RG15ToRG24_C); }

ZQ_RGB_FORMS(OpsMMX, _MMX, false)
ZQ_RGB_FORMS(OpsISSE, _ISSE, true)
void RG15ToRG16_MMX(ZQ_P2P_ARGS) { RG16To16<OpsMMX, k555>(s, sp, d, dp, w, h, f, RG15ToRG16_C); }
void RG16ToRG15_MMX(ZQ_P2P_ARGS) { RG16To16<OpsMMX, k565>(s, sp, d, dp, w, h, f, RG16ToRG15_C); }
void RG16ToRG32_MMX(ZQ_P2P_ARGS) { RG16To32<OpsMMX, k565, false>(s, sp, d, dp, w, h, f, RG16ToRG32_C); }
void RG15ToRG32_MMX(ZQ_P2P_ARGS) { RG16To32<OpsMMX, k555, false>(s, sp, d, dp, w, h, f, RG15ToRG32_C); }
// The SSE2 forms take aligned loads and stores for a side whose start and
// pitch are multiples of 16 (then every row is aligned), else unaligned ones.
#define ZQ_SSE2_P2P(name, call)                                                          \
  void name(ZQ_P2P_ARGS) {                                                               \
    WithSSE2(Aligned16(s, sp), Aligned16(d, dp), [&](auto ops) {                         \
      using Ops = decltype(ops);                                                         \
      call;                                                                              \
    });                                                                                  \
  }
ZQ_SSE2_P2P(RG15ToRG16_SSE2, (RG16To16<Ops, k555>(s, sp, d, dp, w, h, f, RG15ToRG16_C)))
ZQ_SSE2_P2P(RG16ToRG15_SSE2, (RG16To16<Ops, k565>(s, sp, d, dp, w, h, f, RG16ToRG15_C)))
ZQ_SSE2_P2P(RG32ToRG16_SSE2, (RG32To16<Ops, k565, true>(s, sp, d, dp, w, h, f, RG32ToRG16_C)))
ZQ_SSE2_P2P(RG32ToRG15_SSE2, (RG32To16<Ops, k555, true>(s, sp, d, dp, w, h, f, RG32ToRG15_C)))
ZQ_SSE2_P2P(RG16ToRG32_SSE2, (RG16To32<Ops, k565, true>(s, sp, d, dp, w, h, f, RG16ToRG32_C)))
ZQ_SSE2_P2P(RG15ToRG32_SSE2, (RG16To32<Ops, k555, true>(s, sp, d, dp, w, h, f, RG15ToRG32_C)))

// ---------------------------------------------------------------------------
// RGB to YUV: 4:2:0 and GRAY in MMX and integer SSE (the GRAY forms store
// around the caches); the 4:2:2 targets have plain forms only.

#define ZQ_EVEN_420(w, h)                         \
  ZQ_CS_ASSERT("RGB2YUVMMX", ((w) & 1) == 0);     \
  ZQ_CS_ASSERT("RGB2YUVMMX", ((h) & 1) == 0)

#define ZQ_R2Y_FORMS(Ops, suffix, NT)                                                                             \
  void RG32ToYUV420##suffix(ZQ_P2PL_ARGS) {                                                                       \
    ZQ_EVEN_420(w, h);                                                                                            \
    RGBTo420<Ops, kSrc32, 4>(s, sp, d, w, h, f, RG32ToYUV420_C);                                                  \
  }                                                                                                               \
  void RG24ToYUV420##suffix(ZQ_P2PL_ARGS) {                                                                       \
    ZQ_EVEN_420(w, h);                                                                                            \
    RGBTo420<Ops, kSrc24, 3>(s, sp, d, w, h, f, RG24ToYUV420_C);                                                  \
  }                                                                                                               \
  void RG16ToYUV420##suffix(ZQ_P2PL_ARGS) {                                                                       \
    ZQ_EVEN_420(w, h);                                                                                            \
    RGBTo420<Ops, kSrc16, 2>(s, sp, d, w, h, f, RG16ToYUV420_C);                                                  \
  }                                                                                                               \
  void RG15ToYUV420##suffix(ZQ_P2PL_ARGS) {                                                                       \
    ZQ_EVEN_420(w, h);                                                                                            \
    RGBTo420<Ops, kSrc15, 2>(s, sp, d, w, h, f, RG15ToYUV420_C);                                                  \
  }                                                                                                               \
  void RG32ToGRAY##suffix(ZQ_P2P_ARGS) { RGBToGray<Ops, kSrc32, 4, NT>(s, sp, d, dp, w, h, f, RG32ToGRAY_C); }    \
  void RG24ToGRAY##suffix(ZQ_P2P_ARGS) { RGBToGray<Ops, kSrc24, 3, NT>(s, sp, d, dp, w, h, f, RG24ToGRAY_C); }    \
  void RG16ToGRAY##suffix(ZQ_P2P_ARGS) { RGBToGray<Ops, kSrc16, 2, NT>(s, sp, d, dp, w, h, f, RG16ToGRAY_C); }    \
  void RG15ToGRAY##suffix(ZQ_P2P_ARGS) { RGBToGray<Ops, kSrc15, 2, NT>(s, sp, d, dp, w, h, f, RG15ToGRAY_C); }

ZQ_R2Y_FORMS(OpsMMX, _MMX, false)
ZQ_R2Y_FORMS(OpsISSE, _ISSE, true)

// ---------------------------------------------------------------------------
// YUV to RGB: 4:2:0 and the packed sources in MMX and integer SSE.

#define ZQ_EVEN_Y2R(w, h)                       \
  ZQ_CS_ASSERT("YUV2RGBMMX", ((w) & 1) == 0);   \
  ZQ_CS_ASSERT("YUV2RGBMMX", ((h) & 1) == 0)

#define ZQ_Y2R_FORMS(Ops, suffix)                                                                   \
  void YUV420ToRG32##suffix(ZQ_PL2P_ARGS) {                                                         \
    ZQ_EVEN_Y2R(w, h);                                                                              \
    From420<Ops, kOut32, 4>(s, d, dp, w, h, f, YUV420ToRG32_C);                                     \
  }                                                                                                 \
  void YUV420ToRG24##suffix(ZQ_PL2P_ARGS) {                                                         \
    ZQ_EVEN_Y2R(w, h);                                                                              \
    From420<Ops, kOut24, 3>(s, d, dp, w, h, f, YUV420ToRG24_C);                                     \
  }                                                                                                 \
  void YUV420ToRG16##suffix(ZQ_PL2P_ARGS) {                                                         \
    ZQ_EVEN_Y2R(w, h);                                                                              \
    From420<Ops, kOut16, 2>(s, d, dp, w, h, f, YUV420ToRG16_C);                                     \
  }                                                                                                 \
  void YUV420ToRG15##suffix(ZQ_PL2P_ARGS) {                                                         \
    ZQ_EVEN_Y2R(w, h);                                                                              \
    From420<Ops, kOut15, 2>(s, d, dp, w, h, f, YUV420ToRG15_C);                                     \
  }                                                                                                 \
  void YUY2ToRG32##suffix(ZQ_P2P_ARGS) {                                                           \
    ZQ_CS_ASSERT("YUV2RGBMMX", (w & 1) == 0);                                                       \
    From422<Ops, kOut32, 4, 0>(s, sp, d, dp, w, h, f, YUY2ToRG32_C);                                \
  }                                                                                                 \
  void YUY2ToRG24##suffix(ZQ_P2P_ARGS) {                                                           \
    ZQ_CS_ASSERT("YUV2RGBMMX", (w & 1) == 0);                                                       \
    From422<Ops, kOut24, 3, 0>(s, sp, d, dp, w, h, f, YUY2ToRG24_C);                                \
  }                                                                                                 \
  void UYVYToRG32##suffix(ZQ_P2P_ARGS) {                                                           \
    ZQ_CS_ASSERT("YUV2RGBMMX", (w & 1) == 0);                                                       \
    From422<Ops, kOut32, 4, 1>(s, sp, d, dp, w, h, f, UYVYToRG32_C);                                \
  }                                                                                                 \
  void UYVYToRG24##suffix(ZQ_P2P_ARGS) {                                                           \
    ZQ_CS_ASSERT("YUV2RGBMMX", (w & 1) == 0);                                                       \
    From422<Ops, kOut24, 3, 1>(s, sp, d, dp, w, h, f, UYVYToRG24_C);                                \
  }

ZQ_Y2R_FORMS(OpsMMX, _MMX)
ZQ_Y2R_FORMS(OpsISSE, _ISSE)

// ---------------------------------------------------------------------------
// YUV to YUV

#define ZQ_EVEN_Y2Y(w, h)                        \
  ZQ_CS_ASSERT("YUV2YUVMMX", ((w) & 1) == 0);    \
  ZQ_CS_ASSERT("YUV2YUVMMX", ((h) & 1) == 0)

// Packed to 4:2:0 and NV12 in MMX, integer SSE (the UYVY family around the
// caches) and, for the YUY2 family, SSE2.
#define ZQ_Y2Y_TOPLANAR(Ops, suffix, UyvyNT)                                                               \
  void YUY2ToYUV420##suffix(ZQ_P2PL_ARGS) {                                                                \
    ZQ_EVEN_Y2Y(w, h);                                                                                     \
    PackedTo420<Ops, 0, false, false>(s, sp, d, w, h, f, YUY2ToYUV420_C);                                  \
  }                                                                                                        \
  void YVYUToYUV420##suffix(ZQ_P2PL_ARGS) {                                                                \
    YUV_PLANES p = SwapUV(d);                                                                              \
    YUY2ToYUV420##suffix(s, sp, &p, w, h, f);                                                              \
  }                                                                                                        \
  void YUY2ToNV12##suffix(ZQ_P2PL_ARGS) {                                                                  \
    ZQ_EVEN_Y2Y(w, h);                                                                                     \
    PackedTo420<Ops, 0, true, false>(s, sp, d, w, h, f, YUY2ToNV12_C);                                     \
  }
#define ZQ_Y2Y_UYVY_TOPLANAR(Ops, suffix, UyvyNT)                                                          \
  void UYVYToYUV420##suffix(ZQ_P2PL_ARGS) {                                                                \
    ZQ_EVEN_Y2Y(w, h);                                                                                     \
    PackedTo420<Ops, 1, false, UyvyNT>(s, sp, d, w, h, f, UYVYToYUV420_C);                                 \
  }                                                                                                        \
  void VYUYToYUV420##suffix(ZQ_P2PL_ARGS) {                                                                \
    YUV_PLANES p = SwapUV(d);                                                                              \
    UYVYToYUV420##suffix(s, sp, &p, w, h, f);                                                              \
  }                                                                                                        \
  void UYVYToNV12##suffix(ZQ_P2PL_ARGS) {                                                                  \
    ZQ_EVEN_Y2Y(w, h);                                                                                     \
    PackedTo420<Ops, 1, true, UyvyNT>(s, sp, d, w, h, f, UYVYToNV12_C);                                    \
  }

ZQ_Y2Y_TOPLANAR(OpsMMX, _MMX, false)
ZQ_Y2Y_UYVY_TOPLANAR(OpsMMX, _MMX, false)
ZQ_Y2Y_TOPLANAR(OpsISSE, _ISSE, false)
ZQ_Y2Y_UYVY_TOPLANAR(OpsISSE, _ISSE, true)
void YUY2ToYUV420_SSE2(ZQ_P2PL_ARGS) {
  ZQ_EVEN_Y2Y(w, h);
  const YUV_PLANES* p = static_cast<const YUV_PLANES*>(d);
  WithSSE2(Aligned16(s, sp), Aligned16(p->y, p->yPitch), [&](auto ops) {
    PackedTo420<decltype(ops), 0, false, false>(s, sp, d, w, h, f, YUY2ToYUV420_C);
  });
}
void YVYUToYUV420_SSE2(ZQ_P2PL_ARGS) {
  YUV_PLANES p = SwapUV(d);
  YUY2ToYUV420_SSE2(s, sp, &p, w, h, f);
}
void YUY2ToNV12_SSE2(ZQ_P2PL_ARGS) {
  ZQ_EVEN_Y2Y(w, h);
  const NV12_PLANES* p = static_cast<const NV12_PLANES*>(d);
  WithSSE2(Aligned16(s, sp), Aligned16(p->y, p->yPitch) && Aligned16(p->uv, p->uvPitch), [&](auto ops) {
    PackedTo420<decltype(ops), 0, true, false>(s, sp, d, w, h, f, YUY2ToNV12_C);
  });
}

// 4:2:0 and NV12 to packed: MMX.
void YUV420ToYUY2_MMX(ZQ_PL2P_ARGS) {
  ZQ_EVEN_Y2Y(w, h);
  PlanarToPacked<OpsMMX, 0, false>(s, d, dp, w, h, f, YUV420ToYUY2_C);
}
void YUV420ToUYVY_MMX(ZQ_PL2P_ARGS) {
  ZQ_EVEN_Y2Y(w, h);
  PlanarToPacked<OpsMMX, 1, false>(s, d, dp, w, h, f, YUV420ToUYVY_C);
}
void YUV420ToYVYU_MMX(ZQ_PL2P_ARGS) {
  YUV_PLANES p = SwapUV(s);
  YUV420ToYUY2_MMX(&p, d, dp, w, h, f);
}
void YUV420ToVYUY_MMX(ZQ_PL2P_ARGS) {
  YUV_PLANES p = SwapUV(s);
  YUV420ToUYVY_MMX(&p, d, dp, w, h, f);
}
void NV12ToYUY2_MMX(ZQ_PL2P_ARGS) {
  ZQ_EVEN_Y2Y(w, h);
  PlanarToPacked<OpsMMX, 0, true>(s, d, dp, w, h, f, NV12ToYUY2_C);
}
void NV12ToUYVY_MMX(ZQ_PL2P_ARGS) {
  ZQ_EVEN_Y2Y(w, h);
  PlanarToPacked<OpsMMX, 1, true>(s, d, dp, w, h, f, NV12ToUYVY_C);
}

// GRAY and the byte-pair swap: MMX and SSE2.
#define ZQ_Y2Y_PACKED(Ops, suffix)                                                                         \
  void YUY2ToGRAY##suffix(ZQ_P2P_ARGS) {                                                                   \
    ZQ_EVEN_Y2Y(w, h);                                                                                     \
    PackedToGray<Ops, 0>(s, sp, d, dp, w, h, f, YUY2ToGRAY_C);                                             \
  }                                                                                                        \
  void UYVYToGRAY##suffix(ZQ_P2P_ARGS) {                                                                   \
    ZQ_EVEN_Y2Y(w, h);                                                                                     \
    PackedToGray<Ops, 1>(s, sp, d, dp, w, h, f, UYVYToGRAY_C);                                             \
  }                                                                                                        \
  void YUY2ToUYVY##suffix(ZQ_P2P_ARGS) {                                                                   \
    ZQ_CS_ASSERT("YUV2YUVMMX", (w & 1) == 0);                                                              \
    SwapPairs<Ops>(s, sp, d, dp, w, h, f, YUY2ToUYVY_C);                                                   \
  }

ZQ_Y2Y_PACKED(OpsMMX, _MMX)
void YUY2ToGRAY_SSE2(ZQ_P2P_ARGS) {
  ZQ_EVEN_Y2Y(w, h);
  WithSSE2(Aligned16(s, sp), Aligned16(d, dp),
           [&](auto ops) { PackedToGray<decltype(ops), 0>(s, sp, d, dp, w, h, f, YUY2ToGRAY_C); });
}
void UYVYToGRAY_SSE2(ZQ_P2P_ARGS) {
  ZQ_EVEN_Y2Y(w, h);
  WithSSE2(Aligned16(s, sp), Aligned16(d, dp),
           [&](auto ops) { PackedToGray<decltype(ops), 1>(s, sp, d, dp, w, h, f, UYVYToGRAY_C); });
}
void YUY2ToUYVY_SSE2(ZQ_P2P_ARGS) {
  ZQ_CS_ASSERT("YUV2YUVMMX", (w & 1) == 0);
  WithSSE2(Aligned16(s, sp), Aligned16(d, dp),
           [&](auto ops) { SwapPairs<decltype(ops)>(s, sp, d, dp, w, h, f, YUY2ToUYVY_C); });
}
