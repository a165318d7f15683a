// Colour formats of the public interface and the records that travel with
// raw video frames.
#pragma once

#include "zqplatform/win32.h"

enum _ZQ_COLOR_FORMAT : int32_t {
  ZQ_COLOR_FORMAT_UNKNOWN = 0,
  ZQ_COLOR_FORMAT_RG24 = 1,
  ZQ_COLOR_FORMAT_RG32 = 2,
  ZQ_COLOR_FORMAT_YUYV = 3,
  ZQ_COLOR_FORMAT_YVYU = 4,
  ZQ_COLOR_FORMAT_UYVY = 5,
  ZQ_COLOR_FORMAT_VYUY = 6,
  ZQ_COLOR_FORMAT_I420 = 7,
  ZQ_COLOR_FORMAT_NV12 = 8,
};
static_assert(sizeof(_ZQ_COLOR_FORMAT) == 4, "_ZQ_COLOR_FORMAT is 32-bit");

// A capture format: frames per second = 10,000,000 / frameDuration.
struct VIDEO_FORMAT_INFO {
  int32_t width;
  int32_t height;
  _ZQ_COLOR_FORMAT colorFormat;
  int32_t frameDuration;
};
static_assert(sizeof(VIDEO_FORMAT_INFO) == 16, "VIDEO_FORMAT_INFO");

// The info record of every raw video frame (infoSize 24).
struct RAW_FRAME_INFO {
  int32_t stride;   // bytes from one row of the first plane to the next
  int32_t topDown;  // 1 when the first row in memory is the top row
  RECT rect;        // (0, 0, width, height)
};
static_assert(sizeof(RAW_FRAME_INFO) == 24, "RAW_FRAME_INFO");

// FOURCC of a colour format ("UNKN" for anything outside 1 to 8).
DWORD ColorFormatToFourCC(_ZQ_COLOR_FORMAT format);
// Row bytes of the first plane for a format and width, rounded up to a
// multiple of 4; 0 for any value outside 1 to 8.
int GetColorFormatStride(_ZQ_COLOR_FORMAT format, int width);
// 1 for the YUV formats 3 to 8, else 0.
int IsColorFormatYUV(_ZQ_COLOR_FORMAT format);
