// The exported functions: the family probe, the functions every family
// answers, and the three family-specific sets behind their family tests.
// Every one answers through the library's failure boundary.

#include <new>

#include "CVBSHandler.h"
#include "DevicePath.h"
#include "HIDCaptureHandler.h"
#include "TorvexHandler.h"
#include "zs/system/callguard.h"

namespace {

// Turns opaque handles into property handlers and forwards each exported call to the right one.
// ZQP_OpenPropertyHandle probes the capture filter and returns a handler object as the handle,
// which stays valid until ZQP_ClosePropertyHandle deletes it. The calls in between check the
// handler's device type, narrow the pointer to its family and run the method inside zs::CallGuard.
// In the general ZQP set a null handle is mostly answered with S_OK, while the family sets refuse
// a null or mismatched handle with E_INVALIDARG.
CZQPropertyHandler* Handler(void* handle) { return static_cast<CZQPropertyHandler*>(handle); }

// The device type is what justifies the static_cast, so a handler class must report the type that
// belongs to it. Null and other families give null.
CZQCVBSPropertyHandler* Cvbs(void* handle) {
  auto* h = Handler(handle);
  return h && h->GetDeviceType() == ZQP_DEVICE_TYPE_CVBS ? static_cast<CZQCVBSPropertyHandler*>(h) : nullptr;
}
// Two device types pass, because Torvex cards are driven through the HD handler's interface as
// well.
CZQHDCapturePropertyHandler* Hd(void* handle) {
  auto* h = Handler(handle);
  if (!h) return nullptr;
  int t = h->GetDeviceType();
  return t == ZQP_DEVICE_TYPE_HD || t == ZQP_DEVICE_TYPE_TORVEX ? static_cast<CZQHDCapturePropertyHandler*>(h)
                                                                 : nullptr;
}
CZQHIDCapturePropertyHandler* Hid(void* handle) {
  auto* h = Handler(handle);
  return h && h->GetDeviceType() == ZQP_DEVICE_TYPE_HID ? static_cast<CZQHIDCapturePropertyHandler*>(h) : nullptr;
}
// Lets the HD setters recognise a HID handle, for which Hd gives null just as it does for an
// unsuitable one.
bool IsHidHandle(void* handle) { return Handler(handle) && Handler(handle)->GetDeviceType() == ZQP_DEVICE_TYPE_HID; }

// Runs the work under the library's guard with E_FAIL as the fallback result and the export's name
// as the label.
template <typename F>
HRESULT Guard(const char* name, F&& work) {
  return zs::CallGuard(name, E_FAIL, std::forward<F>(work));
}

// Public proc amp parameter numbers; the colour-enable entry is the HD
// family's only.
bool ProcAmpProperty(int parameter, bool colorEnable, LONG* property) {
  static const LONG kProperties[5] = {VideoProcAmp_Brightness, VideoProcAmp_Contrast, VideoProcAmp_Hue,
                                      VideoProcAmp_Saturation, VideoProcAmp_ColorEnable};
  // With colorEnable, 0 to 4 are valid, otherwise 0 to 3. On false the property is not written, so
  // callers must test the result before using it.
  if (parameter < 0 || parameter > (colorEnable ? 4 : 3)) return false;
  *property = kProperties[parameter];
  return true;
}

// The step is fetched because the handler reports it, but it is not passed on to the caller. Any
// success code becomes S_OK, whereas ProcAmpGet and ProcAmpSet return the handler's code as it is.
HRESULT ProcAmpRange(CZQVideoPropertyHandler* h, bool colorEnable, int parameter, LONG* min, LONG* max, LONG* def) {
  if (!h) return E_INVALIDARG;
  LONG property;
  if (!ProcAmpProperty(parameter, colorEnable, &property)) return E_INVALIDARG;
  LONG step = 0;
  HRESULT hr = h->GetVideoProcParamRange(property, min, max, &step, def);
  return FAILED(hr) ? hr : S_OK;
}
HRESULT ProcAmpGet(CZQVideoPropertyHandler* h, bool colorEnable, int parameter, LONG* value) {
  if (!h) return E_INVALIDARG;
  LONG property;
  if (!ProcAmpProperty(parameter, colorEnable, &property)) return E_INVALIDARG;
  return h->GetVideoProcParam(property, value);
}
HRESULT ProcAmpSet(CZQVideoPropertyHandler* h, bool colorEnable, int parameter, LONG value) {
  if (!h) return E_INVALIDARG;
  LONG property;
  if (!ProcAmpProperty(parameter, colorEnable, &property)) return E_INVALIDARG;
  return h->SetVideoProcParam(property, value);
}

// Decides the family by asking the filter, in a fixed order, and creates the matching handler. A
// plain base handler does the asking and then gives its property set to the real one, so the set
// is obtained only once. Null means that the attach failed, that no family matched, or that memory
// ran out.
CZQPropertyHandler* Probe(IUnknown* captureFilter, const WCHAR* devicePath) {
  CZQPropertyHandler probe;
  if (FAILED(probe.Attach(captureFilter))) return nullptr;
  CZQPropertyHandler* handler = nullptr;
  // The first match wins: the two driver property sets are tried before the interface query, and
  // the HID search comes last, as it enumerates devices and opens one.
  if (probe.IsPropertySupported(PROPSETID_ZQ_CVBS, 0) == S_OK) {
    handler = new (std::nothrow) CZQCVBSPropertyHandler();
  } else if (probe.IsPropertySupported(PROPSETID_ZQ_HDCAPTURE, 0) == S_OK) {
    handler = new (std::nothrow) CZQHDCapturePropertyHandler();
  } else {
    ITorvexDeviceControl* driver = nullptr;
    bool card = captureFilter->QueryInterface(IID_ITorvexDeviceControl, (void**)&driver) == S_OK;
    // Only the answer matters here, so the reference from QueryInterface is given back at once;
    // the Torvex handler is built from the filter itself.
    SafeRelease(driver);
    if (card) {
      handler = new (std::nothrow) CTorvexPropertyHandler(captureFilter);
    } else if (devicePath && HasHidCompanionDevice(devicePath) == 0) {
      // Reached when HasHidCompanionDevice returned 0, meaning found. Without a device path this
      // family cannot be detected.
      handler = new (std::nothrow) CZQHIDCapturePropertyHandler(devicePath);
    }
  }
  if (!handler) return nullptr;
  // The set must leave the probe before the return, because the probe is a local object that is
  // destroyed there.
  handler->AttachPropertySet(probe.DetachPropertySet());  // a failed attach hook still gives a handle
  return handler;
}

}  // namespace

