/*
 * Runs a capture graph that joins a device's video pin to a sink renderer with this object as its
 * callback. Open builds the graph and the format list, SetFormat chooses a format, Start connects
 * the pins and runs the graph, and Stop and Close take it down. Samples enter through Receive,
 * which either passes them straight to OnSample or pushes them to two queues, one drained by the
 * timed task and one by PullSample. With a Direct3D device set, direct delivery hands on surfaces
 * in place of pixel data. Start and AllocBuffers both need a format chosen first.
 */
#include "capture/DShowCapture.h"

#include <new>

// Clearing the pointer lets Close run again, or after a half-finished Open, without releasing
// anything twice.
template <typename T>
static void ReleaseAndClear(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

CDShowCapture::CDShowCapture()
    : m_pCaptureGraphBuilder(nullptr),
      m_pGraphBuilder(nullptr),
      m_pCaptureFilter(nullptr),
      m_pMediaControl(nullptr),
      m_pStreamConfig(nullptr),
      m_pCapturePin(nullptr),
      m_pSinkPin(nullptr),
      m_pSinkRenderer(nullptr),
      m_pVideoProcAmp(nullptr),
      m_bStarted(0),
      m_nFrameCount(0),
      m_nStride(0),
      m_bTopDown(0),
      m_bDirectDelivery(0),
      m_nBufferWidth(0),
      m_nBufferHeight(0),
      m_BufferFormat(D3DFMT_UNKNOWN),
      m_pDevice(nullptr),
      m_ppSurfaces(nullptr),
      m_ppLockedBits(nullptr),
      m_nBufferCount(0) {
  m_szDevicePath[0] = 0;
}

CDShowCapture::~CDShowCapture() { Close(); }

// ---------------------------------------------------------------------------
// Graph life

int CDShowCapture::Open(const WCHAR* devicePath) {
  // The graph builder doubles as the mark of an open device: a second Open is refused until Close
  // has cleared it.
  if (!devicePath || m_pGraphBuilder) return 0;
  // A longer path would not fit the stored copy, and a cut copy names
  // another device.
  if (zq_wcslen(devicePath) >= _countof(m_szDevicePath)) return 0;
  HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                (void**)&m_pCaptureGraphBuilder);
  // Each step runs only if the one before it succeeded, so the single check after the chain covers
  // every failure, and Close releases whatever was made.
  if (SUCCEEDED(hr) && m_pCaptureGraphBuilder)
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          (void**)&m_pGraphBuilder);
  if (SUCCEEDED(hr) && m_pGraphBuilder)
    hr = m_pGraphBuilder->QueryInterface(IID_IMediaControl, (void**)&m_pMediaControl);
  if (SUCCEEDED(hr) && m_pMediaControl) hr = m_pCaptureGraphBuilder->SetFiltergraph(m_pGraphBuilder);
  if (FAILED(hr) || !m_pCaptureGraphBuilder || !m_pGraphBuilder || !m_pMediaControl) {
    Close();
    return 0;
  }
  if (FAILED(BindMoniker(devicePath, &m_pCaptureFilter)) || !m_pCaptureFilter ||
      FAILED(m_pGraphBuilder->AddFilter(m_pCaptureFilter, u"Capture Filter"))) {
    Close();
    return 0;
  }
  // Asks first for an unconnected video output pin of the capture category; a device whose pins
  // carry no such category gets a second search without it.
  hr = m_pCaptureGraphBuilder->FindPin(m_pCaptureFilter, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video,
                                       TRUE, 0, &m_pCapturePin);
  if (FAILED(hr) || !m_pCapturePin) {
    ReleaseAndClear(m_pCapturePin);
    hr = m_pCaptureGraphBuilder->FindPin(m_pCaptureFilter, PINDIR_OUTPUT, nullptr, &MEDIATYPE_Video, TRUE, 0,
                                         &m_pCapturePin);
  }
  if (FAILED(hr) || !m_pCapturePin) {
    Close();
    return 0;
  }
  // This interface is optional: without it BuildFormatList reads the pin's media types.
  if (FAILED(m_pCapturePin->QueryInterface(IID_IAMStreamConfig, (void**)&m_pStreamConfig))) m_pStreamConfig = nullptr;
  // All three are required: a device with no usable format, or without the IAMVideoProcAmp
  // interface, does not open.
  if (!BuildFormatList(m_pStreamConfig, m_pCapturePin, m_formatList) ||
      FAILED(CreateSinkRenderer(&m_pSinkRenderer, u"Video Renderer", &m_pSinkPin, 1)) ||
      FAILED(m_pCaptureFilter->QueryInterface(IID_IAMVideoProcAmp, (void**)&m_pVideoProcAmp)) || !m_pVideoProcAmp) {
    Close();
    return 0;
  }
  return 1;
}

