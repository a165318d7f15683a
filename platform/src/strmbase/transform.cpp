// Base classes: the memory allocator and the transform filter with its pins.

#include <cstdlib>
#include <new>

#include "zqplatform/strmbase.h"

// ---------------------------------------------------------------------------
// CMemAllocator

CMemAllocator::CMemAllocator(const char* name, LPUNKNOWN owner, HRESULT* result)
    : CBaseAllocator(name, owner, result, TRUE, FALSE), m_pBuffer(nullptr) {}

// Free() keeps the buffers across a decommit, so they must be released explicitly here, after
// Decommit has ended their use.
CMemAllocator::~CMemAllocator() {
  Decommit();
  ReallyFree();
}

// Refuses a request whose total would pass 2^31 - 1 bytes, computed in 64 bits so that the test
// itself cannot wrap. 1000 buffers of 3,000,000 bytes with alignment 1 come to 3,000,001,000 and
// fail. Requests with a zero or negative alignment, size or count skip this test and are left to
// the base class.
HRESULT STDMETHODCALLTYPE CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  // The buffer holds prefix and data of each sample at its alignment.
  if (request->cbAlign > 0 && request->cbBuffer > 0 && request->cBuffers > 0 &&
      (long long)request->cBuffers * ((long long)request->cbBuffer + request->cbPrefix + request->cbAlign) >
          0x7FFFFFFFLL) {
    memset(actual, 0, sizeof(*actual));
    return E_OUTOFMEMORY;
  }
  return CBaseAllocator::SetProperties(request, actual);
}

// Builds one block of memory and cuts it into m_lCount slots, each with its prefix followed by its
// data. The samples only point into the block, so they must go before it does.
HRESULT CMemAllocator::Alloc() {
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return S_OK;  // the samples of the last commit serve again
  ReallyFree();
  LONG align = m_lAlignment > 0 ? m_lAlignment : 1;
  LONG stride = m_lSize + m_lPrefix;
  // Rounds the slot up so that the next one starts on the alignment too: size 1000 and prefix 4
  // with alignment 16 give 1004, then 1008.
  if (stride % align) stride += align - stride % align;
  size_t total = (size_t)stride * (size_t)m_lCount;
  // aligned_alloc needs a size that is a multiple of the alignment.
  size_t alignment = align < (LONG)sizeof(void*) ? sizeof(void*) : (size_t)align;
  total = (total + alignment - 1) / alignment * alignment;
  // A total of zero still asks for one unit, so a null result means failure and nothing else.
  m_pBuffer = (BYTE*)aligned_alloc(alignment, total ? total : alignment);
  if (!m_pBuffer) return E_OUTOFMEMORY;
  for (LONG i = 0; i < m_lCount; ++i) {
    HRESULT sampleResult = S_OK;
    // The sample's data starts behind the prefix: with a stride of 1008 and a prefix of 4, sample
    // 2 starts at byte 2020.
    auto* s = new (std::nothrow) CMediaSample("Default memory media sample", this, &sampleResult,
                                              m_pBuffer + (size_t)stride * i + m_lPrefix, m_lSize);
    if (!s) {
      // Also deletes the samples already put on the free list in earlier rounds.
      ReallyFree();
      return E_OUTOFMEMORY;
    }
    m_lFree.Add(s);
    ++m_lAllocated;
  }
  // Cleared only after the last sample exists, so a commit that failed halfway is not marked as up
  // to date.
  m_bChanged = FALSE;
  return S_OK;
}

// The buffers stay for the next commit; only new properties or the
// allocator's end free them.
void CMemAllocator::Free() {}

// Deletes the samples on the free list, then the memory they point into. Samples still held
// elsewhere are not on that list, so they must be back before this runs. Calling it twice does no
// harm: the list is then empty and the pointer null.
void CMemAllocator::ReallyFree() {
  while (CMediaSample* s = m_lFree.RemoveHead()) delete s;
  m_lAllocated = 0;
  free(m_pBuffer);
  m_pBuffer = nullptr;
}

// ---------------------------------------------------------------------------
// CTransformInputPin

CTransformInputPin::CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* result,
                                       LPCWSTR name)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, result, name), m_pTransformFilter(filter) {}

// The filter is asked first and can veto the connection before the base class examines the other
// pin.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pin);
}

