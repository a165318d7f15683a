// The audio device lists and their rows in the C interface. The rows are
// filled by the audio device layer (audiodevices/AudioDeviceInfo.h); this
// file owns the lists and the failure boundary.
#include "capi/AudioDeviceLists.h"

#include <new>

#include "ZQStream.h"
#include "audiodevices/AudioCapture.h"
#include "audiodevices/DirectSoundDevices.h"
#include "zs/system/callguard.h"

namespace {

// Holds the two process-wide DirectSound lists and answers the C interface from them, while the
// WASAPI endpoint calls pass through to the audio device layer. A build replaces the list behind a
// global; the count, info and accessor functions then read that global, which is null before the
// first build and after a free. Nothing here takes a lock, so a rebuild must not overlap a read.
CDirectSoundEnum* g_dsCapture = nullptr;
CDirectSoundEnum* g_dsRender = nullptr;

// The list comes in by reference, so the global itself changes: it is null when the allocation
// fails, and otherwise the new object, even when Enumerate fails. Pointers obtained earlier from
// the accessors are dead after the delete.
int BuildList(CDirectSoundEnum*& list, int capture) {
  delete list;
  list = new (std::nothrow) CDirectSoundEnum();
  if (!list) return 0;
  return list->Enumerate(capture) ? 1 : 0;
}

}  // namespace

int BuildAudioCaptureEndpointList() { return EnumerateAudioCaptureEndpoints(); }
int BuildDSoundCaptureList() { return BuildList(g_dsCapture, 1); }
int BuildDSoundRenderList() { return BuildList(g_dsRender, 0); }

void FreeDSoundCaptureList() {
  delete g_dsCapture;
  // The reset is needed because BuildList deletes whatever the global still points to.
  g_dsCapture = nullptr;
}

void FreeDSoundRenderList() {
  delete g_dsRender;
  g_dsRender = nullptr;
}

void FreeAudioCaptureEndpointList() { FreeAudioCaptureEndpoints(); }

CDirectSoundEnum* DSoundCaptureList() { return g_dsCapture; }
CDirectSoundEnum* DSoundRenderList() { return g_dsRender; }

extern "C" int ZQS_GetAudioCaptureCount(void) {
  return zs::CallGuard("ZQS_GetAudioCaptureCount", 0, [] { return GetAudioCaptureEndpointCount(); });
}

extern "C" int ZQS_GetAudioCaptureInfo(int index, WCHAR* name) {
  return zs::CallGuard("ZQS_GetAudioCaptureInfo", 0, [&] { return FillAudioCaptureInfo(index, name); });
}

extern "C" int ZQS_GetAudioCaptureInfoEx(int index, AUDIO_DEVICE_INFO* info) {
  return zs::CallGuard("ZQS_GetAudioCaptureInfoEx", 0, [&] { return FillAudioCaptureInfoEx(index, info); });
}

extern "C" int ZQS_GetDSoundRendererCount(void) {
  return zs::CallGuard("ZQS_GetDSoundRendererCount", 0, [] { return g_dsRender ? g_dsRender->GetCount() : 0; });
}

extern "C" int ZQS_GetDSoundRendererInfo(int index, AUDIO_DEVICE_INFO* info) {
  return zs::CallGuard("ZQS_GetDSoundRendererInfo", 0,
                       [&] { return FillDSoundDeviceInfo(g_dsRender, index, info); });
}

extern "C" int ZQS_EnumRelatedAudioDevice(const WCHAR* devicePath, RELATED_AUDIO_DEVICE_CALLBACK callback, void* user) {
  return zs::CallGuard("ZQS_EnumRelatedAudioDevice", 0,
                       [&] { return EnumRelatedAudioDevices(devicePath, callback, user); });
}
