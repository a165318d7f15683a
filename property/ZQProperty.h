// The device property library's exported interface: a property handle on one
// capture device, the functions every family answers (ZQP_) and the three
// family-specific sets (ZQPCVBS_, ZQPHD_, ZQPHID_). Results are HRESULTs;
// the Is queries answer S_OK for yes and S_FALSE for no.
#pragma once

#include "zqplatform/com.h"

// C linkage keeps the exported name plain, so it can be looked up by name. The attribute exports
// the function even when the library is built with hidden visibility.
#define ZQP_API extern "C" __attribute__((visibility("default")))
// Exported under C++ (argument-decorated) names.
#define ZQP_API_DECORATED __attribute__((visibility("default")))

// ZQP_GetDeviceType returns these as a plain int across the library boundary, so existing numbers
// must not change.
enum ZQP_DEVICE_TYPE {
  ZQP_DEVICE_TYPE_NONE = 0,
  ZQP_DEVICE_TYPE_CVBS = 1,
  ZQP_DEVICE_TYPE_HD = 2,
  ZQP_DEVICE_TYPE_HID = 3,
  ZQP_DEVICE_TYPE_TORVEX = 4,
};

#pragma pack(push, 1)
// Packed, so the field order and sizes are the binary contract with callers. The PCI Express
// handler fills only text and leaves the rest as it was; clear the structure before the call.
struct ZQP_HARDWARE_INFO {
  WCHAR text[256];
  WCHAR text2[32];
  DWORD value;
  WORD word1;
  WORD word2;
};
// Packed to 72 bytes: 4 for the flag, 4 header bytes and 64 of payload. On PCI Express cards at
// most 27 payload bytes are used, and checksumValid is also 0 when a longer frame had to be cut.
struct ZQP_HDMI_INFOFRAME {
  DWORD checksumValid;
  BYTE type;
  BYTE version;
  BYTE length;
  BYTE checksum;
  BYTE payload[64];
};
#pragma pack(pop)

// Firmware progress states: 1 reading, 2 erasing, 3 writing, 4 verifying,
// 5 failed, 6 done. Called on the firmware worker thread.
typedef void (*ZQP_FIRMWARE_CALLBACK)(int state, int percent, void* context);
// The callback takes its state as an int, so these values are part of the interface too.
enum {
  ZQP_FIRMWARE_READING = 1,
  ZQP_FIRMWARE_ERASING = 2,
  ZQP_FIRMWARE_WRITING = 3,
  ZQP_FIRMWARE_VERIFYING = 4,
  ZQP_FIRMWARE_FAILED = 5,
  ZQP_FIRMWARE_DONE = 6,
};

// Every family
ZQP_API void* ZQP_OpenPropertyHandle(IUnknown* captureFilter, const WCHAR* devicePath);
// Ends the use of a handle from ZQP_OpenPropertyHandle, which can return null when no device is
// recognised.
ZQP_API void ZQP_ClosePropertyHandle(void* handle);
// Tells which family-specific set fits the handle; 0 means no family.
ZQP_API int ZQP_GetDeviceType(void* handle);
ZQP_API HRESULT ZQP_GetHardwareInfo(void* handle, ZQP_HARDWARE_INFO* info);
ZQP_API HRESULT ZQP_GetFirmwareVerInfo(void* handle, BYTE* hardwareVersion, DWORD* firmwareVersion,
                                       BYTE* instanceId);
ZQP_API HRESULT ZQP_GetFirmwareVerInfoEx(void* handle, BYTE* hardwareVersion, DWORD* firmwareVersion,
                                         DWORD* infoWord, BYTE* instanceId);
ZQP_API HRESULT ZQP_GetSerialNo(void* handle, char* serial);
// The 8 is not enforced: an array parameter is only a pointer, so the caller must supply that much
// room.
ZQP_API HRESULT ZQP_GetFeatureData(void* handle, WORD featureId, BYTE value[8]);
// The callback arrives on another thread, so context and whatever it points to must stay valid
// until the operation has ended.
ZQP_API HRESULT ZQP_BackupFirmware(void* handle, const WCHAR* imageFile, ZQP_FIRMWARE_CALLBACK callback,
                                   void* context);
ZQP_API HRESULT ZQP_UpgradeFirmware(void* handle, const WCHAR* imageFile, ZQP_FIRMWARE_CALLBACK callback,
                                    void* context);
