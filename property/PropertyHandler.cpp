// The kernel-streaming base of every handler.

#include "PropertyHandler.h"

#include <algorithm>

// Holds a capture filter's kernel-streaming interfaces and sends the requests shared by the device
// families. Attach or AttachPropertySet stores the property set and the optional control
// interface, then calls OnAttach so that a derived class can fetch more; the detach methods call
// OnDetach while the property set is still held. Driver methods and events go through m_control,
// properties through m_propertySet, and picture settings through m_procAmp. A request whose
// interface is absent returns an error code. Texts from the driver pass through the bounded copies
// below.
void CopyText(char* dst, const char* src, size_t width) {
  size_t n = 0;
  // The bound is tested before the source is read: with width 9 at most 8 characters are copied
  // and src[8] is never touched, so an unterminated field is fine.
  while (n + 1 < width && src[n]) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = 0;
}

void CopyText(WCHAR* dst, const WCHAR* src, size_t width) {
  size_t n = 0;
  while (n + 1 < width && src[n]) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = 0;
}

CZQPropertyHandler::CZQPropertyHandler()
    : m_propertySet(nullptr),
      m_control(nullptr),
      m_callback(nullptr),
      m_context(nullptr),
      m_state(0),
      m_thread(nullptr),
      m_cancel(0),
      m_hardwareVersion(0),
      m_instanceId(0),
      m_chipCode(0),
      m_firmwareVersion(0),
      m_flashSize(0) {
  memset(m_imagePath, 0, sizeof(m_imagePath));
  memset(m_hardwareName, 0, sizeof(m_hardwareName));
}

CZQPropertyHandler::~CZQPropertyHandler() {
  WaitForFirmwareWorker();
  // During destruction the virtual OnDetach resolves to this class's empty version. A derived
  // class must therefore release its own interfaces in its own destructor, as
  // CZQVideoPropertyHandler does with m_procAmp.
  Detach();
  SafeRelease(m_control);
}

HRESULT CZQPropertyHandler::Attach(IUnknown* captureFilter) {
  // The old property set goes before the argument is checked, so a null filter also leaves the
  // handler without one.
  SafeRelease(m_propertySet);
  if (!captureFilter) return E_POINTER;
  HRESULT hr = captureFilter->QueryInterface(IID_IKsPropertySet, (void**)&m_propertySet);
  if (FAILED(hr)) {
    m_propertySet = nullptr;
    return hr;
  }
  SafeRelease(m_control);
  // The control interface is optional. Without it attaching still proceeds, but CallKsMethod and
  // EnableEventNotify return E_POINTER.
  if (FAILED(m_propertySet->QueryInterface(IID_IKsControl, (void**)&m_control))) m_control = nullptr;
  return OnAttach();
}

void CZQPropertyHandler::Detach() {
  if (m_propertySet) {
    // The hook runs before the release, so an override can still use m_propertySet.
    OnDetach();
    SafeRelease(m_propertySet);
  }
  SafeRelease(m_control);
}

// Null is accepted and leaves nothing attached; OnAttach still runs, and the video version answers
// E_POINTER.
HRESULT CZQPropertyHandler::AttachPropertySet(IKsPropertySet* propertySet) {
  SafeRelease(m_propertySet);
  m_propertySet = propertySet;  // the caller's reference is taken over
  SafeRelease(m_control);
  if (m_propertySet && FAILED(m_propertySet->QueryInterface(IID_IKsControl, (void**)&m_control)))
    m_control = nullptr;
  return OnAttach();
}

// Hands the reference to the caller, who must release it; Detach releases it instead.
IKsPropertySet* CZQPropertyHandler::DetachPropertySet() {
  if (!m_propertySet) return nullptr;
  SafeRelease(m_control);
  OnDetach();
  IKsPropertySet* p = m_propertySet;
  m_propertySet = nullptr;
  return p;
}

// Three outcomes: S_OK when the property can be read, S_FALSE when it is known but not readable,
// and the driver's error otherwise. SUCCEEDED does not tell the first two apart.
HRESULT CZQPropertyHandler::IsPropertySupported(const GUID& set, ULONG id) {
  if (!m_propertySet) return E_FAIL;
  DWORD support = 0;
  HRESULT hr = m_propertySet->QuerySupported(set, id, &support);
  if (FAILED(hr)) return hr;
  return (support & KSPROPERTY_SUPPORT_GET) ? S_OK : S_FALSE;
}

