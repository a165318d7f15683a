// Audio device lists before the audio device layer is part of this build:
// every list is built empty, which is what a machine without audio devices
// would list, and every lookup answers "no such device". The audio device
// layer replaces this file.
#include "capi/AudioDeviceLists.h"

#include "ZQStream.h"

int BuildAudioCaptureEndpointList() { return 1; }
int BuildDSoundCaptureList() { return 1; }
int BuildDSoundRenderList() { return 1; }
void FreeDSoundCaptureList() {}
void FreeDSoundRenderList() {}
void FreeAudioCaptureEndpointList() {}

extern "C" int ZQS_GetAudioCaptureCount(void) { return 0; }
extern "C" int ZQS_GetAudioCaptureInfo(int, WCHAR*) { return 0; }
extern "C" int ZQS_GetAudioCaptureInfoEx(int, AUDIO_DEVICE_INFO*) { return 0; }
extern "C" int ZQS_GetDSoundRendererCount(void) { return 0; }
extern "C" int ZQS_GetDSoundRendererInfo(int, AUDIO_DEVICE_INFO*) { return 0; }