// The filter hears of the break first, while the base class has not yet undone the connection. Its
// result is ignored, so it cannot prevent the break.
HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receive) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receive);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(receive);
}

// Any result but S_OK counts as a refusal, S_FALSE included, and is passed back unchanged.
HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mt) {
  HRESULT hr = m_pTransformFilter->CheckInputType(mt);
  if (hr != S_OK) return hr;
  // A new input type must also suit the output already connected.
  if (m_pTransformFilter->m_pOutput && m_pTransformFilter->m_pOutput->IsConnected())
    return m_pTransformFilter->CheckTransform(mt, &m_pTransformFilter->m_pOutput->CurrentMediaType());
  return S_OK;
}

// The base class takes the type first, so the filter's hook runs only for a type that the pin
// accepted.
HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBaseInputPin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

// Creates the allocator on the first request and keeps it for later ones. Two references are taken
// on that first call: one for the pin's own pointer and one for the caller.
HRESULT STDMETHODCALLTYPE CTransformInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_pAllocator) {
    HRESULT hr = S_OK;
    auto* a = new (std::nothrow) CMemAllocator("Transform input allocator", nullptr, &hr);
    if (!a) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete a;
      return hr;
    }
    m_pAllocator = static_cast<IMemAllocator*>(a);
    m_pAllocator->AddRef();
  }
  *allocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

// Tells whether the stream may go on: S_OK for yes, S_FALSE during a flush, an error when a pin is
// unconnected or the filter is not streaming. Callers must compare with S_OK, since S_FALSE passes
// SUCCEEDED.
HRESULT CTransformInputPin::CheckStreaming() {
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (!m_pTransformFilter->m_bStreaming.load()) return VFW_E_WRONG_STATE;
  if (m_flushing.load()) return S_FALSE;
  return S_OK;
}

// The receive lock is held through the transform and the delivery downstream. Samples are
// therefore handled one at a time, and Stop can wait for the one in progress by taking the same
// lock.
HRESULT STDMETHODCALLTYPE CTransformInputPin::Receive(IMediaSample* sample) {
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_pTransformFilter->Receive(sample);
}

// Taking the receive lock makes the end of stream wait for a sample still being processed, so it
// cannot overtake it.
HRESULT STDMETHODCALLTYPE CTransformInputPin::EndOfStream() {
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pTransformFilter->EndOfStream();
}

// Takes the filter lock and not the receive lock: a Receive blocked downstream holds the latter,
// and this flush is what has to free it. The flag is set before the flush is passed on, so that
// CheckStreaming already answers S_FALSE.
HRESULT STDMETHODCALLTYPE CTransformInputPin::BeginFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  m_flushing = true;
  return m_pTransformFilter->BeginFlush();
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::EndFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // Downstream leaves the flush first; only then does this pin drop its flag, so data is not let
  // through to a pin that is still flushing.
  HRESULT hr = m_pTransformFilter->EndFlush();
  m_flushing = false;
  return hr;
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return m_pTransformFilter->NewSegment(start, stop, rate);
}

HRESULT CTransformInputPin::Inactive() {
  // A flush that was begun but not ended must not carry over into the next run.
  m_flushing = false;
  return CBaseInputPin::Inactive();
}

// ---------------------------------------------------------------------------
// CTransformOutputPin

CTransformOutputPin::CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* result,
                                         LPCWSTR name)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, result, name), m_pTransformFilter(filter) {}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  // The output type follows from the input: the input connects first.
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
  // Here the base class checks first and the filter second, the reverse of the input pin.
  HRESULT hr = CBaseOutputPin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receive) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receive);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(receive);
}

// The proposed type is judged against the current input type, so there is nothing to compare with
// until the input is connected.
HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mt) {
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_INVALIDARG;
  return m_pTransformFilter->CheckTransform(&m_pTransformFilter->m_pInput->CurrentMediaType(), mt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBaseOutputPin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, mt);
}

// The list of types depends on the input, so it is empty, not an error, while the input is
// unconnected.
HRESULT CTransformOutputPin::GetMediaType(int pos, CMediaType* mt) {
  if (m_pTransformFilter->m_pInput->IsConnected()) return m_pTransformFilter->GetMediaType(pos, mt);
  return VFW_S_NO_MORE_ITEMS;
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return m_pTransformFilter->DecideBufferSize(allocator, request);
}

