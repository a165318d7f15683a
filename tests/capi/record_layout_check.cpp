// Sizes and offsets of the C interface's records. Compiled into the tests
// (64-bit) and on its own with -m32, so both pointer widths are checked
// against the same declarations.
#include <stddef.h>

#include "ZQStream.h"

// Pins the memory layout of the records that callers share with the library, so that a moved,
// resized or added field stops the build instead of shifting data at run time. Everything is
// checked by the compiler and nothing runs. ZQ_WIDTH picks the expected number by pointer size and
// is used only where a record holds pointers; plain numbers must hold for both widths.
#define ZQ_WIDTH(v32, v64) (sizeof(void*) == 8 ? (size_t)(v64) : (size_t)(v32))

// Two 4-byte fields, then two texts of 256 characters at 2 bytes each: 8 + 512 + 512 = 1032.
static_assert(sizeof(VIDEO_CAPTURE_INFO) == 1032, "VIDEO_CAPTURE_INFO");
static_assert(offsetof(VIDEO_CAPTURE_INFO, modelCode) == 0, "modelCode");
static_assert(offsetof(VIDEO_CAPTURE_INFO, deviceType) == 4, "deviceType");
static_assert(offsetof(VIDEO_CAPTURE_INFO, name) == 8, "name");
static_assert(offsetof(VIDEO_CAPTURE_INFO, path) == 520, "path");
// The short record's 1032 bytes come first, followed by nine 4-byte fields: 1032 + 36 = 1068.
static_assert(sizeof(VIDEO_CAPTURE_INFO_EX) == 1068, "VIDEO_CAPTURE_INFO_EX");
static_assert(offsetof(VIDEO_CAPTURE_INFO_EX, path) == 520, "ex path");
static_assert(offsetof(VIDEO_CAPTURE_INFO_EX, minWidth) == 1032, "minWidth");
static_assert(offsetof(VIDEO_CAPTURE_INFO_EX, maxWidth) == 1036, "maxWidth");
static_assert(offsetof(VIDEO_CAPTURE_INFO_EX, widthStep) == 1040, "widthStep");
static_assert(offsetof(VIDEO_CAPTURE_INFO_EX, minHeight) == 1044, "minHeight");
static_assert(offsetof(VIDEO_CAPTURE_INFO_EX, maxHeight) == 1048, "maxHeight");
static_assert(offsetof(VIDEO_CAPTURE_INFO_EX, heightStep) == 1052, "heightStep");
static_assert(offsetof(VIDEO_CAPTURE_INFO_EX, minFrameDuration) == 1056, "minFrameDuration");
static_assert(offsetof(VIDEO_CAPTURE_INFO_EX, maxFrameDuration) == 1060, "maxFrameDuration");
static_assert(offsetof(VIDEO_CAPTURE_INFO_EX, colorFormatMask) == 1064, "colorFormatMask");
// 512 bytes of text, 16 bytes for device and 512 for id make 1040.
static_assert(sizeof(AUDIO_DEVICE_INFO) == 1040, "AUDIO_DEVICE_INFO");
static_assert(offsetof(AUDIO_DEVICE_INFO, device) == 512, "device");
static_assert(offsetof(AUDIO_DEVICE_INFO, id) == 528, "id");
// Two pointers follow the first 24 bytes: 24 + 2 * 4 = 32 or 24 + 2 * 8 = 40. Offset 24 is a
// multiple of 8, so no padding is needed.
static_assert(sizeof(RELATED_AUDIO_DEVICE_INFO) == ZQ_WIDTH(32, 40), "RELATED_AUDIO_DEVICE_INFO");
static_assert(offsetof(RELATED_AUDIO_DEVICE_INFO, isCapture) == 0, "isCapture");
static_assert(offsetof(RELATED_AUDIO_DEVICE_INFO, waveDeviceId) == 4, "waveDeviceId");
static_assert(offsetof(RELATED_AUDIO_DEVICE_INFO, deviceId) == 8, "deviceId");
static_assert(offsetof(RELATED_AUDIO_DEVICE_INFO, description) == 24, "description");
static_assert(offsetof(RELATED_AUDIO_DEVICE_INFO, interfacePath) == ZQ_WIDTH(28, 32), "interfacePath");
static_assert(sizeof(VIDEO_PROC_AMP_VALUE) == 24, "VIDEO_PROC_AMP_VALUE");
static_assert(offsetof(VIDEO_PROC_AMP_VALUE, defaultValue) == 12, "default");
static_assert(offsetof(VIDEO_PROC_AMP_VALUE, flags) == 16, "flags");
static_assert(offsetof(VIDEO_PROC_AMP_VALUE, value) == 20, "value");
static_assert(sizeof(_H264_ENCODER_PARAM) == 44, "_H264_ENCODER_PARAM");