// One buffer serves both directions: callers put their arguments in the record and find the answer
// in the same record.
HRESULT CZQPropertyHandler::CallKsMethod(const GUID& set, ULONG id, void* buffer, ULONG length,
                                         ULONG* bytesReturned) {
  if (!m_control) return E_POINTER;
  KSMETHOD method;
  memset(&method, 0, sizeof(method));
  method.Set = set;
  method.Id = id;
  method.Flags = KSMETHOD_TYPE_SEND;
  ULONG returned = 0;
  HRESULT hr = m_control->KsMethod(&method, sizeof(method), buffer, length, &returned);
  // Written on failure too, as 0 unless the call set it.
  if (bytesReturned) *bytesReturned = returned;
  return hr;
}

HRESULT CZQPropertyHandler::GetInstanceId(BYTE* id) {
  LONG instance = 0;
  HRESULT hr = CallKsMethod(METHODSETID_ZQ_DEVICE, ZQ_METHOD_INSTANCE_ID, &instance, sizeof(instance), nullptr);
  if (FAILED(hr)) return hr;
  // Only the low byte is kept: 0x0102 gives 2. A null id just checks that the device answers.
  if (id) *id = (BYTE)(instance & 0xFF);
  return S_OK;
}

HRESULT CZQPropertyHandler::GetHardwareInfo(ZQP_HARDWARE_INFO* info) {
  if (!info) return E_POINTER;
  // The driver fills a local record, so the caller's structure stays unchanged if the call fails.
  ZQP_HARDWARE_INFO record;
  memset(&record, 0, sizeof(record));
  HRESULT hr = CallKsMethod(METHODSETID_ZQ_DEVICE, ZQ_METHOD_HARDWARE_INFO, &record, sizeof(record), nullptr);
  if (FAILED(hr)) return hr;
  info->value = record.value;
  info->word1 = record.word1;
  info->word2 = record.word2;
  // The device's texts need not be terminated within their fields.
  CopyText(info->text, record.text, _countof(info->text));
  CopyText(info->text2, record.text2, _countof(info->text2));
  return S_OK;
}

HRESULT CZQPropertyHandler::EnableEventNotify(const GUID& eventSet, int eventId, HANDLE event) {
  if (!m_control) return E_POINTER;
  KSEVENT request;
  memset(&request, 0, sizeof(request));
  request.Set = eventSet;
  request.Id = (ULONG)eventId;
  request.Flags = KSEVENT_TYPE_ENABLE;
  KSEVENTDATA data;
  memset(&data, 0, sizeof(data));
  // Notification is by signalling the caller's event handle, so the caller has to wait on it.
  data.NotificationType = KSEVENTF_EVENT_HANDLE;
  data.EventHandle.Event = event;
  ULONG returned = 0;
  return m_control->KsEvent(&request, sizeof(request), &data, sizeof(data), &returned);
}

int CZQPropertyHandler::GetDeviceType() { return ZQP_DEVICE_TYPE_NONE; }

HRESULT CZQPropertyHandler::GetDeviceInfo(char* name, char* code, BYTE* hardwareVersion, DWORD* firmwareVersion,
                                          DWORD* infoWord, DWORD* flashValid, BYTE* chipCode, char* serial) {
  DeviceInfoRecord info;
  memset(&info, 0, sizeof(info));
  HRESULT hr = CallKsMethod(METHODSETID_ZQ_DEVICE, ZQ_METHOD_DEVICE_INFO, &info, sizeof(info), nullptr);
  if (FAILED(hr)) return hr;
  if (name) CopyText(name, info.name, sizeof(info.name));
  // All four bytes of the code field may be text, so the width is one larger and the caller needs
  // 5 bytes. The name and serial widths equal their fields, which gives at most 8 and 24
  // characters.
  if (code) CopyText(code, info.code, sizeof(info.code) + 1);
  if (hardwareVersion) *hardwareVersion = info.chHardwareVersion;
  if (firmwareVersion) *firmwareVersion = info.dwFirmwareVersion;
  if (infoWord) *infoWord = info.infoWord;
  if (flashValid) *flashValid = info.bFlashValid;
  if (chipCode) *chipCode = info.chipCode;
  if (serial) CopyText(serial, info.serial, sizeof(info.serial));
  return S_OK;
}

HRESULT CZQPropertyHandler::ReadFeatureMemory(WORD offset, void* buffer, int length) {
  if (length < 0) return E_INVALIDARG;
  if (!buffer && length) return E_POINTER;
  FeatureMemoryRecord record;
  memset(&record, 0, sizeof(record));
  record.offset = offset;
  record.length = (DWORD)length;
  HRESULT hr = CallKsMethod(METHODSETID_ZQ_MEMORY, ZQ_METHOD_READ_FEATURE_MEMORY, &record, sizeof(record), nullptr);
  if (FAILED(hr)) return hr;
  // The record carries 256 bytes at most. A request for 300 copies 256, leaves the last 44 bytes
  // of the buffer as they were and still returns S_OK.
  memcpy(buffer, record.data, std::min<size_t>((size_t)length, sizeof(record.data)));
  return S_OK;
}

