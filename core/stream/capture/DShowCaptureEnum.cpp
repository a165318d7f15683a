#include "capture/DShowCaptureEnum.h"

#include <cstdlib>
#include <new>

#include "zqplatform/dshow.h"

const WCHAR* const kDShowDevicePathMarkers[4] = {u"pci#ven_5a51", u"pci#ven_5a52", u"usb#vid_5a51",
                                                  u"usb#vid_5a52"};

CDShowCaptureEnum::CDShowCaptureEnum() = default;
CDShowCaptureEnum::~CDShowCaptureEnum() { Clear(); }

int CDShowCaptureEnum::Enumerate(int ownDevicesOnly) {
  ICreateDevEnum* devEnum = nullptr;
  HRESULT hr =
      CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, (void**)&devEnum);
  if (FAILED(hr) || !devEnum) return 0;
  IEnumMoniker* monikers = nullptr;
  hr = devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
  if (hr != S_OK || !monikers) {
    if (monikers) monikers->Release();
    devEnum->Release();
    return 1;
  }
  IMoniker* moniker = nullptr;
  ULONG fetched = 0;
  while (monikers->Next(1, &moniker, &fetched) == S_OK && fetched == 1 && moniker) {
    IPropertyBag* bag = nullptr;
    VARIANT name;
    VariantInit(&name);
    LPOLESTR display = nullptr;
    WCHAR* pathCopy = nullptr;
    WCHAR* nameCopy = nullptr;
    bool keep = SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, (void**)&bag)) && bag &&
                SUCCEEDED(bag->Read(u"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR && name.bstrVal &&
                SUCCEEDED(moniker->GetDisplayName(nullptr, nullptr, &display)) && display;
    if (keep) {
      pathCopy = zq_wcsdup(display);
      CoTaskMemFree(display);
      keep = pathCopy != nullptr;
    }
    if (keep && ownDevicesOnly) {
      keep = false;
      for (const WCHAR* marker : kDShowDevicePathMarkers) {
        if (zq_wcsstr(pathCopy, marker)) {
          keep = true;
          break;
        }
      }
    }
    if (keep) {
      nameCopy = zq_wcsdup(name.bstrVal);
      keep = nameCopy != nullptr;
    }
    if (keep) {
      m_devicePaths.push_back(pathCopy);
      m_names.push_back(nameCopy);
    } else {
      free(pathCopy);
      free(nameCopy);
    }
    VariantClear(&name);
    if (bag) bag->Release();
    moniker->Release();
    moniker = nullptr;
  }
  monikers->Release();
  devEnum->Release();
  return 1;
}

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