// ---------------------------------------------------------------------------
// Every family

ZQP_API void* ZQP_OpenPropertyHandle(IUnknown* captureFilter, const WCHAR* devicePath) {
  // The cast of nullptr fixes the guard's result type to void*, matching the lambda's.
  return zs::CallGuard("ZQP_OpenPropertyHandle", (void*)nullptr, [&]() -> void* {
    if (!captureFilter) return nullptr;
    return Probe(captureFilter, devicePath);
  });
}

ZQP_API void ZQP_ClosePropertyHandle(void* handle) {
  zs::CallGuardVoid("ZQP_ClosePropertyHandle", [&] {
    auto* h = Handler(handle);
    if (!h) return;
    // The wait has to come before the delete, since a firmware worker still running could
    // otherwise use a destroyed handler.
    h->WaitForFirmwareWorker();
    delete h;
  });
}

ZQP_API int ZQP_GetDeviceType(void* handle) {
  // NONE is both the answer for a null handle and the guard's fallback, so a caller cannot tell
  // the two apart.
  return zs::CallGuard("ZQP_GetDeviceType", (int)ZQP_DEVICE_TYPE_NONE,
                       [&] { return handle ? Handler(handle)->GetDeviceType() : (int)ZQP_DEVICE_TYPE_NONE; });
}

