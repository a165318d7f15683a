// Rows of the audio device lists as the C interface hands them out, filled
// from the WASAPI endpoint list and the DirectSound device lists, and the
// search for the audio devices that belong to a video device.
#pragma once

#include "audiodevices/AudioDeviceRecords.h"
#include "audiodevices/DirectSoundDevices.h"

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