// Parses the device path as a moniker's display name and binds it to a filter. The path is stored
// only when that succeeds.
HRESULT CDShowCapture::BindMoniker(const WCHAR* devicePath, IBaseFilter** filter) {
  *filter = nullptr;
  IBindCtx* bc = nullptr;
  HRESULT hr = CreateBindCtx(0, &bc);
  if (FAILED(hr)) return hr;
  IMoniker* moniker = nullptr;
  ULONG eaten = 0;
  hr = MkParseDisplayName(bc, devicePath, &eaten, &moniker);
  if (SUCCEEDED(hr) && moniker) {
    hr = moniker->BindToObject(bc, nullptr, IID_IBaseFilter, (void**)filter);
    moniker->Release();
  } else if (SUCCEEDED(hr)) {
    // Parsing that succeeds but yields no moniker becomes a failure, so the caller does not take
    // it for a bound filter.
    hr = E_FAIL;
  }
  bc->Release();
  if (SUCCEEDED(hr)) zq_wcslcpy(m_szDevicePath, devicePath, _countof(m_szDevicePath));
  return hr;
}

HRESULT CDShowCapture::CreateSinkRenderer(CDShowSinkRenderer** renderer, const WCHAR* name, IPin** inputPin,
                                          int user) {
  *renderer = nullptr;
  *inputPin = nullptr;
  HRESULT hr = S_OK;
  auto* r = new (std::nothrow) CDShowSinkRenderer(nullptr, &hr);
  if (!r) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // No reference has been taken yet, so the object is deleted directly and not released.
    delete r;
    return hr;
  }
  // This is the capture object's own reference, apart from the graph's. It keeps the renderer
  // alive until Close releases it, or until the failure path below does.
  r->AddRef();
  r->SetCallback(this, user);
  r->SetRenderImmediately(1);
  hr = m_pGraphBuilder->AddFilter(r, name);
  if (SUCCEEDED(hr))
    hr = m_pCaptureGraphBuilder->FindPin(static_cast<IBaseFilter*>(r), PINDIR_INPUT, nullptr, nullptr, TRUE, 0,
                                         inputPin);
  if (FAILED(hr) || !*inputPin) {
    ReleaseAndClear(*inputPin);
    r->Release();
    return FAILED(hr) ? hr : E_FAIL;
  }
  *renderer = r;
  return S_OK;
}

// Also serves as the clean-up for an Open that failed part way, so each step copes with members
// that were never set. Stop comes first because it still needs the media control and the pins.
void CDShowCapture::Close() {
  Stop();
  ReleaseAndClear(m_pSinkPin);
  ReleaseAndClear(m_pCapturePin);
  ReleaseAndClear(m_pStreamConfig);
  ReleaseAndClear(m_pMediaControl);
  ReleaseAndClear(m_pCaptureFilter);
  ReleaseAndClear(m_pCaptureGraphBuilder);
  ReleaseAndClear(m_pGraphBuilder);
  ReleaseAndClear(m_pVideoProcAmp);
  m_mtCurrent.InitMediaType();
  // The graph is gone, so this releases the renderer's last reference while
  // this object, its callback, still exists.
  if (m_pSinkRenderer) {
    m_pSinkRenderer->Release();
    m_pSinkRenderer = nullptr;
  }
  FreeFormatList(m_formatList);
  FreeBuffers();
}

int CDShowCapture::IsStarted() { return m_bStarted; }

