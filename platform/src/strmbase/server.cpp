// Base classes: the class factory, the in-process server entry points and
// the registration of classes and filters.

#include <new>
#include <string>
#include <vector>

#include "zqplatform/registry.h"
#include "zqplatform/strmbase.h"

namespace {
// Hands out the classes of an in-process server and writes their registry entries, both driven by
// one table of templates. A class request finds the matching template and wraps it in a class
// factory, whose CreateInstance later builds the object through that template. The factory keeps a
// pointer into the table, so the table must outlive its factories. Registration clears old entries
// first, then writes a class entry and, where a template has filter data, a filter entry. The lock
// count here is shared by all factories; together with the live object count it decides whether
// the module may unload.
std::atomic<long> g_serverLocks{0};

// The text is 38 characters with braces and hyphens, so 40 units leave room for the terminator.
std::u16string GuidText(REFGUID g) {
  WCHAR text[40];
  StringFromGUID2(g, text, 40);
  return std::u16string(text);
}

// The size is in bytes and includes the terminator, as REG_SZ expects: "Both" gives (4 + 1) * 2 =
// 10. A null name writes the key's default value.
LSTATUS SetString(HKEY key, LPCWSTR name, const std::u16string& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)value.c_str(),
                        (DWORD)((value.size() + 1) * sizeof(WCHAR)));
}

const char16_t kClasses[] = u"Software\\Classes\\CLSID\\";

// Wraps a Win32 status in HRESULT form: 5 (access denied) becomes 0x80070005.
HRESULT FromStatus(LSTATUS s) { return s == ERROR_SUCCESS ? S_OK : (HRESULT)(0x80070000L | (s & 0xFFFF)); }

HRESULT RegisterClass(const std::u16string& modulePath, const CFactoryTemplate& t) {
  std::u16string key = std::u16string(kClasses) + GuidText(*t.m_ClsID);
  HKEY h = nullptr;
  LSTATUS s = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
  if (s != ERROR_SUCCESS) return FromStatus(s);
  s = SetString(h, nullptr, t.m_Name ? t.m_Name : u"");
  RegCloseKey(h);
  if (s != ERROR_SUCCESS) return FromStatus(s);
  key += u"\\InprocServer32";
  s = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
  if (s != ERROR_SUCCESS) return FromStatus(s);
  s = SetString(h, nullptr, modulePath);
  if (s == ERROR_SUCCESS) s = SetString(h, u"ThreadingModel", u"Both");
  RegCloseKey(h);
  return FromStatus(s);
}

// Lowest byte first: 0x00600000 is stored as 00 00 60 00.
void PutDword(std::vector<BYTE>* out, DWORD v) {
  for (int i = 0; i < 4; ++i) out->push_back((BYTE)(v >> (8 * i)));
}
// Appends 16 bytes: the first three parts lowest byte first, Data4 as it stands. A null pointer is
// written as GUID_NULL, so the record keeps its size.
void PutGuid(std::vector<BYTE>* out, const CLSID* g) {
  GUID v = g ? *g : GUID_NULL;
  PutDword(out, v.Data1);
  out->push_back((BYTE)v.Data2);
  out->push_back((BYTE)(v.Data2 >> 8));
  out->push_back((BYTE)v.Data3);
  out->push_back((BYTE)(v.Data3 >> 8));
  for (BYTE b : v.Data4) out->push_back(b);
}

