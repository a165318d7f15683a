// The 3DNow! forms. This file alone is compiled for 3DNow!, and its forms are
// selected only on a processor whose CPUID reports 3DNow!.
#include <mm3dnow.h>

#include "SimdKernels.h"

namespace zqsimd {

// Supplies the 3DNow! operations that the shared kernel templates are built on, and instantiates
// those templates once per conversion. The base type provides the general 64-bit operations; only
// averaging, streaming, prefetching and the final clean-up are defined here. Each kernel picks a
// template by pixel layout and passes along the plain form of the same conversion, while the
// formats with swapped chroma reuse another kernel with the U and V planes exchanged.
struct Ops3DNow : M64Base {
  // PAVGUSB rounds halves up: 10 and 11 give 11, where a truncating mean gives 10.
  static V avg8(V a, V b) { return _m_pavgusb(a, b); }
  // An ordinary store, because the non-temporal MMX store came with SSE and is not part of 3DNow!.
  static void stream(BYTE* p, V v) { store(p, v); }
  static void prefetch(const void* p) { _m_prefetch(const_cast<void*>(p)); }
  // MMX registers overlay the x87 stack, so floating-point code run afterwards would fail without
  // this reset.
  static void finish() { _m_femms(); }
};

}  // namespace zqsimd

using namespace zqsimd;

void RG32ToYUV420_3DNow(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  RGBTo420<Ops3DNow, kSrc32, 4>(s, sp, d, w, h, f, RG32ToYUV420_C);
}
void RG24ToYUV420_3DNow(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  RGBTo420<Ops3DNow, kSrc24, 3>(s, sp, d, w, h, f, RG24ToYUV420_C);
}
void RG16ToYUV420_3DNow(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  RGBTo420<Ops3DNow, kSrc16, 2>(s, sp, d, w, h, f, RG16ToYUV420_C);
}
void RG15ToYUV420_3DNow(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  RGBTo420<Ops3DNow, kSrc15, 2>(s, sp, d, w, h, f, RG15ToYUV420_C);
}
void RG32ToGRAY_3DNow(ZQ_P2P_ARGS) { RGBToGray<Ops3DNow, kSrc32, 4, false>(s, sp, d, dp, w, h, f, RG32ToGRAY_C); }
void RG24ToGRAY_3DNow(ZQ_P2P_ARGS) { RGBToGray<Ops3DNow, kSrc24, 3, false>(s, sp, d, dp, w, h, f, RG24ToGRAY_C); }
void RG16ToGRAY_3DNow(ZQ_P2P_ARGS) { RGBToGray<Ops3DNow, kSrc16, 2, false>(s, sp, d, dp, w, h, f, RG16ToGRAY_C); }
void RG15ToGRAY_3DNow(ZQ_P2P_ARGS) { RGBToGray<Ops3DNow, kSrc15, 2, false>(s, sp, d, dp, w, h, f, RG15ToGRAY_C); }

void YUV420ToRG32_3DNow(ZQ_PL2P_ARGS) {
  // One chroma sample covers 2 by 2 pixels, so both sizes are checked.
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  From420<Ops3DNow, kOut32, 4>(s, d, dp, w, h, f, YUV420ToRG32_C);
}
void YUV420ToRG24_3DNow(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  From420<Ops3DNow, kOut24, 3>(s, d, dp, w, h, f, YUV420ToRG24_C);
}
void YUV420ToRG16_3DNow(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  From420<Ops3DNow, kOut16, 2>(s, d, dp, w, h, f, YUV420ToRG16_C);
}
void YUV420ToRG15_3DNow(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  From420<Ops3DNow, kOut15, 2>(s, d, dp, w, h, f, YUV420ToRG15_C);
}
// The last template argument is the byte offset of the first luma: 0 for YUY2, 1 for UYVY.
void YUY2ToRG32_3DNow(ZQ_P2P_ARGS) { From422<Ops3DNow, kOut32, 4, 0>(s, sp, d, dp, w, h, f, YUY2ToRG32_C); }
void YUY2ToRG24_3DNow(ZQ_P2P_ARGS) { From422<Ops3DNow, kOut24, 3, 0>(s, sp, d, dp, w, h, f, YUY2ToRG24_C); }
void UYVYToRG32_3DNow(ZQ_P2P_ARGS) { From422<Ops3DNow, kOut32, 4, 1>(s, sp, d, dp, w, h, f, UYVYToRG32_C); }
void UYVYToRG24_3DNow(ZQ_P2P_ARGS) { From422<Ops3DNow, kOut24, 3, 1>(s, sp, d, dp, w, h, f, UYVYToRG24_C); }

void YUY2ToYUV420_3DNow(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedTo420<Ops3DNow, 0, false, false>(s, sp, d, w, h, f, YUY2ToYUV420_C);
}
void YVYUToYUV420_3DNow(ZQ_P2PL_ARGS) {
  // YVYU is YUY2 with its chroma bytes exchanged, so exchanging the destination planes is enough.
  // The local p only has to live for the call, and the size check happens in the called kernel.
  YUV_PLANES p = SwapUV(d);
  YUY2ToYUV420_3DNow(s, sp, &p, w, h, f);
}
void UYVYToYUV420_3DNow(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedTo420<Ops3DNow, 1, false, false>(s, sp, d, w, h, f, UYVYToYUV420_C);
}
void VYUYToYUV420_3DNow(ZQ_P2PL_ARGS) {
  YUV_PLANES p = SwapUV(d);
  UYVYToYUV420_3DNow(s, sp, &p, w, h, f);
}
void YUY2ToNV12_3DNow(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  // The true argument marks NV12 output, with U and V interleaved in one plane, so d must describe
  // NV12 planes here.
  PackedTo420<Ops3DNow, 0, true, false>(s, sp, d, w, h, f, YUY2ToNV12_C);
}
void UYVYToNV12_3DNow(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedTo420<Ops3DNow, 1, true, false>(s, sp, d, w, h, f, UYVYToNV12_C);
}