ZQP_API HRESULT ZQP_GetHardwareInfo(void* handle, ZQP_HARDWARE_INFO* info) {
  // A null handle gives S_OK with info left unwritten, so a caller should check its handle before
  // reading the structure.
  return Guard("ZQP_GetHardwareInfo", [&] { return handle ? Handler(handle)->GetHardwareInfo(info) : S_OK; });
}

ZQP_API HRESULT ZQP_GetFirmwareVerInfo(void* handle, BYTE* hardwareVersion, DWORD* firmwareVersion,
                                       BYTE* instanceId) {
  return Guard("ZQP_GetFirmwareVerInfo", [&] {
    if (!handle) return S_OK;
    HRESULT hr = Handler(handle)->GetDeviceInfo(nullptr, nullptr, hardwareVersion, firmwareVersion, nullptr,
                                                nullptr, nullptr, nullptr);
    // The instance id is a separate read, made only when the first one succeeded and the caller
    // gave a buffer. If that second read fails, the version outputs may already be filled in.
    if (FAILED(hr) || !instanceId) return hr;
    return Handler(handle)->GetInstanceId(instanceId);
  });
}

ZQP_API HRESULT ZQP_GetFirmwareVerInfoEx(void* handle, BYTE* hardwareVersion, DWORD* firmwareVersion,
                                         DWORD* infoWord, BYTE* instanceId) {
  return Guard("ZQP_GetFirmwareVerInfoEx", [&] {
    if (!handle) return S_OK;
    // Differs from ZQP_GetFirmwareVerInfo only in passing infoWord as the fifth argument instead
    // of null.
    HRESULT hr = Handler(handle)->GetDeviceInfo(nullptr, nullptr, hardwareVersion, firmwareVersion, infoWord,
                                                nullptr, nullptr, nullptr);
    if (FAILED(hr) || !instanceId) return hr;
    return Handler(handle)->GetInstanceId(instanceId);
  });
}

ZQP_API HRESULT ZQP_GetSerialNo(void* handle, char* serial) {
  return Guard("ZQP_GetSerialNo", [&] {
    if (!handle) return S_OK;
    // GetDeviceInfo is given null elsewhere for outputs that are not wanted, so a missing buffer
    // has to be refused here. No length is passed, so the caller's buffer must be large enough for
    // the serial number.
    if (!serial) return E_POINTER;
    return Handler(handle)->GetDeviceInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, serial);
  });
}

// Looks a feature up in a 128-byte table: eleven 2-byte ids from offset 18, then eleven 8-byte
// values from offset 40. The last entry, index 10, has its id at 38 and its value at 120 to 127,
// the end of the buffer. An id that is not listed gives E_FAIL and leaves value untouched.
ZQP_API HRESULT ZQP_GetFeatureData(void* handle, WORD featureId, BYTE value[8]) {
  return Guard("ZQP_GetFeatureData", [&] {
    if (!handle) return S_OK;
    if (!value) return E_POINTER;
    BYTE memory[128] = {};
    HRESULT hr = Handler(handle)->ReadFeatureMemory(0, memory, sizeof(memory));
    if (FAILED(hr)) return E_FAIL;
    for (int i = 0; i < 11; ++i) {
      WORD id;
      memcpy(&id, memory + 18 + 2 * i, 2);
      // 0xFFFF marks an entry to pass over, so asking for feature 0xFFFF finds nothing.
      if (id == 0xFFFF) continue;
      if (id == featureId) {
        memcpy(value, memory + 40 + 8 * i, 8);
        return hr;
      }
    }
    return E_FAIL;
  });
}

ZQP_API HRESULT ZQP_BackupFirmware(void* handle, const WCHAR* imageFile, ZQP_FIRMWARE_CALLBACK callback,
                                   void* context) {
  return Guard("ZQP_BackupFirmware",
               [&] { return handle ? Handler(handle)->BackupFirmware(imageFile, callback, context) : S_OK; });
}

