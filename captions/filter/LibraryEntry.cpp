// The in-process server: the class-factory templates of the filter and its
// property page, the filter's registration data and the exported entry
// points. Loading the library does no work of its own beyond what the base
// classes' entry point does.

#include "KRCC708Decoder.h"
#include "KRCEA708DecoderProp.h"
#include "zqplatform/libloader.h"
#include "zs/system/callguard.h"

namespace {

// Describes the filter and its property page to COM and DirectShow, and exports the functions that
// the system calls to load, create, register and unload them. The entry points that need the
// classes pass the same kTemplates table to the base classes, which find each CreateInstance
// through it. Each export runs inside zs::CallGuard with its own name and a result value that
// suits that call.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_CaptionAnc, &MEDIASUBTYPE_CaptionAnc}};
// GUID_NULL as the subtype stands for no particular video format.
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
// Of the four flags the second marks an output pin, so it is TRUE for the second entry alone.
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kOutputTypes},
};
// The 2 is the number of entries in kPins and must change with it.
const AMOVIESETUP_FILTER kFilter = {&CLSID_CC708Decoder, u"Kerravin CC708 Decoder", 0x200000, 2, kPins};

// The property page has no filter data: it is registered as a COM class but not as a filter.
const CFactoryTemplate kTemplates[] = {
    {u"CC708 Decoder", &CLSID_CC708Decoder, KRCC708Decoder::CreateInstance, nullptr, &kFilter},
    {u"CC708 Decoder Prop", &CLSID_CC708DecoderProp, KRCEA708DecoderProp::CreateInstance, nullptr, nullptr},
};
constexpr int kTemplateCount = sizeof(kTemplates) / sizeof(kTemplates[0]);

HMODULE ThisModule() {
  HMODULE module = nullptr;
  // Any address inside this library identifies it, and kTemplates is one. The reference count is
  // left unchanged, so the handle must not be freed.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     (LPCWSTR)(const void*)&kTemplates, &module);
  return module;
}

}  // namespace

#define ZQ_EXPORT extern "C" __attribute__((visibility("default")))

ZQ_EXPORT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return zs::CallGuard("DllMain", (BOOL)FALSE,
                       [&] { return AMovieDllEntryPoint(kTemplates, kTemplateCount, module, reason, reserved); });
}

ZQ_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return zs::CallGuard("DllGetClassObject", (HRESULT)E_UNEXPECTED,
                       [&] { return AMovieDllGetClassObject(kTemplates, kTemplateCount, clsid, riid, ppv); });
}

ZQ_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  // S_FALSE tells COM that the library is still in use and must stay loaded.
  return zs::CallGuard("DllCanUnloadNow", (HRESULT)S_FALSE, [] { return AMovieDllCanUnloadNow(); });
}

ZQ_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
  return zs::CallGuard("DllRegisterServer", (HRESULT)E_UNEXPECTED,
                       [] { return AMovieDllRegisterServer2(ThisModule(), kTemplates, kTemplateCount, TRUE); });
}

ZQ_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return zs::CallGuard("DllUnregisterServer", (HRESULT)E_UNEXPECTED,
                       [] { return AMovieDllRegisterServer2(ThisModule(), kTemplates, kTemplateCount, FALSE); });
}
