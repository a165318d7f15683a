// Base classes: the base renderer and its input pin, the base allocator and
// the media sample.

#include <new>

#include "com/comobject.h"
#include "zqplatform/strmbase.h"

// ---------------------------------------------------------------------------
// CRendererInputPin

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* result, LPCWSTR name)
    : CBaseInputPin("Renderer pin", renderer, renderer->FilterLock(), result, name), m_pRenderer(renderer) {}

HRESULT STDMETHODCALLTYPE CRendererInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_pRenderer->Receive(sample);
}
HRESULT STDMETHODCALLTYPE CRendererInputPin::EndOfStream() { return m_pRenderer->EndOfStream(); }
HRESULT CRendererInputPin::CheckMediaType(const CMediaType* mt) { return m_pRenderer->CheckMediaType(mt); }
HRESULT CRendererInputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBaseInputPin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_pRenderer->SetMediaType(mt);
}
HRESULT CRendererInputPin::BreakConnect() {
  HRESULT hr = m_pRenderer->BreakConnect();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::BreakConnect();
}
HRESULT CRendererInputPin::CompleteConnect(IPin* receive) {
  HRESULT hr = CBaseInputPin::CompleteConnect(receive);
  if (FAILED(hr)) return hr;
  return m_pRenderer->CompleteConnect(receive);
}
HRESULT CRendererInputPin::Active() { return m_pRenderer->Active(); }
HRESULT CRendererInputPin::Inactive() {
  CBaseInputPin::Inactive();
  return m_pRenderer->Inactive();
}

// ---------------------------------------------------------------------------
// CBaseRenderer

CBaseRenderer::CBaseRenderer(REFCLSID clsid, const char* name, LPUNKNOWN owner, HRESULT* result)
    : CBaseFilter(name, owner, &m_InterfaceLock, clsid, result), m_pInputPin(nullptr), m_bSampleSincePause(FALSE) {}

CBaseRenderer::~CBaseRenderer() {
  delete m_pInputPin;
  m_pInputPin = nullptr;
}

CBasePin* CBaseRenderer::GetPin(int n) {
  CAutoLock lock(&m_ObjectCreationLock);
  if (n != 0) return nullptr;
  if (!m_pInputPin) {
    HRESULT hr = S_OK;
    m_pInputPin = new (std::nothrow) CRendererInputPin(this, &hr, u"In");
    if (m_pInputPin && FAILED(hr)) {
      delete m_pInputPin;
      m_pInputPin = nullptr;
    }
  }
  return m_pInputPin;
}

HRESULT STDMETHODCALLTYPE CBaseRenderer::Stop() {
  HRESULT hr = CBaseFilter::Stop();
  CAutoLock lock(&m_RendererLock);
  m_bSampleSincePause = FALSE;
  return hr;
}

HRESULT STDMETHODCALLTYPE CBaseRenderer::Pause() {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Stopped) {
    CAutoLock rl(&m_RendererLock);
    m_bSampleSincePause = FALSE;
  }
  return CBaseFilter::Pause();
}

HRESULT STDMETHODCALLTYPE CBaseRenderer::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  CAutoLock lock(&m_InterfaceLock);
  *state = m_State;
  CAutoLock rl(&m_RendererLock);
  if (m_State == State_Paused && !m_bSampleSincePause && m_pInputPin && m_pInputPin->IsConnected()) {
    return VFW_S_STATE_INTERMEDIATE;
  }
  return S_OK;
}

HRESULT CBaseRenderer::SetMediaType(const CMediaType*) { return S_OK; }
HRESULT CBaseRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) { return S_FALSE; }
HRESULT CBaseRenderer::BreakConnect() { return S_OK; }
HRESULT CBaseRenderer::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBaseRenderer::Active() { return S_OK; }
HRESULT CBaseRenderer::Inactive() { return S_OK; }
HRESULT CBaseRenderer::EndOfStream() { return S_OK; }

HRESULT CBaseRenderer::Receive(IMediaSample* sample) {
  {
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped) return VFW_E_WRONG_STATE;
  }
  {
    CAutoLock rl(&m_RendererLock);
    m_bSampleSincePause = TRUE;
  }
  REFERENCE_TIME start = 0, end = 0;
  sample->GetTime(&start, &end);
  // A scheduled sample waits for its time on the reference clock; the graphs
  // of this platform run without one, so it is due at once either way.
  ShouldDrawSampleNow(sample, &start, &end);
  // The renderer's locks are not held while the sample is rendered, so a
  // state change never waits for a long render.
  return DoRenderSample(sample);
}

