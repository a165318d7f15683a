// COM core of the stand-in: GUIDs, IUnknown, class creation over an
// in-process class table, task memory and a smart pointer.
#pragma once

#include <cstring>
#include <type_traits>
#include <utility>

#include "zqplatform/win32.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID");
typedef GUID IID;
typedef GUID CLSID;
typedef GUID FMTID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef GUID* LPGUID;
typedef const GUID* LPCGUID;
typedef CLSID* LPCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
inline bool operator<(REFGUID a, REFGUID b) { return memcmp(&a, &b, sizeof(GUID)) < 0; }

// Every GUID is an inline constant, so a header can define it once for all
// translation units.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

DEFINE_GUID(GUID_NULL, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL
DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Maps an interface type to its IID, for CComPtr and IID_PPV_ARGS. The
// mapping is a function found by argument-dependent lookup, so interfaces may
// be declared in any namespace.
#define ZQ_DECLARE_IID(Interface, iid) \
  inline const GUID& ZqIidOf(Interface*) { return iid; }
#define ZQ_IID_OF(Interface) ZqIidOf(static_cast<Interface*>(nullptr))
#define IID_PPV_ARGS(pp) \
  ZQ_IID_OF(std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>), reinterpret_cast<void**>(pp)

#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT STDAPICALLTYPE
#define PURE = 0

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;
ZQ_DECLARE_IID(IUnknown, IID_IUnknown)

struct IClassFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};
ZQ_DECLARE_IID(IClassFactory, IID_IClassFactory)

// Class contexts and initialisation flags
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2

extern "C" {
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize(void);
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD clsContext, void* serverInfo, REFIID riid, void** ppv);
LPVOID CoTaskMemAlloc(SIZE_T bytes);
LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T bytes);
void CoTaskMemFree(LPVOID p);
int StringFromGUID2(REFGUID guid, LPWSTR buffer, int maxChars);
HRESULT CLSIDFromString(LPCWSTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCWSTR text, LPGUID iid);
}

// In-process servers: a class the table does not hold is looked up under
// HKEY_CURRENT_USER\Software\Classes\CLSID\{clsid}\InprocServer32, whose
// default value names the library; CoCreateInstance and CoGetClassObject load
// it and ask its DllGetClassObject. The library stays loaded until
// CoFreeUnusedLibraries finds that its DllCanUnloadNow answers S_OK.
#ifndef CO_E_DLLNOTFOUND
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8L)
#endif
typedef HRESULT(STDAPICALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID rclsid, REFIID riid, void** ppv);
typedef HRESULT(STDAPICALLTYPE* LPFNCANUNLOADNOW)(void);
extern "C" void CoFreeUnusedLibraries(void);

// The in-process class table that CoCreateInstance serves. Stand-in areas
// (and in-process servers of the system itself) register their classes here.
typedef HRESULT (*ZqClassCreateFn)(IUnknown* outer, REFIID riid, void** ppv);
extern "C" {
void ZqRegisterComClass(REFCLSID clsid, ZqClassCreateFn create);
void ZqRegisterComClassFactory(REFCLSID clsid, IClassFactory* factory);  // table takes a reference
void ZqUnregisterComClass(REFCLSID clsid);
}

// Smart pointer for COM interfaces: releases what it holds on destruction and
// on reassignment.
template <typename T>
class CComPtr {
 public:
  CComPtr() : p(nullptr) {}
  CComPtr(T* q) : p(q) {
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& o) : CComPtr(o.p) {}
  CComPtr(CComPtr&& o) noexcept : p(o.p) { o.p = nullptr; }
  ~CComPtr() { Release(); }
  CComPtr& operator=(T* q) {
    if (q) q->AddRef();
    Release();
    p = q;
    return *this;
  }
  CComPtr& operator=(const CComPtr& o) { return *this = o.p; }
  CComPtr& operator=(CComPtr&& o) noexcept {
    if (this != &o) {
      Release();
      p = o.p;
      o.p = nullptr;
    }
    return *this;
  }
  void Release() {
    T* old = p;
    p = nullptr;
    if (old) old->Release();
  }
  void Attach(T* q) {
    Release();
    p = q;
  }
  T* Detach() {
    T* q = p;
    p = nullptr;
    return q;
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  operator T*() const { return p; }
  T& operator*() const { return *p; }
  bool operator!() const { return p == nullptr; }
  // Asks the held object for another interface.
  template <typename Q>
  HRESULT QueryInterface(Q** out) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!p) return E_POINTER;
    return p->QueryInterface(ZQ_IID_OF(Q), reinterpret_cast<void**>(out));
  }
  HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
    Release();
    return ::CoCreateInstance(clsid, outer, context, ZQ_IID_OF(T), reinterpret_cast<void**>(&p));
  }
  T* p;
};

// Releases and clears an interface pointer.
template <typename T>
inline void SafeRelease(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}