ZQP_API HRESULT ZQP_FinishFirmwareOperations(void* handle, int cancel);
// This and the next function have C++ linkage: a lookup by the plain name does not find them, and
// changing a parameter type changes the exported name.
ZQP_API_DECORATED HRESULT ZQP_IsSignalPresent(void* handle);
ZQP_API_DECORATED HRESULT ZQP_GetSignalFormat(void* handle, int* width, int* height, int* frameDuration);

// Analogue decoders
ZQP_API HRESULT ZQPCVBS_IsSignalPresent(void* handle);
ZQP_API HRESULT ZQPCVBS_IsSignalChanged(void* handle);
ZQP_API HRESULT ZQPCVBS_GetSignalFormat(void* handle, int* width, int* height, int* frameDuration);
ZQP_API HRESULT ZQPCVBS_IsSquarePixelMode(void* handle);
ZQP_API HRESULT ZQPCVBS_SetSquarePixelMode(void* handle, int on);
// The rectangle is given by its corner and size, not by two corners.
ZQP_API HRESULT ZQPCVBS_GetClip(void* handle, int* left, int* top, int* width, int* height);
ZQP_API HRESULT ZQPCVBS_SetClip(void* handle, int left, int top, int width, int height);
ZQP_API HRESULT ZQPCVBS_GetScaleType(void* handle, int* type);
ZQP_API HRESULT ZQPCVBS_SetScaleType(void* handle, int type);
ZQP_API HRESULT ZQPCVBS_GetDeinterlaceType(void* handle, int* type);
ZQP_API HRESULT ZQPCVBS_SetDeinterlaceType(void* handle, int type);
ZQP_API HRESULT ZQPCVBS_GetVideoProcParamRange(void* handle, int parameter, LONG* min, LONG* max, LONG* def);
ZQP_API HRESULT ZQPCVBS_GetVideoProcParam(void* handle, int parameter, LONG* value);
ZQP_API HRESULT ZQPCVBS_SetVideoProcParam(void* handle, int parameter, LONG value);

