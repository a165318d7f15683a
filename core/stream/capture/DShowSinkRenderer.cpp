/*
 * Ends a capture graph in a callback: media types are put to it for approval and rendered samples
 * are passed to its Receive. The input pin insists on one allocator, whose samples carry a buffer
 * id instead of a fixed pointer. GetBuffer locks that id into a pointer before the upstream filter
 * writes, and ReleaseBuffer unlocks it when the sample comes back. The storage behind the ids
 * belongs to the renderer, as one heap block, or to the callback. The callback has to be set
 * before types are negotiated, because without one they are refused.
 */
#include "capture/DShowSinkRenderer.h"

#include <cstdint>
#include <cstdlib>
#include <new>

// ---------------------------------------------------------------------------
// CDShowSinkRenderer

CDShowSinkRenderer::CDShowSinkRenderer(IUnknown* owner, HRESULT* result)
    : CBaseRenderer(GUID_NULL, "CDShowSinkRenderer", owner, result),
      m_pCallback(nullptr),
      m_nCallbackUser(0),
      m_bRenderImmediately(1),
      m_pBufferBlock(nullptr),
      m_lBufferSize(0),
      m_lCount(0) {
  // The base classes have nothing here that can fail.
  if (result) *result = S_OK;
}

CDShowSinkRenderer::~CDShowSinkRenderer() {
  // The pin and its allocator go first, while the buffer state they free
  // still exists.
  delete m_pInputPin;
  // The base class destructor also deletes a pin it finds in this member, so it must be null by
  // then.
  m_pInputPin = nullptr;
  // The pin's destructor has detached the allocator, which therefore no longer frees the buffers
  // itself; a nonzero count means they are still allocated.
  if (m_lCount) FreeBuffers();
}

CBasePin* CDShowSinkRenderer::GetPin(int n) {
  CAutoLock lock(&m_ObjectCreationLock);
  ASSERT(n == 0);
  if (n != 0) return nullptr;
  // The pin is built on the first request and kept, so later calls return the same object, without
  // adding a reference.
  if (!m_pInputPin) {
    HRESULT hr = S_OK;
    auto* pin = new (std::nothrow) CDShowSinkRendererInputPin(this, &hr, u"In");
    if (!pin) return nullptr;
    if (FAILED(hr)) {
      delete pin;
      return nullptr;
    }
    m_pInputPin = pin;
  }
  return m_pInputPin;
}

HRESULT CDShowSinkRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) {
  // S_OK makes the base class render at once; S_FALSE makes it wait for the sample's start time on
  // the reference clock.
  return m_bRenderImmediately ? S_OK : S_FALSE;
}

HRESULT CDShowSinkRenderer::CheckMediaType(const CMediaType* type) {
  if (!m_pCallback) return VFW_E_TYPE_NOT_ACCEPTED;
  return m_pCallback->CheckMediaType(type, m_nCallbackUser);
}

HRESULT CDShowSinkRenderer::SetMediaType(const CMediaType* type) {
  if (!m_pCallback) return VFW_E_TYPE_NOT_ACCEPTED;
  if (CheckMediaType(type) != S_OK) return S_FALSE;
  m_pCallback->SetMediaType(type, m_nCallbackUser);
  m_mtSink = *type;
  return S_OK;
}

HRESULT CDShowSinkRenderer::DoRenderSample(IMediaSample* sample) {
  CAutoLock lock(&m_SinkLock);
  // The result of Receive is dropped, so a callback that fails does not stop the stream.
  if (m_pCallback) m_pCallback->Receive(sample);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CDShowSinkRenderer::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  CAutoLock lock(&m_InterfaceLock);
  *state = m_State;
  return S_OK;
}

void CDShowSinkRenderer::SetCallback(ICallback* callback, int user) {
  m_pCallback = callback;
  m_nCallbackUser = user;
}

void CDShowSinkRenderer::SetRenderImmediately(int on) { m_bRenderImmediately = on; }

int CDShowSinkRenderer::GetMaxBuffers() { return 8; }

bool CDShowSinkRenderer::External() { return m_pCallback && m_pCallback->UsesExternalBuffers(); }

// Obtains storage for count buffers of size bytes. In the heap case 614400 bytes times 8 gives one
// block of 4915200 bytes, and GetBuffer(3) then points 1843200 bytes into it. The callback is told
// only the count, so it has to know the size by itself.
HRESULT CDShowSinkRenderer::AllocBuffers(LONG size, LONG count) {
  if (size <= 0 || count <= 0) return VFW_E_BUFFERS_OUTSTANDING;
  if (External()) {
    if (!m_pCallback->AllocBuffers((int)count)) return VFW_E_BUFFERS_OUTSTANDING;
  } else {
    // Sized in 64 bits: size times count need not fit a LONG.
    const uint64_t bytes = (uint64_t)size * (uint64_t)count;
    // This matters where size_t has 32 bits: the cast below would cut a larger product down and
    // yield a block that is too small.
    if (bytes > SIZE_MAX) return VFW_E_BUFFERS_OUTSTANDING;
    m_pBufferBlock = (BYTE*)malloc((size_t)bytes);
    if (!m_pBufferBlock) return VFW_E_BUFFERS_OUTSTANDING;
  }
  // Recorded only after success. Alloc frees the old buffers beforehand, so after a failure the
  // count stays 0 and the destructor has nothing to free.
  m_lBufferSize = size;
  m_lCount = count;
  return S_OK;
}

