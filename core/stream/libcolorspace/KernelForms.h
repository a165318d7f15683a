// What every form of every pixel kernel shares, plain or SIMD: the three
// argument lists, the even-size rules the 4:2:x kernels report, the exchange
// of the U and V planes that lets one body serve both chroma orders, and the
// row walk that carries a vertical flip. A new kernel family (a blend, a
// scaler) declares and defines its forms with the same pieces.
#pragma once

#include "ColorSpace.h"

// Packed to packed, packed to planes, planes to packed, planes to planes:
// source, its pitch or plane descriptor, destination likewise, the size in
// pixels and the flip (bit 0: turn the image upside down).
#define ZQ_P2P_ARGS const BYTE *s, int sp, BYTE *d, int dp, int w, int h, int f
#define ZQ_P2PL_ARGS const BYTE *s, int sp, const void *d, int w, int h, int f
#define ZQ_PL2P_ARGS const void *s, BYTE *d, int dp, int w, int h, int f
#define ZQ_PL2PL_ARGS const void *s, const void *d, int w, int h, int f

// The size rules of chroma shared by pixel pairs (width) and row pairs
// (height): a broken rule is reported under the source name and the kernel
// carries on, converting what the rule allows.
#define ZQ_EVEN_W(source, w) ZQ_CS_ASSERT(source, ((w) & 1) == 0)
#define ZQ_EVEN_WH(source, w, h)         \
  ZQ_CS_ASSERT(source, ((w) & 1) == 0); \
  ZQ_CS_ASSERT(source, ((h) & 1) == 0)

// The same planes with U and V exchanged: YV12-ordered codes (YVYU, VYUY)
// run through the kernel of their U-first twin. Internal to every file that
// uses it, so that files built for other instruction sets share no code.
static inline YUV_PLANES SwapUV(const void* planes) {
  YUV_PLANES p = *static_cast<const YUV_PLANES*>(planes);
  BYTE* t = p.u;
  p.u = p.v;
  p.v = t;
  int tp = p.uPitch;
  p.uPitch = p.vPitch;
  p.vPitch = tp;
  return p;
}

// Row walk shared by every form: with flip the source (or the destination,
// for kernels whose flip is carried by the packed output) is walked from its
// last row backwards.
static inline void FlipSource(const BYTE*& src, int& srcPitch, int height, int flip) {
  if ((flip & 1) && height > 0) {
    src += (ptrdiff_t)srcPitch * (height - 1);
    srcPitch = -srcPitch;
  }
}
static inline void FlipDest(BYTE*& dst, int& dstPitch, int height, int flip) {
  if ((flip & 1) && height > 0) {
    dst += (ptrdiff_t)dstPitch * (height - 1);
    dstPitch = -dstPitch;
  }
}