ZQP_API HRESULT ZQP_UpgradeFirmware(void* handle, const WCHAR* imageFile, ZQP_FIRMWARE_CALLBACK callback,
                                    void* context) {
  return Guard("ZQP_UpgradeFirmware",
               [&] { return handle ? Handler(handle)->UpgradeFirmware(imageFile, callback, context) : S_OK; });
}

ZQP_API HRESULT ZQP_FinishFirmwareOperations(void* handle, int cancel) {
  return Guard("ZQP_FinishFirmwareOperations",
               [&] { return handle ? Handler(handle)->FinishFirmwareOperations(cancel) : S_OK; });
}

ZQP_API_DECORATED HRESULT ZQP_IsSignalPresent(void* handle) {
  // The analogue handler uses S_OK for a present signal and S_FALSE for none, and a null handle
  // gives S_OK too, so check the handle first.
  return Guard("ZQP_IsSignalPresent", [&] { return handle ? Handler(handle)->IsSignalPresent() : S_OK; });
}

ZQP_API_DECORATED HRESULT ZQP_GetSignalFormat(void* handle, int* width, int* height, int* frameDuration) {
  return Guard("ZQP_GetSignalFormat",
               [&] { return handle ? Handler(handle)->GetSignalFormat(width, height, frameDuration) : S_OK; });
}

// ---------------------------------------------------------------------------
// Analogue decoders

#define CVBS_CALL(name, expr)                           \
  return Guard(name, [&]() -> HRESULT {                 \
    auto* h = Cvbs(handle);                             \
    if (!h) return E_INVALIDARG;                        \
    return expr;                                        \
  })

// The macro declares h and contains the return, so each body is just one use of it. The expression
// is evaluated only after the family test has passed.
ZQP_API HRESULT ZQPCVBS_IsSignalPresent(void* handle) { CVBS_CALL("ZQPCVBS_IsSignalPresent", h->IsSignalPresent()); }
// Asking consumes the change. ZQPHD_IsSignalChanged reaches the same method for an analogue
// handle, so two pollers on one handle would take changes from each other.
ZQP_API HRESULT ZQPCVBS_IsSignalChanged(void* handle) { CVBS_CALL("ZQPCVBS_IsSignalChanged", h->IsSignalChanged()); }
// Without a signal this gives S_FALSE and zeros, which SUCCEEDED accepts, so compare with S_OK.
// Output pointers may be null.
ZQP_API HRESULT ZQPCVBS_GetSignalFormat(void* handle, int* width, int* height, int* frameDuration) {
  CVBS_CALL("ZQPCVBS_GetSignalFormat", h->GetSignalFormat(width, height, frameDuration));
}
ZQP_API HRESULT ZQPCVBS_IsSquarePixelMode(void* handle) {
  // The answer is in the code itself: S_OK for on, S_FALSE for off, and a failure code if the read
  // failed.
  CVBS_CALL("ZQPCVBS_IsSquarePixelMode", h->IsSquarePixelMode());
}
ZQP_API HRESULT ZQPCVBS_SetSquarePixelMode(void* handle, int on) {
  CVBS_CALL("ZQPCVBS_SetSquarePixelMode", h->SetSquarePixelMode(on));
}
ZQP_API HRESULT ZQPCVBS_GetClip(void* handle, int* left, int* top, int* width, int* height) {
  CVBS_CALL("ZQPCVBS_GetClip", h->GetClip(left, top, width, height));
}
// All four values must be even, left and top 0 to 128, width at least 512 and height at least 320.
// A left of 7 or a width of 510 gives E_INVALIDARG before the driver is asked.
ZQP_API HRESULT ZQPCVBS_SetClip(void* handle, int left, int top, int width, int height) {
  CVBS_CALL("ZQPCVBS_SetClip", h->SetClip(left, top, width, height));
}
ZQP_API HRESULT ZQPCVBS_GetScaleType(void* handle, int* type) {
  // Property 6 of the analogue set; a null type gives E_POINTER, and a failed read leaves it
  // unchanged.
  CVBS_CALL("ZQPCVBS_GetScaleType", h->GetIntProperty(6, type));
}
ZQP_API HRESULT ZQPCVBS_SetScaleType(void* handle, int type) {
  CVBS_CALL("ZQPCVBS_SetScaleType", h->SetIntProperty(6, type));
}
ZQP_API HRESULT ZQPCVBS_GetDeinterlaceType(void* handle, int* type) {
  // Property 0 is also the one Probe tests to recognise an analogue decoder.
  CVBS_CALL("ZQPCVBS_GetDeinterlaceType", h->GetIntProperty(0, type));
}
ZQP_API HRESULT ZQPCVBS_SetDeinterlaceType(void* handle, int type) {
  CVBS_CALL("ZQPCVBS_SetDeinterlaceType", h->SetIntProperty(0, type));
}
ZQP_API HRESULT ZQPCVBS_GetVideoProcParamRange(void* handle, int parameter, LONG* min, LONG* max, LONG* def) {
  // False limits the parameter to 0 to 3, so colour enable (4) is refused for this family.
  CVBS_CALL("ZQPCVBS_GetVideoProcParamRange", ProcAmpRange(h, false, parameter, min, max, def));
}
ZQP_API HRESULT ZQPCVBS_GetVideoProcParam(void* handle, int parameter, LONG* value) {
  CVBS_CALL("ZQPCVBS_GetVideoProcParam", ProcAmpGet(h, false, parameter, value));
}
ZQP_API HRESULT ZQPCVBS_SetVideoProcParam(void* handle, int parameter, LONG value) {
  CVBS_CALL("ZQPCVBS_SetVideoProcParam", ProcAmpSet(h, false, parameter, value));
}

