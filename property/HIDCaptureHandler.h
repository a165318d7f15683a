// USB capture devices answered through their HID interface.
#pragma once

#include "DevicePath.h"
#include "PropertyHandler.h"

// The maker's USB vendor id: its devices with product id 4 or more report
// their signal in two reports.
constexpr WORD kMakerUsbVendorId = 0x1CD7;

class CZQHIDCapturePropertyHandler : public CZQVideoPropertyHandler {
 public:
  explicit CZQHIDCapturePropertyHandler(const WCHAR* devicePath);
  ~CZQHIDCapturePropertyHandler() override;

  int GetDeviceType() override;
  HRESULT GetDeviceInfo(char* name, char* code, BYTE* hardwareVersion, DWORD* firmwareVersion, DWORD* infoWord,
                        DWORD* flashValid, BYTE* chipCode, char* serial) override;
  HRESULT IsSignalPresent() override;
  HRESULT IsSignalChanged() override;
  HRESULT IsSignalProgressive() override;
  HRESULT GetSignalFormat(int* width, int* height, int* frameDuration) override;
  HRESULT OnAttach() override;

  HRESULT ReadSignalStatus(HidSignalStatus* status);
  HRESULT GetInputReport(BYTE reportId, void* buffer, DWORD length);

  // The longest serial ZQP_GetSerialNo hands out (a USB string descriptor
  // holds at most 126 UTF-16 units; each may take 3 bytes in UTF-8).
  static constexpr size_t kMaxSerialBytes = 127;

 private:
  HANDLE m_hid;
  DeviceInstanceId m_id;
  HidSignalStatus m_status;
  BYTE m_report[1024];
};
