// The system device enumerator over the simulated video devices, their
// monikers and property bags, and the parsing of device display names.

#include <new>

#include "com/comobject.h"
#include "dshow/simvideo.h"

using zqsimvideo::DeviceState;

namespace {

// Exposes the simulated video devices through COM enumeration. A client creates the enumerator
// class registered at load time, asks it for the video input category and receives monikers, each
// of which binds to a capture filter or to a property bag holding the device's name and path. A
// moniker carries just a display name and looks the device up again when it is used, so a device
// can disappear between listing and binding. Monikers can also be made straight from a display
// name string.
LPOLESTR TaskCopy(const std::u16string& s) {
  auto* p = (LPOLESTR)CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR));
  if (!p) return nullptr;
  memcpy(p, s.c_str(), (s.size() + 1) * sizeof(OLECHAR));
  return p;
}

// Shares ownership of the device state, so a bag already handed out stays readable even if the
// device leaves the list.
class PropertyBag : public zqcom::RefCounted<IPropertyBag> {
 public:
  explicit PropertyBag(std::shared_ptr<DeviceState> d) : device_(std::move(d)) {}
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    if (!name || !value) return E_POINTER;
    const std::u16string* text = nullptr;
    if (zq_wcscmp(name, u"FriendlyName") == 0) {
      // The device's configuration can make this one property fail while DevicePath still reads
      // normally.
      if (device_->config.failFriendlyName) return E_FAIL;
      text = &device_->config.friendlyName;
    } else if (zq_wcscmp(name, u"DevicePath") == 0) {
      text = &device_->config.devicePath;
    } else {
      return E_INVALIDARG;
    }
    // The caller must set vt beforehand: VT_EMPTY and VT_BSTR both yield a BSTR, and any other
    // requested type is refused rather than converted.
    if (value->vt != VT_EMPTY && value->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    BSTR b = SysAllocStringLen(text->c_str(), (UINT)text->size());
    if (!b) return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
    value->bstrVal = b;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

 private:
  std::shared_ptr<DeviceState> device_;
};

class BindCtx : public zqcom::RefCounted<IBindCtx> {};

class DeviceMoniker : public zqcom::RefCounted<IMoniker> {
 public:
  explicit DeviceMoniker(std::u16string name) : name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Looked up at bind time, so a moniker whose device is gone fails here with file-not-found.
    auto d = zqsimvideo::FindByDisplayName(name_.c_str());
    if (!d) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    IBaseFilter* filter = nullptr;
    HRESULT hr = zqsimvideo::CreateCaptureFilter(d, &filter);
    if (FAILED(hr)) return hr;
    hr = filter->QueryInterface(riid, ppv);
    // QueryInterface took the caller's reference, so this drops the creation reference; if the
    // interface was refused, nothing is left holding the filter.
    filter->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto d = zqsimvideo::FindByDisplayName(name_.c_str());
    if (!d) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (d->config.failPropertyBag) return STG_E_FILENOTFOUND;
    auto* bag = new (std::nothrow) PropertyBag(d);
    if (!bag) return E_OUTOFMEMORY;
    HRESULT hr = bag->QueryInterface(riid, ppv);
    bag->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    auto d = zqsimvideo::FindByDisplayName(name_.c_str());
    // The name is still returned when the device no longer exists; just a present device
    // configured to fail gives an error.
    if (d && d->config.failDisplayName) return E_FAIL;
    *name = TaskCopy(name_);
    return *name ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::u16string name_;
};

class EnumMoniker : public zqcom::RefCounted<IEnumMoniker> {
 public:
  explicit EnumMoniker(std::vector<std::u16string> names) : names_(std::move(names)) {}
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** out, ULONG* fetched) override {
    // fetched may be omitted for a single item, because the return code alone then tells whether
    // one was delivered.
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG got = 0;
    while (got < count && pos_ < names_.size()) {
      auto* m = new (std::nothrow) DeviceMoniker(names_[pos_]);
      if (!m) break;
      // Advanced after the allocation succeeded, so a moniker that could not be made is offered
      // again by the next call.
      ++pos_;
      out[got++] = m;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    pos_ = std::min(names_.size(), pos_ + count);
    return pos_ < names_.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** out) override {
    if (!out) return E_POINTER;
    auto* e = new (std::nothrow) EnumMoniker(names_);
    if (!e) return E_OUTOFMEMORY;
    // The copy continues from the current position, not from the start.
    e->pos_ = pos_;
    *out = e;
    return S_OK;
  }

 private:
  std::vector<std::u16string> names_;
  size_t pos_ = 0;
};

class SystemDeviceEnum : public zqcom::RefCounted<ICreateDevEnum> {
 public:
  HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** e, DWORD) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    if (category != CLSID_VideoInputDeviceCategory) return S_FALSE;
    // The names are a snapshot: devices added later do not appear in an enumerator already handed
    // out.
    std::vector<std::u16string> names;
    for (auto& d : zqsimvideo::Devices()) names.push_back(d->displayName);
    // An empty category gives no enumerator.
    if (names.empty()) return S_FALSE;
    *e = new (std::nothrow) EnumMoniker(std::move(names));
    return *e ? S_OK : E_OUTOFMEMORY;
  }
};

HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* e = new (std::nothrow) SystemDeviceEnum();
  if (!e) return E_OUTOFMEMORY;
  HRESULT hr = e->QueryInterface(riid, ppv);
  e->Release();
  return hr;
}

// Its dynamic initialiser performs the registration when the library is loaded; the value itself
// carries no meaning.
const int g_registered = [] {
  ZqRegisterComClass(CLSID_SystemDeviceEnum, CreateSystemDeviceEnum);
  return 1;
}();

}  // namespace

extern "C" HRESULT CreateBindCtx(DWORD, IBindCtx** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) BindCtx();
  return *out ? S_OK : E_OUTOFMEMORY;
}

extern "C" HRESULT MkParseDisplayName(IBindCtx* bc, LPCOLESTR name, ULONG* eaten, IMoniker** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (eaten) *eaten = 0;
  if (!bc || !name) return E_INVALIDARG;
  static const char16_t kPrefix[] = u"@device:";
  // The prefix is 8 characters long and compared without regard to case. A bare "@device:" has its
  // terminator at name[8] and is rejected as well.
  if (zq_wcsnicmp(name, kPrefix, 8) != 0 || name[8] == 0) return MK_E_SYNTAX;
  // Whether the device exists is not checked here; an unknown name parses and then fails when
  // bound.
  auto* m = new (std::nothrow) DeviceMoniker(name);
  if (!m) return E_OUTOFMEMORY;
  if (eaten) *eaten = (ULONG)zq_wcslen(name);
  *out = m;
  return S_OK;
}

namespace zqsim {
// Switches the class registration on or off, so that creating the enumerator can be made to fail
// as if it were not installed.
void SetSystemDeviceEnumAvailable(bool available) {
  if (available) {
    ZqRegisterComClass(CLSID_SystemDeviceEnum, CreateSystemDeviceEnum);
  } else {
    ZqUnregisterComClass(CLSID_SystemDeviceEnum);
  }
}
}  // namespace zqsim
