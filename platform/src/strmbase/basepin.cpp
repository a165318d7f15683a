// Base classes: pins, their connection protocol and the media-type
// enumerator.

#include <cstdlib>
#include <new>

#include "com/comobject.h"
#include "zqplatform/strmbase.h"

namespace {

// Enumerates a pin's preferred types through CBasePin::GetMediaType.
class CEnumMediaTypes : public zqcom::RefCounted<IEnumMediaTypes> {
 public:
  // The reference, which CBasePin passes on to its filter, keeps the pin alive as long as the
  // enumerator.
  explicit CEnumMediaTypes(CBasePin* pin) : pin_(pin) { pin_->AddRef(); }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    if (!types || (count > 1 && !fetched)) return E_POINTER;
    ULONG got = 0;
    while (got < count) {
      CMediaType mt;
      // Compared with S_OK because the end of the list, VFW_S_NO_MORE_ITEMS, is itself a success
      // code.
      if (pin_->GetMediaType(pos_, &mt) != S_OK) break;
      ++pos_;
      // The caller gets its own heap copy, to be freed with DeleteMediaType; mt is gone after this
      // pass.
      AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
      if (!copy) break;
      types[got++] = copy;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // The range is not checked here; a position past the last type shows when the following Next
    // returns S_FALSE.
    pos_ += (int)count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override {
    if (!out) return E_POINTER;
    auto* e = new (std::nothrow) CEnumMediaTypes(pin_);
    if (!e) return E_OUTOFMEMORY;
    e->pos_ = pos_;
    *out = e;
    return S_OK;
  }

 private:
  ~CEnumMediaTypes() override { pin_->Release(); }
  CBasePin* pin_;
  int pos_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// CBasePin

CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT*, LPCWSTR pinName,
                   PIN_DIRECTION dir)
    // The pin answers QueryInterface itself; its reference count is the filter's.
    : CUnknown(objectName, nullptr),
      m_pName(nullptr),
      m_Connected(nullptr),
      m_dir(dir),
      m_pLock(lock),
      m_pFilter(filter),
      m_tStart(0),
      m_tStop(0x7FFFFFFFFFFFFFFFLL),
      m_dRate(1.0) {
  // The pin owns this copy and frees it in its destructor. A null name stays null and is reported
  // as an empty string.
  if (pinName) m_pName = zq_wcsdup(pinName);
}

CBasePin::~CBasePin() {
  if (m_Connected) m_Connected->Release();
  free(m_pName);
}

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}
// References to a pin are counted on its filter, so releasing a pin never deletes it by itself.
// The filter owns its pins and must outlive any use of them.
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

HRESULT STDMETHODCALLTYPE CBasePin::Connect(IPin* receive, const AM_MEDIA_TYPE* mt) {
  if (!receive) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  // Without a requested type this stays all GUID_NULL, which matches every candidate offered.
  CMediaType partial;
  if (mt) partial = *mt;
  HRESULT hr = AgreeMediaType(receive, &partial);
  if (FAILED(hr)) {
    DisconnectInternal();
    return hr;
  }
  return S_OK;
}

HRESULT CBasePin::AgreeMediaType(IPin* receive, const CMediaType* mt) {
  // A complete type is the caller's decision, so it is tried alone and no alternatives are looked
  // for.
  if (mt && !mt->IsPartiallySpecified()) return AttemptConnection(receive, mt);
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  // The receiving pin's preferences first, then our own.
  for (int pass = 0; pass < 2; ++pass) {
    IEnumMediaTypes* e = nullptr;
    HRESULT hr = pass == 0 ? receive->EnumMediaTypes(&e) : EnumMediaTypes(&e);
    // A pin that cannot list its types is passed over, not treated as a failed connection.
    if (FAILED(hr) || !e) continue;
    hr = TryMediaTypes(receive, mt, e);
    e->Release();
    if (SUCCEEDED(hr)) return S_OK;
    // A specific error outranks the general one. If the receiver's types were refused with
    // VFW_E_TYPE_NOT_ACCEPTED and our own list is empty, the caller sees that refusal.
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES) last = hr;
  }
  return last;
}

// Tries each listed type that fits partial until one connects. If none does, the error of the last
// attempt is returned, or VFW_E_NO_ACCEPTABLE_TYPES when nothing was tried.
HRESULT CBasePin::TryMediaTypes(IPin* receive, const CMediaType* partial, IEnumMediaTypes* e) {
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* t = nullptr;
    ULONG got = 0;
    if (e->Next(1, &t, &got) != S_OK || got != 1 || !t) break;
    // Copied first, so the enumerator's allocation can be freed at once, whichever way the loop
    // continues.
    CMediaType candidate(*t);
    DeleteMediaType(t);
    if (partial && !candidate.MatchesPartial(partial)) continue;
    HRESULT hr = AttemptConnection(receive, &candidate);
    if (SUCCEEDED(hr)) return S_OK;
    last = hr;
  }
  return last;
}

