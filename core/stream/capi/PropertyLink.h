// The three functions of the device property library the core library links
// against: a property handle on a capture device tells the device family.
#pragma once

#include "zqplatform/com.h"

extern "C" {
void* ZQP_OpenPropertyHandle(IUnknown* captureFilter, const WCHAR* devicePath);
int ZQP_GetDeviceType(void* handle);
void ZQP_ClosePropertyHandle(void* handle);
}
