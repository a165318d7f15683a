// The caption overlay library as an in-process COM server: registered
// through its own entry points, then found and loaded by CoCreateInstance.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "CaptionOverlay.h"
#include "zqplatform/strmbase.h"
#include "zqplatform/libloader.h"
#include "zqplatform/olectl.h"
#include "zqplatform/registry.h"
#include "zqsim/registry.h"

namespace {

// Loads the caption overlay library by path and checks it as a COM server from two sides: what its
// registration writes under the current user's classes, and what keeps it loaded. The fixture
// initialises COM and empties the registry before each test, and each test has the library
// register itself and later unregister itself. The free functions turn stored values into text,
// numbers and GUIDs, and answer with a marker when a value is absent or too short.
const char kLibrary[] = ZQ_CAPTION_OVERLAY_PATH;

// Turns each char into one UTF-16 unit without decoding, so it gives the right text for ASCII
// paths only.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The braced text form of a GUID takes 38 characters and a terminator, so 40 units are enough.
std::u16string GuidText(REFGUID g) {
  WCHAR text[40];
  StringFromGUID2(g, text, 40);
  return text;
}

// A value of HKEY_CURRENT_USER\Software\Classes\<key>; false when absent.
bool ReadValue(const std::u16string& key, LPCWSTR name, DWORD* type, std::vector<BYTE>* data) {
  // A null name reads the key's default value. The first query asks only for the size, the second
  // fills the buffer grown to that size, and the key is closed whether or not the queries succeed.
  HKEY h = nullptr;
  std::u16string full = u"Software\\Classes\\" + key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, full.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  bool ok = RegQueryValueExW(h, name, nullptr, type, nullptr, &size) == ERROR_SUCCESS;
  if (ok) {
    data->resize(size);
    ok = RegQueryValueExW(h, name, nullptr, type, data->data(), &size) == ERROR_SUCCESS;
  }
  RegCloseKey(h);
  return ok;
}

std::u16string ReadString(const std::u16string& key, LPCWSTR name) {
  DWORD type = 0;
  std::vector<BYTE> data;
  // A value of another type counts as absent too, so a comparison with the expected text also
  // checks that it was stored as REG_SZ.
  if (!ReadValue(key, name, &type, &data) || type != REG_SZ) return u"<none>";
  return std::u16string((const WCHAR*)data.data());
}

// Reads four bytes, lowest first: 00 00 20 00 gives 0x200000. Each byte is widened to DWORD before
// the shift, so a high top byte does not land in the sign bit of an int. Past the end the answer
// is 0xFFFFFFFF.
DWORD Dword(const std::vector<BYTE>& d, size_t at) {
  return at + 4 <= d.size() ? (DWORD)d[at] | (DWORD)d[at + 1] << 8 | (DWORD)d[at + 2] << 16 | (DWORD)d[at + 3] << 24
                            : 0xFFFFFFFF;
}
// The first three fields are stored lowest byte first, the last eight bytes in plain order. Data
// too short for 16 bytes gives GUID_NULL, so a caller expecting GUID_NULL must check the size
// beforehand.
GUID GuidAt(const std::vector<BYTE>& d, size_t at) {
  GUID g = GUID_NULL;
  if (at + 16 > d.size()) return g;
  g.Data1 = Dword(d, at);
  g.Data2 = (WORD)(d[at + 4] | d[at + 5] << 8);
  g.Data3 = (WORD)(d[at + 6] | d[at + 7] << 8);
  for (int i = 0; i < 8; ++i) g.Data4[i] = d[at + 8 + i];
  return g;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    ZqSimRegistryClear();
    char real[PATH_MAX];
    // The registered path is compared with this one, so links and relative parts are resolved
    // first.
    ASSERT_NE(nullptr, realpath(kLibrary, real));
    path_ = real;
  }
  void TearDown() override {
    // Idle servers are let go while COM is still initialised, so that a library loaded by one test
    // is not carried into the next.
    CoFreeUnusedLibraries();
    ZqSimRegistryClear();
    CoUninitialize();
  }
  // Calls one of the server's exported functions in a load of its own.
  HRESULT CallExport(const char* name) {
    HMODULE m = LoadLibraryA(path_.c_str());
    if (!m) return E_FAIL;
    // The cast fits exports that take no arguments and return an HRESULT, so DllGetClassObject
    // must not be called through here. E_NOTIMPL means the export was not found, E_FAIL that the
    // library did not load.
    auto fn = (LPFNCANUNLOADNOW)(void*)GetProcAddress(m, name);
    HRESULT hr = fn ? fn() : E_NOTIMPL;
    FreeLibrary(m);
    return hr;
  }
  std::string path_;
};