// Families without signal detection answer no rather than an error, and GetSignalFormat leaves its
// outputs untouched.
HRESULT CZQPropertyHandler::IsSignalPresent() { return S_FALSE; }
HRESULT CZQPropertyHandler::IsSignalChanged() { return S_FALSE; }
HRESULT CZQPropertyHandler::IsSignalProgressive() { return S_FALSE; }
HRESULT CZQPropertyHandler::GetSignalFormat(int*, int*, int*) { return S_FALSE; }
HRESULT CZQPropertyHandler::OnAttach() { return S_OK; }
void CZQPropertyHandler::OnDetach() {}

// ---------------------------------------------------------------------------

CZQVideoPropertyHandler::CZQVideoPropertyHandler() : m_procAmp(nullptr) {}

CZQVideoPropertyHandler::~CZQVideoPropertyHandler() {
  // The worker must end before the interfaces it uses go away.
  WaitForFirmwareWorker();
  SafeRelease(m_procAmp);
}

HRESULT CZQVideoPropertyHandler::OnAttach() {
  if (!m_propertySet) return E_POINTER;
  // Attaching again does not call OnDetach, so the previous interface has to be released here.
  SafeRelease(m_procAmp);
  HRESULT hr = m_propertySet->QueryInterface(IID_IAMVideoProcAmp, (void**)&m_procAmp);
  if (FAILED(hr)) m_procAmp = nullptr;
  // A filter without IAMVideoProcAmp makes Attach return this error, yet the property set stays
  // attached and GetKsProperty and SetKsProperty still work.
  return hr;
}

void CZQVideoPropertyHandler::OnDetach() { SafeRelease(m_procAmp); }

HRESULT CZQVideoPropertyHandler::GetKsProperty(const GUID& set, ULONG id, void* data, ULONG length,
                                               ULONG* bytesReturned) {
  if (!m_propertySet) return E_FAIL;
  DWORD support = 0;
  HRESULT hr = m_propertySet->QuerySupported(set, id, &support);
  if (FAILED(hr)) return hr;
  // Support is asked first so that a property that cannot be read gives E_NOTIMPL, distinct from a
  // failed read. On the early returns bytesReturned is not written.
  if (!(support & KSPROPERTY_SUPPORT_GET)) return E_NOTIMPL;
  DWORD returned = 0;
  hr = m_propertySet->Get(set, id, nullptr, 0, data, length, &returned);
  if (bytesReturned) *bytesReturned = returned;
  return hr;
}

HRESULT CZQVideoPropertyHandler::SetKsProperty(const GUID& set, ULONG id, const void* data, ULONG length) {
  if (!m_propertySet) return E_FAIL;
  DWORD support = 0;
  HRESULT hr = m_propertySet->QuerySupported(set, id, &support);
  if (FAILED(hr)) return hr;
  if (!(support & KSPROPERTY_SUPPORT_SET)) return E_NOTIMPL;
  // IKsPropertySet::Set takes a non-const pointer even though the data is input, hence the cast.
  return m_propertySet->Set(set, id, nullptr, 0, const_cast<void*>(data), length);
}

HRESULT CZQVideoPropertyHandler::GetVideoProcParamRange(LONG property, LONG* min, LONG* max, LONG* step,
                                                        LONG* def) {
  if (!m_procAmp) return E_POINTER;
  LONG lo = 0, hi = 0, st = 0, df = 0, caps = 0;
  HRESULT hr = m_procAmp->GetRange(property, &lo, &hi, &st, &df, &caps);
  if (FAILED(hr)) return hr;
  // A range is given only for settings that can be controlled by hand, since SetVideoProcParam
  // always sets in manual mode. The outputs are written after this check, so failure leaves them
  // unchanged.
  if (!(caps & VideoProcAmp_Flags_Manual)) return E_NOTIMPL;
  if (min) *min = lo;
  if (max) *max = hi;
  if (step) *step = st;
  if (def) *def = df;
  return S_OK;
}

HRESULT CZQVideoPropertyHandler::GetVideoProcParam(LONG property, LONG* value) {
  if (!m_procAmp) return E_POINTER;
  LONG v = 0, flags = 0;
  HRESULT hr = m_procAmp->Get(property, &v, &flags);
  // The flags are dropped, so the caller cannot see whether the setting is automatic or manual.
  if (SUCCEEDED(hr) && value) *value = v;
  return hr;
}

HRESULT CZQVideoPropertyHandler::SetVideoProcParam(LONG property, LONG value) {
  if (!m_procAmp) return E_POINTER;
  // The manual flag also takes the setting out of automatic control.
  return m_procAmp->Set(property, value, VideoProcAmp_Flags_Manual);
}
