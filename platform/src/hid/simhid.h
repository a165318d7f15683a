// Internal registry of the simulated HID devices, shared by the HID calls,
// the device installation sets and CreateFileW.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "zqsim/property_devices.h"

namespace zqsimhid {

struct HidState {
  int id = 0;
  zqsim::HidDevice config;
  std::map<BYTE, int> reads;
};

std::mutex& Lock();
std::vector<std::shared_ptr<HidState>>& Devices();  // under Lock()
bool ClassAvailable();
// Device-node numbers: a HID device and its parent.
inline DWORD DevInstOf(int id) { return 0x1000u + 2u * (DWORD)id; }
inline DWORD ParentDevInstOf(int id) { return 0x1000u + 2u * (DWORD)id + 1u; }

// CreateFileW on a simulated HID interface path: true when name is one
// (then *handle is the opened handle or INVALID_HANDLE_VALUE).
bool OpenInterface(const WCHAR* name, HANDLE* handle);

}  // namespace zqsimhid
