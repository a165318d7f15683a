// Pixel kernels of the colour-space library: the process-wide kernel
// pointers of each family, their initialisers, and every form of every
// kernel (suffix _C plain, _MMX, _ISSE integer SSE, _3DNow, _SSE2).
#pragma once

#include "CPUFeatures.h"
#include "ColorSpace.h"

// Each of the four declaration macros ends in its own semicolon, which is why the lists further
// down are expanded without one. The argument shapes differ only in which side is a packed pointer
// with a pitch and which is a plane descriptor.
#define ZQ_DECLARE_P2P(name) void name(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip);
// The descriptor travels as an untyped pointer, so the compiler cannot notice when a caller passes
// the wrong kind of plane structure.
#define ZQ_DECLARE_P2PL(name) void name(const BYTE* src, int srcPitch, const void* dstPlanes, int width, int height, int flip);
#define ZQ_DECLARE_PL2P(name) void name(const void* srcPlanes, BYTE* dst, int dstPitch, int width, int height, int flip);
#define ZQ_DECLARE_PL2PL(name) void name(const void* srcPlanes, const void* dstPlanes, int width, int height, int flip);

// ---------------------------------------------------------------------------
// RGB to RGB

struct RGBToRGBKernels {
  // Every pointer here also has a name in ZQ_RGB2RGB_KERNELS, which gives it a _C and an _MMX
  // form. A new conversion has to be added in both places.
  PackedToPackedKernel RG24ToRG32, RG32ToRG24, RG15ToRG16, RG16ToRG15, RG32ToRG16, RG32ToRG15, RG24ToRG16,
      RG24ToRG15, RG16ToRG32, RG15ToRG32, RG16ToRG24, RG15ToRG24;
};
extern RGBToRGBKernels g_RGBToRGB;
void InitRGBToRGBKernels();
// The pointers the tier rules give for a feature word.
void SelectRGBToRGBKernels(DWORD features, RGBToRGBKernels* kernels);

// X is the name of another macro, applied once to each kernel name, so one list can declare any
// number of forms.
#define ZQ_RGB2RGB_KERNELS(X)                                                                                \
  X(RG24ToRG32) X(RG32ToRG24) X(RG15ToRG16) X(RG16ToRG15) X(RG32ToRG16) X(RG32ToRG15) X(RG24ToRG16) \
  X(RG24ToRG15) X(RG16ToRG32) X(RG15ToRG32) X(RG16ToRG24) X(RG15ToRG24)
// These shorter lists name just the kernels that have a form of that tier. RG15ToRG16, for one, is
// absent here but present in the SSE2 list, while RG32ToRG16 is in both.
#define ZQ_RGB2RGB_ISSE(X) X(RG24ToRG32) X(RG32ToRG24) X(RG32ToRG16) X(RG32ToRG15) X(RG24ToRG16) X(RG24ToRG15) X(RG16ToRG24) X(RG15ToRG24)
// No kernel with RG24 on either side has an SSE2 form.
#define ZQ_RGB2RGB_SSE2(X) X(RG15ToRG16) X(RG16ToRG15) X(RG32ToRG16) X(RG32ToRG15) X(RG16ToRG32) X(RG15ToRG32)

// These adapters paste the suffix before the declaration macro sees the name: RG24ToRG32 becomes
// RG24ToRG32_C, then a full prototype.
#define ZQ_DECLARE_P2P_C(n) ZQ_DECLARE_P2P(n##_C)
#define ZQ_DECLARE_P2P_MMX(n) ZQ_DECLARE_P2P(n##_MMX)
#define ZQ_DECLARE_P2P_ISSE(n) ZQ_DECLARE_P2P(n##_ISSE)
#define ZQ_DECLARE_P2P_3DNow(n) ZQ_DECLARE_P2P(n##_3DNow)
#define ZQ_DECLARE_P2P_SSE2(n) ZQ_DECLARE_P2P(n##_SSE2)
#define ZQ_DECLARE_P2PL_C(n) ZQ_DECLARE_P2PL(n##_C)
#define ZQ_DECLARE_P2PL_MMX(n) ZQ_DECLARE_P2PL(n##_MMX)
#define ZQ_DECLARE_P2PL_ISSE(n) ZQ_DECLARE_P2PL(n##_ISSE)
#define ZQ_DECLARE_P2PL_3DNow(n) ZQ_DECLARE_P2PL(n##_3DNow)
#define ZQ_DECLARE_P2PL_SSE2(n) ZQ_DECLARE_P2PL(n##_SSE2)
#define ZQ_DECLARE_PL2P_C(n) ZQ_DECLARE_PL2P(n##_C)
#define ZQ_DECLARE_PL2P_MMX(n) ZQ_DECLARE_PL2P(n##_MMX)
#define ZQ_DECLARE_PL2P_ISSE(n) ZQ_DECLARE_PL2P(n##_ISSE)
#define ZQ_DECLARE_PL2P_3DNow(n) ZQ_DECLARE_PL2P(n##_3DNow)

