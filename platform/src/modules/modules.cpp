// Module handles, module file names and entry-point lookup.

#include "modules/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zqplatform/libloader.h"

namespace {

// The system libraries whose functions the stand-in provides.
const char* const kSystemLibraries[] = {"kernel32", "user32", "advapi32", "gdi32", "ole32",
                                        "oleaut32", "winmm",  "shell32",  "ntdll"};

// Accepts any case and an optional ".dll", so "KERNEL32.dll" matches "kernel32". A name with a
// directory part does not match.
bool IsSystemLibrary(std::string name) {
  for (char& c : name) c = (char)tolower((unsigned char)c);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) name.resize(name.size() - 4);
  for (const char* lib : kSystemLibraries)
    if (name == lib) return true;
  return false;
}

// Any address inside a loaded object gives that object's base, which serves as its handle; null or
// an address outside all objects gives null.
HMODULE ModuleOfAddress(const void* address) {
  Dl_info info;
  if (!address || !dladdr(address, &info) || !info.dli_fbase) return nullptr;
  return (HMODULE)info.dli_fbase;
}

// Finds the object holding GetProcAddress itself, so the system libraries all share one handle.
// The result is cached on the first call.
HMODULE PlatformModule() {
  static HMODULE self = ModuleOfAddress((const void*)&GetProcAddress);
  return self;
}

HMODULE ProgramModule() {
  // The program's own link map entry is the first one.
  struct link_map* map = nullptr;
  void* handle = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return nullptr;
  HMODULE module = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) {
    // l_addr is the load bias; the first loaded byte is what dladdr reports
    // as the base, so ask it about the program's dynamic section.
    module = ModuleOfAddress(map->l_ld);
  }
  dlclose(handle);
  return module;
}

// True when module is the base of a loaded object; fills its link map entry.
bool LinkMapOf(HMODULE module, struct link_map** map, Dl_info* info) {
  // dladdr1 accepts any address within an object, so the base comparison below turns away pointers
  // into its middle.
  void* extra = nullptr;
  if (!module || !dladdr1((const void*)module, info, &extra, RTLD_DL_LINKMAP)) return false;
  if ((HMODULE)info->dli_fbase != module) return false;
  *map = (struct link_map*)extra;
  return true;
}

std::string BaseName(std::string name) {
  for (char& c : name) c = (char)tolower((unsigned char)c);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) name.resize(name.size() - 4);
  return name;
}

// Stand-in modules: each has a byte of its own whose address is its handle,
// so the handle is distinct from every loaded object's base.
struct StandInModule {
  std::string name;
  zqmod::ModuleLookupFn lookup;
  // LoadLibrary calls not yet freed; at 0 the handle still identifies the module, but lookups
  // through it fail.
  long loads;
  char anchor;
};

// Function-local statics are built on first use, so registration can run from other static
// initializers.
std::mutex& StandInLock() {
  static std::mutex lock;
  return lock;
}
// Callers hold StandInLock. Entries are held by pointer and none is removed, so an anchor's
// address, and with it the handle, stays valid while the vector grows.
std::vector<std::unique_ptr<StandInModule>>& StandIns() {
  static std::vector<std::unique_ptr<StandInModule>> modules;
  return modules;
}
StandInModule* StandInByName(const std::string& name) {
  for (auto& m : StandIns())
    if (m->name == name) return m.get();
  return nullptr;
}
StandInModule* StandInByHandle(HMODULE module) {
  for (auto& m : StandIns())
    if ((HMODULE)&m->anchor == module) return m.get();
  return nullptr;
}

HMODULE ByName(const std::string& name) {
  if (IsSystemLibrary(name)) return PlatformModule();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

std::string Narrow(LPCWSTR name) {
  int n = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, -1, &s[0], n, nullptr, nullptr);
  s.resize((size_t)n - 1);
  return s;
}

}  // namespace