// ---------------------------------------------------------------------------
// HD capture devices and cards

#define HD_CALL(name, expr)                             \
  return Guard(name, [&]() -> HRESULT {                 \
    auto* h = Hd(handle);                               \
    if (!h) return E_INVALIDARG;                        \
    return expr;                                        \
  })
// Settings a HID device has no equivalent for are accepted and ignored.
#define HD_SET_CALL(name, expr)                         \
  return Guard(name, [&]() -> HRESULT {                 \
    if (IsHidHandle(handle)) return S_OK;               \
    auto* h = Hd(handle);                               \
    if (!h) return E_INVALIDARG;                        \
    return expr;                                        \
  })
// Signal queries serve every family.
#define ANY_CALL(name, expr)                            \
  return Guard(name, [&]() -> HRESULT {                 \
    auto* h = Handler(handle);                          \
    if (!h) return E_INVALIDARG;                        \
    return expr;                                        \
  })

ZQP_API HRESULT ZQPHD_IsAutoDetectInputType(void* handle) {
  // HD_CALL admits the HD and Torvex types only; a HID or analogue handle gets E_INVALIDARG.
  HD_CALL("ZQPHD_IsAutoDetectInputType", h->IsAutoDetectInputType());
}
ZQP_API HRESULT ZQPHD_SetAutoDetectInputType(void* handle, int enable) {
  HD_CALL("ZQPHD_SetAutoDetectInputType", h->SetAutoDetectInputType(enable));
}
ZQP_API HRESULT ZQPHD_GetSupportedInputTypes(void* handle, int* mask) {
  HD_CALL("ZQPHD_GetSupportedInputTypes", h->GetSupportedInputTypes(mask));
}
ZQP_API HRESULT ZQPHD_GetInputType(void* handle, int* type) { HD_CALL("ZQPHD_GetInputType", h->GetInputType(type)); }
ZQP_API HRESULT ZQPHD_SetInputType(void* handle, int type) { HD_CALL("ZQPHD_SetInputType", h->SetInputType(type)); }
// ANY_CALL skips the family test and leaves the choice to the handler's own override. A null
// handle gives E_INVALIDARG here, unlike in ZQP_IsSignalPresent.
ZQP_API HRESULT ZQPHD_IsSignalPresent(void* handle) { ANY_CALL("ZQPHD_IsSignalPresent", h->IsSignalPresent()); }
ZQP_API HRESULT ZQPHD_IsSignalProgressive(void* handle) {
  ANY_CALL("ZQPHD_IsSignalProgressive", h->IsSignalProgressive());
}
ZQP_API HRESULT ZQPHD_IsSignalChanged(void* handle) { ANY_CALL("ZQPHD_IsSignalChanged", h->IsSignalChanged()); }
ZQP_API HRESULT ZQPHD_GetSignalFormat(void* handle, int* width, int* height, int* frameDuration) {
  ANY_CALL("ZQPHD_GetSignalFormat", h->GetSignalFormat(width, height, frameDuration));
}
ZQP_API HRESULT ZQPHD_GetDefClip(void* handle, int* x, int* y, int* width, int* height) {
  HD_CALL("ZQPHD_GetDefClip", h->GetDefClip(x, y, width, height));
}
ZQP_API HRESULT ZQPHD_GetClip(void* handle, int* x, int* y, int* width, int* height) {
  HD_CALL("ZQPHD_GetClip", h->GetClip(x, y, width, height));
}
ZQP_API HRESULT ZQPHD_SetClip(void* handle, int x, int y, int width, int height) {
  HD_CALL("ZQPHD_SetClip", h->SetClip(x, y, width, height));
}
ZQP_API HRESULT ZQPHD_GetSamplingPhaseRange(void* handle, BYTE* min, BYTE* max, BYTE* def) {
  HD_CALL("ZQPHD_GetSamplingPhaseRange", h->GetSamplingPhaseRange(min, max, def));
}
ZQP_API HRESULT ZQPHD_GetSamplingPhase(void* handle, BYTE* phase) {
  HD_CALL("ZQPHD_GetSamplingPhase", h->GetSamplingPhase(phase));
}
ZQP_API HRESULT ZQPHD_SetSamplingPhase(void* handle, int automatic, BYTE phase) {
  HD_CALL("ZQPHD_SetSamplingPhase", h->SetSamplingPhase(automatic, phase));
}
ZQP_API HRESULT ZQPHD_GetSamplingCountRange(void* handle, int* min, int* max, int* def) {
  HD_CALL("ZQPHD_GetSamplingCountRange", h->GetSamplingCountRange(min, max, def));
}
ZQP_API HRESULT ZQPHD_GetSamplingCount(void* handle, int* count) {
  HD_CALL("ZQPHD_GetSamplingCount", h->GetSamplingCount(count));
}
ZQP_API HRESULT ZQPHD_SetSamplingCount(void* handle, int count) {
  HD_CALL("ZQPHD_SetSamplingCount", h->SetSamplingCount(count));
}
ZQP_API HRESULT ZQPHD_GetScaleType(void* handle, int* type) { HD_CALL("ZQPHD_GetScaleType", h->GetScaleType(type)); }
ZQP_API HRESULT ZQPHD_SetScaleType(void* handle, int type) {
  // The HID test must come before Hd, which would give null for such a handle and turn the
  // accepted call into E_INVALIDARG. ZQPHD_GetScaleType has no such exception, so on a HID handle
  // the setter succeeds while the getter fails.
  HD_SET_CALL("ZQPHD_SetScaleType", h->SetScaleType(type));
}
ZQP_API HRESULT ZQPHD_GetDeinterlaceType(void* handle, int* type) {
  HD_CALL("ZQPHD_GetDeinterlaceType", h->GetDeinterlaceType(type));
}
ZQP_API HRESULT ZQPHD_SetDeinterlaceType(void* handle, int type) {
  HD_SET_CALL("ZQPHD_SetDeinterlaceType", h->SetDeinterlaceType(type));
}
ZQP_API HRESULT ZQPHD_GetFlipMode(void* handle, int* horizontal, int* vertical) {
  HD_CALL("ZQPHD_GetFlipMode", h->GetFlipMode(horizontal, vertical));
}
ZQP_API HRESULT ZQPHD_SetFlipMode(void* handle, int horizontal, int vertical) {
  // For a HID handle S_OK does not mean that the picture is flipped, only that the request was
  // accepted.
  HD_SET_CALL("ZQPHD_SetFlipMode", h->SetFlipMode(horizontal, vertical));
}
ZQP_API HRESULT ZQPHD_GetVideoProcParamRange(void* handle, int parameter, LONG* min, LONG* max, LONG* def) {
  // True opens parameter 4, colour enable, besides the four that all families share.
  HD_CALL("ZQPHD_GetVideoProcParamRange", ProcAmpRange(h, true, parameter, min, max, def));
}
ZQP_API HRESULT ZQPHD_GetVideoProcParam(void* handle, int parameter, LONG* value) {
  HD_CALL("ZQPHD_GetVideoProcParam", ProcAmpGet(h, true, parameter, value));
}
ZQP_API HRESULT ZQPHD_SetVideoProcParam(void* handle, int parameter, LONG value) {
  HD_CALL("ZQPHD_SetVideoProcParam", ProcAmpSet(h, true, parameter, value));
}
ZQP_API HRESULT ZQPHD_GetRGBComponentProcParam(void* handle, int* a1, int* b1, int* a2, int* b2, int* a3, int* b3) {
  HD_CALL("ZQPHD_GetRGBComponentProcParam", h->GetRGBComponentProcParam(a1, b1, a2, b2, a3, b3));
}
ZQP_API HRESULT ZQPHD_SetRGBComponentProcParam(void* handle, int a1, int b1, int a2, int b2, int a3, int b3) {
  HD_CALL("ZQPHD_SetRGBComponentProcParam", h->SetRGBComponentProcParam(a1, b1, a2, b2, a3, b3));
}
ZQP_API HRESULT ZQPHD_IsHDMIPropertySupported(void* handle) {
  HD_CALL("ZQPHD_IsHDMIPropertySupported", h->IsHDMIPropertySupported());
}
ZQP_API HRESULT ZQPHD_GetHDMIInfoFrame(void* handle, int type, ZQP_HDMI_INFOFRAME* frame) {
  HD_CALL("ZQPHD_GetHDMIInfoFrame", h->GetHDMIInfoFrame(type, frame));
}
// The array bound is only documentation, as the parameter is a plain pointer; the caller must
// supply the five bytes.
ZQP_API HRESULT ZQPHD_GetAKSV(void* handle, BYTE aksv[5]) { HD_CALL("ZQPHD_GetAKSV", h->GetAKSV(aksv)); }
ZQP_API HRESULT ZQPHD_SetRepeaterMode(void* handle, const void* settings) {
  // The settings pointer is untyped and goes on without a size, so caller and handler must agree
  // on the layout.
  HD_CALL("ZQPHD_SetRepeaterMode", h->SetRepeaterMode(settings));
}
ZQP_API HRESULT ZQPHD_SetEDID(void* handle, const BYTE* edid, int size) {
  HD_CALL("ZQPHD_SetEDID", h->SetEDID(edid, size));
}
ZQP_API HRESULT ZQPHD_GetEDID(void* handle, BYTE* edid, int* size) { HD_CALL("ZQPHD_GetEDID", h->GetEDID(edid, size)); }
ZQP_API HRESULT ZQPHD_EnableEventNotify(void* handle, int eventId, HANDLE event) {
  // The event set is fixed here, so callers choose only the event id within it.
  HD_CALL("ZQPHD_EnableEventNotify", h->EnableEventNotify(EVENTSETID_ZQ_DEVICE, eventId, event));
}
ZQP_API_DECORATED HRESULT ZQPHD_GetHDCPStatus(void* handle, int* status) {
  HD_CALL("ZQPHD_GetHDCPStatus", h->GetHDCPStatus(status));
}
ZQP_API_DECORATED HRESULT ZQPHD_SetHDCPContent(void* handle, int enable) {
  HD_CALL("ZQPHD_SetHDCPContent", h->SetHDCPContent(enable));
}
ZQP_API_DECORATED HRESULT ZQPHD_GetHDCPContent(void* handle, int* enable) {
  HD_CALL("ZQPHD_GetHDCPContent", h->GetHDCPContent(enable));
}