void CDShowCapture::DisconnectPins() {
  if (!m_pCapturePin || !m_pGraphBuilder) return;
  // The graph's Disconnect breaks only the side of the pin it is given, so both ends are
  // disconnected in turn.
  m_pGraphBuilder->Disconnect(m_pCapturePin);
  if (m_pSinkPin) m_pGraphBuilder->Disconnect(m_pSinkPin);
}

// Returns 1 at once when already started. A start that fails leaves the graph stopped and the pins
// disconnected, so it can be tried again.
int CDShowCapture::Start(int startTask) {
  if (m_bStarted) return 1;
  m_nFrameCount = 0;
  // Without a chosen format there is nothing to connect and no frame period.
  VIDEO_FORMAT_INFO current;
  if (!m_pMediaControl || !m_mtCurrent.IsValid() || !ParseMediaType(&m_mtCurrent, &current, nullptr) ||
      current.frameDuration <= 0) {
    return 0;
  }
  bool ok = true;
  if (m_pCapturePin) {
    // The same connection is tried twice, and only a second failure fails the start.
    if (FAILED(m_pGraphBuilder->ConnectDirect(m_pCapturePin, m_pSinkPin, nullptr)) &&
        FAILED(m_pGraphBuilder->ConnectDirect(m_pCapturePin, m_pSinkPin, nullptr))) {
      ok = false;
    }
  }
  if (ok) {
    HRESULT hr = m_pMediaControl->Run();
    // S_FALSE means that the graph has not finished changing state, so GetState waits up to 100 ms
    // for it; anything but S_OK then counts as failure.
    if (hr == S_FALSE) {
      OAFilterState state;
      if (m_pMediaControl->GetState(100, &state) != S_OK) ok = false;
    } else if (FAILED(hr)) {
      ok = false;
    }
  }
  if (!ok) {
    // The graph may be running after a transition that did not settle: it
    // stops before the pins are taken apart.
    m_pMediaControl->Stop();
    DisconnectPins();
    return 0;
  }
  // Without its delivery thread a started capture would never deliver a
  // frame: a thread that cannot start fails the start.
  if (startTask && !m_bDirectDelivery && !CTimedTask::Start((unsigned)current.frameDuration, 10000000)) {
    m_pMediaControl->Stop();
    m_deliveryQueue.Flush();
    m_pullQueue.Flush();
    DisconnectPins();
    return 0;
  }
  m_bStarted = 1;
  return 1;
}

void CDShowCapture::Stop() {
  if (!m_bStarted) return;
  // The graph stops first so that it brings no new samples to the queues flushed next. The pins
  // come last, since a filter graph lets them be disconnected only while it is stopped.
  if (m_pMediaControl) m_pMediaControl->Stop();
  m_deliveryQueue.Flush();
  m_pullQueue.Flush();
  CTimedTask::Stop();
  DisconnectPins();
  m_bStarted = 0;
}

// ---------------------------------------------------------------------------
// Formats

int CDShowCapture::IsFormatSupported(const VIDEO_FORMAT_INFO* format) {
  return FindFormat(m_formatList, format) >= 0 ? 1 : 0;
}

int CDShowCapture::SetFormat(const VIDEO_FORMAT_INFO* format) {
  if (!format || format->frameDuration <= 0) return 0;
  const int index = FindFormat(m_formatList, format);
  if (index < 0) return 0;
  const MEDIA_TYPE_INFO& entry = m_formatList[index];
  HRESULT hr = S_OK;
  // The size and duration are written into a copy, so the list entry stays as the device reported
  // it and can match later requests.
  CMediaType copy(*entry.pMediaType, &hr);
  if (FAILED(hr)) return 0;
  // Only an entry with capabilities is adjusted and set on the device. One from the pin's own
  // types is taken unchanged, as FindFormat has already matched it exactly.
  if (entry.pCaps && m_pStreamConfig) {
    if (!ApplyFormat(&copy, format) || FAILED(m_pStreamConfig->SetFormat(&copy))) return 0;
  }
  m_bTopDown = IsColorFormatYUV(format->colorFormat);
  m_nStride = GetColorFormatStride(format->colorFormat, format->width);
  // Stored last, so a refused request leaves the earlier choice in force.
  m_mtCurrent = copy;
  return 1;
}

