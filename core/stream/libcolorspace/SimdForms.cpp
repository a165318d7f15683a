// The MMX, integer-SSE and SSE2 forms of the kernels, each an instance of a
// body in SimdKernels.h for its tier's vector operations.
#include "SimdKernels.h"

using namespace zqsimd;

// ---------------------------------------------------------------------------
// RGB to RGB: MMX for all twelve, integer SSE for the eight that involve 24
// or 32 bits, SSE2 (non-temporal stores of aligned rows) for six.

void RG24ToRG32_MMX(ZQ_P2P_ARGS) { RG24To32<OpsMMX, false>(s, sp, d, dp, w, h, f, RG24ToRG32_C); }
// Eight pixels make one step here: four 8-byte loads become three 8-byte stores, 32 bytes in and
// 24 out. A row of 20 pixels takes two steps, and RG32ToRG24_C converts the last four columns.
void RG32ToRG24_MMX(ZQ_P2P_ARGS) { RG32To24<OpsMMX, false>(s, sp, d, dp, w, h, f, RG32ToRG24_C); }
// In the 32-bit and 24-bit to 16-bit bodies the layout argument describes the destination, so k565
// here and k555 in the next form differ just in shifts and masks. The plain kernel passed last
// must produce the same layout, since it fills the right-hand columns of the same rows.
void RG32ToRG16_MMX(ZQ_P2P_ARGS) { RG32To16<OpsMMX, k565, false>(s, sp, d, dp, w, h, f, RG32ToRG16_C); }
void RG32ToRG15_MMX(ZQ_P2P_ARGS) { RG32To16<OpsMMX, k555, false>(s, sp, d, dp, w, h, f, RG32ToRG15_C); }
void RG24ToRG16_MMX(ZQ_P2P_ARGS) { RG24To16<OpsMMX, k565, false>(s, sp, d, dp, w, h, f, RG24ToRG16_C); }
void RG24ToRG15_MMX(ZQ_P2P_ARGS) { RG24To16<OpsMMX, k555, false>(s, sp, d, dp, w, h, f, RG24ToRG15_C); }
// Going up from 16 bits, the layout argument describes the source instead: k565 for RG16 and k555
// for RG15.
void RG16ToRG24_MMX(ZQ_P2P_ARGS) { RG16To24<OpsMMX, k565, false>(s, sp, d, dp, w, h, f, RG16ToRG24_C); }
void RG15ToRG24_MMX(ZQ_P2P_ARGS) { RG16To24<OpsMMX, k555, false>(s, sp, d, dp, w, h, f, RG15ToRG24_C); }
void RG24ToRG32_ISSE(ZQ_P2P_ARGS) { RG24To32<OpsISSE, false>(s, sp, d, dp, w, h, f, RG24ToRG32_C); }
void RG32ToRG24_ISSE(ZQ_P2P_ARGS) { RG32To24<OpsISSE, false>(s, sp, d, dp, w, h, f, RG32ToRG24_C); }
void RG32ToRG16_ISSE(ZQ_P2P_ARGS) { RG32To16<OpsISSE, k565, false>(s, sp, d, dp, w, h, f, RG32ToRG16_C); }
void RG32ToRG15_ISSE(ZQ_P2P_ARGS) { RG32To16<OpsISSE, k555, false>(s, sp, d, dp, w, h, f, RG32ToRG15_C); }
void RG24ToRG16_ISSE(ZQ_P2P_ARGS) { RG24To16<OpsISSE, k565, false>(s, sp, d, dp, w, h, f, RG24ToRG16_C); }
void RG24ToRG15_ISSE(ZQ_P2P_ARGS) { RG24To16<OpsISSE, k555, false>(s, sp, d, dp, w, h, f, RG24ToRG15_C); }
void RG16ToRG24_ISSE(ZQ_P2P_ARGS) { RG16To24<OpsISSE, k565, false>(s, sp, d, dp, w, h, f, RG16ToRG24_C); }
void RG15ToRG24_ISSE(ZQ_P2P_ARGS) { RG16To24<OpsISSE, k555, false>(s, sp, d, dp, w, h, f, RG15ToRG24_C); }
// RG16To16 takes the layout it converts from, so the argument is the opposite of the target in the
// name: k555 for a result in RG16. Swapping the two would still compile and would give wrong
// colours.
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
// The parentheses round the whole call keep the comma inside the template argument list from
// splitting it into two macro arguments. The ops object matters for its type alone, which picks
// the aligned or unaligned loads and stores at compile time. RG16To16 has no NT parameter and
// writes through O::store; the four forms with a 32-bit side pass true and write through
// O::stream.
ZQ_SSE2_P2P(RG15ToRG16_SSE2, (RG16To16<Ops, k555>(s, sp, d, dp, w, h, f, RG15ToRG16_C)))
ZQ_SSE2_P2P(RG16ToRG15_SSE2, (RG16To16<Ops, k565>(s, sp, d, dp, w, h, f, RG16ToRG15_C)))
ZQ_SSE2_P2P(RG32ToRG16_SSE2, (RG32To16<Ops, k565, true>(s, sp, d, dp, w, h, f, RG32ToRG16_C)))
ZQ_SSE2_P2P(RG32ToRG15_SSE2, (RG32To16<Ops, k555, true>(s, sp, d, dp, w, h, f, RG32ToRG15_C)))
ZQ_SSE2_P2P(RG16ToRG32_SSE2, (RG16To32<Ops, k565, true>(s, sp, d, dp, w, h, f, RG16ToRG32_C)))
ZQ_SSE2_P2P(RG15ToRG32_SSE2, (RG16To32<Ops, k555, true>(s, sp, d, dp, w, h, f, RG15ToRG32_C)))

