// Exported functions of video capture handles. A handle is the address of a
// CDShowCaptureEx; each function checks it and forwards to one operation.
#include <new>

#include "capi/PropertyLink.h"
#include "capi/RecordingBindings.h"
#include "capture/DShowCaptureEx.h"
#include "zs/system/callguard.h"
#include "ZQStream.h"

namespace {

// Turns each exported call into one operation on the CDShowCaptureEx whose address is the handle.
// The bodies run inside a zs::CallGuard, which is given the function's name and, where there is a
// result, the 0 or null to fall back on; a null handle yields that same value without touching an
// object. A handle is born in ZQS_OpenVideoCapture and ends in ZQS_CloseVideoCapture, which takes
// it out of recordings and mixers before deleting it, so no other call may use it afterwards.
inline CDShowCaptureEx* Capture(void* handle) { return static_cast<CDShowCaptureEx*>(handle); }

// Packs the four loose integers of the C interface into the struct that IsFormatSupported and
// SetFormat take. The colour format is cast without a range check, so a number outside the
// enumeration reaches the capture as it is.
VIDEO_FORMAT_INFO FormatOf(int colorFormat, int width, int height, int frameDuration) {
  VIDEO_FORMAT_INFO f;
  f.width = width;
  f.height = height;
  f.colorFormat = (_ZQ_COLOR_FORMAT)colorFormat;
  f.frameDuration = frameDuration;
  return f;
}

}  // namespace

extern "C" void* ZQS_OpenVideoCapture(const WCHAR* devicePath) {
  return zs::CallGuard("ZQS_OpenVideoCapture", (void*)nullptr, [&]() -> void* {
    if (!devicePath) return nullptr;
    // The nothrow form gives null when memory runs out, which is what makes the test on the next
    // line work.
    auto* capture = new (std::nothrow) CDShowCaptureEx();
    if (!capture) return nullptr;
    // A handle leaves this function only with its device open. When Open fails the object is
    // deleted here, so the caller has nothing to close.
    if (!capture->Open(devicePath)) {
      delete capture;
      return nullptr;
    }
    // The void* must hold the address of the CDShowCaptureEx itself, because Capture() casts
    // straight back to that type. A pointer to one of its bases could differ in address and would
    // not survive the round trip.
    return capture;
  });
}

extern "C" void ZQS_CloseVideoCapture(void* handle) {
  zs::CallGuardVoid("ZQS_CloseVideoCapture", [&] {
    if (!handle) return;
    // A capture closed while still bound to a recording lets it go first.
    ReleaseVideoCaptureBindings(Capture(handle));
    // Has to precede Close and delete: a mixer keeps a pointer to the capture as the source of a
    // channel and would otherwise still hold it after the object is gone.
    ReleaseVideoCaptureMixerChannels(Capture(handle));
    Capture(handle)->Close();
    delete Capture(handle);
  });
}

extern "C" int ZQS_ShowVideoCapturePropertyDialog(void* handle, HWND parent) {
  return zs::CallGuard("ZQS_ShowVideoCapturePropertyDialog", 0,
                       [&] { return handle ? Capture(handle)->ShowFilterPropertyPage(parent) : 0; });
}

extern "C" int ZQS_ShowVideoCapturePinPropertyDialog(void* handle, HWND parent) {
  return zs::CallGuard("ZQS_ShowVideoCapturePinPropertyDialog", 0,
                       [&] { return handle ? Capture(handle)->ShowPinPropertyPage(parent) : 0; });
}

extern "C" void* ZQS_OpenVideoCapturePropertyHandle(void* handle) {
  return zs::CallGuard("ZQS_OpenVideoCapturePropertyHandle", (void*)nullptr, [&]() -> void* {
    if (!handle) return nullptr;
    IBaseFilter* filter = Capture(handle)->GetCaptureFilter();
    // A capture without a filter gives a null property handle, so ZQP_OpenPropertyHandle is not
    // reached with a null filter.
    if (!filter) return nullptr;
    return ZQP_OpenPropertyHandle(filter, Capture(handle)->GetDevicePath());
  });
}

extern "C" int ZQS_QueryInterface(void* handle, REFIID iid, void** object) {
  // A null handle returns 0 and leaves *object unwritten. Read as an HRESULT that 0 would mean
  // S_OK, so callers must not test the result that way.
  return zs::CallGuard("ZQS_QueryInterface", 0,
                       [&] { return handle ? Capture(handle)->QueryFilterInterface(iid, object) : 0; });
}

extern "C" int ZQS_TestVideoCaptureFormat(void* handle, int colorFormat, int width, int height, int frameDuration) {
  return zs::CallGuard("ZQS_TestVideoCaptureFormat", 0, [&] {
    if (!handle) return 0;
    VIDEO_FORMAT_INFO f = FormatOf(colorFormat, width, height, frameDuration);
    return Capture(handle)->IsFormatSupported(&f);
  });
}

