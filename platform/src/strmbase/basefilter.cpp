// Base classes: locks, media types, the delegating IUnknown, the base filter
// and its pin enumerator.

#include <atomic>
#include <cstdio>
#include <new>

#include "com/comobject.h"
#include "zqplatform/strmbase.h"

// Carries the lifetime, media-type and state handling that filters build on. CMediaType owns its
// format block and copies it deeply, while CUnknown counts references and deletes the object at
// zero. CBaseFilter moves between stopped, paused and running by calling its connected pins in
// turn, found through GetPinCount and GetPin. Its state changes hold m_pLock, which must allow
// re-entry because Run calls Pause. A failed assertion only writes a debug line and returns.
extern "C" void DbgAssert(const char* condition, const char* file, int line) {
  char text[512];
  snprintf(text, sizeof(text), "Assertion failed: %s at %s(%d)\n", condition, file ? file : "?", line);
  OutputDebugStringA(text);
}

// A critical section may be entered again by the thread that owns it, which nested calls such as
// CBaseFilter::Run into Pause rely on.
CCritSec::CCritSec() { InitializeCriticalSection(&m_cs); }
CCritSec::~CCritSec() { DeleteCriticalSection(&m_cs); }
void CCritSec::Lock() { EnterCriticalSection(&m_cs); }
void CCritSec::Unlock() { LeaveCriticalSection(&m_cs); }

// ---------------------------------------------------------------------------
// CMediaType

CMediaType::CMediaType() {
  // Must come before InitMediaType, which first frees the format block and would otherwise act on
  // uninitialised pointers.
  memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  InitMediaType();
}
CMediaType::CMediaType(const GUID* majorType) : CMediaType() {
  if (majorType) majortype = *majorType;
}
CMediaType::CMediaType(const AM_MEDIA_TYPE& type, HRESULT* result) : CMediaType() {
  HRESULT hr = Set(type);
  // Written only on failure, so success does not hide an error the caller already had in *result.
  if (result && FAILED(hr)) *result = hr;
}
CMediaType::CMediaType(const CMediaType& type, HRESULT* result) : CMediaType() {
  HRESULT hr = Set(type);
  if (result && FAILED(hr)) *result = hr;
}
CMediaType::~CMediaType() { FreeMediaType(this); }

// A failed copy is not reported; it shows only in the type being back at its defaults.
CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
  Set(type);
  return *this;
}
CMediaType& CMediaType::operator=(const CMediaType& type) {
  Set(type);
  return *this;
}

