// COM initialisation, the class table, live-object and task-memory counts.
#include <gtest/gtest.h>

#include "zqplatform/com.h"
#include "zqsim/com.h"

namespace {

// Checks COM object creation with a small class of its own: CreateThing is registered under
// CLSID_TestThing, and CoCreateInstance or a class factory then reaches it. Thing counts its
// living instances in g_alive, which shows whether references were balanced. The class table and
// the thread's initialisation outlast a single test, so a test that registers or initialises must
// undo both before it ends. Task memory counting and GUID text are covered separately.
DEFINE_GUID(CLSID_TestThing, 0x12345678, 0x1234, 0x5678, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22, 0x33, 0x44);
DEFINE_GUID(IID_ITestThing, 0x87654321, 0x4321, 0x8765, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22, 0x33, 0x44);

struct ITestThing : IUnknown {
  virtual int Value() = 0;
};
// IID_PPV_ARGS and CComPtr find the interface id through the type, so the id has to be tied to
// ITestThing before they are used.
ZQ_DECLARE_IID(ITestThing, IID_ITestThing)

int g_alive = 0;

// An object starts with one reference that belongs to its creator and deletes itself on the last
// Release, so it has to live on the heap. The count is a plain integer: use it from one thread
// only.
class Thing : public ITestThing {
 public:
  Thing() { ++g_alive; }
  virtual ~Thing() { --g_alive; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ITestThing) {
      *ppv = static_cast<ITestThing*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because refs is gone once the object has deleted itself.
    ULONG n = --refs;
    if (!n) delete this;
    return n;
  }
  int Value() override { return 7; }
  ULONG refs = 1;
};

// A successful QueryInterface raises the count to 2, and the Release leaves the caller's one
// reference. If the interface is refused, the same Release takes the count from 1 to 0 and
// destroys the object, so no error branch is needed.
HRESULT CreateThing(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  Thing* t = new Thing();
  HRESULT hr = t->QueryInterface(riid, ppv);
  t->Release();
  return hr;
}

TEST(Com, CreateInstanceNeedsInitialisationAndARegisteredClass) {
  ZqRegisterComClass(CLSID_TestThing, CreateThing);
  ITestThing* thing = nullptr;
  ASSERT_EQ(0, ZqSimComInitializedThreads());
  // The class is already registered here, so the failure can only come from the missing
  // CoInitialize.
  EXPECT_EQ(CO_E_NOTINITIALIZED,
            CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThing, (void**)&thing));
  EXPECT_EQ(S_OK, CoInitialize(nullptr));
  // S_FALSE still counts as a successful initialisation and needs its own CoUninitialize, hence
  // the two at the end. The hook counts threads, not calls, and stays at 1.
  EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
  EXPECT_EQ(1, ZqSimComInitializedThreads());
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&thing)));
  EXPECT_EQ(7, thing->Value());
  thing->Release();
  EXPECT_EQ(0, g_alive);
  void* p = nullptr;
  // The class is found and an object is made, but it does not know this interface. The count of
  // zero below shows that the rejected object was destroyed.
  EXPECT_EQ(E_NOINTERFACE, CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_ALL, IID_IClassFactory, &p));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(0, g_alive);
  ZqUnregisterComClass(CLSID_TestThing);
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_ALL, IID_ITestThing, &p));
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(0, ZqSimComInitializedThreads());
}

TEST(Com, SmartPointerReleasesOnScopeEndAndReassignment) {
  CoInitialize(nullptr);
  ZqRegisterComClass(CLSID_TestThing, CreateThing);
  {
    // The inner scope makes the smart pointers release their references before g_alive is checked
    // and COM is shut down.
    CComPtr<ITestThing> a;
    ASSERT_EQ(S_OK, a.CoCreateInstance(CLSID_TestThing));
    CComPtr<ITestThing> b = a;
    // The cast is valid because CreateThing makes nothing but Thing objects.
    EXPECT_EQ(2u, static_cast<Thing*>(a.p)->refs);
    CComPtr<IUnknown> unk;
    EXPECT_EQ(S_OK, b.QueryInterface(&unk));
    EXPECT_EQ(3u, static_cast<Thing*>(a.p)->refs);
    // Drops one of three references; a and unk still keep the object alive.
    b = nullptr;
    EXPECT_EQ(1, g_alive);
  }
  EXPECT_EQ(0, g_alive);
  ZqUnregisterComClass(CLSID_TestThing);
  CoUninitialize();
}

TEST(Com, ClassObjectOverAFunction) {
  CoInitialize(nullptr);
  ZqRegisterComClass(CLSID_TestThing, CreateThing);
  // Later counts are compared with this baseline, so objects left alive elsewhere do not matter.
  long live = ZqSimComLiveObjects();
  IClassFactory* factory = nullptr;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_TestThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   (void**)&factory));
  // The factory that wraps the registered function is itself a live object until it is released.
  EXPECT_EQ(live + 1, ZqSimComLiveObjects());
  ITestThing* thing = nullptr;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_ITestThing, (void**)&thing));
  thing->Release();
  factory->Release();
  EXPECT_EQ(live, ZqSimComLiveObjects());
  ZqUnregisterComClass(CLSID_TestThing);
  CoUninitialize();
}

TEST(Com, TaskMemoryIsCounted) {
  long before = ZqSimTaskMemOutstanding();
  void* p = CoTaskMemAlloc(100);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(before + 1, ZqSimTaskMemOutstanding());
  // The block may move, but it remains one outstanding allocation.
  p = CoTaskMemRealloc(p, 1000);
  EXPECT_EQ(before + 1, ZqSimTaskMemOutstanding());
  CoTaskMemFree(p);
  // Freeing null must not lower the count, or the total would end one below the start.
  CoTaskMemFree(nullptr);
  EXPECT_EQ(before, ZqSimTaskMemOutstanding());
}

TEST(Com, GuidTextRoundTrip) {
  // The text has 38 characters with braces and hyphens, plus the terminator. A buffer of 38 is
  // therefore refused at the end of the test.
  WCHAR text[39];
  ASSERT_EQ(39, StringFromGUID2(CLSID_TestThing, text, 39));
  EXPECT_EQ(std::u16string(u"{12345678-1234-5678-9ABC-DEF011223344}"), std::u16string(text));
  GUID g{};
  EXPECT_EQ(S_OK, CLSIDFromString(text, &g));
  EXPECT_TRUE(g == CLSID_TestThing);
  EXPECT_EQ(S_OK, CLSIDFromString(u"{12345678-1234-5678-9abc-def011223344}", &g));
  // One hex digit too few, then one too many: the length must match exactly.
  EXPECT_FALSE(SUCCEEDED(CLSIDFromString(u"{12345678-1234-5678-9abc-def01122334}", &g)));
  EXPECT_FALSE(SUCCEEDED(CLSIDFromString(u"{12345678-1234-5678-9abc-def0112233445}", &g)));
  EXPECT_EQ(0, StringFromGUID2(CLSID_TestThing, text, 38));
}

}  // namespace
