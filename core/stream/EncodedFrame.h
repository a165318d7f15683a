// The info record of every encoded frame (H.264 access unit or AAC frame),
// passed with infoSize 32 and valid only during the call.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ENCODED_FRAME_INFO {
  int32_t keyFrame;  // nonzero for an I or IDR frame, 0 for audio
  uint32_t reserved;
  uint64_t timeStamp;        // 90 kHz
  int64_t decodeTimeStamp;   // 90 kHz
  uint8_t zero[8];
};
static_assert(sizeof(ENCODED_FRAME_INFO) == 32, "ENCODED_FRAME_INFO");
static_assert(offsetof(ENCODED_FRAME_INFO, keyFrame) == 0, "ENCODED_FRAME_INFO");
static_assert(offsetof(ENCODED_FRAME_INFO, timeStamp) == 8, "ENCODED_FRAME_INFO");
static_assert(offsetof(ENCODED_FRAME_INFO, decodeTimeStamp) == 16, "ENCODED_FRAME_INFO");
static_assert(offsetof(ENCODED_FRAME_INFO, zero) == 24, "ENCODED_FRAME_INFO");
