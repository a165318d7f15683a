// Initialisation, shut-down and the process-wide video device list. These
// functions take no lock: an application does not initialise, refresh or
// uninitialise while another of its threads reads the lists.
#include <cstring>
#include <new>

#include "capi/AudioDeviceLists.h"
#include "capi/ModelTable.h"
#include "capi/PropertyLink.h"
#include "capture/DShowCaptureEnum.h"
#include "capture/DShowCaptureEx.h"
#include "zqplatform/gdiplus.h"
#include "zs/system/callguard.h"
#include "ZQStream.h"

namespace {

// Starts and ends the library's process-wide state and answers queries about video capture
// devices. Initialisation sets up COM, the reference clock and GDI+, then builds the device lists;
// a refresh rebuilds the lists alone. Queries read the current video list, and the detailed one
// also opens the device for a moment to learn its type and formats. Indexes therefore hold only
// until the next refresh or shut-down.
CDShowCaptureEnum* g_videoList = nullptr;
// Zero means that GDI+ is not running, which keeps a repeated initialisation from starting it
// twice.
ULONG_PTR g_gdiplusToken = 0;

void DeleteVideoList() {
  if (!g_videoList) return;
  g_videoList->Clear();
  delete g_videoList;
  g_videoList = nullptr;
}

// A new list, enumerated; no list at all on failure.
bool BuildVideoList(int ownDevicesOnly) {
  DeleteVideoList();
  auto* list = new (std::nothrow) CDShowCaptureEnum();
  if (!list) return false;
  if (!list->Enumerate(ownDevicesOnly)) {
    delete list;
    return false;
  }
  // The list is published only once it is enumerated, so the global never points to one that
  // failed.
  g_videoList = list;
  return true;
}

void StartCommon() {
  // COM is initialised per thread and counted, so each initialisation needs its own
  // ZQS_Uninitialize on the same thread.
  CoInitialize(nullptr);
  ResetReferenceClock();
  if (g_gdiplusToken == 0) {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    // A failed start is not reported: the next initialisation tries again.
    if (GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok) g_gdiplusToken = token;
  }
}

// The steps run in order and the first failure ends them. If no DirectSound capture device is
// found, for example, the video list is dropped too, and ZQS_GetVideoCaptureCount then gives 0. A
// failure at the render step frees only the render list.
int RefreshDevices() {
  if (!BuildVideoList(1)) return 0;
  if (!BuildAudioCaptureEndpointList()) {
    DeleteVideoList();
    return 0;
  }
  FreeDSoundCaptureList();
  if (!BuildDSoundCaptureList()) {
    DeleteVideoList();
    return 0;
  }
  FreeDSoundRenderList();
  if (!BuildDSoundRenderList()) {
    FreeDSoundRenderList();
    return 0;
  }
  return 1;
}

// Taking the array by reference admits only fields of exactly 256 characters, so the fixed limit
// matches the buffer. A null text becomes an empty string.
void CopyName(WCHAR (&field)[256], const WCHAR* text) { zq_wcslcpy(field, text ? text : u"", 256); }

int GetVideoCaptureInfoEx(int index, VIDEO_CAPTURE_INFO_EX* info) {
  if (!g_videoList || !info || index < 0 || index >= g_videoList->GetCount()) return 0;
  const WCHAR* path = g_videoList->GetDevicePath(index);
  CopyName(info->name, g_videoList->GetName(index));
  CopyName(info->path, path);
  // A device that cannot be opened, perhaps because it is in use, still gives 1 with name, path
  // and model code; its size and duration fields are left untouched.
  auto* capture = static_cast<CDShowCaptureEx*>(ZQS_OpenVideoCapture(path));
  if (!capture) {
    info->deviceType = 0;
  } else {
    void* property = ZQS_OpenVideoCapturePropertyHandle(capture);
    info->deviceType = property ? ZQP_GetDeviceType(property) : 0;
    if (property) ZQP_ClosePropertyHandle(property);
    // Format 0 is read below, so at least one must exist. The capture has to be closed on this way
    // out as well.
    if (capture->GetFormatCount() == 0) {
      ZQS_CloseVideoCapture(capture);
      return 0;
    }
    VIDEO_FORMAT_INFO first{};
    const VIDEO_STREAM_CONFIG_CAPS* caps = capture->GetFormatCaps(0, &first);
    if (caps) {
      info->minWidth = caps->MinOutputSize.cx;
      info->maxWidth = caps->MaxOutputSize.cx;
      info->widthStep = caps->OutputGranularityX;
      info->minHeight = caps->MinOutputSize.cy;
      info->maxHeight = caps->MaxOutputSize.cy;
      info->heightStep = caps->OutputGranularityY;
      // The casts keep the low 32 bits. DirectShow counts in 100 ns units, so 25 frames per second
      // is 400000 and passes unchanged.
      info->minFrameDuration = (int32_t)(uint32_t)(uint64_t)caps->MinFrameInterval;
      info->maxFrameDuration = (int32_t)(uint32_t)(uint64_t)caps->MaxFrameInterval;
    } else {
      // An entry from the pin's own media types covers its one format.
      info->minWidth = info->maxWidth = first.width;
      info->minHeight = info->maxHeight = first.height;
      info->widthStep = info->heightStep = 0;
      info->minFrameDuration = info->maxFrameDuration = first.frameDuration;
    }
    uint32_t mask = 0;
    for (int i = 0; i < capture->GetFormatCount(); ++i) {
      VIDEO_FORMAT_INFO f{};
      capture->GetFormatCaps(i, &f);
      // The remainder keeps the shift within 0 to 31: format value 2 sets bit 2 (mask 4), and 33
      // would set bit 1.
      mask |= 1u << ((uint32_t)f.colorFormat % 32);
    }
    info->colorFormatMask = mask;
    ZQS_CloseVideoCapture(capture);
  }
  info->modelCode = LookupModelCode(path);
  return 1;
}

}  // namespace

