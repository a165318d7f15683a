// The record that travels with every encoded video or audio frame.
#pragma once

#include <cstddef>
#include <cstdint>

// Passed with infoSize 32 and valid only during the call. Times are 90 kHz
// units once a module has passed the frame on; audio producers leave the key
// frame flag and the decode time stamp 0 and do not write `reserved`.
struct ENCODED_FRAME_INFO {
  int32_t keyFrame;
  uint32_t reserved;
  uint64_t timeStamp;
  int64_t decodeTimeStamp;
  uint8_t zero[8];
};

static_assert(sizeof(ENCODED_FRAME_INFO) == 32, "ENCODED_FRAME_INFO is 32 bytes");
static_assert(offsetof(ENCODED_FRAME_INFO, keyFrame) == 0, "ENCODED_FRAME_INFO layout");
static_assert(offsetof(ENCODED_FRAME_INFO, timeStamp) == 8, "ENCODED_FRAME_INFO layout");
static_assert(offsetof(ENCODED_FRAME_INFO, decodeTimeStamp) == 16, "ENCODED_FRAME_INFO layout");
static_assert(offsetof(ENCODED_FRAME_INFO, zero) == 24, "ENCODED_FRAME_INFO layout");