// ---------------------------------------------------------------------------
// RGB to YUV: 4:2:0 and GRAY in MMX and integer SSE; the 4:2:2 targets have
// plain and AVX2 forms only.

void RG32ToYUV420_MMX(ZQ_P2PL_ARGS) {
  // RGBTo420 walks height / 2 row pairs, each giving two luma rows and one row of U and V. With a
  // height of 5 it would convert rows 0 to 3 and leave row 4 unwritten, hence the even sizes.
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  // The last template argument is the bytes per source pixel and has to agree with the kSrc value
  // before it: the body uses it to step through the row, 8 * 4 = 32 bytes per step here. A
  // mismatch would compile and read the wrong pixels.
  RGBTo420<OpsMMX, kSrc32, 4>(s, sp, d, w, h, f, RG32ToYUV420_C);
}
void RG24ToYUV420_MMX(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  RGBTo420<OpsMMX, kSrc24, 3>(s, sp, d, w, h, f, RG24ToYUV420_C);
}
void RG16ToYUV420_MMX(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  // RG16 and RG15 both have two bytes per pixel, so kSrc16 and kSrc15 are all that tells the body
  // which shifts split the components.
  RGBTo420<OpsMMX, kSrc16, 2>(s, sp, d, w, h, f, RG16ToYUV420_C);
}
void RG15ToYUV420_MMX(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  RGBTo420<OpsMMX, kSrc15, 2>(s, sp, d, w, h, f, RG15ToYUV420_C);
}
// GRAY has no chroma to share between neighbours, so every row and column stands alone and no even
// size is asked for. The final false selects ordinary stores.
void RG32ToGRAY_MMX(ZQ_P2P_ARGS) { RGBToGray<OpsMMX, kSrc32, 4, false>(s, sp, d, dp, w, h, f, RG32ToGRAY_C); }
void RG24ToGRAY_MMX(ZQ_P2P_ARGS) { RGBToGray<OpsMMX, kSrc24, 3, false>(s, sp, d, dp, w, h, f, RG24ToGRAY_C); }
void RG16ToGRAY_MMX(ZQ_P2P_ARGS) { RGBToGray<OpsMMX, kSrc16, 2, false>(s, sp, d, dp, w, h, f, RG16ToGRAY_C); }
void RG15ToGRAY_MMX(ZQ_P2P_ARGS) { RGBToGray<OpsMMX, kSrc15, 2, false>(s, sp, d, dp, w, h, f, RG15ToGRAY_C); }
void RG32ToYUV420_ISSE(ZQ_P2PL_ARGS) {
  // The integer SSE forms pass the same string as the MMX ones, so it does not tell the two tiers
  // apart.
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  RGBTo420<OpsISSE, kSrc32, 4>(s, sp, d, w, h, f, RG32ToYUV420_C);
}
void RG24ToYUV420_ISSE(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  RGBTo420<OpsISSE, kSrc24, 3>(s, sp, d, w, h, f, RG24ToYUV420_C);
}
void RG16ToYUV420_ISSE(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  RGBTo420<OpsISSE, kSrc16, 2>(s, sp, d, w, h, f, RG16ToYUV420_C);
}
void RG15ToYUV420_ISSE(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  RGBTo420<OpsISSE, kSrc15, 2>(s, sp, d, w, h, f, RG15ToYUV420_C);
}
void RG32ToGRAY_ISSE(ZQ_P2P_ARGS) { RGBToGray<OpsISSE, kSrc32, 4, false>(s, sp, d, dp, w, h, f, RG32ToGRAY_C); }
void RG24ToGRAY_ISSE(ZQ_P2P_ARGS) { RGBToGray<OpsISSE, kSrc24, 3, false>(s, sp, d, dp, w, h, f, RG24ToGRAY_C); }
void RG16ToGRAY_ISSE(ZQ_P2P_ARGS) { RGBToGray<OpsISSE, kSrc16, 2, false>(s, sp, d, dp, w, h, f, RG16ToGRAY_C); }
void RG15ToGRAY_ISSE(ZQ_P2P_ARGS) { RGBToGray<OpsISSE, kSrc15, 2, false>(s, sp, d, dp, w, h, f, RG15ToGRAY_C); }