TEST_F(ServerTest, RegistersItsClassesAndFilter) {
  ASSERT_EQ(S_OK, CallExport("DllRegisterServer"));
  const std::u16string filterKey = u"CLSID\\" + GuidText(CLSID_CC708Decoder);
  const std::u16string pageKey = u"CLSID\\" + GuidText(CLSID_CC708DecoderProp);
  EXPECT_EQ(u"CC708 Decoder", ReadString(filterKey, nullptr));
  EXPECT_EQ(Wide(path_), ReadString(filterKey + u"\\InprocServer32", nullptr));
  EXPECT_EQ(u"Both", ReadString(filterKey + u"\\InprocServer32", u"ThreadingModel"));
  EXPECT_EQ(u"CC708 Decoder Prop", ReadString(pageKey, nullptr));
  EXPECT_EQ(Wide(path_), ReadString(pageKey + u"\\InprocServer32", nullptr));
  EXPECT_EQ(u"Both", ReadString(pageKey + u"\\InprocServer32", u"ThreadingModel"));

  const std::u16string instance =
      u"CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory) + u"\\Instance\\" + GuidText(CLSID_CC708Decoder);
  EXPECT_EQ(u"Kerravin CC708 Decoder", ReadString(instance, u"FriendlyName"));
  EXPECT_EQ(GuidText(CLSID_CC708Decoder), ReadString(instance, u"CLSID"));
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(ReadValue(instance, u"FilterData", &type, &data));
  EXPECT_EQ((DWORD)REG_BINARY, type);
  // A header of 12 bytes and two pins of 40 make 92. The check must stop the test on a mismatch,
  // because the last GUID below is expected to be GUID_NULL, which GuidAt also returns for short
  // data; read at 76, it ends exactly at 92.
  ASSERT_EQ(12u + 2 * (8 + 32), data.size());
  EXPECT_EQ(2u, Dword(data, 0));
  EXPECT_EQ(0x200000u, Dword(data, 4)) << "merit";
  EXPECT_EQ(2u, Dword(data, 8)) << "pins";
  EXPECT_EQ(0u, Dword(data, 12)) << "input: not rendered, one instance";
  // The count of type pairs for this pin: one pair of two GUIDs follows, 32 bytes, which puts the
  // second pin at 20 + 32 = 52.
  EXPECT_EQ(1u, Dword(data, 16));
  EXPECT_EQ(MEDIATYPE_CaptionAnc, GuidAt(data, 20));
  EXPECT_EQ(MEDIASUBTYPE_CaptionAnc, GuidAt(data, 36));
  EXPECT_EQ((DWORD)REG_PINFLAG_B_OUTPUT, Dword(data, 52)) << "output: not rendered, one instance";
  EXPECT_EQ(1u, Dword(data, 56));
  EXPECT_EQ(MEDIATYPE_Video, GuidAt(data, 60));
  EXPECT_EQ(GUID_NULL, GuidAt(data, 76));

  ASSERT_EQ(S_OK, CallExport("DllUnregisterServer"));
  EXPECT_EQ(u"<none>", ReadString(filterKey, nullptr));
  EXPECT_EQ(u"<none>", ReadString(pageKey + u"\\InprocServer32", nullptr));
  EXPECT_EQ(u"<none>", ReadString(instance, u"FriendlyName"));
}