namespace zqmod {

long ModulePath(HMODULE module, char* path, size_t size) {
  if (!module || module == ProgramModule()) {
    // readlink adds no terminator, so one byte is held back for the one written below.
    ssize_t n = readlink("/proc/self/exe", path, size - 1);
    if (n < 0) return -1;
    path[n] = 0;
    return (long)n;
  }
  struct link_map* map = nullptr;
  Dl_info info;
  if (!LinkMapOf(module, &map, &info) || !map || !map->l_name || !*map->l_name) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return -1;
  }
  char full[PATH_MAX];
  // realpath resolves links and relative parts; if it fails, the loader's own name for the object
  // is used.
  const char* name = realpath(map->l_name, full) ? full : map->l_name;
  size_t len = strlen(name);
  // The terminator must fit too: a 12-byte path needs size 13.
  if (len + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return -1;
  }
  memcpy(path, name, len + 1);
  return (long)len;
}

void RegisterStandInModule(const char* baseName, ModuleLookupFn lookup) {
  std::lock_guard<std::mutex> hold(StandInLock());
  // A second registration of the same name is ignored, so the first lookup stays.
  if (StandInByName(BaseName(baseName))) return;
  StandIns().push_back(std::unique_ptr<StandInModule>(new StandInModule{BaseName(baseName), lookup, 0, 0}));
}

long StandInModuleLoads(const char* baseName) {
  std::lock_guard<std::mutex> hold(StandInLock());
  StandInModule* m = StandInByName(BaseName(baseName));
  return m ? m->loads : 0;
}

}  // namespace zqmod

namespace zqmod {

// Returning false leaves *module untouched and tells LoadLibraryA to go on to its other sources.
// Each success adds a load to be matched by FreeStandInModule.
bool LoadStandInModule(const char* name, HMODULE* module) {
  std::lock_guard<std::mutex> hold(StandInLock());
  StandInModule* m = StandInByName(BaseName(name));
  if (!m) return false;
  ++m->loads;
  *module = (HMODULE)&m->anchor;
  return true;
}

bool FreeStandInModule(HMODULE module, BOOL* result) {
  std::lock_guard<std::mutex> hold(StandInLock());
  StandInModule* m = StandInByHandle(module);
  if (!m) return false;
  if (m->loads <= 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    *result = FALSE;
  } else {
    --m->loads;
    *result = TRUE;
  }
  return true;
}

}  // namespace zqmod

extern "C" HMODULE GetModuleHandleA(LPCSTR name) {
  if (!name) return ProgramModule();
  return ByName(name);
}

extern "C" HMODULE GetModuleHandleW(LPCWSTR name) {
  if (!name) return ProgramModule();
  return ByName(Narrow(name));
}

extern "C" BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) {
  // Both counting flags are accepted but not together, and neither changes a load count here.
  if (!module ||
      (flags & ~(DWORD)(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                         GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) ||
      ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
    if (module) *module = nullptr;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HMODULE h;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    // With the from-address flag, name is not a string but an address in the wanted module.
    h = ModuleOfAddress((const void*)name);
    if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
  } else {
    h = GetModuleHandleW(name);
  }
  *module = h;
  return h ? TRUE : FALSE;
}

extern "C" FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!module || !name || (uintptr_t)name < 0x10000) {  // no ordinals here
    SetLastError(module ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  {
    // The lock is held during lookup, so lookup must not call back into functions that take it,
    // such as GetProcAddress.
    std::lock_guard<std::mutex> hold(StandInLock());
    if (StandInModule* m = StandInByHandle(module)) {
      FARPROC proc = m->loads > 0 ? m->lookup(name) : nullptr;
      if (!proc) SetLastError(m->loads > 0 ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
      return proc;
    }
  }
  struct link_map* map = nullptr;
  Dl_info info;
  if (!LinkMapOf(module, &map, &info)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Test controls of the stand-in are not platform functions.
  if (module == PlatformModule() && (strncmp(name, "ZqSim", 5) == 0 || strncmp(name, "zq_", 3) == 0)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // RTLD_NOLOAD reopens the object without loading anything. The program is opened with a null
  // name, since its link map name is empty.
  void* handle = dlopen(module == ProgramModule() ? nullptr : map->l_name, RTLD_LAZY | RTLD_NOLOAD);
  void* symbol = handle ? dlsym(handle, name) : nullptr;
  if (handle) dlclose(handle);
  // dlsym also searches the module's dependencies: only the module's own
  // functions count.
  if (!symbol || ModuleOfAddress(symbol) != module) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return (FARPROC)symbol;
}