// ---------------------------------------------------------------------------
// CMediaSample

CMediaSample::CMediaSample(const char* name, CBaseAllocator* allocator, HRESULT* result, LPBYTE buffer, LONG length)
    : m_pName(name),
      m_dwFlags(0),
      m_pBuffer(buffer),
      m_lActual(length),
      m_cbBuffer(length),
      m_pAllocator(allocator),
      m_Start(0),
      m_End(0),
      m_MediaStart(0),
      m_MediaEnd(0),
      m_pMediaType(nullptr),
      m_cRef(0) {
  zqcom::AddLiveObject();
  if (length < 0 && result) *result = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample() {
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
  zqcom::RemoveLiveObject();
}

HRESULT STDMETHODCALLTYPE CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSample) {
    *ppv = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CMediaSample::AddRef() { return (ULONG)InterlockedIncrement((LONG*)&m_cRef); }

ULONG STDMETHODCALLTYPE CMediaSample::Release() {
  LONG n = InterlockedDecrement((LONG*)&m_cRef);
  if (n == 0) {
    // Per-delivery state does not survive the trip back to the free list.
    m_dwFlags = 0;
    if (m_pMediaType) {
      DeleteMediaType(m_pMediaType);
      m_pMediaType = nullptr;
    }
    m_pAllocator->ReleaseBuffer(this);
  }
  return (ULONG)(n < 0 ? 0 : n);
}

HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length) {
  if (length < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = buffer;
  m_cbBuffer = length;
  m_lActual = length;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = m_pBuffer;
  return S_OK;
}
LONG STDMETHODCALLTYPE CMediaSample::GetSize() { return m_cbBuffer; }

HRESULT STDMETHODCALLTYPE CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start || !end) return E_POINTER;
  if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = m_Start;
  if (m_dwFlags & Sample_StopValid) {
    *end = m_End;
    return S_OK;
  }
  *end = m_Start + 1;
  return VFW_S_NO_STOP_TIME;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start) {
    m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
    return S_OK;
  }
  m_Start = *start;
  m_dwFlags |= Sample_TimeValid;
  if (end) {
    m_End = *end;
    m_dwFlags |= Sample_StopValid;
  } else {
    m_dwFlags &= ~Sample_StopValid;
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }
HRESULT STDMETHODCALLTYPE CMediaSample::SetSyncPoint(BOOL sync) {
  m_dwFlags = sync ? (m_dwFlags | Sample_SyncPoint) : (m_dwFlags & ~Sample_SyncPoint);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }
HRESULT STDMETHODCALLTYPE CMediaSample::SetPreroll(BOOL preroll) {
  m_dwFlags = preroll ? (m_dwFlags | Sample_Preroll) : (m_dwFlags & ~Sample_Preroll);
  return S_OK;
}
LONG STDMETHODCALLTYPE CMediaSample::GetActualDataLength() { return m_lActual; }
HRESULT STDMETHODCALLTYPE CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaType(AM_MEDIA_TYPE** mt) {
  if (!mt) return E_POINTER;
  *mt = nullptr;
  if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType) return S_FALSE;
  *mt = CreateMediaType(m_pMediaType);
  return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaType(AM_MEDIA_TYPE* mt) {
  if (m_pMediaType) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
  if (!mt) {
    m_dwFlags &= ~Sample_TypeChanged;
    return S_OK;
  }
  m_pMediaType = CreateMediaType(mt);
  if (!m_pMediaType) {
    m_dwFlags &= ~Sample_TypeChanged;
    return E_OUTOFMEMORY;
  }
  m_dwFlags |= Sample_TypeChanged;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsDiscontinuity() {
  return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE;
}
HRESULT STDMETHODCALLTYPE CMediaSample::SetDiscontinuity(BOOL discontinuity) {
  m_dwFlags = discontinuity ? (m_dwFlags | Sample_Discontinuity) : (m_dwFlags & ~Sample_Discontinuity);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!start || !end) return E_POINTER;
  if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = m_MediaStart;
  *end = m_MediaEnd;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!start) {
    m_dwFlags &= ~Sample_MediaTimeValid;
    return S_OK;
  }
  if (!end) return E_POINTER;
  m_MediaStart = *start;
  m_MediaEnd = *end;
  m_dwFlags |= Sample_MediaTimeValid;
  return S_OK;
}

