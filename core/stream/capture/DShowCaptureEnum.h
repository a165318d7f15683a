// The list of DirectShow video input devices: device path (the moniker's
// display name, by which a capture opens) and friendly name of each.
#pragma once

#include <vector>

#include "DShowModules.h"
#include "zqplatform/win32.h"

// Fragments of the device instance path that mark the maker's own capture
// hardware in own-devices-only mode, searched in this order.
extern const WCHAR* const kDShowDevicePathMarkers[4];

class CDShowCaptureEnum {
 public:
  CDShowCaptureEnum();
  virtual ~CDShowCaptureEnum();

  // Appends every device found (it does not empty the list first). 0 only
  // when the system device enumerator cannot be created or memory runs out;
  // the devices listed before that stay.
  int Enumerate(int ownDevicesOnly);
  void Clear();
  int GetCount();
  // Valid until Clear or destruction; NULL outside 0 to count - 1.
  const WCHAR* GetDevicePath(int index);
  const WCHAR* GetName(int index);

  CDShowCaptureEnum(const CDShowCaptureEnum&) = delete;
  CDShowCaptureEnum& operator=(const CDShowCaptureEnum&) = delete;

 private:
  std::vector<WCHAR*> m_devicePaths;
  std::vector<WCHAR*> m_names;
};

class CDShowCaptureEnumModule : public IDShowCaptureEnumModule {
 public:
  void Destroy() override;
  int GetCount() override;
  const WCHAR* GetDevicePath(int index) override;
  const WCHAR* GetName(int index) override;
  virtual ~CDShowCaptureEnumModule();

  CDShowCaptureEnum m_list;
};
