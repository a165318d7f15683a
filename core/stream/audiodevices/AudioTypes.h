// Records and callback types shared by the two audio capture handles and
// their C interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "EncodedFrame.h"
#include "zqplatform/win32.h"

typedef void (*AUDIO_CAPTURE_CALLBACK)(const BYTE* data, int length, void* user);
// time: 100-nanosecond units of the library clock (0 for converted PCM).
typedef void (*AUDIO_CAPTURE_CALLBACK_EX)(const BYTE* data, int length, void* user, int64_t time);
// Levels run from 0 (silence) to 100 (full scale).
typedef void (*AUDIO_METER_CALLBACK)(int level, void* user);
typedef void (*AUDIO_METER_CALLBACK_EX)(int left, int right, void* user);
typedef void (*AAC_FRAME_CALLBACK)(const BYTE* data, int length, void* user);
#ifndef ZQ_ENCODED_FRAME_CALLBACK_DEFINED
#define ZQ_ENCODED_FRAME_CALLBACK_DEFINED
typedef void (*ENCODED_FRAME_CALLBACK)(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize,
                                       void* user);
#endif

// The AAC settings an application passes for the WASAPI handle's encoder.
struct _AAC_ENCODER_PARAM {
  int32_t objectType;    // 2: low complexity
  int32_t bitrate;       // bits per second for all channels together
  int32_t quantqual;     // the encoder's quantiser quality
  int32_t outputFormat;  // 0 raw frames, 1 frames with ADTS headers
};
static_assert(sizeof(_AAC_ENCODER_PARAM) == 16, "_AAC_ENCODER_PARAM is 16 bytes");
static_assert(offsetof(_AAC_ENCODER_PARAM, bitrate) == 4 && offsetof(_AAC_ENCODER_PARAM, quantqual) == 8 &&
                  offsetof(_AAC_ENCODER_PARAM, outputFormat) == 12,
              "_AAC_ENCODER_PARAM layout");