// Makes a new allocator on each call and keeps no pointer to it; the one reference belongs to the
// caller.
HRESULT CTransformOutputPin::InitAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  HRESULT hr = S_OK;
  auto* a = new (std::nothrow) CMemAllocator("Transform output allocator", nullptr, &hr);
  if (!a) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete a;
    return hr;
  }
  *allocator = static_cast<IMemAllocator*>(a);
  (*allocator)->AddRef();
  return S_OK;
}

// ---------------------------------------------------------------------------
// CTransformFilter

CTransformFilter::CTransformFilter(const char* name, LPUNKNOWN owner, REFCLSID clsid)
    : CBaseFilter(name, owner, &m_csFilter, clsid),
      m_bEOSDelivered(FALSE),
      m_bSampleSkipped(FALSE),
      m_bQualityChanged(FALSE),
      m_pInput(nullptr),
      m_pOutput(nullptr) {
  // Without memory the filter has no pins; its factory tells by GetPin.
  HRESULT hr = S_OK;
  m_pInput = new (std::nothrow) CTransformInputPin("Transform input pin", this, &hr, u"XForm In");
  m_pOutput = new (std::nothrow) CTransformOutputPin("Transform output pin", this, &hr, u"XForm Out");
  // Pins exist as a pair or not at all, so when one allocation fails the other pin is deleted too.
  if (!m_pInput || !m_pOutput) {
    delete m_pInput;
    delete m_pOutput;
    m_pInput = nullptr;
    m_pOutput = nullptr;
  }
}

CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

// Index 0 is the input and 1 the output. Any other index gives null, and so do 0 and 1 when the
// constructor ran out of memory.
CBasePin* CTransformFilter::GetPin(int n) {
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

HRESULT STDMETHODCALLTYPE CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // New samples are refused from here; the one in progress finishes before
  // the receive lock is ours.
  m_bStreaming = false;
  // Without both connections streaming was never started, so there is nothing to stop but the
  // state.
  if (!m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return S_OK;
  }
  m_pInput->Inactive();
  // The filter lock is already held, so the order is filter lock, then receive lock. Pause uses
  // the same order; taking them the other way round elsewhere could deadlock.
  CAutoLock receive(&m_csReceive);
  m_pOutput->Inactive();
  HRESULT hr = StopStreaming();
  if (SUCCEEDED(hr)) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
  }
  return hr;
}

// Handles three cases: no input, where the output is ended; no output, where just the state
// changes; and both connected, where streaming starts.
HRESULT STDMETHODCALLTYPE CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  HRESULT hr = S_OK;
  if (m_State == State_Paused) return S_OK;
  if (!m_pInput->IsConnected()) {
    // Nothing will arrive: the output ends at once.
    if (m_pOutput->IsConnected() && !m_bEOSDelivered) {
      if (IMemInputPin* in = m_pOutput->DownstreamInput()) {
        IPin* pin = nullptr;
        if (SUCCEEDED(in->QueryInterface(IID_IPin, (void**)&pin))) {
          pin->EndOfStream();
          pin->Release();
        }
      }
      // Keeps repeated pauses from sending the end again; Stop resets it for the next run.
      m_bEOSDelivered = TRUE;
    }
    m_State = State_Paused;
  } else if (!m_pOutput->IsConnected()) {
    m_State = State_Paused;
  } else {
    // Pausing from the running state keeps the stream going, so StartStreaming runs only when
    // coming from stopped.
    if (m_State == State_Stopped) {
      CAutoLock receive(&m_csReceive);
      hr = StartStreaming();
    }
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
    // Set last, after StartStreaming and the base class have succeeded, so CheckStreaming refuses
    // data until everything is ready.
    if (SUCCEEDED(hr)) m_bStreaming = true;
  }
  m_bSampleSkipped = FALSE;
  m_bQualityChanged = FALSE;
  return hr;
}

// Reached only if a derived filter overrides neither this nor Receive; Receive passes the error
// back upstream.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }
// This and the hooks below do nothing and agree to everything; a derived filter overrides those it
// needs.
HRESULT CTransformFilter::StartStreaming() { return S_OK; }
HRESULT CTransformFilter::StopStreaming() { return S_OK; }
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }
HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }

// Gets an output buffer and copies the times and flags of the input sample to it, so that
// Transform has only the data to write. The caller owns the reference returned in out; on failure
// out stays null.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* sample, IMediaSample** out) {
  *out = nullptr;
  DWORD flags = 0;
  if (m_bSampleSkipped) flags |= AM_GBF_PREVFRAMESKIPPED;
  if (sample->IsSyncPoint() != S_OK) flags |= AM_GBF_NOTASYNCPOINT;
  REFERENCE_TIME start = 0, stop = 0;
  // GetTime can succeed with a start but no stop. SetTime then gets a null stop, and no made-up
  // stop time travels on.
  HRESULT timed = sample->GetTime(&start, &stop);
  IMediaSample* o = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&o, SUCCEEDED(timed) ? &start : nullptr,
                                            SUCCEEDED(timed) ? &stop : nullptr, flags);
  if (FAILED(hr)) return hr;
  if (SUCCEEDED(timed)) o->SetTime(&start, timed == VFW_S_NO_STOP_TIME ? nullptr : &stop);
  if (sample->IsSyncPoint() == S_OK) o->SetSyncPoint(TRUE);
  // After a dropped sample the next one is marked as a discontinuity, since the output has a gap
  // even where the input had none.
  if (sample->IsDiscontinuity() == S_OK || m_bSampleSkipped) o->SetDiscontinuity(TRUE);
  LONGLONG mediaStart = 0, mediaStop = 0;
  if (sample->GetMediaTime(&mediaStart, &mediaStop) == S_OK) o->SetMediaTime(&mediaStart, &mediaStop);
  *out = o;
  return S_OK;
}

// Transform's answer decides: S_OK delivers the output, S_FALSE drops it, anything else is
// returned as an error.
HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  IMemInputPin* downstream = m_pOutput->DownstreamInput();
  if (!downstream) return VFW_E_NOT_CONNECTED;
  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(sample, &out);
  if (FAILED(hr)) return hr;
  hr = Transform(sample, out);
  if (hr == S_OK) {
    hr = downstream->Receive(out);
    m_bSampleSkipped = FALSE;
  } else if (hr == S_FALSE) {
    out->Release();
    m_bSampleSkipped = TRUE;
    ++m_cSkipped;
    // The graph would hear of the quality change once (EC_QUALITY_CHANGE);
    // this graph has no event sink, so only the count tells.
    m_bQualityChanged = TRUE;
    // A dropped sample counts as success, so the upstream filter keeps sending.
    return S_OK;
  }
  // Drops our reference both after a delivery and after a failed Transform; the S_FALSE branch has
  // released its own.
  out->Release();
  return hr;
}

namespace {
// The returned pin carries a reference from QueryInterface, which the caller must release. Null
// means that the output is unconnected or the peer offers no IPin.
IPin* DownstreamPin(CTransformOutputPin* out) {
  IMemInputPin* in = out->DownstreamInput();
  IPin* pin = nullptr;
  if (!in || FAILED(in->QueryInterface(IID_IPin, (void**)&pin))) return nullptr;
  return pin;
}
}  // namespace

HRESULT CTransformFilter::EndOfStream() {
  IPin* pin = DownstreamPin(m_pOutput);
  if (!pin) return VFW_E_NOT_CONNECTED;
  HRESULT hr = pin->EndOfStream();
  pin->Release();
  return hr;
}
HRESULT CTransformFilter::BeginFlush() {
  IPin* pin = DownstreamPin(m_pOutput);
  if (!pin) return VFW_E_NOT_CONNECTED;
  HRESULT hr = pin->BeginFlush();
  pin->Release();
  return hr;
}
HRESULT CTransformFilter::EndFlush() {
  IPin* pin = DownstreamPin(m_pOutput);
  if (!pin) return VFW_E_NOT_CONNECTED;
  HRESULT hr = pin->EndFlush();
  pin->Release();
  return hr;
}
HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  IPin* pin = DownstreamPin(m_pOutput);
  // Unlike the three calls above, an unconnected output is no error here.
  if (!pin) return S_OK;
  HRESULT hr = pin->NewSegment(start, stop, rate);
  pin->Release();
  return hr;
}