// ---------------------------------------------------------------------------
// YUV to RGB: 4:2:0 and the packed sources in MMX and integer SSE.

void YUV420ToRG32_MMX(ZQ_PL2P_ARGS) {
  // One U and one V sample serve a 2 x 2 block of output pixels, and From420 writes rows in pairs;
  // both sizes therefore have to be even.
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  // The number after the kOut value is the bytes per destination pixel and has to agree with it,
  // because it spaces the steps along the output row. The planes pointer is read as YUV_PLANES.
  From420<OpsMMX, kOut32, 4>(s, d, dp, w, h, f, YUV420ToRG32_C);
}
void YUV420ToRG24_MMX(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  From420<OpsMMX, kOut24, 3>(s, d, dp, w, h, f, YUV420ToRG24_C);
}
void YUV420ToRG16_MMX(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  From420<OpsMMX, kOut16, 2>(s, d, dp, w, h, f, YUV420ToRG16_C);
}
void YUV420ToRG15_MMX(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  From420<OpsMMX, kOut15, 2>(s, d, dp, w, h, f, YUV420ToRG15_C);
}
void YUY2ToRG32_MMX(ZQ_P2P_ARGS) {
  // Packed 4:2:2 shares chroma between two neighbours in a row but not between rows, so just the
  // width has to be even.
  ZQ_EVEN_W("YUV2RGBMMX", w);
  // The final argument is the position of luma in each byte pair: 0 for YUY2 (Y U Y V) and 1 for
  // UYVY (U Y V Y). The wrong value would treat chroma as brightness.
  From422<OpsMMX, kOut32, 4, 0>(s, sp, d, dp, w, h, f, YUY2ToRG32_C);
}
void YUY2ToRG24_MMX(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2RGBMMX", w);
  From422<OpsMMX, kOut24, 3, 0>(s, sp, d, dp, w, h, f, YUY2ToRG24_C);
}
void UYVYToRG32_MMX(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2RGBMMX", w);
  From422<OpsMMX, kOut32, 4, 1>(s, sp, d, dp, w, h, f, UYVYToRG32_C);
}
void UYVYToRG24_MMX(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2RGBMMX", w);
  From422<OpsMMX, kOut24, 3, 1>(s, sp, d, dp, w, h, f, UYVYToRG24_C);
}
void YUV420ToRG32_ISSE(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  From420<OpsISSE, kOut32, 4>(s, d, dp, w, h, f, YUV420ToRG32_C);
}
void YUV420ToRG24_ISSE(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  From420<OpsISSE, kOut24, 3>(s, d, dp, w, h, f, YUV420ToRG24_C);
}
void YUV420ToRG16_ISSE(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  From420<OpsISSE, kOut16, 2>(s, d, dp, w, h, f, YUV420ToRG16_C);
}
void YUV420ToRG15_ISSE(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  From420<OpsISSE, kOut15, 2>(s, d, dp, w, h, f, YUV420ToRG15_C);
}
void YUY2ToRG32_ISSE(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2RGBMMX", w);
  From422<OpsISSE, kOut32, 4, 0>(s, sp, d, dp, w, h, f, YUY2ToRG32_C);
}
void YUY2ToRG24_ISSE(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2RGBMMX", w);
  From422<OpsISSE, kOut24, 3, 0>(s, sp, d, dp, w, h, f, YUY2ToRG24_C);
}
void UYVYToRG32_ISSE(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2RGBMMX", w);
  From422<OpsISSE, kOut32, 4, 1>(s, sp, d, dp, w, h, f, UYVYToRG32_C);
}
void UYVYToRG24_ISSE(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2RGBMMX", w);
  From422<OpsISSE, kOut24, 3, 1>(s, sp, d, dp, w, h, f, UYVYToRG24_C);
}

