// The kernel-streaming faces of a simulated capture filter: when a simulated
// capture driver is attached to the filter's device, a query for
// IKsPropertySet, IKsControl or ITorvexDeviceControl is answered by a face
// object that serves the driver's state and hands every other query back to
// the filter.
#pragma once

#include <string>

#include "zqplatform/com.h"

namespace zqsimks {

// True when riid is one of the faces' interfaces; then *result is the
// query's answer (E_NOINTERFACE when the device has no such face).
bool QueryFace(const std::u16string& devicePath, IUnknown* filter, REFIID riid, void** ppv, HRESULT* result);

}  // namespace zqsimks
