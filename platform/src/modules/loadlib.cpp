// Libraries loaded at run time: LoadLibrary and FreeLibrary over dlopen,
// with the DllMain notifications a Windows loader gives.

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "modules/modules.h"
#include "zqplatform/libloader.h"

#ifndef ERROR_DLL_INIT_FAILED
#define ERROR_DLL_INIT_FAILED 1114L
#endif

namespace {

typedef BOOL(WINAPI* DllMainFn)(HINSTANCE, DWORD, LPVOID);

struct Loaded {
  void* handle = nullptr;
  long count = 0;
};

std::mutex g_lock;
std::map<HMODULE, Loaded>& LoadedModules() {
  static auto* map = new std::map<HMODULE, Loaded>();
  return *map;
}

// The module handle of an object dlopen gave: the address it begins at.
HMODULE BaseOf(void* handle) {
  // l_ld, the dynamic section, lies inside the object, so dladdr on it yields the object's base.
  struct link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  Dl_info info;
  if (!dladdr(map->l_ld, &info) || !info.dli_fbase) return nullptr;
  return (HMODULE)info.dli_fbase;
}

std::string Narrow(LPCWSTR name) {
  int n = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, -1, &s[0], n, nullptr, nullptr);
  // The count n includes the terminator: "abc" gives 4, and the string is cut back to 3.
  s.resize((size_t)n - 1);
  return s;
}

// GetProcAddress rejects symbols found in a dependency, so a module without its own DllMain gets
// null here.
DllMainFn EntryOf(HMODULE module) { return (DllMainFn)(void*)GetProcAddress(module, "DllMain"); }

}  // namespace

extern "C" HMODULE LoadLibraryA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Libraries the stand-in plays as modules of their own.
  HMODULE standIn = nullptr;
  if (zqmod::LoadStandInModule(name, &standIn)) return standIn;
  // The system libraries are the stand-in itself.
  if (!strchr(name, '/')) {
    if (HMODULE system = GetModuleHandleA(name)) return system;
  }
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  HMODULE module = BaseOf(handle);
  if (!module) {
    dlclose(handle);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  bool first;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    // A missing key creates an entry with count 0, which marks the first load.
    Loaded& entry = LoadedModules()[module];
    first = entry.count == 0;
    if (first) {
      entry.handle = handle;
    } else {
      dlclose(handle);  // dlopen counted it once more: one count per entry is enough
    }
    ++entry.count;
  }
  if (first) {
    if (DllMainFn entry = EntryOf(module)) {
      if (!entry((HINSTANCE)module, DLL_PROCESS_ATTACH, nullptr)) {
        std::lock_guard<std::mutex> lk(g_lock);
        // A refused attach undoes the load, so a later LoadLibrary starts afresh and runs DllMain
        // again.
        LoadedModules().erase(module);
        dlclose(handle);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
      }
    }
  }
  return module;
}

extern "C" HMODULE LoadLibraryW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string narrow = Narrow(name);
  return LoadLibraryA(narrow.c_str());
}

extern "C" BOOL FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  BOOL standInResult = FALSE;
  if (zqmod::FreeStandInModule(module, &standInResult)) return standInResult;
  void* handle = nullptr;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = LoadedModules().find(module);
    if (it == LoadedModules().end()) {
      // The system libraries are never unloaded.
      if (module == GetModuleHandleA("kernel32")) return TRUE;
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Only the call that brings the count to 0 goes on to detach and close.
    if (--it->second.count > 0) return TRUE;
    handle = it->second.handle;
    LoadedModules().erase(it);
  }
  // The entry is already gone, and DllMain must run while its code is still mapped.
  if (DllMainFn entry = EntryOf(module)) entry((HINSTANCE)module, DLL_PROCESS_DETACH, nullptr);
  dlclose(handle);
  return TRUE;
}