// Asks the device for its present format and does not look at the one chosen in SetFormat; a pin
// without stream configuration gives 0.
int CDShowCapture::GetFormat(VIDEO_FORMAT_INFO* format, float* aspectRatio) {
  if (!m_pStreamConfig) return 0;
  AM_MEDIA_TYPE* mt = nullptr;
  if (FAILED(m_pStreamConfig->GetFormat(&mt)) || !mt) return 0;
  CMediaType copy(*mt);
  DeleteMediaType(mt);
  if (!copy.IsValid()) return 0;
  return ParseMediaType(&copy, format, aspectRatio);
}

int CDShowCapture::GetFormatCount() { return (int)m_formatList.size(); }

// Null has two meanings: a bad index, where format is not touched, or an entry without
// capabilities, where format has been filled in.
VIDEO_STREAM_CONFIG_CAPS* CDShowCapture::GetFormatCaps(int index, VIDEO_FORMAT_INFO* format) {
  if (index < 0 || index >= (int)m_formatList.size()) return nullptr;
  float aspect;
  VIDEO_FORMAT_INFO parsed;
  ParseMediaType(m_formatList[index].pMediaType, format ? format : &parsed, &aspect);
  return m_formatList[index].pCaps;
}

// ---------------------------------------------------------------------------
// Delivery

int CDShowCapture::OnTimedTaskStart() {
  // Set from within the task because the call acts on the current thread. Delivery is thus less
  // easily delayed by other work.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  return 1;
}

int CDShowCapture::OnTimedTask() {
  // Missed periods run back to back without a look at the stop event; with a
  // very short period that catch-up can outlast any Stop, so a stop that was
  // asked for ends the loop here.
  if (WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0) return 0;
  IMediaSample* sample = m_deliveryQueue.Pop();
  // With nothing to deliver the period passes idle; 1 keeps the task going, unlike the 0 above.
  if (!sample) return 1;
  AM_MEDIA_TYPE* mt = nullptr;
  // A sample reports S_OK with a type only when its format differs from the sample before;
  // otherwise there is nothing to free.
  if (sample->GetMediaType(&mt) == S_OK && mt) {
    CMediaType type(*mt);
    DeleteMediaType(mt);
    SetMediaType(&type, 1);
  }
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const int length = (int)sample->GetActualDataLength();
  // A sample without time stamps is handed on with start time 0.
  REFERENCE_TIME start = 0, end = 0;
  if (FAILED(sample->GetTime(&start, &end))) start = end = 0;
  // An empty sample is dropped and so not counted, yet its reference is still released below.
  if (length != 0) OnSample(data, length, &start);
  sample->Release();
  return 1;
}

// Only counts the frame; Start sets the count back to 0.
void CDShowCapture::OnSample(BYTE*, int, const REFERENCE_TIME*) { ++m_nFrameCount; }

HRESULT CDShowCapture::Receive(IMediaSample* sample) {
  if (!m_bDirectDelivery) {
    // Both queues get the same sample, so timed delivery and PullSample do not take frames from
    // each other.
    m_deliveryQueue.Push(sample);
    m_pullQueue.Push(sample);
    return S_OK;
  }
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const int length = (int)sample->GetActualDataLength();
  REFERENCE_TIME start = 0, end = 0;
  if (FAILED(sample->GetTime(&start, &end))) start = end = 0;
  if (!m_pDevice) {
    OnSample(data, length, &start);
    return S_OK;
  }
  // External buffers: the frame is handed on as its unlocked surface.
  for (int i = 0; m_ppSurfaces && i < m_nBufferCount; ++i) {
    // The sample's data address tells which surface was filled, as it equals the address
    // LockBuffer gave out. A frame that matches no surface is dropped, and the call still returns
    // S_OK.
    if (!data || m_ppLockedBits[i] != data) continue;
    // Unlocked before it is handed on, so that OnSample gets a surface the device can use. Here
    // the data argument is the surface pointer, not pixels.
    m_ppSurfaces[i]->UnlockRect();
    // Cleared so that the next LockBuffer locks this surface afresh.
    m_ppLockedBits[i] = nullptr;
    OnSample(reinterpret_cast<BYTE*>(m_ppSurfaces[i]), length, &start);
    break;
  }
  return S_OK;
}

