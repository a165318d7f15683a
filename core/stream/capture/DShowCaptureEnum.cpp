/*
 * Walks the system's video input category and copies two strings per device, the moniker's display
 * name and its friendly name, into parallel arrays where one index names one device. Enumerate
 * fills the arrays, the getters lend out pointers into them and Clear frees them. The module class
 * wraps one such list, which its factory fills once, with own devices only, before handing the
 * object out.
 */
#include "capture/DShowCaptureEnum.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "zqplatform/dshow.h"

const WCHAR* const kDShowDevicePathMarkers[4] = {u"pci#ven_5a51", u"pci#ven_5a52", u"usb#vid_5a51",
                                                  u"usb#vid_5a52"};

CDShowCaptureEnum::CDShowCaptureEnum() = default;
CDShowCaptureEnum::~CDShowCaptureEnum() { Clear(); }

namespace {

// Copies made by zq_wcsdup go back through free, here and in Clear; the two places must stay in
// step.
struct FreeString {
  void operator()(WCHAR* s) const { free(s); }
};
using OwnedString = std::unique_ptr<WCHAR, FreeString>;

// GetDisplayName returns memory of the COM task allocator, which free must not be given.
struct FreeTaskString {
  void operator()(LPOLESTR s) const { CoTaskMemFree(s); }
};

// Clears the variant however the loop body is left.
struct VariantHolder {
  VARIANT v;
  // Initialised before Read, so that VariantClear finds a valid type even when Read fails.
  VariantHolder() { VariantInit(&v); }
  ~VariantHolder() { VariantClear(&v); }
  VariantHolder(const VariantHolder&) = delete;
  VariantHolder& operator=(const VariantHolder&) = delete;
};

// Room for one more entry in both arrays, so that the two appends after it
// cannot throw and the arrays never differ in length. False when memory runs
// out; the arrays are then unchanged.
bool MakeRoomForOneMore(std::vector<WCHAR*>& paths, std::vector<WCHAR*>& names) {
  try {
    // The added 1 matters for an empty array, where doubling alone would reserve nothing: 0 grows
    // to 1, 1 to 3, 3 to 7.
    if (paths.size() == paths.capacity()) paths.reserve(paths.size() * 2 + 1);
    if (names.size() == names.capacity()) names.reserve(names.size() * 2 + 1);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

int CDShowCaptureEnum::Enumerate(int ownDevicesOnly) {
  // Every object and string of a pass is owned here until the arrays take it,
  // so that an allocation failure anywhere leaves nothing behind: the devices
  // listed before it stay, and the pass answers 0.
  try {
    CComPtr<ICreateDevEnum> devEnum;
    HRESULT hr =
        CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, (void**)&devEnum);
    if (FAILED(hr) || !devEnum) return 0;
    CComPtr<IEnumMoniker> monikers;
    hr = devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
    // An empty category answers S_FALSE with no enumerator, which is a successful pass that adds
    // nothing.
    if (hr != S_OK || !monikers) return 1;
    for (;;) {
      CComPtr<IMoniker> moniker;
      ULONG fetched = 0;
      if (monikers->Next(1, &moniker, &fetched) != S_OK || fetched != 1 || !moniker) break;
      CComPtr<IPropertyBag> bag;
      VariantHolder name;
      // A device whose properties or name cannot be read is skipped, and the loop goes on to the
      // next one.
      if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, (void**)&bag)) || !bag) continue;
      if (FAILED(bag->Read(u"FriendlyName", &name.v, nullptr)) || name.v.vt != VT_BSTR || !name.v.bstrVal) continue;
      LPOLESTR rawDisplay = nullptr;
      if (FAILED(moniker->GetDisplayName(nullptr, nullptr, &rawDisplay)) || !rawDisplay) continue;
      const std::unique_ptr<OLECHAR, FreeTaskString> display(rawDisplay);
      OwnedString path(zq_wcsdup(display.get()));
      if (!path) continue;
      if (ownDevicesOnly) {
        bool marked = false;
        for (const WCHAR* marker : kDShowDevicePathMarkers) {
          if (zq_wcsstr(path.get(), marker)) {
            marked = true;
            break;
          }
        }
        if (!marked) continue;
      }
      OwnedString friendly(zq_wcsdup(name.v.bstrVal));
      if (!friendly) continue;
      if (!MakeRoomForOneMore(m_devicePaths, m_names)) return 0;
      // release gives up ownership before push_back stores the pointer, so a throw in between
      // would leak the string; the room made above rules that out.
      m_devicePaths.push_back(path.release());
      m_names.push_back(friendly.release());
    }
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Enumerate appends, so a refresh needs this call first or each device found again is listed
// twice.
void CDShowCaptureEnum::Clear() {
  for (WCHAR* s : m_devicePaths) free(s);
  for (WCHAR* s : m_names) free(s);
  m_devicePaths.clear();
  m_names.clear();
}

int CDShowCaptureEnum::GetCount() { return (int)m_devicePaths.size(); }

const WCHAR* CDShowCaptureEnum::GetDevicePath(int index) {
  return index >= 0 && index < (int)m_devicePaths.size() ? m_devicePaths[index] : nullptr;
}

const WCHAR* CDShowCaptureEnum::GetName(int index) {
  return index >= 0 && index < (int)m_names.size() ? m_names[index] : nullptr;
}

// ---------------------------------------------------------------------------

CDShowCaptureEnumModule::~CDShowCaptureEnumModule() = default;
void CDShowCaptureEnumModule::Destroy() { delete this; }
int CDShowCaptureEnumModule::GetCount() { return m_list.GetCount(); }
const WCHAR* CDShowCaptureEnumModule::GetDevicePath(int index) { return m_list.GetDevicePath(index); }
const WCHAR* CDShowCaptureEnumModule::GetName(int index) { return m_list.GetName(index); }

// Sets module on success only. A machine without a matching device still gets a module, with a
// count of 0; a pass that fails midway is discarded with its partial list.
int IDShowCaptureEnumModule::Create(IDShowCaptureEnumModule*& module) {
  auto* m = new (std::nothrow) CDShowCaptureEnumModule();
  if (!m) return 0;
  if (!m->m_list.Enumerate(1)) {
    m->Destroy();
    return 0;
  }
  module = m;
  return 1;
}
