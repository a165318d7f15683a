// Pixel-format vocabulary of the colour-space library: FOURCC codes, row
// strides and image sizes, the DirectDraw pixel-format mapping, the plane
// descriptors handed to the pixel kernels and the kernel pointer types.
#pragma once

#include "zqplatform/ddraw_types.h"
#include "zqplatform/win32.h"

// Codes are compared as whole 32-bit values; the first character is the
// lowest byte.
constexpr DWORD FOURCC_RG15 = MAKEFOURCC('R', 'G', '1', '5');
constexpr DWORD FOURCC_RG16 = MAKEFOURCC('R', 'G', '1', '6');
constexpr DWORD FOURCC_RG24 = MAKEFOURCC('R', 'G', '2', '4');
constexpr DWORD FOURCC_RG32 = MAKEFOURCC('R', 'G', '3', '2');
constexpr DWORD FOURCC_ARGB = MAKEFOURCC('A', 'R', 'G', 'B');
constexpr DWORD FOURCC_YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD FOURCC_YUYV = MAKEFOURCC('Y', 'U', 'Y', 'V');
constexpr DWORD FOURCC_YVYU = MAKEFOURCC('Y', 'V', 'Y', 'U');
constexpr DWORD FOURCC_UYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');
constexpr DWORD FOURCC_VYUY = MAKEFOURCC('V', 'Y', 'U', 'Y');
constexpr DWORD FOURCC_I420 = MAKEFOURCC('I', '4', '2', '0');
constexpr DWORD FOURCC_IYUV = MAKEFOURCC('I', 'Y', 'U', 'V');
constexpr DWORD FOURCC_YV12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr DWORD FOURCC_NV12 = MAKEFOURCC('N', 'V', '1', '2');
constexpr DWORD FOURCC_GRAY = MAKEFOURCC('G', 'R', 'A', 'Y');
constexpr DWORD FOURCC_UNKN = MAKEFOURCC('U', 'N', 'K', 'N');

// Planes of a three-plane 4:2:0 image. U always precedes V whatever the
// storage order of the format, so one kernel serves YV12 and I420 alike.
struct YUV_PLANES {
  BYTE* y;
  int yPitch;
  BYTE* u;
  int uPitch;
  BYTE* v;
  int vPitch;
};

// Planes of an NV12 image: luma, then interleaved U, V pairs.
struct NV12_PLANES {
  BYTE* y;
  int yPitch;
  BYTE* uv;
  int uvPitch;
};

// Kernel pointer types. Pointers address the rectangle's row of lowest
// address; pitches are signed; only bit 0 of flip is read. The planar side is
// a YUV_PLANES or an NV12_PLANES record, as the kernel's name says.
typedef void (*PackedToPackedKernel)(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width,
                                     int height, int flip);
typedef void (*PackedToPlanarKernel)(const BYTE* src, int srcPitch, const void* dstPlanes, int width,
                                     int height, int flip);
typedef void (*PlanarToPackedKernel)(const void* srcPlanes, BYTE* dst, int dstPitch, int width, int height,
                                     int flip);
typedef void (*PlanarToPlanarKernel)(const void* srcPlanes, const void* dstPlanes, int width, int height,
                                     int flip);

// Row bytes for a code and width, rounded up to a multiple of 4 (the Y row
// for the 4:2:0 codes); 0 for a code it does not know.
int GetImageStride(DWORD fourcc, int width);
// Bytes of a whole image of the code with that stride and height.
int GetImageSize(DWORD fourcc, int stride, int height);
int IsRGBFourcc(DWORD fourcc);
int GetBitsPerPixel(DWORD fourcc);
DWORD DDPixelFormatToFourcc(const DDPIXELFORMAT* format);
int FourccToDDPixelFormat(DWORD fourcc, DDPIXELFORMAT* format);

// Non-fatal diagnostic report of a broken rule: the source name and line go
// to the debugger output and the caller carries on.
void ColorSpaceAssertReport(const char* source, int line);
#define ZQ_CS_ASSERT(source, cond)                          \
  do {                                                      \
    if (!(cond)) ColorSpaceAssertReport(source, __LINE__);  \
  } while (0)
