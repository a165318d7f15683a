// DirectShow device paths turned into normalised device instance ids, and
// the HID interface of the same composite USB device.
#pragma once

#include "zqplatform/win32.h"

struct DeviceInstanceId {
  WCHAR loweredPath[260];
  WCHAR instanceId[260];
  DWORD bus;  // 0 none, 1 PCI, 2 USB
  WORD vendorId;
  WORD productId;
  BYTE interfaceNumber;

  // Paths of 260 characters or more do not fit and give an empty record
  // (bus 0), so that they match nothing.
  void Parse(const WCHAR* devicePath);
};

const WCHAR* FindIdKey(const WCHAR* text, const WCHAR* key);
DWORD ParseHexDigits(const WCHAR* text);
DWORD HexAfterKey(const WCHAR* text, const WCHAR* key);
void NormaliseInstanceId(WCHAR* text);
bool InstanceIdsMatch(const WCHAR* a, const WCHAR* b);
HANDLE FindHidCompanionDevice(const WCHAR* devicePath);
int HasHidCompanionDevice(const WCHAR* devicePath);
void CloseIfValid(HANDLE handle);