// Hands the sample's reference to the caller, who gives it back through ReleasePulledSample. The
// data pointer leads into the sample, so it must not be used after that.
IMediaSample* CDShowCapture::PullSample(BYTE** data, int* length) {
  IMediaSample* sample = m_pullQueue.Pop();
  if (!sample) return nullptr;
  AM_MEDIA_TYPE* mt = nullptr;
  if (sample->GetMediaType(&mt) == S_OK && mt) {
    CMediaType type(*mt);
    DeleteMediaType(mt);
    SetMediaType(&type, 1);
  }
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  const int n = (int)sample->GetActualDataLength();
  // An empty sample is released here and reported as null, just like an empty queue.
  if (n <= 0) {
    sample->Release();
    return nullptr;
  }
  if (data) *data = p;
  if (length) *length = n;
  return sample;
}

void CDShowCapture::ReleasePulledSample(IMediaSample* token) {
  if (token) token->Release();
}

int CDShowCapture::SetRepeatLast(int repeat) {
  m_deliveryQueue.SetRepeatLast(repeat);
  return 1;
}

// ---------------------------------------------------------------------------
// The sink renderer's face

HRESULT CDShowCapture::CheckMediaType(const CMediaType* type, int) {
  VIDEO_FORMAT_INFO current, offered;
  float aspect;
  // A pin without stream configuration reports no current format, and a
  // format chosen from the pin's media types (a stream configuration that
  // lists no capabilities) is never set on the pin, whose current format may
  // be another one: in both cases the chosen format is the one to accept.
  const bool chosenFromPinTypes = !m_formatList.empty() && !m_formatList[0].pCaps;
  const int known = m_pStreamConfig && !chosenFromPinTypes
                        ? GetFormat(&current, &aspect)
                        : (m_mtCurrent.IsValid() && ParseMediaType(&m_mtCurrent, &current, &aspect));
  // All four fields must agree, so even the same picture size at another frame duration is
  // refused.
  if (known && type && ParseMediaType(type, &offered, &aspect) && FormatsEqual(&current, &offered)) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

// Checks the type again but stores nothing; the chosen format changes only in SetFormat.
HRESULT CDShowCapture::SetMediaType(const CMediaType* type, int user) { return CheckMediaType(type, user); }

// Only records the wish; the surfaces are made in AllocBuffers. A null device means that no
// external buffers are used.
void CDShowCapture::SetExternalBuffers(int width, int height, D3DFORMAT format, IDirect3DDevice9* device) {
  m_nBufferWidth = width;
  m_nBufferHeight = height;
  m_BufferFormat = format;
  m_pDevice = device;
}

int CDShowCapture::UsesExternalBuffers() { return m_pDevice ? 1 : 0; }

namespace {

// Formats without an entry here give D3DFMT_UNKNOWN, which makes AllocBuffers refuse them.
D3DFORMAT SurfaceFormatOf(_ZQ_COLOR_FORMAT format) {
  switch (format) {
    case ZQ_COLOR_FORMAT_RG24: return D3DFMT_R8G8B8;
    case ZQ_COLOR_FORMAT_RG32: return D3DFMT_A8R8G8B8;
    case ZQ_COLOR_FORMAT_YUYV: return D3DFMT_YUY2;
    case ZQ_COLOR_FORMAT_UYVY: return D3DFMT_UYVY;
    default: return D3DFMT_UNKNOWN;
  }
}

}  // namespace

int CDShowCapture::AllocBuffers(int count) {
  if (!m_pDevice || count <= 0) return 0;
  // The old surfaces go before the checks, so a refused call leaves no buffers at all.
  FreeBuffers();
  // The device writes whole rows at its own stride and ignores the
  // surface's pitch: the surfaces are used only when the chosen format has
  // their size and layout and their pitch is that stride. Surfaces are
  // unlocked on the direct-delivery path alone, so queued delivery would
  // hand a still-locked surface out again: refused as well.
  VIDEO_FORMAT_INFO current;
  if (!m_bDirectDelivery || !m_mtCurrent.IsValid() || !ParseMediaType(&m_mtCurrent, &current, nullptr) ||
      current.width != m_nBufferWidth || current.height != m_nBufferHeight ||
      SurfaceFormatOf(current.colorFormat) != m_BufferFormat || m_BufferFormat == D3DFMT_UNKNOWN)
    return 0;
  // The trailing parentheses fill both arrays with nulls, by which FreeBuffers tells the slots in
  // use from the others.
  m_ppSurfaces = new (std::nothrow) IDirect3DSurface9*[count]();
  m_ppLockedBits = new (std::nothrow) BYTE*[count]();
  if (!m_ppSurfaces || !m_ppLockedBits) {
    FreeBuffers();
    return 0;
  }
  // Set before the first surface exists, so that FreeBuffers also reaches those made before a
  // failure.
  m_nBufferCount = count;
  const int stride = GetColorFormatStride(current.colorFormat, current.width);
  for (int i = 0; i < count; ++i) {
    if (FAILED(m_pDevice->CreateOffscreenPlainSurface((UINT)m_nBufferWidth, (UINT)m_nBufferHeight, m_BufferFormat,
                                                      D3DPOOL_DEFAULT, &m_ppSurfaces[i], nullptr)) ||
        !m_ppSurfaces[i]) {
      m_ppSurfaces[i] = nullptr;
      FreeBuffers();
      return 0;
    }
    D3DLOCKED_RECT locked;
    // A trial lock, since the pitch is the driver's choice and shows only in a locked surface. If
    // the stride is 1280 and the driver pads rows to 1536, the surfaces are refused.
    if (FAILED(m_ppSurfaces[i]->LockRect(&locked, nullptr, 0))) {
      FreeBuffers();
      return 0;
    }
    m_ppSurfaces[i]->UnlockRect();
    if (locked.Pitch != stride) {
      FreeBuffers();
      return 0;
    }
  }
  return 1;
}

void CDShowCapture::FreeBuffers() {
  if (m_ppSurfaces)
    for (int i = 0; i < m_nBufferCount; ++i)
      if (m_ppSurfaces[i]) {
        // A surface still locked from an undelivered fill is unlocked before its release.
        if (m_ppLockedBits && m_ppLockedBits[i]) m_ppSurfaces[i]->UnlockRect();
        m_ppSurfaces[i]->Release();
      }
  delete[] m_ppSurfaces;
  delete[] m_ppLockedBits;
  m_ppSurfaces = nullptr;
  m_ppLockedBits = nullptr;
  m_nBufferCount = 0;
}

UINT_PTR CDShowCapture::GetBuffer(int index) {
  if (!m_ppSurfaces || index < 0 || index >= m_nBufferCount) return 0;
  // The surface's address serves as the buffer's identity, which LockBuffer looks up again; 0
  // stands for no buffer.
  return reinterpret_cast<UINT_PTR>(m_ppSurfaces[index]);
}

// Returns null for an identity that is not in the current set, or when the lock fails.
BYTE* CDShowCapture::LockBuffer(UINT_PTR buffer) {
  for (int i = 0; m_ppSurfaces && i < m_nBufferCount; ++i) {
    if (reinterpret_cast<UINT_PTR>(m_ppSurfaces[i]) != buffer) continue;
    if (m_ppLockedBits[i]) return m_ppLockedBits[i];  // still locked from its last fill
    D3DLOCKED_RECT locked;
    if (FAILED(m_ppSurfaces[i]->LockRect(&locked, nullptr, D3DLOCK_DISCARD))) return nullptr;
    m_ppLockedBits[i] = static_cast<BYTE*>(locked.pBits);
    return m_ppLockedBits[i];
  }
  return nullptr;
}

// The surface was unlocked when its frame was delivered.
void CDShowCapture::UnlockBuffer(UINT_PTR) {}

// ---------------------------------------------------------------------------
// Device access

IBaseFilter* CDShowCapture::GetCaptureFilter() { return m_pCaptureFilter; }
// Points into this object. Close does not clear the path, so it still names the last device bound.
const WCHAR* CDShowCapture::GetDevicePath() { return m_szDevicePath; }

int CDShowCapture::QueryFilterInterface(REFIID iid, void** ppv) {
  if (!ppv) return 0;
  *ppv = nullptr;
  if (!m_pGraphBuilder) return 0;
  IEnumFilters* e = nullptr;
  if (SUCCEEDED(m_pGraphBuilder->EnumFilters(&e)) && e) {
    IBaseFilter* f = nullptr;
    ULONG fetched = 0;
    bool found = false;
    while (!found && e->Next(1, &f, &fetched) == S_OK && fetched == 1) {
      // The first filter in the graph that has the interface wins, and the sink renderer is
      // searched too. The reference in ppv passes to the caller, while the filter itself is
      // released either way.
      if (f->QueryInterface(iid, ppv) == S_OK) found = true;
      f->Release();
    }
    e->Release();
    if (found) return 1;
  }
  if (!m_pCaptureGraphBuilder || !m_pCaptureFilter) return 0;
  // Reached when no filter answered: the builder then searches on from the capture filter, which
  // also takes in its pins.
  return m_pCaptureGraphBuilder->FindInterface(nullptr, nullptr, m_pCaptureFilter, iid, ppv) == S_OK ? 1 : 0;
}

int CDShowCapture::ShowPropertyFrame(IUnknown* object, const WCHAR* caption, HWND parent) {
  ISpecifyPropertyPages* specify = nullptr;
  if (FAILED(object->QueryInterface(IID_ISpecifyPropertyPages, (void**)&specify)) || !specify) return 0;
  IUnknown* unknown = nullptr;
  CAUUID pages = {0, nullptr};
  int result = 0;
  // Pages are fetched last, so the list is freed exactly when GetPages has succeeded.
  if (SUCCEEDED(object->QueryInterface(IID_IUnknown, (void**)&unknown)) && SUCCEEDED(specify->GetPages(&pages))) {
    result = SUCCEEDED(OleCreatePropertyFrame(parent, 0, 0, caption, 1, &unknown, pages.cElems, pages.pElems, 0, 0,
                                              nullptr))
                 ? 1
                 : 0;
    CoTaskMemFree(pages.pElems);
  }
  if (unknown) unknown->Release();
  specify->Release();
  return result;
}

int CDShowCapture::ShowFilterPropertyPage(HWND parent) {
  if (!m_pCaptureFilter) return 0;
  FILTER_INFO info;
  if (FAILED(m_pCaptureFilter->QueryFilterInfo(&info))) return 0;
  // QueryFilterInfo adds a reference to the graph it reports, which would keep the graph alive
  // after Close if it were not released.
  if (info.pGraph) info.pGraph->Release();
  return ShowPropertyFrame(m_pCaptureFilter, info.achName, parent);
}

int CDShowCapture::ShowPinPropertyPage(HWND parent) {
  if (!m_pCapturePin) return 0;
  PIN_INFO info;
  if (FAILED(m_pCapturePin->QueryPinInfo(&info))) return 0;
  // The reported filter likewise carries a reference of its own.
  if (info.pFilter) info.pFilter->Release();
  return ShowPropertyFrame(m_pCapturePin, info.achName, parent);
}

int CDShowCapture::GetProcAmp(LONG property, LONG values[6]) {
  if (!m_pVideoProcAmp || !values) return 0;
  // Fills minimum, maximum, step and default in that order, then the capability flags in
  // values[4].
  if (FAILED(m_pVideoProcAmp->GetRange(property, &values[0], &values[1], &values[2], &values[3], &values[4])))
    return 0;
  // The current value goes to values[5], and its flags replace the capability flags in values[4].
  return SUCCEEDED(m_pVideoProcAmp->Get(property, &values[5], &values[4])) ? 1 : 0;
}

int CDShowCapture::SetProcAmp(LONG property, LONG value, LONG flags) {
  if (!m_pVideoProcAmp) return 0;
  return SUCCEEDED(m_pVideoProcAmp->Set(property, value, flags)) ? 1 : 0;
}
