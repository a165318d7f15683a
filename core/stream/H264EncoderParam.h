// The H.264 encoder parameters an application hands to every encoder owner.
#pragma once

#include <stdint.h>

struct _H264_ENCODER_PARAM {
  int32_t width;
  int32_t height;
  int32_t frameDuration;  // 100-nanosecond units per frame, never 0
  int32_t bitrate;        // kbit/s
  int32_t targetUsage;    // 1 best quality, 4 balanced, 7 best speed
  int32_t codecProfile;   // 0: the encoder's choice
  int32_t gopSize;        // 0: the encoder's choice
  int32_t gopRefDistance; // 1: no B frames; 0: the encoder's choice
  int32_t outputWidth;    // 0: the input width
  int32_t outputHeight;   // 0: the input height
  int32_t lowLatency;
};
static_assert(sizeof(_H264_ENCODER_PARAM) == 44, "_H264_ENCODER_PARAM is eleven 32-bit integers");
