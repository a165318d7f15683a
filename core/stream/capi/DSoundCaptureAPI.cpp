// The exported functions of the DirectSound audio capture handle (their
// names end in 3). The handle is the address of a CDSoundCaptureEx; a NULL
// handle gives 0 or nothing.
#include <mutex>
#include <new>
#include <set>

#include "ZQStream.h"
#include "audiodevices/AudioDeviceInfo.h"
#include "audiodevices/DSoundCaptureEx.h"
#include "capi/AudioDeviceLists.h"
#include "capi/RecordingBindings.h"
#include "mux/MP4MuxerModule.h"
#include "zs/system/callguard.h"

// Wraps DirectSound capture objects as C handles and keeps a register of those that are open. A
// handle is opened on a device, given a format, started, stopped and closed; callbacks, meters,
// the monitor, the wave file and the AAC encoder are set on the same object in between. The
// register exists because AVI recording receives both kinds of audio handle through one untyped
// argument and has to ask which class to cast to. MP4 recording has its own entry here and shares
// the muxer creation declared below with the WASAPI side.
CMP4MuxerModule* CreateBoundMP4Muxer(const WCHAR* path, int timeScale, int recoverable, void* videoCapture,
                                     void* audioCapture, CDSoundCaptureEx* dsoundCapture, int slot);

namespace {

CDSoundCaptureEx* Handle(void* handle) { return static_cast<CDSoundCaptureEx*>(handle); }

// The handles open now. A leaf lock: taken under the recording functions'
// lock, never the other way round.
std::mutex g_handlesLock;
// Addresses are stored for comparison only; the set owns nothing, and ZQS_CloseAudioCapture3 does
// the delete.
std::set<const void*> g_handles;

// The setters that always answer 1 for a handle.
template <typename F>
int ForHandle(const char* name, void* handle, F&& work) {
  // The null test and the work both run inside the guard, and the 0 given to it matches the answer
  // for a null handle.
  return zs::CallGuard(name, 0, [&] {
    if (!handle) return 0;
    work(Handle(handle));
    return 1;
  });
}

}  // namespace

// Compares the address without dereferencing it, so a WASAPI handle can be passed as well and
// simply gives false. ZQS_CreateAVIMuxer calls this with the live lock held, which is what fixes
// the lock order.
bool IsDSoundCaptureHandle(const void* handle) {
  std::lock_guard<std::mutex> lock(g_handlesLock);
  return g_handles.count(handle) != 0;
}

extern "C" int ZQS_GetAudioCaptureCount3(void) {
  return zs::CallGuard("ZQS_GetAudioCaptureCount3", 0,
                       [] { return DSoundCaptureList() ? DSoundCaptureList()->GetCount() : 0; });
}

extern "C" int ZQS_GetAudioCaptureInfo3(int index, WCHAR* info) {
  return zs::CallGuard("ZQS_GetAudioCaptureInfo3", 0,
                       [&] { return FillDSoundCaptureInfo3(DSoundCaptureList(), index, info); });
}

extern "C" void* ZQS_OpenAudioCapture3(const GUID* device) {
  return zs::CallGuard("ZQS_OpenAudioCapture3", (void*)nullptr, [&]() -> void* {
    auto* capture = new (std::nothrow) CDSoundCaptureEx();
    if (!capture) return nullptr;
    if (!capture->CreateDevice(device)) {
      delete capture;
      return nullptr;
    }
    // Registration waits until the device has been created, so an object deleted on the failure
    // path never enters the set.
    std::lock_guard<std::mutex> lock(g_handlesLock);
    g_handles.insert(capture);
    return capture;
  });
}

extern "C" void ZQS_CloseAudioCapture3(void* handle) {
  zs::CallGuardVoid("ZQS_CloseAudioCapture3", [&] {
    if (!handle) return;
    // Recordings are detached first, while the object is whole: afterwards no muxer or recorder
    // keeps its address. The call takes and releases the live lock before the handles lock is
    // taken below; nesting them the other way round could deadlock with ZQS_CreateAVIMuxer.
    ReleaseDSoundCaptureBindings(Handle(handle));
    {
      std::lock_guard<std::mutex> lock(g_handlesLock);
      // The address leaves the set before the delete, because the allocator may give the same
      // address to a later object of another kind, which would then pass for a DirectSound handle.
      g_handles.erase(handle);
    }
    Handle(handle)->Stop();
    Handle(handle)->Close();
    Handle(handle)->ReleaseDevice();
    delete Handle(handle);
  });
}