ZQ_RGB2RGB_KERNELS(ZQ_DECLARE_P2P_C)
ZQ_RGB2RGB_KERNELS(ZQ_DECLARE_P2P_MMX)
ZQ_RGB2RGB_ISSE(ZQ_DECLARE_P2P_ISSE)
ZQ_RGB2RGB_SSE2(ZQ_DECLARE_P2P_SSE2)

// Same-format copies, called directly by the routines.
ZQ_DECLARE_P2P(CopyRG32)
ZQ_DECLARE_P2P(CopyRG24)
ZQ_DECLARE_P2P(CopyRG16)
ZQ_DECLARE_P2P(CopyRG15)

// ---------------------------------------------------------------------------
// RGB to YUV

struct RGBToYUVKernels {
  PackedToPlanarKernel RG32ToYUV420, RG24ToYUV420, RG16ToYUV420, RG15ToYUV420;
  PackedToPackedKernel RG32ToGRAY, RG24ToGRAY, RG16ToGRAY, RG15ToGRAY;
  PackedToPackedKernel RG32ToYUY2, RG24ToYUY2, RG32ToUYVY, RG24ToUYVY;
};
extern RGBToYUVKernels g_RGBToYUV;
void InitRGBToYUVKernels();
// The feature word and the table are both arguments, so a choice can be worked out for a table
// other than g_RGBToYUV.
void SelectRGBToYUVKernels(DWORD features, RGBToYUVKernels* kernels);

#define ZQ_RGB2YUV_PLANAR(X) X(RG32ToYUV420) X(RG24ToYUV420) X(RG16ToYUV420) X(RG15ToYUV420)
#define ZQ_RGB2YUV_GRAY(X) X(RG32ToGRAY) X(RG24ToGRAY) X(RG16ToGRAY) X(RG15ToGRAY)
// Kept apart from the gray list, although the argument shape is the same, because these four are
// declared in the plain form only.
#define ZQ_RGB2YUV_PACKED(X) X(RG32ToYUY2) X(RG24ToYUY2) X(RG32ToUYVY) X(RG24ToUYVY)

ZQ_RGB2YUV_PLANAR(ZQ_DECLARE_P2PL_C)
ZQ_RGB2YUV_PLANAR(ZQ_DECLARE_P2PL_MMX)
ZQ_RGB2YUV_PLANAR(ZQ_DECLARE_P2PL_ISSE)
ZQ_RGB2YUV_PLANAR(ZQ_DECLARE_P2PL_3DNow)
ZQ_RGB2YUV_GRAY(ZQ_DECLARE_P2P_C)
ZQ_RGB2YUV_GRAY(ZQ_DECLARE_P2P_MMX)
ZQ_RGB2YUV_GRAY(ZQ_DECLARE_P2P_ISSE)
ZQ_RGB2YUV_GRAY(ZQ_DECLARE_P2P_3DNow)
ZQ_RGB2YUV_PACKED(ZQ_DECLARE_P2P_C)

// ---------------------------------------------------------------------------
// YUV to RGB

struct YUVToRGBKernels {
  PlanarToPackedKernel YUV420ToRG32, YUV420ToRG24, YUV420ToRG16, YUV420ToRG15;
  PackedToPackedKernel YUY2ToRG32, YUY2ToRG24, UYVYToRG32, UYVYToRG24;
};
extern YUVToRGBKernels g_YUVToRGB;
// This also fills the lookup tables below, so it must run before any form that reads them, even
// one called by name instead of through g_YUVToRGB.
void InitYUVToRGBKernels();
void SelectYUVToRGBKernels(DWORD features, YUVToRGBKernels* kernels);

// The BT.601 lookup tables, filled by InitYUVToRGBKernels.
extern int YTable[256], UToBTable[256], UToGTable[256], VToGTable[256], VToRTable[256];

#define ZQ_YUV2RGB_PLANAR(X) X(YUV420ToRG32) X(YUV420ToRG24) X(YUV420ToRG16) X(YUV420ToRG15)
#define ZQ_YUV2RGB_PACKED(X) X(YUY2ToRG32) X(YUY2ToRG24) X(UYVYToRG32) X(UYVYToRG24)

ZQ_YUV2RGB_PLANAR(ZQ_DECLARE_PL2P_C)
ZQ_YUV2RGB_PLANAR(ZQ_DECLARE_PL2P_MMX)
ZQ_YUV2RGB_PLANAR(ZQ_DECLARE_PL2P_ISSE)
ZQ_YUV2RGB_PLANAR(ZQ_DECLARE_PL2P_3DNow)
ZQ_YUV2RGB_PACKED(ZQ_DECLARE_P2P_C)
ZQ_YUV2RGB_PACKED(ZQ_DECLARE_P2P_MMX)
ZQ_YUV2RGB_PACKED(ZQ_DECLARE_P2P_ISSE)
ZQ_YUV2RGB_PACKED(ZQ_DECLARE_P2P_3DNow)