// ---------------------------------------------------------------------------
// YUV to YUV

// Packed to 4:2:0 and NV12 in MMX, integer SSE and, for the YUY2 family, SSE2.
void YUY2ToYUV420_MMX(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedTo420<OpsMMX, 0, false, false>(s, sp, d, w, h, f, YUY2ToYUV420_C);
}
void YVYUToYUV420_MMX(ZQ_P2PL_ARGS) {
  // YVYU is YUY2 with the two chroma bytes exchanged, so exchanging the destination planes lets
  // the YUY2 form do all the work, including the size check. The columns left to YUY2ToYUV420_C
  // receive the same exchanged planes. The local descriptor has to outlive just this call.
  YUV_PLANES p = SwapUV(d);
  YUY2ToYUV420_MMX(s, sp, &p, w, h, f);
}
void YUY2ToNV12_MMX(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  // The third argument says what the untyped planes pointer refers to: true reads it as
  // NV12_PLANES, false as YUV_PLANES. Nothing checks this at run time, so it has to match the
  // plain kernel and the caller's descriptor.
  PackedTo420<OpsMMX, 0, true, false>(s, sp, d, w, h, f, YUY2ToNV12_C);
}
void UYVYToYUV420_MMX(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedTo420<OpsMMX, 1, false, false>(s, sp, d, w, h, f, UYVYToYUV420_C);
}
void VYUYToYUV420_MMX(ZQ_P2PL_ARGS) {
  // The same exchange as for YVYU, here on top of the UYVY form: VYUY has V in the place where
  // UYVY has U.
  YUV_PLANES p = SwapUV(d);
  UYVYToYUV420_MMX(s, sp, &p, w, h, f);
}
void UYVYToNV12_MMX(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedTo420<OpsMMX, 1, true, false>(s, sp, d, w, h, f, UYVYToNV12_C);
}
void YUY2ToYUV420_ISSE(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedTo420<OpsISSE, 0, false, false>(s, sp, d, w, h, f, YUY2ToYUV420_C);
}
void YVYUToYUV420_ISSE(ZQ_P2PL_ARGS) {
  YUV_PLANES p = SwapUV(d);
  YUY2ToYUV420_ISSE(s, sp, &p, w, h, f);
}
void YUY2ToNV12_ISSE(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedTo420<OpsISSE, 0, true, false>(s, sp, d, w, h, f, YUY2ToNV12_C);
}
void UYVYToYUV420_ISSE(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedTo420<OpsISSE, 1, false, false>(s, sp, d, w, h, f, UYVYToYUV420_C);
}
void VYUYToYUV420_ISSE(ZQ_P2PL_ARGS) {
  YUV_PLANES p = SwapUV(d);
  UYVYToYUV420_ISSE(s, sp, &p, w, h, f);
}
void UYVYToNV12_ISSE(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedTo420<OpsISSE, 1, true, false>(s, sp, d, w, h, f, UYVYToNV12_C);
}
void YUY2ToYUV420_SSE2(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  const YUV_PLANES* p = static_cast<const YUV_PLANES*>(d);
  // Aligned stores are chosen from the luma plane alone. The U and V planes are written half a
  // vector at a time through storeHalf, at offsets of 0, 8, 16 and so on, which could not all be
  // multiples of 16 anyway.
  WithSSE2(Aligned16(s, sp), Aligned16(p->y, p->yPitch), [&](auto ops) {
    PackedTo420<decltype(ops), 0, false, false>(s, sp, d, w, h, f, YUY2ToYUV420_C);
  });
}
void YVYUToYUV420_SSE2(ZQ_P2PL_ARGS) {
  YUV_PLANES p = SwapUV(d);
  YUY2ToYUV420_SSE2(s, sp, &p, w, h, f);
}
void YUY2ToNV12_SSE2(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  const NV12_PLANES* p = static_cast<const NV12_PLANES*>(d);
  // NV12 chroma is written in whole vectors like the luma, so both planes have to be aligned
  // before the aligned operations may be used. One misaligned plane sends both to the unaligned
  // ones.
  WithSSE2(Aligned16(s, sp), Aligned16(p->y, p->yPitch) && Aligned16(p->uv, p->uvPitch), [&](auto ops) {
    PackedTo420<decltype(ops), 0, true, false>(s, sp, d, w, h, f, YUY2ToNV12_C);
  });
}

