// Portable-executable images held by the stand-in loader, for the module
// functions of this area.
#pragma once

#include "zqplatform/libloader.h"

namespace zqmod {
// True when module is the handle of a held image.
bool IsPeImage(HMODULE module);
// The exported function of a held image by name (or by ordinal when name
// is below 0x10000), as the export directory gives it; NULL with
// ERROR_PROC_NOT_FOUND when it has none.
FARPROC PeImageProcAddress(HMODULE module, LPCSTR name);
}  // namespace zqmod