UINT_PTR CDShowSinkRenderer::GetBuffer(LONG iSample) {
  if (External()) return m_pCallback->GetBuffer((int)iSample);
  ASSERT(iSample >= 0 && iSample < m_lCount);
  if (iSample < 0 || iSample >= m_lCount || !m_pBufferBlock) return 0;
  return (UINT_PTR)(m_pBufferBlock + (size_t)iSample * (size_t)m_lBufferSize);
}

// Also runs before the first allocation, because Alloc calls FreeSamples first. The callback's
// FreeBuffers must therefore accept having nothing to free, as free does with a null block.
void CDShowSinkRenderer::FreeBuffers() {
  if (External()) {
    m_pCallback->FreeBuffers();
  }
  free(m_pBufferBlock);
  m_pBufferBlock = nullptr;
  m_lCount = 0;
}

// For the heap block the id is the address itself, so locking is a cast and unlocking has nothing
// to undo.
BYTE* CDShowSinkRenderer::LockBuffer(UINT_PTR buffer) {
  if (External()) return m_pCallback->LockBuffer(buffer);
  return (BYTE*)buffer;
}

void CDShowSinkRenderer::UnlockBuffer(UINT_PTR buffer) {
  if (External()) m_pCallback->UnlockBuffer(buffer);
}

// ---------------------------------------------------------------------------
// CDShowSinkRendererInputPin

CDShowSinkRendererInputPin::CDShowSinkRendererInputPin(CDShowSinkRenderer* renderer, HRESULT* result, LPCWSTR name)
    : CRendererInputPin(renderer, result, name), m_pSinkAllocator(nullptr) {
  HRESULT hr = S_OK;
  auto* allocator = new (std::nothrow) CDShowSinkAllocator("CDShowSinkAllocator", nullptr, &hr, renderer);
  if (allocator) {
    // A new base class object starts with a count of zero; this is the reference the pin holds
    // until its destructor.
    allocator->NonDelegatingAddRef();
    if (FAILED(hr)) {
      allocator->NonDelegatingRelease();
    } else {
      m_pSinkAllocator = allocator;
    }
  }
}

CDShowSinkRendererInputPin::~CDShowSinkRendererInputPin() {
  if (m_pSinkAllocator) {
    // The upstream filter may still hold the allocator after the release below, so it must lose
    // its pointer to the renderer first.
    static_cast<CDShowSinkAllocator*>(m_pSinkAllocator)->DetachRenderer();
    m_pSinkAllocator->Release();
    m_pSinkAllocator = nullptr;
  }
}

HRESULT STDMETHODCALLTYPE CDShowSinkRendererInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_pAllocator) {
    // The constructor leaves this null when the allocator could not be created, and the failure
    // shows up here.
    if (!m_pSinkAllocator) return E_OUTOFMEMORY;
    m_pAllocator = m_pSinkAllocator;
    m_pAllocator->AddRef();
  }
  *allocator = m_pAllocator;
  // This second reference is the caller's; the one taken above belongs to m_pAllocator.
  m_pAllocator->AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CDShowSinkRendererInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  // If the pin has no sink allocator, this comparison refuses whatever is offered, and the
  // connection cannot be completed.
  if (!allocator || allocator != m_pSinkAllocator) return E_FAIL;
  return CRendererInputPin::NotifyAllocator(allocator, readOnly);
}

HRESULT STDMETHODCALLTYPE CDShowSinkRendererInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// CDShowSinkAllocator

CDShowSinkAllocator::CDShowSinkAllocator(const char* name, LPUNKNOWN owner, HRESULT* result,
                                         CDShowSinkRenderer* renderer)
    : CBaseAllocator(name, owner, result, TRUE, TRUE), m_pRenderer(renderer) {}

CDShowSinkAllocator::~CDShowSinkAllocator() {
  Decommit();
  // Free is empty, so Decommit deletes no samples; they have to go here.
  FreeSamples();
}

void CDShowSinkAllocator::DetachRenderer() {
  CAutoLock lock(&m_cObjectLock);
  m_pRenderer = nullptr;
}

void CDShowSinkAllocator::FreeSamples() {
  // A sample still held elsewhere is not on the list, so it would not be deleted while its buffer
  // went away.
  ASSERT(m_lAllocated == m_lFree.GetCount());
  while (CMediaSample* s = m_lFree.RemoveHead()) delete s;
  if (m_pRenderer) m_pRenderer->FreeBuffers();
  m_lAllocated = 0;
}

