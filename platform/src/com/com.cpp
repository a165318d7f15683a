// COM initialisation, the in-process class table, task memory and GUID text.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "com/comobject.h"
#include "zqsim/com.h"

namespace {

// Creates COM objects by class id from a process-wide table, falling back to servers found through
// the registry, and hands out counted memory blocks and GUID text. CoCreateInstance and
// CoGetClassObject first check that COM is initialised, then take a copied table entry from
// FindClass and work on it without the table lock. The counters are atomics, so the ZqSim
// functions can read them from any thread without that lock.
std::atomic<long> g_live{0};
std::atomic<long> g_taskMem{0};
std::atomic<long> g_initThreads{0};
// Nesting depth on this thread. The step from 0 to 1 raises g_initThreads and the step back to 0
// lowers it.
thread_local long t_initCount = 0;

// Registration sets one of the two fields and clears the other. A stored factory carries a
// reference owned by the table.
struct ClassEntry {
  ZqClassCreateFn create = nullptr;
  IClassFactory* factory = nullptr;
};
std::mutex g_classLock;
std::map<GUID, ClassEntry>& Classes() {
  // Allocated once and not freed, so calls made while the process shuts down still find a live
  // map.
  static auto* map = new std::map<GUID, ClassEntry>();
  return *map;
}

}  // namespace

namespace zqcom {
// Registered in-process servers (inproc.cpp).
HRESULT GetInprocServerClassObject(REFCLSID clsid, REFIID riid, void** ppv);
void AddLiveObject() { ++g_live; }
void RemoveLiveObject() { --g_live; }
}  // namespace zqcom

extern "C" long ZqSimComLiveObjects(void) { return g_live.load(); }
extern "C" long ZqSimTaskMemOutstanding(void) { return g_taskMem.load(); }
extern "C" long ZqSimComInitializedThreads(void) { return g_initThreads.load(); }

// A nested call returns S_FALSE but still counts, so two calls on one thread need two
// CoUninitialize calls.
extern "C" HRESULT CoInitializeEx(LPVOID, DWORD) {
  if (t_initCount++ == 0) {
    ++g_initThreads;
    return S_OK;
  }
  return S_FALSE;
}
extern "C" HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }
extern "C" void CoUninitialize(void) {
  if (t_initCount > 0 && --t_initCount == 0) --g_initThreads;
}

extern "C" void ZqRegisterComClass(REFCLSID clsid, ZqClassCreateFn create) {
  std::lock_guard<std::mutex> lk(g_classLock);
  ClassEntry& e = Classes()[clsid];
  if (e.factory) e.factory->Release();
  e.factory = nullptr;
  e.create = create;
}
extern "C" void ZqRegisterComClassFactory(REFCLSID clsid, IClassFactory* factory) {
  // The new reference comes before the old one is dropped, so registering the same factory again
  // cannot destroy it.
  if (factory) factory->AddRef();
  std::lock_guard<std::mutex> lk(g_classLock);
  ClassEntry& e = Classes()[clsid];
  if (e.factory) e.factory->Release();
  e.factory = factory;
  e.create = nullptr;
}
extern "C" void ZqUnregisterComClass(REFCLSID clsid) {
  IClassFactory* old = nullptr;
  {
    std::lock_guard<std::mutex> lk(g_classLock);
    auto it = Classes().find(clsid);
    if (it == Classes().end()) return;
    // The reference is carried out of the block and dropped after unlocking: a destructor that
    // came back to the table would otherwise block on this non-recursive mutex.
    old = it->second.factory;
    Classes().erase(it);
  }
  if (old) old->Release();
}

static bool FindClass(REFCLSID clsid, ClassEntry* out) {
  std::lock_guard<std::mutex> lk(g_classLock);
  auto it = Classes().find(clsid);
  if (it == Classes().end()) return false;
  *out = it->second;
  // Taken under the lock so that another thread's unregistration cannot destroy the factory. The
  // caller must release it.
  if (out->factory) out->factory->AddRef();
  return true;
}

