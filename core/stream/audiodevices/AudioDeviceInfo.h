// Rows of the audio device lists as the C interface hands them out, filled
// from the WASAPI endpoint list and the DirectSound device lists, and the
// search for the audio devices that belong to a video device.
#pragma once

#include <cstddef>

#include "audiodevices/DirectSoundDevices.h"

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

typedef void (*RELATED_AUDIO_DEVICE_CALLBACK)(const RELATED_AUDIO_DEVICE_INFO* info, void* user);

// WASAPI endpoint index of the endpoint list: 0 for an index out of range
// (nothing written), else name and id (each cut to 255 characters) and 1;
// device is left as it was.
int FillAudioCaptureInfoEx(int index, AUDIO_DEVICE_INFO* info);
// The friendly name alone into name[256].
int FillAudioCaptureInfo(int index, WCHAR* name);
// A DirectSound device of a list (NULL list: 0): description into name,
// GUID into device, module name into id, strings cut to 255 characters and
// empty when the device has none.
int FillDSoundDeviceInfo(CDirectSoundEnum* list, int index, AUDIO_DEVICE_INFO* info);
// info[0..255] = the description (cut to 255, terminated), info[256..263]
// = the device GUID's 16 bytes.
int FillDSoundCaptureInfo3(CDirectSoundEnum* list, int index, WCHAR info[264]);
// Calls callback for every DirectSound device whose interface path begins
// with the hardware part of devicePath (from its first backslash up to and
// including its last '#'), in any letter case. 0 when the path has no such
// part or the property set cannot be reached.
int EnumRelatedAudioDevices(const WCHAR* devicePath, RELATED_AUDIO_DEVICE_CALLBACK callback, void* user);