extern "C" int ZQS_SetAudioCaptureFormat3(void* handle, int rate, int channels, int framesPerBlock, int blocks) {
  return zs::CallGuard("ZQS_SetAudioCaptureFormat3", 0, [&] {
    if (!handle) return 0;
    // The previous format is closed before the new one is tried, so an answer of 0 does not mean
    // that the old one is still open.
    Handle(handle)->Close();
    return Handle(handle)->Open(rate, channels, framesPerBlock, blocks);
  });
}

extern "C" int ZQS_SetAudioCaptureCallback3(void* handle, AUDIO_CAPTURE_CALLBACK callback, void* user) {
  return ForHandle("ZQS_SetAudioCaptureCallback3", handle,
                   [&](CDSoundCaptureEx* h) { h->SetCallback(callback, user); });
}

extern "C" int ZQS_StartAudioCapture3(void* handle) {
  return zs::CallGuard("ZQS_StartAudioCapture3", 0, [&] { return handle ? Handle(handle)->Start() : 0; });
}

extern "C" int ZQS_StopAudioCapture3(void* handle) {
  return ForHandle("ZQS_StopAudioCapture3", handle, [](CDSoundCaptureEx* h) { h->Stop(); });
}

extern "C" int ZQS_SetAudioWaveFileOutput3(void* handle, const WCHAR* path) {
  return zs::CallGuard("ZQS_SetAudioWaveFileOutput3", 0,
                       [&] { return handle ? Handle(handle)->SetWaveFileOutput(path) : 0; });
}

// The monitor's own result is not reported: a monitor that cannot start is
// simply off.
extern "C" int ZQS_SetAudioMonitor3Ex(void* handle, int on, const GUID* renderDevice) {
  return ForHandle("ZQS_SetAudioMonitor3Ex", handle, [&](CDSoundCaptureEx* h) {
    if (on)
      h->StartMonitor(renderDevice);
    else
      h->StopMonitor();
  });
}

// Needs no guard or null test of its own, since the Ex form has both; the null stands for no
// particular render device.
extern "C" int ZQS_SetAudioMonitor3(void* handle, int on) { return ZQS_SetAudioMonitor3Ex(handle, on, nullptr); }

extern "C" int ZQS_SetAudioMeterCallback3(void* handle, AUDIO_METER_CALLBACK callback, void* user) {
  return ForHandle("ZQS_SetAudioMeterCallback3", handle,
                   [&](CDSoundCaptureEx* h) { h->SetMeterCallback(callback, user); });
}

extern "C" int ZQS_SetAudioMeterCallbackEx3(void* handle, AUDIO_METER_CALLBACK_EX callback, void* user) {
  return ForHandle("ZQS_SetAudioMeterCallbackEx3", handle,
                   [&](CDSoundCaptureEx* h) { h->SetMeterCallbackEx(callback, user); });
}

// The second argument stands where the WASAPI form takes its parameters; the
// DirectSound encoder has fixed settings and does not read it.
extern "C" int ZQS_OpenAudioAACEncoder3(void* handle, const void* /*unused*/, AAC_FRAME_CALLBACK callback,
                                        void* user) {
  return zs::CallGuard("ZQS_OpenAudioAACEncoder3", 0,
                       [&] { return handle ? Handle(handle)->OpenAACEncoder(callback, user) : 0; });
}

extern "C" int ZQS_SetAudioAACEncoderCallback3(void* handle, ENCODED_FRAME_CALLBACK callback, void* user) {
  return ForHandle("ZQS_SetAudioAACEncoderCallback3", handle,
                   [&](CDSoundCaptureEx* h) { h->SetAACCallback(callback, user); });
}

extern "C" void ZQS_CloseAudioAACEncoder3(void* handle) {
  zs::CallGuardVoid("ZQS_CloseAudioAACEncoder3", [&] {
    if (handle) Handle(handle)->CloseAACEncoder();
  });
}

extern "C" void* ZQS_CreateMP4MuxerEx3(const WCHAR* path, int timeScale, int recoverable, void* videoCapture,
                                       void* audioCapture, int slot) {
  return zs::CallGuard("ZQS_CreateMP4MuxerEx3", (void*)nullptr, [&]() -> void* {
    // The null fills the WASAPI audio argument, so the muxer records this handle as its
    // DirectSound source. The slot selects the video encoder only, as the DirectSound sink takes
    // none. For an audio track, the AAC encoder must already be open.
    return CreateBoundMP4Muxer(path, timeScale, recoverable, videoCapture, nullptr, Handle(audioCapture), slot);
  });
}
