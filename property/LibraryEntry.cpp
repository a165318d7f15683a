// Loading the device property library does no work of its own.

#include "zqplatform/win32.h"

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