// HD capture devices and PCI Express cards
ZQP_API HRESULT ZQPHD_IsAutoDetectInputType(void* handle);
ZQP_API HRESULT ZQPHD_SetAutoDetectInputType(void* handle, int enable);
// Bit n stands for input type n, so a mask of 17 means types 0 and 4.
ZQP_API HRESULT ZQPHD_GetSupportedInputTypes(void* handle, int* mask);
// PCI Express cards can answer -1 with S_OK when the current source has no public type.
ZQP_API HRESULT ZQPHD_GetInputType(void* handle, int* type);
ZQP_API HRESULT ZQPHD_SetInputType(void* handle, int type);
ZQP_API HRESULT ZQPHD_IsSignalPresent(void* handle);
ZQP_API HRESULT ZQPHD_IsSignalProgressive(void* handle);
// On PCI Express cards asking also resets the answer, so a change is reported once per handler;
// let a single place poll it.
ZQP_API HRESULT ZQPHD_IsSignalChanged(void* handle);
// PCI Express cards report zeros with S_OK when there is no signal.
ZQP_API HRESULT ZQPHD_GetSignalFormat(void* handle, int* width, int* height, int* frameDuration);
ZQP_API HRESULT ZQPHD_GetDefClip(void* handle, int* x, int* y, int* width, int* height);
ZQP_API HRESULT ZQPHD_GetClip(void* handle, int* x, int* y, int* width, int* height);
ZQP_API HRESULT ZQPHD_SetClip(void* handle, int x, int y, int width, int height);
// On PCI Express cards the sampling functions work only with input type 1 and a signal present;
// the phase runs from 0 to 63.
ZQP_API HRESULT ZQPHD_GetSamplingPhaseRange(void* handle, BYTE* min, BYTE* max, BYTE* def);
ZQP_API HRESULT ZQPHD_GetSamplingPhase(void* handle, BYTE* phase);
ZQP_API HRESULT ZQPHD_SetSamplingPhase(void* handle, int automatic, BYTE phase);
// PCI Express cards work the limits out from the present signal, so ask again after the signal
// changes.
ZQP_API HRESULT ZQPHD_GetSamplingCountRange(void* handle, int* min, int* max, int* def);
ZQP_API HRESULT ZQPHD_GetSamplingCount(void* handle, int* count);
ZQP_API HRESULT ZQPHD_SetSamplingCount(void* handle, int count);
ZQP_API HRESULT ZQPHD_GetScaleType(void* handle, int* type);
// PCI Express cards take types 0 to 2.
ZQP_API HRESULT ZQPHD_SetScaleType(void* handle, int type);
ZQP_API HRESULT ZQPHD_GetDeinterlaceType(void* handle, int* type);
// PCI Express cards take 0, 1, 3 and 4; type 2 is refused.
ZQP_API HRESULT ZQPHD_SetDeinterlaceType(void* handle, int type);
ZQP_API HRESULT ZQPHD_GetFlipMode(void* handle, int* horizontal, int* vertical);
// PCI Express cards accept only zeros, which is also what they report.
ZQP_API HRESULT ZQPHD_SetFlipMode(void* handle, int horizontal, int vertical);
ZQP_API HRESULT ZQPHD_GetVideoProcParamRange(void* handle, int parameter, LONG* min, LONG* max, LONG* def);
ZQP_API HRESULT ZQPHD_GetVideoProcParam(void* handle, int parameter, LONG* value);
ZQP_API HRESULT ZQPHD_SetVideoProcParam(void* handle, int parameter, LONG value);
ZQP_API HRESULT ZQPHD_GetRGBComponentProcParam(void* handle, int* a1, int* b1, int* a2, int* b2, int* a3, int* b3);
// As with flipping, PCI Express cards accept only six zeros.
ZQP_API HRESULT ZQPHD_SetRGBComponentProcParam(void* handle, int a1, int b1, int a2, int b2, int a3, int b3);
ZQP_API HRESULT ZQPHD_IsHDMIPropertySupported(void* handle);
// PCI Express cards take types 1 to 5 and return the driver's error when a packet cannot be read.
ZQP_API HRESULT ZQPHD_GetHDMIInfoFrame(void* handle, int type, ZQP_HDMI_INFOFRAME* frame);
// PCI Express cards answer E_NOTIMPL here and for the repeater mode.
ZQP_API HRESULT ZQPHD_GetAKSV(void* handle, BYTE aksv[5]);
ZQP_API HRESULT ZQPHD_SetRepeaterMode(void* handle, const void* settings);
ZQP_API HRESULT ZQPHD_SetEDID(void* handle, const BYTE* edid, int size);
// Set size to the capacity of the buffer before the call; a negative value is refused by PCI
// Express cards.
ZQP_API HRESULT ZQPHD_GetEDID(void* handle, BYTE* edid, int* size);
// PCI Express cards map ids 0 to 4 to notification bits and keep the registration until their
// handler detaches, so the event must remain open until the handle is closed.
ZQP_API HRESULT ZQPHD_EnableEventNotify(void* handle, int eventId, HANDLE event);
// These three are exported under C++ names, unlike the rest of the set.
ZQP_API_DECORATED HRESULT ZQPHD_GetHDCPStatus(void* handle, int* status);
ZQP_API_DECORATED HRESULT ZQPHD_SetHDCPContent(void* handle, int enable);
ZQP_API_DECORATED HRESULT ZQPHD_GetHDCPContent(void* handle, int* enable);

// USB capture devices with a HID interface
ZQP_API HRESULT ZQPHID_IsSignalPresent(void* handle);
ZQP_API HRESULT ZQPHID_IsSignalChanged(void* handle);
ZQP_API HRESULT ZQPHID_IsSignalProgressive(void* handle);
ZQP_API HRESULT ZQPHID_GetSignalFormat(void* handle, int* width, int* height, int* frameDuration);
ZQP_API HRESULT ZQPHID_GetVideoProcParamRange(void* handle, int parameter, LONG* min, LONG* max, LONG* def);
ZQP_API HRESULT ZQPHID_GetVideoProcParam(void* handle, int parameter, LONG* value);
ZQP_API HRESULT ZQPHID_SetVideoProcParam(void* handle, int parameter, LONG value);
// Here and in the next two functions the array length is only a statement of the room needed: 13,
// 34 and 98 bytes. The compiler does not check it.
ZQP_API HRESULT ZQPHID_GetVideoOutputFOURCC(void* handle, BYTE data[13]);
ZQP_API HRESULT ZQPHID_GetVideoOutputFrameInterval(void* handle, BYTE data[34]);
ZQP_API HRESULT ZQPHID_GetVideoOutputFrameSize(void* handle, BYTE data[98]);