// 4:2:0 and NV12 to packed: MMX.
void YUV420ToYUY2_MMX(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  // PlanarToPacked reads each chroma row for two output rows, and like the other 4:2:0 bodies it
  // works on an even number of rows.
  PlanarToPacked<OpsMMX, 0, false>(s, d, dp, w, h, f, YUV420ToYUY2_C);
}
void YUV420ToUYVY_MMX(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PlanarToPacked<OpsMMX, 1, false>(s, d, dp, w, h, f, YUV420ToUYVY_C);
}
void YUV420ToYVYU_MMX(ZQ_PL2P_ARGS) {
  // For a planar source the exchange is made on the input side: the YUY2 form then puts V where it
  // would put U, which gives YVYU.
  YUV_PLANES p = SwapUV(s);
  YUV420ToYUY2_MMX(&p, d, dp, w, h, f);
}
void YUV420ToVYUY_MMX(ZQ_PL2P_ARGS) {
  YUV_PLANES p = SwapUV(s);
  YUV420ToUYVY_MMX(&p, d, dp, w, h, f);
}
void NV12ToYUY2_MMX(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PlanarToPacked<OpsMMX, 0, true>(s, d, dp, w, h, f, NV12ToYUY2_C);
}
void NV12ToUYVY_MMX(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PlanarToPacked<OpsMMX, 1, true>(s, d, dp, w, h, f, NV12ToUYVY_C);
}

// GRAY and the byte-pair swap: MMX and SSE2.
void YUY2ToGRAY_MMX(ZQ_P2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedToGray<OpsMMX, 0>(s, sp, d, dp, w, h, f, YUY2ToGRAY_C);
}
void UYVYToGRAY_MMX(ZQ_P2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedToGray<OpsMMX, 1>(s, sp, d, dp, w, h, f, UYVYToGRAY_C);
}
void YUY2ToUYVY_MMX(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2YUVMMX", w);
  // SwapPairs needs no layout argument because exchanging the two bytes of a pair undoes itself;
  // the same body would turn UYVY into YUY2.
  SwapPairs<OpsMMX>(s, sp, d, dp, w, h, f, YUY2ToUYVY_C);
}
void YUY2ToGRAY_SSE2(ZQ_P2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  // Source and destination are tested separately, so a misaligned source does not cost the
  // destination its aligned stores. The blocks start at column 0 and advance by whole vectors, so
  // an aligned row start keeps every access aligned.
  WithSSE2(Aligned16(s, sp), Aligned16(d, dp),
           [&](auto ops) { PackedToGray<decltype(ops), 0>(s, sp, d, dp, w, h, f, YUY2ToGRAY_C); });
}
void UYVYToGRAY_SSE2(ZQ_P2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  WithSSE2(Aligned16(s, sp), Aligned16(d, dp),
           [&](auto ops) { PackedToGray<decltype(ops), 1>(s, sp, d, dp, w, h, f, UYVYToGRAY_C); });
}
void YUY2ToUYVY_SSE2(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2YUVMMX", w);
  WithSSE2(Aligned16(s, sp), Aligned16(d, dp),
           [&](auto ops) { SwapPairs<decltype(ops)>(s, sp, d, dp, w, h, f, YUY2ToUYVY_C); });
}