TEST_F(ServerTest, CoCreateInstanceLoadsTheRegisteredServer) {
  IBaseFilter* filter = nullptr;
  // Run before registration, this shows that the later success comes from the keys the library
  // writes.
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_CC708Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                                  (void**)&filter))
      << "not registered yet";
  ASSERT_EQ(S_OK, CallExport("DllRegisterServer"));

  ASSERT_EQ(S_OK,
            CoCreateInstance(CLSID_CC708Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&filter));
  CLSID clsid = GUID_NULL;
  filter->GetClassID(&clsid);
  EXPECT_EQ(CLSID_CC708Decoder, clsid);
  IIDecoderSet* set = nullptr;
  ASSERT_EQ(S_OK, filter->QueryInterface(IID_IIDecoderSet, (void**)&set));
  WCHAR path[256];
  ASSERT_EQ(S_OK, set->GetFontPath(path));
  EXPECT_EQ(std::u16string(u"Default"), std::u16string(path));
  IPin* in = nullptr;
  EXPECT_EQ(S_OK, filter->FindPin(u"XForm In", &in));
  // FindPin hands out a reference of its own, which has to be given back before the server can
  // report that it may unload.
  if (in) in->Release();

  IPropertyPage* page = nullptr;
  ASSERT_EQ(S_OK,
            CoCreateInstance(CLSID_CC708DecoderProp, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, (void**)&page));
  PROPPAGEINFO info;
  ASSERT_EQ(S_OK, page->GetPageInfo(&info));
  EXPECT_EQ(std::u16string(u"CC708DecoderSet"), std::u16string(info.pszTitle)) << "the page finds its module's strings";
  CoTaskMemFree(info.pszTitle);

  // The server stays while its objects live.
  EXPECT_EQ(S_FALSE, CallExport("DllCanUnloadNow"));
  set->Release();
  filter->Release();
  page->Release();
  EXPECT_EQ(S_OK, CallExport("DllCanUnloadNow"));

  // Its class factory: only its own classes, only as a class factory.
  HMODULE m = LoadLibraryA(path_.c_str());
  // This load keeps the function pointer and the factories valid, so it is freed only after the
  // last factory is released.
  ASSERT_NE(nullptr, m);
  auto getClass = (LPFNGETCLASSOBJECT)(void*)GetProcAddress(m, "DllGetClassObject");
  ASSERT_NE(nullptr, getClass);
  void* p = nullptr;
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClass(CLSID_FilterGraph, IID_IClassFactory, &p));
  EXPECT_EQ(E_NOINTERFACE, getClass(CLSID_CC708Decoder, IID_IBaseFilter, &p));
  IClassFactory* factory = nullptr;
  ASSERT_EQ(S_OK, getClass(CLSID_CC708Decoder, IID_IClassFactory, (void**)&factory));
  EXPECT_EQ(S_FALSE, CallExport("DllCanUnloadNow")) << "a live class factory keeps the server";
  factory->LockServer(TRUE);
  factory->Release();
  EXPECT_EQ(S_FALSE, CallExport("DllCanUnloadNow")) << "so does a server lock";
  // The lock belongs to the server and not to the factory that took it: the first factory is gone,
  // and a second one undoes its lock.
  ASSERT_EQ(S_OK, getClass(CLSID_CC708Decoder, IID_IClassFactory, (void**)&factory));
  factory->LockServer(FALSE);
  // The factory merely serves as a non-null outer object; the call is expected to be refused
  // because the interface asked for is not IUnknown.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
  EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(outer, IID_IBaseFilter, &p))
      << "an aggregated object hands out only its IUnknown";
  factory->Release();
  FreeLibrary(m);

  ASSERT_EQ(S_OK, CallExport("DllUnregisterServer"));
  // Lets COM drop the now idle server, so the last creation has to go back to the registry and
  // find nothing.
  CoFreeUnusedLibraries();
  EXPECT_EQ(REGDB_E_CLASSNOTREG,
            CoCreateInstance(CLSID_CC708Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&filter));
}

}  // namespace
