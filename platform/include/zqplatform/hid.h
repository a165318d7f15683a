// The HID class driver's calls on an open HID interface.
#pragma once

#include "zqplatform/com.h"

extern "C" {
// The device interface class of HID devices.
void HidD_GetHidGuid(LPGUID guid);
// Reads the input report whose id is in the first byte of buffer; the whole
// report, id included, is length bytes.
BOOLEAN HidD_GetInputReport(HANDLE device, PVOID buffer, ULONG length);
// The device's USB serial string, UTF-16, terminated when it fits.
BOOLEAN HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG length);
}