HRESULT RegisterFilter(const AMOVIESETUP_FILTER& f) {
  std::u16string key = std::u16string(kClasses) + GuidText(CLSID_LegacyAmFilterCategory) + u"\\Instance\\" +
                       GuidText(*f.clsID);
  HKEY h = nullptr;
  LSTATUS s = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
  if (s != ERROR_SUCCESS) return FromStatus(s);
  // The data is a header of 12 bytes, then 8 bytes for a pin and 32 for each of its media types:
  // one pin with one type gives 12 + 8 + 32 = 52. Nothing but the counts separates the records, so
  // order and sizes matter.
  std::vector<BYTE> data;
  PutDword(&data, 2);
  PutDword(&data, f.dwMerit);
  PutDword(&data, f.nPins);
  for (UINT i = 0; i < f.nPins; ++i) {
    const AMOVIESETUP_PIN& p = f.lpPin[i];
    DWORD flags = (p.bZero ? REG_PINFLAG_B_ZERO : 0) | (p.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
                  (p.bMany ? REG_PINFLAG_B_MANY : 0) | (p.bOutput ? REG_PINFLAG_B_OUTPUT : 0);
    PutDword(&data, flags);
    PutDword(&data, p.nTypes);
    for (UINT k = 0; k < p.nTypes; ++k) {
      PutGuid(&data, p.lpTypes[k].clsMajorType);
      PutGuid(&data, p.lpTypes[k].clsMinorType);
    }
  }
  s = SetString(h, u"FriendlyName", f.strName ? f.strName : u"");
  if (s == ERROR_SUCCESS) s = SetString(h, u"CLSID", GuidText(*f.clsID));
  if (s == ERROR_SUCCESS) s = RegSetValueExW(h, u"FilterData", 0, REG_BINARY, data.data(), (DWORD)data.size());
  RegCloseKey(h);
  return FromStatus(s);
}

// The results of the deletes are ignored, so a key that does not exist is no error and the call
// can be repeated.
void Unregister(const CFactoryTemplate& t) {
  std::u16string key = std::u16string(kClasses) + GuidText(*t.m_ClsID);
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  if (t.m_pAMovieSetup_Filter && t.m_pAMovieSetup_Filter->clsID) {
    key = std::u16string(kClasses) + GuidText(CLSID_LegacyAmFilterCategory) + u"\\Instance\\" +
          GuidText(*t.m_pAMovieSetup_Filter->clsID);
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// CClassFactory

CClassFactory::CClassFactory(const CFactoryTemplate* t) : CBaseObject("Class factory"), m_pTemplate(t) {}

HRESULT STDMETHODCALLTYPE CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  *ppv = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}
ULONG STDMETHODCALLTYPE CClassFactory::AddRef() { return (ULONG)++m_cRef; }
ULONG STDMETHODCALLTYPE CClassFactory::Release() {
  long n = --m_cRef;
  if (n == 0) delete this;
  return (ULONG)(n > 0 ? n : 0);
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object hands its owner only its own IUnknown.
  if (outer && riid != IID_IUnknown) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  CUnknown* object = m_pTemplate->CreateInstance(outer, &hr);
  // A null object with a success code is reported as out of memory.
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // No reference has been taken yet, so the object is deleted directly instead of being
    // released.
    delete object;
    return hr;
  }
  // Holds the object during the query. If the interface is missing, the release below drops the
  // last reference and the object goes away; otherwise the reference in ppv keeps it alive.
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL lock) {
  if (lock) {
    ++g_serverLocks;
  } else if (g_serverLocks.load() > 0) {
    // An unlock that finds the count at zero changes nothing and still returns S_OK.
    --g_serverLocks;
  }
  return S_OK;
}

BOOL CClassFactory::IsLocked() { return g_serverLocks.load() > 0; }

// ---------------------------------------------------------------------------
// Server entry points

BOOL AMovieDllEntryPoint(const CFactoryTemplate* templates, int count, HINSTANCE, ULONG reason, LPVOID) {
  // Thread attach and detach notices do not reach the init routines.
  if (reason != 1 /* DLL_PROCESS_ATTACH */ && reason != 0 /* DLL_PROCESS_DETACH */) return TRUE;
  for (int i = 0; i < count; ++i)
    if (templates[i].m_lpfnInit) templates[i].m_lpfnInit(reason == 1, templates[i].m_ClsID);
  return TRUE;
}

HRESULT AMovieDllGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID riid,
                                void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < count; ++i) {
    if (!templates[i].IsClassID(clsid)) continue;
    auto* factory = new (std::nothrow) CClassFactory(&templates[i]);
    if (!factory) return E_OUTOFMEMORY;
    // This reference belongs to the caller.
    factory->AddRef();
    *ppv = static_cast<IClassFactory*>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT AMovieDllCanUnloadNow() { return !CClassFactory::IsLocked() && AMovieLiveObjects() == 0 ? S_OK : S_FALSE; }

HRESULT AMovieDllRegisterServer2(HMODULE module, const CFactoryTemplate* templates, int count, BOOL doRegister) {
  if (!templates || count < 0) return E_POINTER;
  WCHAR path[MAX_PATH + 1];
  DWORD n = GetModuleFileNameW(module, path, MAX_PATH + 1);
  // A path that does not fit is cut and the buffer size, MAX_PATH + 1, is returned, so the second
  // test catches truncation.
  if (n == 0 || n > MAX_PATH) return E_FAIL;
  // Old entries go first, so that a registration never keeps stale values.
  for (int i = 0; i < count; ++i) Unregister(templates[i]);
  if (!doRegister) return S_OK;
  for (int i = 0; i < count; ++i) {
    HRESULT hr = RegisterClass(path, templates[i]);
    if (SUCCEEDED(hr) && templates[i].m_pAMovieSetup_Filter) hr = RegisterFilter(*templates[i].m_pAMovieSetup_Filter);
    if (FAILED(hr)) {
      // Undoes the entries up to and including the failing one, which may be half written. If
      // entry 1 of 3 fails, 0 and 1 are removed; 2 was already cleared above.
      for (int k = 0; k <= i; ++k) Unregister(templates[k]);
      return hr;
    }
  }
  return S_OK;
}