int ZQS_InitializeCore() {
  return zs::CallGuard("ZQS_InitializeCore", 0, [] {
    StartCommon();
    // Unlike a refresh, this passes 0 for ownDevicesOnly and builds no DirectSound lists.
    if (!BuildVideoList(0)) return 0;
    if (!BuildAudioCaptureEndpointList()) {
      DeleteVideoList();
      return 0;
    }
    return 1;
  });
}

extern "C" int ZQS_Initialize(void) {
  return zs::CallGuard("ZQS_Initialize", 0, [] {
    StartCommon();
    return RefreshDevices();
  });
}

extern "C" int ZQS_RefreshDevices(void) { return zs::CallGuard("ZQS_RefreshDevices", 0, [] { return RefreshDevices(); }); }

extern "C" void ZQS_Uninitialize(void) {
  zs::CallGuardVoid("ZQS_Uninitialize", [] {
    DeleteVideoList();
    FreeDSoundCaptureList();
    FreeDSoundRenderList();
    if (g_gdiplusToken) {
      GdiplusShutdown(g_gdiplusToken);
      g_gdiplusToken = 0;
    }
    FreeAudioCaptureEndpointList();
    // This comes last because COM objects have to be released while COM is still initialised.
    CoUninitialize();
  });
}

extern "C" int ZQS_GetVideoCaptureCount(void) {
  return zs::CallGuard("ZQS_GetVideoCaptureCount", 0, [] { return g_videoList ? g_videoList->GetCount() : 0; });
}

extern "C" int ZQS_GetVideoCaptureInfoEx(int index, VIDEO_CAPTURE_INFO_EX* info) {
  return zs::CallGuard("ZQS_GetVideoCaptureInfoEx", 0, [&] { return GetVideoCaptureInfoEx(index, info); });
}

extern "C" int ZQS_GetVideoCaptureInfo(int index, VIDEO_CAPTURE_INFO* info) {
  return zs::CallGuard("ZQS_GetVideoCaptureInfo", 0, [&] {
    if (!info) return 0;
    VIDEO_CAPTURE_INFO_EX ex;
    // Zeroed first, since a device that fails to open leaves some fields unwritten.
    memset(&ex, 0, sizeof ex);
    if (!GetVideoCaptureInfoEx(index, &ex)) return 0;
    info->modelCode = ex.modelCode;
    info->deviceType = ex.deviceType;
    memcpy(info->name, ex.name, sizeof info->name);
    memcpy(info->path, ex.path, sizeof info->path);
    return 1;
  });
}