HRESULT STDMETHODCALLTYPE CDShowSinkAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                                             ALLOCATOR_PROPERTIES* actual) {
  if (!actual || !request) return E_POINTER;
  // Cleared before the checks, so a refused request leaves zeros in actual.
  memset(actual, 0, sizeof(*actual));
  CAutoLock lock(&m_cObjectLock);
  ASSERT(request->cbBuffer > 0);
  if (request->cbBuffer <= 0) return E_INVALIDARG;
  // Buffers lie back to back at multiples of the size, with no room for padding or, further down,
  // for a prefix.
  if (request->cbAlign != 1) return VFW_E_BADALIGN;
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lFree.GetCount() < m_lAllocated) return VFW_E_BUFFERS_OUTSTANDING;
  if (request->cbPrefix != 0) return VFW_E_PREFIX_NOT_ALLOWED;
  const LONG maxBuffers = m_pRenderer ? m_pRenderer->GetMaxBuffers() : 8;
  // The lower and the upper bound are both 8: a request for 1 buffer is raised to 8, and one for
  // 20 is cut to 8.
  LONG count = request->cBuffers > 8 ? request->cBuffers : 8;
  if (count > maxBuffers) count = maxBuffers;
  m_lSize = request->cbBuffer;
  m_lCount = count;
  m_lAlignment = 1;
  m_lPrefix = 0;
  // Makes the next Alloc rebuild the samples; without it the base class would report that nothing
  // changed.
  m_bChanged = TRUE;
  actual->cBuffers = count;
  actual->cbBuffer = m_lSize;
  actual->cbAlign = 1;
  actual->cbPrefix = 0;
  return S_OK;
}

HRESULT CDShowSinkAllocator::Alloc() {
  CAutoLock lock(&m_cObjectLock);
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  // S_FALSE says the properties are unchanged, so the samples and buffers of the last commit are
  // used again.
  if (hr == S_FALSE) return S_OK;
  if (!m_pRenderer) return VFW_E_BUFFERS_OUTSTANDING;
  FreeSamples();
  hr = m_pRenderer->AllocBuffers(m_lSize, m_lCount);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < m_lCount; ++i) {
    HRESULT shr = S_OK;
    auto* s = new (std::nothrow)
        CDShowSinkMediaSample("Default memory media sample", this, &shr, m_pRenderer->GetBuffer(i), m_lSize);
    // m_bChanged is still TRUE on this path, so the next commit frees the samples made so far and
    // starts over.
    if (!s) return E_OUTOFMEMORY;
    m_lFree.Add(s);
    ++m_lAllocated;
  }
  m_bChanged = FALSE;
  return S_OK;
}

// The base class calls this when a decommit completes. Keeping the samples lets a stop and restart
// with the same properties skip the reallocation.
void CDShowSinkAllocator::Free() {}

HRESULT STDMETHODCALLTYPE CDShowSinkAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                                         REFERENCE_TIME* end, DWORD flags) {
  HRESULT hr = CBaseAllocator::GetBuffer(sample, start, end, flags);
  if (FAILED(hr)) return hr;
  auto* s = static_cast<CDShowSinkMediaSample*>(*sample);
  BYTE* data = nullptr;
  {
    // The lock keeps DetachRenderer from clearing the pointer between the test and the call.
    CAutoLock lock(&m_cObjectLock);
    if (m_pRenderer) data = m_pRenderer->LockBuffer(s->BufferId());
  }
  if (!data) {
    // A buffer that cannot be locked is never handed out: the upstream
    // filter would write through a null pointer.
    *sample = nullptr;
    // This sends the sample back to the free list through ReleaseBuffer, where its null data
    // pointer means that nothing is unlocked.
    s->Release();
    return E_FAIL;
  }
  s->SetData(data);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CDShowSinkAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  auto* s = static_cast<CDShowSinkMediaSample*>(sample);
  {
    CAutoLock lock(&m_cObjectLock);
    if (m_pRenderer && s->BufferId()) {
      BYTE* data = nullptr;
      s->GetPointer(&data);
      if (data) m_pRenderer->UnlockBuffer(s->BufferId());
    }
  }
  // Cleared before the base call, since a sample on the free list can be handed out again at once
  // by another thread.
  s->SetData(nullptr);
  return CBaseAllocator::ReleaseBuffer(sample);
}

// ---------------------------------------------------------------------------
// CDShowSinkMediaSample

CDShowSinkMediaSample::CDShowSinkMediaSample(const char* name, CDShowSinkAllocator* allocator, HRESULT* result,
                                             UINT_PTR bufferId, LONG length)
    : CMediaSample(name, allocator, result, nullptr, length), m_pBufferId(bufferId) {}

CDShowSinkMediaSample::~CDShowSinkMediaSample() = default;

HRESULT STDMETHODCALLTYPE CDShowSinkMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IDShowSinkMediaSample) {
    *ppv = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  return CMediaSample::QueryInterface(riid, ppv);
}
