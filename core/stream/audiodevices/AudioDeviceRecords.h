// The records of the audio device lists, as the C interface hands them out.
// Kept apart from the list code so that their layout can be checked for a
// 32-bit build as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zqplatform/com.h"

struct AUDIO_DEVICE_INFO {
  WCHAR name[256];  // friendly name (WASAPI) or description (DirectSound)
  GUID device;      // DirectSound device GUID; not written for WASAPI endpoints
  WCHAR id[256];    // WASAPI endpoint id or DirectSound module name
};
static_assert(sizeof(AUDIO_DEVICE_INFO) == 1040, "AUDIO_DEVICE_INFO is 1040 bytes");
static_assert(offsetof(AUDIO_DEVICE_INFO, name) == 0 && offsetof(AUDIO_DEVICE_INFO, device) == 512 &&
                  offsetof(AUDIO_DEVICE_INFO, id) == 528,
              "AUDIO_DEVICE_INFO layout");

struct RELATED_AUDIO_DEVICE_INFO {
  int32_t isCapture;     // 1 capture, 0 render
  int32_t waveDeviceId;
  GUID deviceId;         // DirectSound device GUID
  const WCHAR* description;
  const WCHAR* interfacePath;
};
static_assert(offsetof(RELATED_AUDIO_DEVICE_INFO, isCapture) == 0 &&
                  offsetof(RELATED_AUDIO_DEVICE_INFO, waveDeviceId) == 4 &&
                  offsetof(RELATED_AUDIO_DEVICE_INFO, deviceId) == 8 &&
                  offsetof(RELATED_AUDIO_DEVICE_INFO, description) == 24 &&
                  offsetof(RELATED_AUDIO_DEVICE_INFO, interfacePath) == 24 + sizeof(void*),
              "RELATED_AUDIO_DEVICE_INFO layout");
static_assert(sizeof(RELATED_AUDIO_DEVICE_INFO) == 24 + 2 * sizeof(void*),
              "RELATED_AUDIO_DEVICE_INFO is 32 bytes on 32-bit, 40 on 64-bit");