// ---------------------------------------------------------------------------
// YUV to YUV

struct YUVToYUVKernels {
  PlanarToPackedKernel YUV420ToYUY2, YUV420ToYVYU, YUV420ToUYVY, YUV420ToVYUY;
  PackedToPlanarKernel YUY2ToYUV420, YVYUToYUV420, UYVYToYUV420, VYUYToYUV420, YUY2ToNV12, UYVYToNV12;
  PlanarToPackedKernel NV12ToYUY2, NV12ToUYVY;
  // YVYUToGRAY and VYUYToGRAY have no forms of their own in ZQ_YUV2YUV_PACKED. Gray needs only the
  // Y bytes, which YVYU keeps in the same positions as YUY2, and VYUY in the same positions as
  // UYVY.
  PackedToPackedKernel YUY2ToGRAY, YVYUToGRAY, UYVYToGRAY, VYUYToGRAY, YUY2ToUYVY;
};
extern YUVToYUVKernels g_YUVToYUV;
void InitYUVToYUVKernels();
void SelectYUVToYUVKernels(DWORD features, YUVToYUVKernels* kernels);

// NV12 sources sit in the same list as YUV420 ones because the untyped descriptor gives both the
// same prototype.
#define ZQ_YUV2YUV_TOPACKED(X) X(YUV420ToYUY2) X(YUV420ToYVYU) X(YUV420ToUYVY) X(YUV420ToVYUY) X(NV12ToYUY2) X(NV12ToUYVY)
#define ZQ_YUV2YUV_TOPLANAR(X) X(YUY2ToYUV420) X(YVYUToYUV420) X(UYVYToYUV420) X(VYUYToYUV420) X(YUY2ToNV12) X(UYVYToNV12)
#define ZQ_YUV2YUV_PACKED(X) X(YUY2ToGRAY) X(UYVYToGRAY) X(YUY2ToUYVY)
// All three sources here keep Y in the even bytes; the UYVY and VYUY sources have no SSE2 form to
// planes.
#define ZQ_YUV2YUV_SSE2_PLANAR(X) X(YUY2ToYUV420) X(YVYUToYUV420) X(YUY2ToNV12)

ZQ_YUV2YUV_TOPACKED(ZQ_DECLARE_PL2P_C)
ZQ_YUV2YUV_TOPACKED(ZQ_DECLARE_PL2P_MMX)
ZQ_YUV2YUV_TOPLANAR(ZQ_DECLARE_P2PL_C)
ZQ_YUV2YUV_TOPLANAR(ZQ_DECLARE_P2PL_MMX)
ZQ_YUV2YUV_TOPLANAR(ZQ_DECLARE_P2PL_3DNow)
ZQ_YUV2YUV_TOPLANAR(ZQ_DECLARE_P2PL_ISSE)
ZQ_YUV2YUV_SSE2_PLANAR(ZQ_DECLARE_P2PL_SSE2)
ZQ_YUV2YUV_PACKED(ZQ_DECLARE_P2P_C)
ZQ_YUV2YUV_PACKED(ZQ_DECLARE_P2P_MMX)
ZQ_YUV2YUV_PACKED(ZQ_DECLARE_P2P_SSE2)

// Copies and luma extraction, called directly by the routines.
ZQ_DECLARE_PL2PL(CopyYUV420)
ZQ_DECLARE_PL2PL(CopyNV12)
ZQ_DECLARE_P2P(CopyYUY2)
ZQ_DECLARE_P2P(CopyYVYU)
ZQ_DECLARE_P2P(CopyUYVY)
ZQ_DECLARE_P2P(CopyVYUY)
ZQ_DECLARE_PL2P(YUV420ToGRAY)

// Row walk shared by every plain form: with flip the source is read from its
// last row backwards.
inline void FlipSource(const BYTE*& src, int& srcPitch, int height, int flip) {
  // Only bit 0 counts. Without the height test, a height of 0 would move the pointer one row
  // before the image.
  if ((flip & 1) && height > 0) {
    // The cast makes the product pointer-sized: a pitch of 65536 times 32768 rows is 2147483648,
    // one more than a 32-bit int holds.
    src += (ptrdiff_t)srcPitch * (height - 1);
    // Both arguments are references, so the caller's own row loop now runs upwards. With pitch 100
    // and height 4 it reads offsets 300, 200, 100 and 0. A second call would undo the first.
    srcPitch = -srcPitch;
  }
}
// Use this or FlipSource for one conversion, not both with the same flip, since two reversals
// cancel out and leave the picture upright.
inline void FlipDest(BYTE*& dst, int& dstPitch, int height, int flip) {
  if ((flip & 1) && height > 0) {
    dst += (ptrdiff_t)dstPitch * (height - 1);
    // The negated pitch must be used as a signed value from here on, including in any distance
    // computed between two rows.
    dstPitch = -dstPitch;
  }
}