// The connecting half: check direction and type here, record the peer, ask it through
// ReceiveConnection, then finish with CompleteConnect. Each failure undoes the steps already
// taken, so that the next candidate starts from an unconnected pin.
HRESULT CBasePin::AttemptConnection(IPin* receive, const CMediaType* mt) {
  HRESULT hr = CheckConnect(receive);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(mt);
  // CheckMediaType may refuse with S_FALSE, a success code, so anything but S_OK is turned into a
  // real error.
  if (hr != S_OK) {
    BreakConnect();
    return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  // Peer and type are set before the peer is called, so it can already query this pin's
  // connection.
  m_Connected = receive;
  m_Connected->AddRef();
  hr = SetMediaType(mt);
  if (SUCCEEDED(hr)) {
    hr = receive->ReceiveConnection(static_cast<IPin*>(this), mt);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(receive);
      if (SUCCEEDED(hr)) return S_OK;
      // The peer has accepted by now and must be told to drop the connection, or it would stay
      // connected alone.
      receive->Disconnect();
    }
  }
  BreakConnect();
  m_Connected->Release();
  m_Connected = nullptr;
  m_mt.InitMediaType();
  return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// The receiving half, called from the other pin's AttemptConnection. It repeats the state,
// direction and type checks from this side, since either pin may refuse.
HRESULT STDMETHODCALLTYPE CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (!connector || !mt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType type(*mt);
  hr = CheckMediaType(&type);
  if (hr != S_OK) {
    BreakConnect();
    return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  m_Connected = connector;
  m_Connected->AddRef();
  hr = SetMediaType(&type);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(connector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  // Leaves the pin as it was before the call; the connecting pin sees the error and undoes its own
  // half.
  m_Connected->Release();
  m_Connected = nullptr;
  m_mt.InitMediaType();
  BreakConnect();
  return hr;
}

HRESULT STDMETHODCALLTYPE CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// Clears this side only; the peer is not told and needs its own Disconnect. BreakConnect runs
// while m_Connected is still set, and if it fails the connection is kept.
HRESULT CBasePin::DisconnectInternal() {
  if (!m_Connected) return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  m_mt.InitMediaType();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pin = m_Connected;
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_Connected) {
    // A zeroed type has no format block, so a caller that frees it regardless does no harm. When
    // connected, the caller gets a copy to free.
    memset(mt, 0, sizeof(*mt));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(mt, &m_mt);
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = m_pFilter;
  // The caller owns this reference and must release info->pFilter.
  m_pFilter->AddRef();
  info->dir = m_dir;
  if (m_pName) {
    zq_wcslcpy(info->achName, m_pName, MAX_PIN_NAME);
  } else {
    info->achName[0] = 0;
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = m_dir;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  // An unnamed pin yields an empty string. A name of 3 characters takes 4 with the terminator, 8
  // bytes, which the caller frees with CoTaskMemFree.
  size_t n = m_pName ? zq_wcslen(m_pName) : 0;
  *id = (LPWSTR)CoTaskMemAlloc((n + 1) * sizeof(WCHAR));
  if (!*id) return E_OUTOFMEMORY;
  if (n) memcpy(*id, m_pName, n * sizeof(WCHAR));
  (*id)[n] = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  CMediaType type(*mt);
  // Any refusal, error codes included, is reported as S_FALSE.
  return CheckMediaType(&type) == S_OK ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBasePin::EnumMediaTypes(IEnumMediaTypes** e) {
  if (!e) return E_POINTER;
  *e = new (std::nothrow) CEnumMediaTypes(this);
  return *e ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CBasePin::EndOfStream() { return S_OK; }
HRESULT STDMETHODCALLTYPE CBasePin::BeginFlush() { return S_OK; }
HRESULT STDMETHODCALLTYPE CBasePin::EndFlush() { return S_OK; }
HRESULT STDMETHODCALLTYPE CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_tStart = start;
  m_tStop = stop;
  m_dRate = rate;
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = m_mt.Set(*mt);
  return hr;
}
HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION dir;
  HRESULT hr = pin->QueryDirection(&dir);
  if (FAILED(hr)) return hr;
  // Data runs from an output to an input, so two pins of the same direction cannot connect.
  return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}
// These defaults let a plain pin connect and change state with no work of its own; derived pins
// override them to hold and free resources.
HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
// Offers no types, so EnumMediaTypes yields an empty list unless a derived pin overrides this.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }
HRESULT CBasePin::Active() { return S_OK; }
HRESULT CBasePin::Inactive() { return S_OK; }
HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

// ---------------------------------------------------------------------------
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                               LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, result, pinName, PINDIR_OUTPUT), m_pAllocator(nullptr), m_pInputPin(nullptr) {}

// During destruction a virtual call does not reach overrides in derived classes, so this frees
// just what this class holds.
CBaseOutputPin::~CBaseOutputPin() { BreakConnect(); }

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  // Drops the interface from an earlier attempt before QueryInterface overwrites the pointer,
  // which would lose its reference.
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  hr = pin->QueryInterface(IID_IMemInputPin, (void**)&m_pInputPin);
  return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

// m_pInputPin was obtained by CheckConnect earlier in the same attempt.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

// Runs after failed attempts, on disconnect and in the destructor; null tests and cleared pointers
// make a repeated call do nothing.
HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

// Settles the shared allocator: first the one the input pin offers, then one from InitAllocator.
// Either must pass DecideBufferSize and be accepted through NotifyAllocator. On success *allocator
// holds a reference; on failure it has been released.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (!pin || !allocator) return E_POINTER;
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES props;
  memset(&props, 0, sizeof(props));
  // The result is ignored on purpose: an input pin may not implement this, and the zeroed
  // properties then mean no requirements. The alignment must be at least 1.
  pin->GetAllocatorRequirements(&props);
  if (props.cbAlign == 0) props.cbAlign = 1;
  HRESULT hr = pin->GetAllocator(allocator);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*allocator, &props);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*allocator, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  HRESULT own = InitAllocator(allocator);
  if (SUCCEEDED(own)) {
    hr = DecideBufferSize(*allocator, &props);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*allocator, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
    (*allocator)->Release();
    *allocator = nullptr;
  }
  // If the second way fails too, an error from the first is preferred: with the default
  // InitAllocator, a failed NotifyAllocator on the input's allocator is what the caller sees.
  return FAILED(hr) ? hr : own;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
  if (allocator) *allocator = nullptr;
  return VFW_E_NO_ALLOCATOR;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          DWORD flags) {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->GetBuffer(sample, start, end, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(sample);
}

// Called from CBaseFilter::Pause, as buffers can be had only from a committed allocator. A
// connected output without one makes Pause fail.
HRESULT CBaseOutputPin::Active() { return m_pAllocator ? m_pAllocator->Commit() : VFW_E_NO_ALLOCATOR; }
HRESULT CBaseOutputPin::Inactive() { return m_pAllocator ? m_pAllocator->Decommit() : VFW_E_NO_ALLOCATOR; }
// Stream notifications travel downstream and arrive at input pins, so receiving one on an output
// is a caller's mistake.
HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT STDMETHODCALLTYPE CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

// ---------------------------------------------------------------------------
// CBaseInputPin

CBaseInputPin::CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                             LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, result, pinName, PINDIR_INPUT),
      m_pAllocator(nullptr),
      m_bReadOnly(FALSE),
      m_bFlushing(FALSE) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) {
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  *allocator = m_pAllocator;
  // Until NotifyAllocator has supplied one there is nothing to offer, and DecideAllocator then
  // turns to InitAllocator.
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  m_pAllocator->AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  // Referenced before the old one is released, since both may be the same object.
  allocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = allocator;
  m_bReadOnly = readOnly;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// Gives S_FALSE, a success code, while flushing, so callers must compare with S_OK to know that a
// sample may be processed.
HRESULT CBaseInputPin::CheckStreaming() {
  CAutoLock lock(m_pLock);
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  return S_OK;
}

// Performs only the checks common to input pins and leaves the data alone; a derived pin handles
// the sample once this returns S_OK.
HRESULT STDMETHODCALLTYPE CBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  AM_MEDIA_TYPE* mt = nullptr;
  // A sample carries a type only when the format changes with it. The type is checked here but not
  // stored in m_mt.
  if (sample->GetMediaType(&mt) == S_OK && mt) {
    CMediaType type(*mt);
    DeleteMediaType(mt);
    if (CheckMediaType(&type) != S_OK) return VFW_E_INVALIDMEDIATYPE;
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  HRESULT hr = S_OK;
  while (*processed < count) {
    hr = Receive(samples[*processed]);
    // Stops at the first sample not taken: if the second of three gives S_FALSE, *processed is 1
    // and S_FALSE is returned.
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::ReceiveCanBlock() { return S_OK; }

HRESULT STDMETHODCALLTYPE CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  // From here until EndFlush or Inactive, CheckStreaming turns samples away with S_FALSE.
  m_bFlushing = TRUE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  // Cleared on stopping, so that a flush left open does not make the next run discard its samples.
  m_bFlushing = FALSE;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}
