/*
 * Maps the colour format numbers to FOURCC codes, row sizes and a YUV test. The functions keep no
 * state, and each has a defined answer for numbers outside the enum.
 */
#include "ColorFormat.h"

DWORD ColorFormatToFourCC(_ZQ_COLOR_FORMAT format) {
  switch ((int)format) {
    case ZQ_COLOR_FORMAT_RG24: return MAKEFOURCC('R', 'G', '2', '4');
    case ZQ_COLOR_FORMAT_RG32: return MAKEFOURCC('R', 'G', '3', '2');
    case ZQ_COLOR_FORMAT_YUYV: return MAKEFOURCC('Y', 'U', 'Y', 'V');
    case ZQ_COLOR_FORMAT_YVYU: return MAKEFOURCC('Y', 'V', 'Y', 'U');
    case ZQ_COLOR_FORMAT_UYVY: return MAKEFOURCC('U', 'Y', 'V', 'Y');
    case ZQ_COLOR_FORMAT_VYUY: return MAKEFOURCC('V', 'Y', 'U', 'Y');
    case ZQ_COLOR_FORMAT_I420: return MAKEFOURCC('I', '4', '2', '0');
    case ZQ_COLOR_FORMAT_NV12: return MAKEFOURCC('N', 'V', '1', '2');
    default: return MAKEFOURCC('U', 'N', 'K', 'N');
  }
}

int GetColorFormatStride(_ZQ_COLOR_FORMAT format, int width) {
  int bytes;
  switch ((int)format) {
    case ZQ_COLOR_FORMAT_RG24: bytes = 3 * width; break;
    case ZQ_COLOR_FORMAT_RG32: bytes = 4 * width; break;
    case ZQ_COLOR_FORMAT_YUYV:
    case ZQ_COLOR_FORMAT_YVYU:
    case ZQ_COLOR_FORMAT_UYVY:
    case ZQ_COLOR_FORMAT_VYUY: bytes = 2 * width; break;
    case ZQ_COLOR_FORMAT_I420:
    // Only the first plane's row counts here, at one byte per pixel, not the chroma that follows.
    case ZQ_COLOR_FORMAT_NV12: bytes = width; break;
    default: return 0;
  }
  // Adding 3 and clearing the low two bits rounds up: RG24 at width 638 needs 1914 bytes and gets
  // 1916.
  return (bytes + 3) & ~3;
}

int IsColorFormatYUV(_ZQ_COLOR_FORMAT format) {
  // Relies on the YUV formats being numbered without a gap.
  return (int)format >= ZQ_COLOR_FORMAT_YUYV && (int)format <= ZQ_COLOR_FORMAT_NV12 ? 1 : 0;
}
