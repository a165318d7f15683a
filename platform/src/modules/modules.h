// Module paths for the file-name queries of the win32 area.
#pragma once

#include <cstddef>

#include "zqplatform/libloader.h"
#include "zqplatform/win32.h"

namespace zqmod {
// The full path (UTF-8) of the module's file: the program for NULL. Returns
// its length, or -1 with the last error set when module is not a loaded
// module's handle.
long ModulePath(HMODULE module, char* path, size_t size);

// A library that the stand-in plays as a module of its own: LoadLibrary of
// its base name (without ".dll", any case) returns a handle of its own, and
// GetProcAddress on that handle asks lookup. Registered at load time.
typedef FARPROC (*ModuleLookupFn)(const char* name);
void RegisterStandInModule(const char* baseName, ModuleLookupFn lookup);
// Loads of a stand-in module not yet freed (for tests).
long StandInModuleLoads(const char* baseName);
// The loader's share of stand-in modules: true when `name` (or `module`) is
// one; LoadLibrary and FreeLibrary ask these before the file system.
bool LoadStandInModule(const char* name, HMODULE* module);
bool FreeStandInModule(HMODULE module, BOOL* result);
}  // namespace zqmod