// ---------------------------------------------------------------------------
// CBaseAllocator

CBaseAllocator::CBaseAllocator(const char* name, LPUNKNOWN owner, HRESULT* result, BOOL event,
                               BOOL enableReleaseCallback)
    : CUnknown(name, owner, result),
      m_hSem(nullptr),
      m_lWaiting(0),
      m_lCount(0),
      m_lAllocated(0),
      m_lSize(0),
      m_lAlignment(0),
      m_lPrefix(0),
      m_bChanged(FALSE),
      m_bCommitted(FALSE),
      m_bDecommitInProgress(FALSE),
      m_fEnableReleaseCallback(enableReleaseCallback) {
  if (event) {
    m_hSem = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (!m_hSem && result) *result = E_OUTOFMEMORY;
  }
}

CBaseAllocator::~CBaseAllocator() {
  if (m_hSem) CloseHandle(m_hSem);
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                                        ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  memset(actual, 0, sizeof(*actual));
  CAutoLock lock(&m_cObjectLock);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
  if (request->cbAlign <= 0 || (request->cbAlign & (request->cbAlign - 1))) return VFW_E_BADALIGN;
  if (request->cBuffers <= 0 || request->cbBuffer <= 0 || request->cbPrefix < 0) return E_INVALIDARG;
  m_lCount = request->cBuffers;
  m_lSize = request->cbBuffer;
  m_lAlignment = request->cbAlign;
  m_lPrefix = request->cbPrefix;
  m_bChanged = TRUE;
  *actual = *request;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  CAutoLock lock(&m_cObjectLock);
  props->cBuffers = m_lCount;
  props->cbBuffer = m_lSize;
  props->cbAlign = m_lAlignment;
  props->cbPrefix = m_lPrefix;
  return S_OK;
}

HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  if (!m_bChanged && m_lAllocated > 0) return S_FALSE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::Commit() {
  CAutoLock lock(&m_cObjectLock);
  if (m_bCommitted) return S_OK;
  if (m_bDecommitInProgress) {
    // The samples still out stay valid: cancel the pending decommit.
    m_bDecommitInProgress = FALSE;
    m_bCommitted = TRUE;
    return S_OK;
  }
  HRESULT hr = Alloc();
  if (FAILED(hr)) return hr;
  m_bCommitted = TRUE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::Decommit() {
  CAutoLock lock(&m_cObjectLock);
  if (!m_bCommitted) return S_OK;
  m_bCommitted = FALSE;
  if (m_lFree.GetCount() == m_lAllocated) {
    Free();
  } else {
    m_bDecommitInProgress = TRUE;
  }
  // Waiters wake up and find the allocator decommitted.
  if (m_lWaiting > 0 && m_hSem) {
    ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
    m_lWaiting = 0;
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                                    DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  CMediaSample* s = nullptr;
  for (;;) {
    {
      CAutoLock lock(&m_cObjectLock);
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      s = m_lFree.RemoveHead();
      if (!s) {
        if ((flags & AM_GBF_NOWAIT) || !m_hSem) return VFW_E_TIMEOUT;
        ++m_lWaiting;
      }
    }
    if (s) break;
    WaitForSingleObject(m_hSem, INFINITE);
  }
  // A sample that is out keeps its allocator alive.
  GetOwner()->AddRef();
  s->m_cRef = 1;
  s->m_dwFlags = 0;
  s->m_lActual = s->m_cbBuffer;
  *sample = s;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  {
    CAutoLock lock(&m_cObjectLock);
    m_lFree.Add(static_cast<CMediaSample*>(sample));
    if (m_lWaiting > 0 && m_hSem) {
      ReleaseSemaphore(m_hSem, 1, nullptr);
      --m_lWaiting;
    }
    if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated) {
      Free();
      m_bDecommitInProgress = FALSE;
    }
  }
  GetOwner()->Release();
  return S_OK;
}
