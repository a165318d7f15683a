// The older platform's dynamic-data registry root with its performance
// statistics, for the registry and process areas.
#pragma once

#include "zqplatform/registry.h"

namespace zqperf {
bool ProcessTimesAvailable();
// True for HKEY_DYN_DATA and the keys opened below it; those go to the
// functions here.
bool IsDynDataKey(HKEY key);
LSTATUS OpenKey(HKEY key, LPCWSTR subKey, REGSAM access, HKEY* result);
LSTATUS QueryValue(HKEY key, LPCWSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS CloseKey(HKEY key);
}  // namespace zqperf

#ifndef ERROR_CALL_NOT_IMPLEMENTED
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#endif