// ---------------------------------------------------------------------------
// USB capture devices over HID

#define HID_CALL(name, expr)                            \
  return Guard(name, [&]() -> HRESULT {                 \
    auto* h = Hid(handle);                              \
    if (!h) return E_INVALIDARG;                        \
    return expr;                                        \
  })

namespace {
// The output-format reports go to the caller byte for byte. A buffer that
// cannot take them, or a read that failed, is an error (not a success code
// with nothing filled in).
HRESULT OutputReport(CZQHIDCapturePropertyHandler* h, BYTE id, BYTE* data, DWORD length) {
  // The whole length is tested, not just the pointer, so null and a range that cannot be written
  // are both refused before the device is read.
  if (IsBadWritePtr(data, length)) return E_POINTER;
  // Only an exact S_OK passes; S_FALSE or another success code is turned into E_FAIL as well.
  return h->GetInputReport(id, data, length) == S_OK ? S_OK : E_FAIL;
}
}  // namespace

// Accepts HID handles only, while ZQPHD_IsSignalPresent reaches the same method for any family.
ZQP_API HRESULT ZQPHID_IsSignalPresent(void* handle) { HID_CALL("ZQPHID_IsSignalPresent", h->IsSignalPresent()); }
ZQP_API HRESULT ZQPHID_IsSignalChanged(void* handle) { HID_CALL("ZQPHID_IsSignalChanged", h->IsSignalChanged()); }
ZQP_API HRESULT ZQPHID_IsSignalProgressive(void* handle) {
  HID_CALL("ZQPHID_IsSignalProgressive", h->IsSignalProgressive());
}
ZQP_API HRESULT ZQPHID_GetSignalFormat(void* handle, int* width, int* height, int* frameDuration) {
  HID_CALL("ZQPHID_GetSignalFormat", h->GetSignalFormat(width, height, frameDuration));
}
ZQP_API HRESULT ZQPHID_GetVideoProcParamRange(void* handle, int parameter, LONG* min, LONG* max, LONG* def) {
  // Parameters 0 to 3 only, as for the analogue family.
  HID_CALL("ZQPHID_GetVideoProcParamRange", ProcAmpRange(h, false, parameter, min, max, def));
}
ZQP_API HRESULT ZQPHID_GetVideoProcParam(void* handle, int parameter, LONG* value) {
  HID_CALL("ZQPHID_GetVideoProcParam", ProcAmpGet(h, false, parameter, value));
}
ZQP_API HRESULT ZQPHID_SetVideoProcParam(void* handle, int parameter, LONG value) {
  HID_CALL("ZQPHID_SetVideoProcParam", ProcAmpSet(h, false, parameter, value));
}
ZQP_API HRESULT ZQPHID_GetVideoOutputFOURCC(void* handle, BYTE data[13]) {
  // The report id and length belong together: report 24 takes 13 bytes. The length must not exceed
  // the bound in the parameter list, which is all that tells callers how much to provide.
  HID_CALL("ZQPHID_GetVideoOutputFOURCC", OutputReport(h, 24, data, 13));
}
ZQP_API HRESULT ZQPHID_GetVideoOutputFrameInterval(void* handle, BYTE data[34]) {
  // Report 26 with 34 bytes; the ids do not follow the order of these functions, as the frame
  // sizes use 25.
  HID_CALL("ZQPHID_GetVideoOutputFrameInterval", OutputReport(h, 26, data, 34));
}
ZQP_API HRESULT ZQPHID_GetVideoOutputFrameSize(void* handle, BYTE data[98]) {
  // Report 25 with 98 bytes, the largest of the three buffers.
  HID_CALL("ZQPHID_GetVideoOutputFrameSize", OutputReport(h, 25, data, 98));
}