extern "C" int ZQS_SetVideoCaptureFormat(void* handle, int colorFormat, int width, int height, int frameDuration) {
  return zs::CallGuard("ZQS_SetVideoCaptureFormat", 0, [&] {
    if (!handle) return 0;
    VIDEO_FORMAT_INFO f = FormatOf(colorFormat, width, height, frameDuration);
    return Capture(handle)->SetFormat(&f);
  });
}

extern "C" int ZQS_GetVideoCaptureFormat(void* handle, int* colorFormat, int* width, int* height,
                                         int* frameDuration) {
  return zs::CallGuard("ZQS_GetVideoCaptureFormat", 0, [&] {
    if (!handle) return 0;
    VIDEO_FORMAT_INFO f;
    // On failure the caller's four variables keep their old values, since nothing is copied before
    // this test passes.
    if (!Capture(handle)->GetFormat(&f, nullptr)) return 0;
    // Each output pointer may be null on its own, so a caller can ask for the width and height
    // alone.
    if (colorFormat) *colorFormat = f.colorFormat;
    if (width) *width = f.width;
    if (height) *height = f.height;
    if (frameDuration) *frameDuration = f.frameDuration;
    return 1;
  });
}

extern "C" int ZQS_SetVideoCaptureBuffering(void* handle, int repeat) {
  // Despite the exported name, the value goes to the capture's SetRepeatLast.
  return zs::CallGuard("ZQS_SetVideoCaptureBuffering", 0,
                       [&] { return handle ? Capture(handle)->SetRepeatLast(repeat) : 0; });
}

extern "C" int ZQS_GetVideoCaptureAMPValue(void* handle, int property, VIDEO_PROC_AMP_VALUE* value) {
  return zs::CallGuard("ZQS_GetVideoCaptureAMPValue", 0, [&] {
    if (!handle || !value) return 0;
    // GetProcAmp fills six slots in a fixed order: minimum, maximum, step, default, flags, current
    // value. Flags come before the value, the reverse of the argument order in SetProcAmp, so the
    // two are easy to swap.
    LONG v[6];
    if (!Capture(handle)->GetProcAmp(property, v)) return 0;
    value->min = v[0];
    value->max = v[1];
    value->step = v[2];
    value->defaultValue = v[3];
    value->flags = v[4];
    value->value = v[5];
    return 1;
  });
}

extern "C" int ZQS_SetVideoCaptureAMPValue(void* handle, int property, int value, int flags) {
  return zs::CallGuard("ZQS_SetVideoCaptureAMPValue", 0,
                       [&] { return handle ? Capture(handle)->SetProcAmp(property, value, flags) : 0; });
}

extern "C" int ZQS_SetVideoCaptureCallback(void* handle, VIDEO_CAPTURE_CALLBACK callback, void* user) {
  // The plain callback passes a fixed 0 as the last argument, while ZQS_SetVideoCaptureCallbackEx
  // lets its caller choose direct delivery.
  return zs::CallGuard("ZQS_SetVideoCaptureCallback", 0,
                       [&] { return handle ? Capture(handle)->SetCallback(callback, user, 0) : 0; });
}

extern "C" int ZQS_SetVideoCaptureCallbackEx(void* handle, VIDEO_CAPTURE_CALLBACK_EX callback, void* user,
                                             int directDelivery) {
  return zs::CallGuard("ZQS_SetVideoCaptureCallbackEx", 0,
                       [&] { return handle ? Capture(handle)->SetCallbackEx(callback, user, directDelivery) : 0; });
}

extern "C" int ZQS_StartVideoCapture(void* handle) {
  return zs::CallGuard("ZQS_StartVideoCapture", 0, [&] { return handle ? Capture(handle)->Start(1) : 0; });
}

extern "C" int ZQS_StopVideoCapture(void* handle) {
  return zs::CallGuard("ZQS_StopVideoCapture", 0, [&] {
    if (!handle) return 0;
    Capture(handle)->Stop();
    // The result tells only that the handle was not null: stopping a capture that is not running
    // gives 1 as well.
    return 1;
  });
}

extern "C" int ZQS_IsVideoCaptureStarted(void* handle) {
  return zs::CallGuard("ZQS_IsVideoCaptureStarted", 0, [&] { return handle ? Capture(handle)->IsStarted() : 0; });
}

extern "C" int ZQS_VideoCaptureCreateSnapShot(void* handle, const WCHAR* path, int quality) {
  return zs::CallGuard("ZQS_VideoCaptureCreateSnapShot", 0,
                       [&] { return handle ? Capture(handle)->CreateSnapShot(path, quality) : 0; });
}

extern "C" int ZQS_VideoCaptureCreateSnapShotEx(void* handle, const WCHAR* path, int count, int quality) {
  return zs::CallGuard("ZQS_VideoCaptureCreateSnapShotEx", 0,
                       [&] { return handle ? Capture(handle)->CreateSnapShotEx(path, count, quality) : 0; });
}
