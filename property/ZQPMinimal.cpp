// The property handle as far as the core library needs it before the
// device families are built: no family is detected, so no handle opens and
// every device reports family 0.
#include "zqplatform/com.h"

extern "C" void* ZQP_OpenPropertyHandle(IUnknown*, const WCHAR*) { return nullptr; }
extern "C" int ZQP_GetDeviceType(void*) { return 0; }
extern "C" void ZQP_ClosePropertyHandle(void*) {}