// Sample size and the other flags are not compared. The memcmp is skipped for empty formats, whose
// pointer may be null.
bool CMediaType::operator==(const CMediaType& o) const {
  return majortype == o.majortype && subtype == o.subtype && formattype == o.formattype &&
         cbFormat == o.cbFormat && (cbFormat == 0 || memcmp(pbFormat, o.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type) {
  // Copying onto itself has to stop here, as the next step would free the format block that is
  // about to be copied.
  if (&type == static_cast<AM_MEDIA_TYPE*>(this)) return S_OK;
  FreeMediaType(this);
  HRESULT hr = CopyMediaType(this, &type);
  if (FAILED(hr)) {
    // Returns to the defaults, so no partly copied fields remain.
    InitMediaType();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

BOOL CMediaType::IsValid() const { return majortype != GUID_NULL; }

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  // A block of the right length is reused with its contents. Otherwise the new block is allocated
  // before the old one is freed, so a failure leaves the type unchanged; old contents are not
  // carried over.
  if (cbFormat == length && pbFormat) return pbFormat;
  BYTE* p = (BYTE*)CoTaskMemAlloc(length);
  if (!p) return nullptr;
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = p;
  cbFormat = length;
  return p;
}

// If the length changes, format must not point into the current block, which is freed before the
// copy.
BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
  if (!AllocFormatBuffer(length)) return FALSE;
  if (length) memcpy(pbFormat, format, length);
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

void CMediaType::InitMediaType() {
  FreeMediaType(this);
  memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

// Zero means samples of varying size; lSampleSize then keeps its previous value.
void CMediaType::SetSampleSize(ULONG size) {
  if (size == 0) {
    bFixedSizeSamples = FALSE;
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
  }
}

// GUID_NULL in p matches anything: a p with only the major type set accepts every subtype and
// format of that major type. The format block is compared only when p names a format type.
BOOL CMediaType::MatchesPartial(const CMediaType* p) const {
  if (p->majortype != GUID_NULL && p->majortype != majortype) return FALSE;
  if (p->subtype != GUID_NULL && p->subtype != subtype) return FALSE;
  if (p->formattype != GUID_NULL) {
    if (p->formattype != formattype || p->cbFormat != cbFormat) return FALSE;
    if (cbFormat && memcmp(p->pbFormat, pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}

// CBasePin::AgreeMediaType uses this to choose between trying one type directly and going through
// the enumerated ones.
BOOL CMediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

// ---------------------------------------------------------------------------
// Objects and the delegating IUnknown

namespace {
// Base-class objects alive, for the servers' DllCanUnloadNow.
std::atomic<long> g_baseObjects{0};
}  // namespace
long AMovieLiveObjects() { return g_baseObjects.load(); }

// Counts the object twice, in the library-wide counter and in the one behind AMovieLiveObjects;
// the destructor undoes both.
CBaseObject::CBaseObject(const char* name) : m_pName(name) {
  zqcom::AddLiveObject();
  ++g_baseObjects;
}
CBaseObject::~CBaseObject() {
  --g_baseObjects;
  zqcom::RemoveLiveObject();
}

// The count starts at 0, so the creator must take a reference before anything releases one.
// Without an owner m_pUnknown points at the object's own m_self, so callers can use it the same
// way in both cases.
CUnknown::CUnknown(const char* name, LPUNKNOWN owner, HRESULT*)
    : CBaseObject(name),
      m_cRef(0),
      m_self(this),
      m_pUnknown(owner ? owner : &m_self) {}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown) {
    // Hands out m_self and not the object's other interfaces, because an aggregating owner needs
    // an IUnknown that does not lead back to itself.
    return GetInterface(&m_self, ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() { return (ULONG)InterlockedIncrement((LONG*)&m_cRef); }
ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
  LONG n = InterlockedDecrement((LONG*)&m_cRef);
  if (n == 0) {
    // Guards against a second release from inside the destructor.
    m_cRef++;
    delete this;
    return 0;
  }
  // Only the call that deletes the object returns 0; a count below zero is reported as 1.
  return (ULONG)(n > 0 ? n : 1);
}

HRESULT GetInterface(LPUNKNOWN unknown, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = unknown;
  unknown->AddRef();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Pin enumerator: a snapshot of the filter's pins, each handed out with a
// reference.

namespace {
class CEnumPins : public zqcom::RefCounted<IEnumPins> {
 public:
  // pins_ holds plain pointers without references; the reference on the filter is what keeps the
  // pins alive. Null pins are left out.
  explicit CEnumPins(CBaseFilter* filter) : filter_(filter) {
    filter_->AddRef();
    int n = filter->GetPinCount();
    for (int i = 0; i < n; ++i) {
      if (CBasePin* p = filter->GetPin(i)) pins_.push_back(p);
    }
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override {
    // Without fetched the caller could not learn of a partial result, so it may be null only when
    // at most one pin is asked for.
    if (!pins || (count > 1 && !fetched)) return E_POINTER;
    ULONG got = 0;
    while (got < count && pos_ < pins_.size()) {
      pins[got] = pins_[pos_++];
      pins[got]->AddRef();
      ++got;
    }
    if (fetched) *fetched = got;
    // With three pins and position 2, asking for two returns one pin and S_FALSE.
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    pos_ += count;
    // Landing exactly on the end is still success: from the start of three pins, Skip(3) gives
    // S_OK and Skip(4) gives S_FALSE.
    if (pos_ > pins_.size()) {
      pos_ = pins_.size();
      return S_FALSE;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override {
    if (!out) return E_POINTER;
    // The clone lists the filter's pins anew and then takes over the position.
    auto* e = new (std::nothrow) CEnumPins(filter_);
    if (!e) return E_OUTOFMEMORY;
    e->pos_ = pos_;
    *out = e;
    return S_OK;
  }

 private:
  ~CEnumPins() override { filter_->Release(); }
  CBaseFilter* filter_;
  std::vector<IPin*> pins_;
  size_t pos_ = 0;
};
}  // namespace

// ---------------------------------------------------------------------------
// CBaseFilter

CBaseFilter::CBaseFilter(const char* name, LPUNKNOWN owner, CCritSec* lock, REFCLSID clsid, HRESULT* result)
    : CUnknown(name, owner, result),
      m_State(State_Stopped),
      m_pClock(nullptr),
      m_tStart(0),
      m_clsid(clsid),
      m_pLock(lock),
      m_pGraph(nullptr) {
  m_achName[0] = 0;
}

CBaseFilter::~CBaseFilter() {
  // Only the clock is released; the graph pointer carries no reference.
  if (m_pClock) m_pClock->Release();
}

HRESULT STDMETHODCALLTYPE CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Each cast selects the base whose method table belongs to the requested interface. Ids unknown
  // here fall through to CUnknown.
  if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = m_clsid;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    int n = GetPinCount();
    for (int i = 0; i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Inactive();
        // Stopping goes on past a failing pin and returns the first error, and the filter still
        // ends up stopped.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
  }
  m_State = State_Stopped;
  return result;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  // Pins are activated only when coming from stopped; pausing a running filter just changes the
  // state.
  if (m_State == State_Stopped) {
    int n = GetPinCount();
    for (int i = 0; i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Active();
        // The first failure ends the loop with the state still stopped.
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(m_pLock);
  m_tStart = start;
  // Going through Pause makes sure that each connected pin sees Active before Run.
  if (m_State == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // On a filter that is already running only m_tStart changes; the pins are not called again.
  if (m_State != State_Running) {
    int n = GetPinCount();
    for (int i = 0; i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Run(start);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  CAutoLock lock(m_pLock);
  *state = m_State;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  CAutoLock lock(m_pLock);
  // The new clock is referenced before the old one is released, so setting the same clock again
  // cannot destroy it. Null removes the clock.
  if (clock) clock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = clock;
  return S_OK;
}

// Having no clock is a success with a null result, so callers must test the pointer as well.
HRESULT STDMETHODCALLTYPE CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  CAutoLock lock(m_pLock);
  *clock = m_pClock;
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::EnumPins(IEnumPins** e) {
  if (!e) return E_POINTER;
  *e = new (std::nothrow) CEnumPins(this);
  return *e ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!pin || !id) return E_POINTER;
  *pin = nullptr;
  CAutoLock lock(m_pLock);
  int n = GetPinCount();
  for (int i = 0; i < n; ++i) {
    CBasePin* p = GetPin(i);
    // Matches the pin's name, which is also what CBasePin::QueryId hands out as the id.
    if (p && zq_wcscmp(p->Name(), id) == 0) {
      *pin = p;
      p->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  zq_wcslcpy(info->achName, m_achName, MAX_FILTER_NAME);
  info->pGraph = m_pGraph;
  // This reference belongs to the caller, who must release pGraph when it is not null.
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CAutoLock lock(m_pLock);
  // Stored without AddRef: a graph holds references to its filters, and one in return would keep
  // both alive for ever. A null graph means the filter has left.
  m_pGraph = graph;
  if (name) {
    zq_wcslcpy(m_achName, name, MAX_FILTER_NAME);
  } else {
    m_achName[0] = 0;
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }
