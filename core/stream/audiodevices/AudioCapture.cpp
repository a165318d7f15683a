/*
 * Keeps a process-wide list of active capture endpoints and runs one of them as an exclusive,
 * event-driven WASAPI stream. EnumerateAudioCaptureEndpoints has to fill the list before Open can
 * find an id in it; InitFormat then fixes the PCM format, and Start launches the thread. That
 * thread sleeps on the stop, switch and ready events, takes one packet per ready signal, gives it
 * a time and passes it to the virtual OnCapturedData. Stop joins the thread, and Close does so
 * before it frees the events and interfaces the thread uses.
 */
#include "audiodevices/AudioCapture.h"

#include <cstring>
#include <new>
#include <vector>

#include "VoIPFramework.h"

namespace {

// {233164C8-1B2C-4C7D-BC68-B671687A2567},1: the id the platform keeps per
// endpoint.
constexpr PROPERTYKEY kEndpointIdKey = {
    {0x233164C8, 0x1B2C, 0x4C7D, {0xBC, 0x68, 0xB6, 0x71, 0x68, 0x7A, 0x25, 0x67}}, 1};

// Owns its entries and, through each entry, one reference to the device. Captures only borrow
// these devices.
std::vector<tagAUDIO_DEVICE_DATA*> g_endpoints;
// Outlives the enumeration because SwitchStream asks it for the current default endpoint.
IMMDeviceEnumerator* g_enumerator = nullptr;

const DWORD kEventAccess = 0x0002 /* EVENT_MODIFY_STATE */ | 0x00100000 /* SYNCHRONIZE */;

// Auto-reset and initially unsignalled: one satisfied wait consumes the signal, so each ready
// signal lets the capture loop through once.
HANDLE NewEvent() {
  (void)kEventAccess;  // the stand-in's events carry every right
  return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

// Takes the handle by reference and nulls it, so a second Close finds nothing left to close.
void CloseEvent(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

// Reads one wide-string property into a field, cut to the field's length.
HRESULT ReadString(IPropertyStore* store, const PROPERTYKEY& key, WCHAR* out, size_t chars) {
  PROPVARIANT value;
  PropVariantInit(&value);
  HRESULT hr = store->GetValue(key, &value);
  if (SUCCEEDED(hr)) {
    // A value of another type (an empty one included) cannot be read as
    // text: the build fails rather than reading it as a string.
    if (value.vt != VT_LPWSTR || !value.pwszVal)
      hr = E_FAIL;
    else
      zq_wcslcpy(out, value.pwszVal, chars);
  }
  // Frees the string the store allocated, which is why the text has to be copied into the field
  // before this point.
  PropVariantClear(&value);
  return hr;
}

}  // namespace

// All or nothing: a single endpoint that cannot be read empties the whole list. COM must already
// be initialized on the calling thread.
int EnumerateAudioCaptureEndpoints() {
  FreeAudioCaptureEndpoints();
  HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                                (void**)&g_enumerator);
  if (FAILED(hr)) {
    g_enumerator = nullptr;
    return 0;
  }
  IMMDeviceCollection* collection = nullptr;
  hr = g_enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &collection);
  UINT count = 0;
  if (SUCCEEDED(hr)) hr = collection->GetCount(&count);
  for (UINT i = 0; SUCCEEDED(hr) && i < count; ++i) {
    IMMDevice* device = nullptr;
    hr = collection->Item(i, &device);
    if (FAILED(hr)) break;
    IPropertyStore* store = nullptr;
    hr = device->OpenPropertyStore(STGM_READ, &store);
    if (FAILED(hr)) {
      device->Release();
      break;
    }
    auto* entry = new (std::nothrow) tagAUDIO_DEVICE_DATA();
    if (!entry) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = ReadString(store, PKEY_Device_FriendlyName, entry->name, 128);
    if (SUCCEEDED(hr)) hr = ReadString(store, kEndpointIdKey, entry->id, 256);
    store->Release();
    // The device is not in the list yet, so FreeAudioCaptureEndpoints would miss it; entry and
    // device are given up here by hand. Deleting a null entry after a failed allocation does
    // nothing.
    if (FAILED(hr)) {
      delete entry;
      device->Release();
      break;
    }
    // The reference obtained from Item passes to the entry, hence no Release on this path.
    entry->device = device;
    g_endpoints.push_back(entry);
  }
  if (collection) collection->Release();
  if (FAILED(hr)) {
    FreeAudioCaptureEndpoints();
    return 0;
  }
  return 1;
}

// Also drops the enumerator, after which SwitchStream cannot look up a default endpoint until the
// list is built again.
void FreeAudioCaptureEndpoints() {
  for (tagAUDIO_DEVICE_DATA* e : g_endpoints) {
    if (e->device) e->device->Release();
    delete e;
  }
  g_endpoints.clear();
  // Storage too: the list may be freed at shut-down with nothing to follow.
  std::vector<tagAUDIO_DEVICE_DATA*>().swap(g_endpoints);
  SafeRelease(g_enumerator);
}

int GetAudioCaptureEndpointCount() { return (int)g_endpoints.size(); }
// The returned text lives inside the list entry, so it is valid only until the next enumeration or
// free.
const WCHAR* GetAudioCaptureEndpointName(int index) { return g_endpoints[(size_t)index]->name; }
const WCHAR* GetAudioCaptureEndpointID(int index) { return g_endpoints[(size_t)index]->id; }

CAudioCapture::CAudioCapture()
    : m_refs(1),
      m_device(nullptr),
      m_audioClient(nullptr),
      m_captureClient(nullptr),
      m_thread(nullptr),
      m_stopEvent(nullptr),
      m_readyEvent(nullptr),
      m_wfxMixFormat(nullptr),
      m_bufferFrames(0),
      m_role(eConsole),
      m_switchEvent(nullptr),
      m_switchCompleteEvent(nullptr),
      m_sessionControl(nullptr),
      m_bInStreamSwitch(FALSE),
      m_bufferMs(0),
      m_firstTime(0),
      m_firstPosition(0),
      m_silence(nullptr),
      m_silenceBytes(0) {}

// An override of OnCapturedData no longer exists at this point. A derived class must therefore end
// the thread from its own destructor, as CAudioCaptureEx does by calling its Close.
CAudioCapture::~CAudioCapture() { Close(); }

// Both base interfaces derive from IUnknown, so a request for IUnknown is answered through one
// fixed base; COM identity needs the same pointer every time.
HRESULT STDMETHODCALLTYPE CAudioCapture::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IAudioSessionEvents) {
    *ppv = static_cast<IAudioSessionEvents*>(this);
  } else if (riid == IID_IMMNotificationClient) {
    *ppv = static_cast<IMMNotificationClient*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE CAudioCapture::AddRef() { return (ULONG)InterlockedIncrement(&m_refs); }

// The count starts at 1 for the creator. The result is returned from a local because the object
// may already be deleted.
ULONG STDMETHODCALLTYPE CAudioCapture::Release() {
  LONG n = InterlockedDecrement(&m_refs);
  if (n == 0) delete this;
  return (ULONG)n;
}

HRESULT STDMETHODCALLTYPE CAudioCapture::OnDisplayNameChanged(LPCWSTR, LPCGUID) { return S_OK; }
HRESULT STDMETHODCALLTYPE CAudioCapture::OnIconPathChanged(LPCWSTR, LPCGUID) { return S_OK; }
HRESULT STDMETHODCALLTYPE CAudioCapture::OnSimpleVolumeChanged(float, BOOL, LPCGUID) { return S_OK; }
HRESULT STDMETHODCALLTYPE CAudioCapture::OnChannelVolumeChanged(DWORD, float*, DWORD, LPCGUID) { return S_OK; }
HRESULT STDMETHODCALLTYPE CAudioCapture::OnGroupingParamChanged(LPCGUID, LPCGUID) { return S_OK; }
HRESULT STDMETHODCALLTYPE CAudioCapture::OnStateChanged(AudioSessionState) { return S_OK; }
HRESULT STDMETHODCALLTYPE CAudioCapture::OnDeviceStateChanged(LPCWSTR, DWORD) { return S_OK; }
HRESULT STDMETHODCALLTYPE CAudioCapture::OnDeviceAdded(LPCWSTR) { return S_OK; }
HRESULT STDMETHODCALLTYPE CAudioCapture::OnDeviceRemoved(LPCWSTR) { return S_OK; }
HRESULT STDMETHODCALLTYPE CAudioCapture::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) { return S_OK; }

HRESULT STDMETHODCALLTYPE CAudioCapture::OnSessionDisconnected(AudioSessionDisconnectReason reason) {
  if (reason == DisconnectReasonDeviceRemoval) {
    // The flag goes up before the event: SwitchStream gives up when it finds the flag clear, and
    // that ends the capture thread.
    m_bInStreamSwitch = TRUE;
    if (m_switchEvent) SetEvent(m_switchEvent);
  } else if (reason == DisconnectReasonFormatChanged) {
    m_bInStreamSwitch = TRUE;
    if (m_switchEvent) SetEvent(m_switchEvent);
    // A format change does not imply a new default device, so completion is signalled here;
    // otherwise SwitchStream would sit out its full wait.
    if (m_switchCompleteEvent) SetEvent(m_switchCompleteEvent);
  }
  return S_OK;
}

// Reacts only to the capture default of its own role. When a switch is already under way, the
// notification merely reports that the new default is in place; otherwise it both starts the
// switch and completes it.
HRESULT STDMETHODCALLTYPE CAudioCapture::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) {
  if (flow == eCapture && role == m_role) {
    if (!m_bInStreamSwitch) {
      m_bInStreamSwitch = TRUE;
      if (m_switchEvent) SetEvent(m_switchEvent);
    }
    if (m_switchCompleteEvent) SetEvent(m_switchCompleteEvent);
  }
  return S_OK;
}

void CAudioCapture::OnCapturedData(const BYTE*, int, LONGLONG) {}

// A non-null m_device marks the capture as open, so a second Open is refused until Close. An id
// that is not in the list, or a list never built, gives 0.
int CAudioCapture::Open(const WCHAR* id, int bufferMs) {
  if (m_device || !id) return 0;
  IMMDevice* device = nullptr;
  for (tagAUDIO_DEVICE_DATA* e : g_endpoints) {
    // Endpoint ids are compared without regard to case.
    if (zq_wcsicmp(e->id, id) == 0) {
      device = e->device;
      break;
    }
  }
  if (!device) return 0;
  m_device = device;
  m_bufferMs = bufferMs;
  m_stopEvent = NewEvent();
  m_readyEvent = NewEvent();
  m_switchEvent = NewEvent();
  HRESULT hr = (m_stopEvent && m_readyEvent && m_switchEvent) ? S_OK : E_FAIL;
  if (SUCCEEDED(hr)) hr = m_device->Activate(IID_IAudioClient, CLSCTX_INPROC_SERVER, nullptr, (void**)&m_audioClient);
  if (FAILED(hr)) {
    m_audioClient = nullptr;
    // Undoes the partial open, including m_device, so that Open can be tried again.
    Close();
    return 0;
  }
  return 1;
}

// May be called repeatedly to probe formats, as CAudioCaptureEx::Open does with 48000 and then
// 44100. The format left in m_wfxMixFormat is the one Start uses.
int CAudioCapture::InitFormat(int sampleRate, int bitsPerSample, int channels) {
  if (!m_audioClient) return 0;
  if (sampleRate <= 0 || channels <= 0 || bitsPerSample != 16) return 0;
  // A fresh mix format each call; the one from an earlier call is freed.
  if (m_wfxMixFormat) CoTaskMemFree(m_wfxMixFormat);
  m_wfxMixFormat = nullptr;
  if (FAILED(m_audioClient->GetMixFormat(&m_wfxMixFormat)) || !m_wfxMixFormat) {
    m_wfxMixFormat = nullptr;
    return 0;
  }
  // The chain behind the capture is built for 16-bit PCM of the asked rate
  // and channel count, so that is the format asked for, in place of the
  // mix format: a float or otherwise different mix format that the endpoint
  // would accept would reach the chain as if it were this format.
  WAVEFORMATEX* f = m_wfxMixFormat;
  // 22 is the number of bytes WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX; with fewer, the fields
  // written below would lie outside the allocated block.
  if (f->wFormatTag == WAVE_FORMAT_EXTENSIBLE && f->cbSize >= 22) {
    auto* x = (WAVEFORMATEXTENSIBLE*)f;
    x->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    x->Samples.wValidBitsPerSample = (WORD)bitsPerSample;
    // The speaker mask follows the channel count, so the format stays
    // consistent when the count changes.
    x->dwChannelMask = channels == 1 ? KSAUDIO_SPEAKER_MONO
                       : channels == 2 ? KSAUDIO_SPEAKER_STEREO
                                       : (DWORD)((1u << channels) - 1);
  } else {
    f->wFormatTag = WAVE_FORMAT_PCM;
    f->cbSize = 0;
  }
  f->wBitsPerSample = (WORD)bitsPerSample;
  f->nChannels = (WORD)channels;
  f->nSamplesPerSec = (DWORD)sampleRate;
  // Both sizes derive from the fields above and must agree with them: 16-bit stereo at 48000 gives
  // 16 / 8 * 2 = 4 bytes per frame and 4 * 48000 = 192000 bytes per second.
  f->nBlockAlign = (WORD)(bitsPerSample / 8 * channels);
  f->nAvgBytesPerSec = f->nBlockAlign * (DWORD)sampleRate;
  // Only an unconditional yes counts: any other answer means the endpoint
  // would not deliver this format.
  HRESULT hr = m_audioClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, f, nullptr);
  // S_FALSE is a success code too, so SUCCEEDED would be too lenient here.
  return hr == S_OK ? 1 : 0;
}

// Needs a successful Open and a format from InitFormat; a thread that has not been joined by Stop
// blocks another start.
int CAudioCapture::Start() {
  if (!m_audioClient || !m_wfxMixFormat || m_thread) return 0;
  // Milliseconds to 100-nanosecond units: 10 ms becomes 100000. The value is passed as both buffer
  // duration and period, which exclusive event-driven mode requires to be equal.
  REFERENCE_TIME duration = (REFERENCE_TIME)m_bufferMs * 10000;
  HRESULT hr = m_audioClient->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE,
                                         AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST, duration,
                                         duration, m_wfxMixFormat, nullptr);
  if (SUCCEEDED(hr)) hr = m_audioClient->GetBufferSize(&m_bufferFrames);
  if (SUCCEEDED(hr)) hr = m_audioClient->SetEventHandle(m_readyEvent);
  if (SUCCEEDED(hr) && !m_captureClient)
    hr = m_audioClient->GetService(IID_IAudioCaptureClient, (void**)&m_captureClient);
  if (FAILED(hr)) return 0;
  // A Stop without a thread may have left the stop event set; the new
  // thread would take it and end at once.
  ResetEvent(m_stopEvent);
  m_thread = CreateThread(nullptr, 0, CaptureThread, this, 0, nullptr);
  if (!m_thread) return 0;
  // On failure the thread already exists and waits on its events; Stop or Close ends it.
  if (FAILED(m_audioClient->Start())) return 0;
  return 1;
}

// Waits without limit for the thread, so it must not be called from OnCapturedData, nor while
// holding a lock that OnCapturedData takes.
void CAudioCapture::Stop() {
  if (m_stopEvent) SetEvent(m_stopEvent);
  if (m_audioClient) m_audioClient->Stop();
  if (m_thread) {
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
}

void CAudioCapture::Close() {
  // The loop uses the events, the capture client and the format without a lock, so it must have
  // ended before any of them is freed.
  if (m_thread) Stop();
  CloseEvent(m_stopEvent);
  CloseEvent(m_readyEvent);
  CloseEvent(m_switchEvent);
  CloseEvent(m_switchCompleteEvent);
  // Borrowed from the endpoint list, so it is cleared without a Release.
  m_device = nullptr;
  SafeRelease(m_sessionControl);
  SafeRelease(m_captureClient);
  SafeRelease(m_audioClient);
  if (m_wfxMixFormat) CoTaskMemFree(m_wfxMixFormat);
  m_wfxMixFormat = nullptr;
  delete[] m_silence;
  m_silence = nullptr;
  m_silenceBytes = 0;
}

DWORD WINAPI CAudioCapture::CaptureThread(LPVOID param) { return static_cast<CAudioCapture*>(param)->CaptureLoop(); }

// The thread's exit code is 0 after a stop and 1 after a failed stream switch.
DWORD CAudioCapture::CaptureLoop() {
  // The order is a priority: when several events are signalled, the wait reports the lowest index,
  // so a stop wins over a switch and a switch over a packet.
  HANDLE waits[3] = {m_stopEvent, m_switchEvent, m_readyEvent};
  // Zero means that no packet has been timed yet; the first one sets the anchor for all that
  // follow.
  m_firstTime = 0;
  for (;;) {
    DWORD r = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) return 0;
    if (r == WAIT_OBJECT_0 + 1) {
      if (!SwitchStream()) return 1;
      continue;
    }
    if (r != WAIT_OBJECT_0 + 2) continue;
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 devicePosition = 0, qpcPosition = 0;
    HRESULT hr = m_captureClient->GetBuffer(&data, &frames, &flags, &devicePosition, &qpcPosition);
    // An empty buffer is reported with a success code other than S_OK, hence the exact comparison.
    if (hr != S_OK || !data) continue;
    LONGLONG time;
    if (m_firstTime == 0) {
      m_firstTime = GetReferenceTime();
      m_firstPosition = qpcPosition;
      time = m_firstTime;
    } else {
      // The packet position counts 100-nanosecond units, so differences add directly to the
      // library clock. If the first packet had position 5000000, one at 5100000 gets m_firstTime +
      // 100000, 10 ms later. Spacing thus follows the device's timestamps and not the moment this
      // thread woke up.
      time = m_firstTime + (LONGLONG)(qpcPosition - m_firstPosition);
    }
    // For example, 480 frames of 16-bit stereo are 480 * 4 = 1920 bytes.
    UINT32 bytes = frames * m_wfxMixFormat->nBlockAlign;
    const BYTE* block = data;
    if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
      // The endpoint leaves the data of a silent packet undefined.
      if (m_silenceBytes < bytes) {
        delete[] m_silence;
        m_silence = new (std::nothrow) BYTE[bytes]();
        // The buffer only grows and is reused; after a failed allocation the size is zero, so the
        // next silent packet tries again.
        m_silenceBytes = m_silence ? bytes : 0;
      }
      if (m_silence) block = m_silence;
    }
    OnCapturedData(block, (int)bytes, time);
    // The data points into the endpoint's buffer until this call, so OnCapturedData must finish
    // with it, or copy it, before returning.
    m_captureClient->ReleaseBuffer(frames);
  }
}

