// Module paths for the file-name queries of the win32 area.
#pragma once

#include <cstddef>
#include <string>

#include "zqplatform/win32.h"

namespace zqmod {
// The full path (UTF-8) of the module's file: the program for NULL. Returns
// its length, or -1 with the last error set when module is not a loaded
// module's handle.
long ModulePath(HMODULE module, char* path, size_t size);
// Libraries and entry points tests hid (zqsim/modules.h).
bool LibraryHidden(const std::string& name);
bool EntryHidden(const char* name);
}  // namespace zqmod