extern "C" HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The test is process-wide: one initialised thread is enough for every thread.
  if (g_initThreads.load() == 0) return CO_E_NOTINITIALIZED;
  if (!(clsContext & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
  ClassEntry entry;
  if (!FindClass(rclsid, &entry)) {
    IClassFactory* factory = nullptr;
    HRESULT hr = zqcom::GetInprocServerClassObject(rclsid, IID_IClassFactory, (void**)&factory);
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    return hr;
  }
  if (entry.factory) {
    HRESULT hr = entry.factory->CreateInstance(outer, riid, ppv);
    entry.factory->Release();
    return hr;
  }
  return entry.create(outer, riid, ppv);
}

namespace {
// Class factory over a plain creation function, for CoGetClassObject.
class FunctionFactory : public zqcom::RefCounted<IClassFactory> {
 public:
  explicit FunctionFactory(ZqClassCreateFn fn) : fn_(fn) {}
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return fn_(outer, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  ZqClassCreateFn fn_;
};
}  // namespace

extern "C" HRESULT CoGetClassObject(REFCLSID rclsid, DWORD clsContext, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (g_initThreads.load() == 0) return CO_E_NOTINITIALIZED;
  if (!(clsContext & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
  ClassEntry entry;
  if (!FindClass(rclsid, &entry)) return zqcom::GetInprocServerClassObject(rclsid, riid, ppv);
  // A new FunctionFactory starts with one reference, as does the one FindClass took, so the single
  // Release below balances both cases.
  IClassFactory* factory = entry.factory ? entry.factory : new FunctionFactory(entry.create);
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

// Task memory carries a small header so that outstanding blocks are counted.
namespace {
// Sixteen bytes keep the caller's pointer as aligned as malloc's own, up to 16. Allocation,
// resizing and freeing must use the same offset.
constexpr size_t kTaskHeader = 16;
}
extern "C" LPVOID CoTaskMemAlloc(SIZE_T bytes) {
  // A request for 0 bytes takes 17 from malloc and still yields a distinct, non-null block.
  char* p = (char*)malloc(kTaskHeader + (bytes ? bytes : 1));
  if (!p) return nullptr;
  ++g_taskMem;
  return p + kTaskHeader;
}
extern "C" LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T bytes) {
  if (!p) return CoTaskMemAlloc(bytes);
  // The count stays as it is, because one block replaces another. On failure the old block remains
  // valid and counted.
  char* q = (char*)realloc((char*)p - kTaskHeader, kTaskHeader + (bytes ? bytes : 1));
  return q ? q + kTaskHeader : nullptr;
}
extern "C" void CoTaskMemFree(LPVOID p) {
  if (!p) return;
  --g_taskMem;
  free((char*)p - kTaskHeader);
}

extern "C" int StringFromGUID2(REFGUID g, LPWSTR buffer, int maxChars) {
  char text[40];
  int n = snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned)g.Data1,
                   g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                   g.Data4[6], g.Data4[7]);
  // The text has 38 characters, so a buffer needs 39 places; with 38 the result is 0 and nothing
  // is written.
  if (!buffer || maxChars < n + 1) return 0;
  for (int i = 0; i <= n; ++i) buffer[i] = (WCHAR)text[i];
  return n + 1;
}

static int HexValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

extern "C" HRESULT CLSIDFromString(LPCWSTR text, LPCLSID clsid) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  static const char pattern[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (!text || !clsid) return E_INVALIDARG;
  BYTE digits[32];
  int d = 0;
  for (int i = 0; pattern[i]; ++i) {
    if (pattern[i] == 'x') {
      // The terminator is no hex digit and matches no pattern character, so a short string stops
      // here before anything beyond its end is read.
      int v = HexValue(text[i]);
      if (v < 0) return E_INVALIDARG;  // CO_E_CLASSSTRING on Windows
      digits[d++] = (BYTE)v;
    } else if (text[i] != (WCHAR)pattern[i]) {
      return E_INVALIDARG;
    }
  }
  // Index 38 must hold the terminator, which rejects text after the closing brace.
  if (text[sizeof(pattern) - 1] != 0) return E_INVALIDARG;
  auto hex = [&](int from, int count) {
    uint32_t v = 0;
    // Each digit shifts the earlier ones up by four bits: 1 then F gives 0x1F.
    for (int k = 0; k < count; ++k) v = (v << 4) | digits[from + k];
    return v;
  };
  clsid->Data1 = hex(0, 8);
  clsid->Data2 = (WORD)hex(8, 4);
  clsid->Data3 = (WORD)hex(12, 4);
  for (int k = 0; k < 8; ++k) clsid->Data4[k] = (BYTE)hex(16 + 2 * k, 2);
  return S_OK;
}
extern "C" HRESULT IIDFromString(LPCWSTR text, LPGUID iid) { return CLSIDFromString(text, iid); }