// Runs on the capture thread itself, so the loop cannot touch the interfaces while they are
// replaced. A result of 0 makes the loop end.
int CAudioCapture::SwitchStream() {
  if (!m_bInStreamSwitch) return 0;
  HRESULT hr = S_OK;
  if (m_audioClient) m_audioClient->Stop();
  if (m_sessionControl) m_sessionControl->UnregisterAudioSessionNotification(this);
  SafeRelease(m_sessionControl);
  SafeRelease(m_captureClient);
  SafeRelease(m_audioClient);
  m_device = nullptr;
  // Gives the system up to 500 ms to name the new default endpoint, then carries on either way.
  if (m_switchCompleteEvent) WaitForSingleObject(m_switchCompleteEvent, 500);
  IMMDevice* device = nullptr;
  hr = g_enumerator ? g_enumerator->GetDefaultAudioEndpoint(eCapture, m_role, &device) : E_FAIL;
  WAVEFORMATEX* mix = nullptr;
  if (SUCCEEDED(hr)) hr = device->Activate(IID_IAudioClient, CLSCTX_INPROC_SERVER, nullptr, (void**)&m_audioClient);
  if (SUCCEEDED(hr)) hr = m_audioClient->GetMixFormat(&mix);
  // The receivers keep the block size and rate they were set up with, so the new endpoint must
  // match byte for byte. Comparing cbSize first ensures that both blocks are as long as the memcmp
  // reads.
  if (SUCCEEDED(hr) && (mix->cbSize != m_wfxMixFormat->cbSize ||
                        memcmp(mix, m_wfxMixFormat, sizeof(WAVEFORMATEX) + mix->cbSize) != 0))
    hr = E_FAIL;
  if (mix) CoTaskMemFree(mix);
  REFERENCE_TIME duration = (REFERENCE_TIME)m_bufferMs * 10000;
  if (SUCCEEDED(hr))
    hr = m_audioClient->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE,
                                   AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST, duration,
                                   duration, m_wfxMixFormat, nullptr);
  if (SUCCEEDED(hr)) hr = m_audioClient->GetBufferSize(&m_bufferFrames);
  if (SUCCEEDED(hr)) hr = m_audioClient->SetEventHandle(m_readyEvent);
  if (SUCCEEDED(hr)) hr = m_audioClient->GetService(IID_IAudioCaptureClient, (void**)&m_captureClient);
  if (SUCCEEDED(hr)) hr = m_audioClient->GetService(IID_IAudioSessionControl, (void**)&m_sessionControl);
  if (SUCCEEDED(hr)) hr = m_sessionControl->RegisterAudioSessionNotification(this);
  if (SUCCEEDED(hr) && m_switchCompleteEvent) ResetEvent(m_switchCompleteEvent);
  if (SUCCEEDED(hr)) hr = m_audioClient->Start();
  // The capture owns the default endpoint's device reference from here; the
  // list's device is no longer used.
  if (device) device->Release();
  // Cleared last, and on failure too: while it is set, a change of default device only signals
  // completion instead of requesting another switch.
  m_bInStreamSwitch = FALSE;
  return SUCCEEDED(hr) ? 1 : 0;
}
