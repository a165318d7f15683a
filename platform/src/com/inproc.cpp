// In-process COM servers found through the registry: the library named by a
// class's InprocServer32 key is loaded at run time and asked for its class
// object, as the COM library does it.

#include <mutex>
#include <string>
#include <vector>

#include "zqplatform/com.h"
#include "zqplatform/libloader.h"
#include "zqplatform/registry.h"

namespace {

struct Server {
  HMODULE module;
  LPFNGETCLASSOBJECT getClassObject;
  LPFNCANUNLOADNOW canUnloadNow;
};

std::mutex g_serverLock;
std::vector<Server>& Servers() {
  static auto* list = new std::vector<Server>();
  return *list;
}

// The default value of ...\CLSID\{clsid}\InprocServer32, or "" when the class
// is not registered.
std::u16string ServerPath(REFCLSID clsid) {
  WCHAR text[40];
  if (!StringFromGUID2(clsid, text, 40)) return std::u16string();
  std::u16string key = u"Software\\Classes\\CLSID\\";
  key += text;
  key += u"\\InprocServer32";
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return std::u16string();
  DWORD type = 0, size = 0;
  std::u16string path;
  if (RegQueryValueExW(h, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(WCHAR)) {
    std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1, 0);
    if (RegQueryValueExW(h, nullptr, nullptr, &type, (LPBYTE)buffer.data(), &size) == ERROR_SUCCESS)
      path.assign(buffer.data());
  }
  RegCloseKey(h);
  return path;
}

// The loaded server of a path, loading it the first time.
bool ServerFor(const std::u16string& path, Server* out) {
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) return false;
  std::lock_guard<std::mutex> lk(g_serverLock);
  for (const Server& s : Servers()) {
    if (s.module == module) {
      *out = s;
      FreeLibrary(module);  // the list holds one load of it already
      return true;
    }
  }
  Server s;
  s.module = module;
  s.getClassObject = (LPFNGETCLASSOBJECT)(void*)GetProcAddress(module, "DllGetClassObject");
  s.canUnloadNow = (LPFNCANUNLOADNOW)(void*)GetProcAddress(module, "DllCanUnloadNow");
  if (!s.getClassObject) {
    FreeLibrary(module);
    return false;
  }
  Servers().push_back(s);
  *out = s;
  return true;
}

}  // namespace

namespace zqcom {

HRESULT GetInprocServerClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  std::u16string path = ServerPath(clsid);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  Server server;
  if (!ServerFor(path, &server)) return CO_E_DLLNOTFOUND;
  return server.getClassObject(clsid, riid, ppv);
}

}  // namespace zqcom

extern "C" void CoFreeUnusedLibraries(void) {
  std::vector<HMODULE> unload;
  {
    std::lock_guard<std::mutex> lk(g_serverLock);
    auto& list = Servers();
    for (size_t i = 0; i < list.size();) {
      if (list[i].canUnloadNow && list[i].canUnloadNow() == S_OK) {
        unload.push_back(list[i].module);
        list.erase(list.begin() + (long)i);
      } else {
        ++i;
      }
    }
  }
  for (HMODULE m : unload) FreeLibrary(m);
}
