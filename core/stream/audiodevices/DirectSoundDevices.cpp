#include "audiodevices/DirectSoundDevices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zqplatform/libloader.h"

namespace {

WCHAR* CopyString(const WCHAR* s) {
  if (!s) return nullptr;
  size_t n = zq_wcslen(s);
  auto* p = new (std::nothrow) WCHAR[n + 1];
  if (p) memcpy(p, s, (n + 1) * sizeof(WCHAR));
  return p;
}

// The one buffer format both directions use: 16-bit PCM.
void FillPcm16(WAVEFORMATEX& f, int rate, int channels) {
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = (WORD)channels;
  f.nSamplesPerSec = (DWORD)rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = (WORD)(channels * 2);
  f.nAvgBytesPerSec = (DWORD)rate * channels * 2;
  f.cbSize = 0;
}

}  // namespace

BOOL CALLBACK EnumDirectSoundDevice(LPGUID guid, LPCWSTR description, LPCWSTR, LPVOID context) {
  auto* list = static_cast<CDirectSoundEnum*>(context);
  auto* d = new (std::nothrow) tagDSOUND_DEVICE_DATA();
  if (!d) return FALSE;
  d->waveDeviceID = -1;
  d->guid = guid ? *guid : GUID_NULL;
  d->description = CopyString(description);
  d->module = nullptr;
  IKsPropertySet* set = nullptr;
  if (guid && SUCCEEDED(GetDirectSoundPropertySet(&set))) {
    PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA r = GetDirectSoundDeviceDescription(set, *guid);
    if (r) {
      d->waveDeviceID = (int)r->WaveDeviceId;
      d->module = CopyString(r->Interface);
      FreeDirectSoundDeviceDescription(r);
    }
    set->Release();
  }
  list->m_devices.push_back(d);
  return TRUE;
}

HRESULT GetDirectSoundPropertySet(IKsPropertySet** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HMODULE library = LoadLibraryW(u"dsound.dll");
  if (!library) return E_FAIL;
  auto getClassObject = (LPFNDLLGETCLASSOBJECT)(void*)GetProcAddress(library, "DllGetClassObject");
  HRESULT hr = E_FAIL;
  if (getClassObject) {
    IClassFactory* factory = nullptr;
    hr = getClassObject(CLSID_DirectSoundPrivate, IID_IClassFactory, (void**)&factory);
    if (SUCCEEDED(hr)) {
      hr = factory->CreateInstance(nullptr, IID_IKsPropertySet, (void**)out);
      factory->Release();
      if (FAILED(hr)) *out = nullptr;
    }
  }
  FreeLibrary(library);
  return hr;
}

PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA GetDirectSoundDeviceDescription(IKsPropertySet* set,
                                                                                   const GUID& device) {
  if (!set) return nullptr;
  DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA fixed;
  memset(&fixed, 0, sizeof fixed);
  fixed.DeviceId = device;
  ULONG needed = 0;
  HRESULT hr = set->Get(DSPROPSETID_DirectSoundDevice, DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W, nullptr, 0,
                        &fixed, sizeof fixed, &needed);
  if (FAILED(hr) || needed == 0) return nullptr;
  // Never smaller than the record itself, whatever size the set asks for.
  size_t bytes = std::max<size_t>(needed, sizeof fixed);
  auto* r = (PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA)calloc(1, bytes);
  if (!r) return nullptr;
  memcpy(r, &fixed, sizeof fixed);
  r->Description = r->Module = r->Interface = nullptr;
  ULONG got = 0;
  hr = set->Get(DSPROPSETID_DirectSoundDevice, DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W, nullptr, 0, r,
                (ULONG)bytes, &got);
  if (FAILED(hr)) {
    free(r);
    return nullptr;
  }
  return r;
}

void FreeDirectSoundDeviceDescription(PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA record) { free(record); }

CDirectSoundEnum::CDirectSoundEnum() = default;

CDirectSoundEnum::~CDirectSoundEnum() {
  for (tagDSOUND_DEVICE_DATA* d : m_devices) {
    delete[] d->description;
    delete[] d->module;
    delete d;
  }
}

int CDirectSoundEnum::Enumerate(int capture) {
  if (capture)
    DirectSoundCaptureEnumerateW(EnumDirectSoundDevice, this);
  else
    DirectSoundEnumerateW(EnumDirectSoundDevice, this);
  return m_devices.empty() ? 0 : 1;
}

tagDSOUND_DEVICE_DATA* CDirectSoundEnum::At(int i) {
  return i >= 0 && i < (int)m_devices.size() ? m_devices[(size_t)i] : nullptr;
}

int CDirectSoundEnum::GetCount() { return (int)m_devices.size(); }
const GUID* CDirectSoundEnum::GetGUID(int i) { return At(i) ? &At(i)->guid : nullptr; }
const WCHAR* CDirectSoundEnum::GetDescription(int i) { return At(i) ? At(i)->description : nullptr; }
int CDirectSoundEnum::GetWaveDeviceID(int i) { return At(i) ? At(i)->waveDeviceID : -1; }
const WCHAR* CDirectSoundEnum::GetModule(int i) { return At(i) ? At(i)->module : nullptr; }

// ---------------------------------------------------------------------------

CDSoundCapture::CDSoundCapture()
    : m_running(0),
      m_thread(nullptr),
      m_format(),
      m_device(nullptr),
      m_buffer(nullptr),
      m_notify(nullptr),
      m_events(),
      m_blockBytes(0),
      m_framesPerBlock(0),
      m_bufferBytes(0),
      m_blockCount(0),
      m_readPosition(0),
      m_delivered(0),
      m_startTick(0) {}

// The virtual Close would be this class's own here; the derived classes
// release their parts in their own destructors first.
CDSoundCapture::~CDSoundCapture() { ReleaseDevice(); }

int CDSoundCapture::CreateDevice(const GUID* device) {
  if (m_device) return 0;
  if (FAILED(DirectSoundCaptureCreate(device, &m_device, nullptr))) {
    m_device = nullptr;
    return 0;
  }
  return 1;
}

void CDSoundCapture::ReleaseDevice() {
  Close();
  SafeRelease(m_device);
}

int CDSoundCapture::Open(int rate, int channels, int framesPerBlock, int blocks) {
  // An open capture keeps its events: opening over them would lose them.
  if (!m_device || m_blockCount) return 0;
  if (rate <= 0 || channels <= 0 || channels > 8 || framesPerBlock <= 0) return 0;
  blocks = blocks > 64 ? 64 : blocks <= 8 ? 8 : blocks;
  if ((int64_t)framesPerBlock * channels * 2 * blocks > 0x0FFFFFFF) return 0;
  FillPcm16(m_format, rate, channels);
  m_framesPerBlock = (DWORD)framesPerBlock;
  m_blockBytes = (DWORD)(framesPerBlock * channels * 2);
  m_bufferBytes = (DWORD)blocks * m_blockBytes;
  m_blockCount = (DWORD)blocks;
  for (DWORD i = 0; i < m_blockCount; ++i) {
    m_events[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_events[i]) {
      Close();
      return 0;
    }
  }
  return 1;
}

void CDSoundCapture::Close() {
  Stop();
  for (HANDLE& e : m_events) {
    if (e) CloseHandle(e);
    e = nullptr;
  }
  m_blockCount = 0;
}

int CDSoundCapture::Start() {
  if (m_running) return 0;
  if (!m_device || !m_blockCount || !m_blockBytes) return 0;
  DSCBUFFERDESC desc;
  memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  desc.dwBufferBytes = m_bufferBytes;
  desc.lpwfxFormat = &m_format;
  HRESULT hr = m_device->CreateCaptureBuffer(&desc, &m_buffer, nullptr);
  if (SUCCEEDED(hr)) hr = m_buffer->QueryInterface(IID_IDirectSoundNotify, (void**)&m_notify);
  if (SUCCEEDED(hr)) {
    DSBPOSITIONNOTIFY notes[64];
    for (DWORD i = 0; i < m_blockCount; ++i) {
      notes[i].dwOffset = m_blockBytes * (i + 1) - 1;
      notes[i].hEventNotify = m_events[i];
    }
    hr = m_notify->SetNotificationPositions(m_blockCount, notes);
  }
  if (FAILED(hr)) {
    m_buffer = m_buffer ? (m_buffer->Release(), nullptr) : nullptr;
    m_notify = m_notify ? (m_notify->Release(), nullptr) : nullptr;
    return 0;
  }
  m_delivered = 0;
  m_startTick = GetTickCount();
  m_readPosition = 0;
  m_running = 1;
  m_thread = CreateThread(nullptr, 0, ThreadEntry, this, CREATE_SUSPENDED, nullptr);
  if (!m_thread || FAILED(m_buffer->Start(DSCBSTART_LOOPING))) {
    Stop();
    return 0;
  }
  ResumeThread(m_thread);
  return 1;
}

void CDSoundCapture::Stop() {
  if (!m_running) return;
  m_running = 0;
  if (m_thread) {
    SetEvent(m_events[0]);
    ResumeThread(m_thread);  // a thread still suspended by a failed start
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  if (m_buffer) {
    m_buffer->Stop();
    SafeRelease(m_buffer);
  }
  SafeRelease(m_notify);
  char text[96];
  snprintf(text, sizeof text, "DSoundCapture Captured Frame Count = %d, dwTick = %d\n", (int)m_delivered,
           (int)(GetTickCount() - m_startTick));
  OutputDebugStringA(text);
}

DWORD WINAPI CDSoundCapture::ThreadEntry(LPVOID param) { return static_cast<CDSoundCapture*>(param)->ThreadProc(); }

DWORD CDSoundCapture::ThreadProc() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  for (;;) {
    WaitForMultipleObjects(m_blockCount, m_events, FALSE, INFINITE);
    if (!m_running) break;
    // One read takes every complete block, so the notifications of the
    // others in a burst are spent with it: left set, they would wake the
    // thread again later and read the blocks completed since then early.
    // Asking for the position first lets the driver finish signalling the
    // burst it is in; cleared before the read position is taken, a
    // notification that comes after it still wakes the thread for its block.
    DWORD capture = 0, read = 0;
    m_buffer->GetCurrentPosition(&capture, &read);
    for (DWORD i = 0; i < m_blockCount; ++i) ResetEvent(m_events[i]);
    if (!m_running || !ReadBlocks()) break;
  }
  return 0;
}

int CDSoundCapture::ReadBlocks() {
  DWORD capture = 0, read = 0;
  if (FAILED(m_buffer->GetCurrentPosition(&capture, &read))) return 0;
  DWORD available = read >= m_readPosition ? read - m_readPosition : m_bufferBytes - m_readPosition + read;
  available -= available % m_blockBytes;
  if (available == 0) return 1;
  void* part1 = nullptr;
  void* part2 = nullptr;
  DWORD bytes1 = 0, bytes2 = 0;
  if (FAILED(m_buffer->Lock(m_readPosition, available, &part1, &bytes1, &part2, &bytes2, 0))) return 0;
  const BYTE* regions[2] = {(const BYTE*)part1, (const BYTE*)part2};
  DWORD sizes[2] = {bytes1, bytes2};
  for (int r = 0; r < 2; ++r) {
    const BYTE* p = regions[r];
    DWORD left = p ? sizes[r] : 0;
    while (left >= m_blockBytes && m_running) {
      OnAudio(p, (int)m_framesPerBlock);
      p += m_blockBytes;
      left -= m_blockBytes;
    }
  }
  m_readPosition = (m_readPosition + available) % m_bufferBytes;
  m_buffer->Unlock(part1, bytes1, part2, bytes2);
  return 1;
}

void CDSoundCapture::OnAudio(const BYTE*, int) { ++m_delivered; }

// ---------------------------------------------------------------------------

CDSoundRenderer::CDSoundRenderer()
    : m_running(0),
      m_thread(nullptr),
      m_format(),
      m_device(nullptr),
      m_buffer(nullptr),
      m_notify(nullptr),
      m_event(nullptr),
      m_blockBytes(0),
      m_framesPerBlock(0),
      m_bufferBytes(0),
      m_writePosition(0) {}

CDSoundRenderer::~CDSoundRenderer() { ReleaseDevice(); }

int CDSoundRenderer::CreateDevice(const GUID* device) {
  if (m_device) return 0;
  if (FAILED(DirectSoundCreate(device, &m_device, nullptr))) {
    m_device = nullptr;
    return 0;
  }
  return 1;
}

void CDSoundRenderer::ReleaseDevice() {
  Close();
  SafeRelease(m_device);
}

int CDSoundRenderer::Open(int rate, int channels, int framesPerBlock, int blocks) {
  if (!m_device || m_buffer) return 0;
  if (rate <= 0 || channels <= 0 || channels > 8 || framesPerBlock <= 0) return 0;
  blocks = blocks > 128 ? 128 : blocks <= 3 ? 3 : blocks;
  if ((int64_t)framesPerBlock * channels * 2 * blocks > 0x0FFFFFFF) return 0;
  FillPcm16(m_format, rate, channels);
  m_framesPerBlock = (DWORD)framesPerBlock;
  m_blockBytes = (DWORD)(framesPerBlock * channels * 2);
  m_bufferBytes = (DWORD)blocks * m_blockBytes;
  DSBUFFERDESC desc;
  memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME |
                 DSBCAPS_CTRLPAN;
  desc.dwBufferBytes = m_bufferBytes;
  desc.lpwfxFormat = &m_format;
  // The stand-in has no windows to give the cooperative level; playback
  // does not depend on one.
  HWND window = nullptr;
  m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_event) {
    Close();
    return 0;
  }
  HRESULT hr = m_device->SetCooperativeLevel(window, DSSCL_PRIORITY);
  if (SUCCEEDED(hr)) hr = m_device->CreateSoundBuffer(&desc, &m_buffer, nullptr);
  if (SUCCEEDED(hr)) hr = m_buffer->QueryInterface(IID_IDirectSoundNotify, (void**)&m_notify);
  if (SUCCEEDED(hr)) {
    std::vector<DSBPOSITIONNOTIFY> notes((size_t)blocks);
    for (int i = 0; i < blocks; ++i) {
      notes[(size_t)i].dwOffset = m_blockBytes * (DWORD)(i + 1) - 1;
      notes[(size_t)i].hEventNotify = m_event;
    }
    hr = m_notify->SetNotificationPositions((DWORD)blocks, notes.data());
  }
  if (SUCCEEDED(hr)) hr = m_buffer->SetCurrentPosition(0);
  if (SUCCEEDED(hr)) hr = m_buffer->SetVolume(0);
  m_writePosition = 0;
  if (FAILED(hr)) {
    Close();
    return 0;
  }
  return 1;
}

void CDSoundRenderer::Close() {
  Stop();
  SafeRelease(m_notify);
  SafeRelease(m_buffer);
  if (m_event) CloseHandle(m_event);
  m_event = nullptr;
}

int CDSoundRenderer::Start() {
  if (m_running) return 0;
  if (!m_buffer) return 0;
  m_buffer->SetCurrentPosition(0);
  m_writePosition = 0;
  Refill(1);
  m_running = 1;
  m_thread = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
  if (!m_thread || FAILED(m_buffer->Play(0, 0, DSBPLAY_LOOPING))) {
    Stop();
    return 0;
  }
  return 1;
}

void CDSoundRenderer::Stop() {
  if (!m_running || !m_buffer) return;
  m_buffer->Stop();
  m_running = 0;
  if (m_thread) {
    SetEvent(m_event);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
}

int CDSoundRenderer::SetPan(int pan) { return m_buffer && SUCCEEDED(m_buffer->SetPan(pan)) ? 1 : 0; }
int CDSoundRenderer::SetVolume(int volume) { return m_buffer && SUCCEEDED(m_buffer->SetVolume(volume)) ? 1 : 0; }

int CDSoundRenderer::Refill(int prefill) {
  void* part1 = nullptr;
  void* part2 = nullptr;
  DWORD bytes1 = 0, bytes2 = 0;
  if (prefill) {
    // Before playing, the whole buffer becomes silence: it would otherwise
    // play whatever it held (stale audio after a stop, or noise) during its
    // first pass.
    HRESULT hr = m_buffer->Lock(0, m_bufferBytes, &part1, &bytes1, &part2, &bytes2, DSBLOCK_ENTIREBUFFER);
    if (hr == DSERR_BUFFERLOST) {
      m_buffer->Restore();
      hr = m_buffer->Lock(0, m_bufferBytes, &part1, &bytes1, &part2, &bytes2, DSBLOCK_ENTIREBUFFER);
    }
    if (FAILED(hr)) return 0;
    if (part1) memset(part1, 0, bytes1);
    if (part2) memset(part2, 0, bytes2);
    m_buffer->Unlock(part1, bytes1, part2, bytes2);
    return 1;
  }
  DWORD play = 0, write = 0;
  if (FAILED(m_buffer->GetCurrentPosition(&play, &write))) return 0;
  DWORD free = play >= m_writePosition ? play - m_writePosition : m_bufferBytes - m_writePosition + play;
  free -= free % m_blockBytes;
  if (free == 0) return 1;
  HRESULT hr = m_buffer->Lock(m_writePosition, free, &part1, &bytes1, &part2, &bytes2, 0);
  if (hr == DSERR_BUFFERLOST) {
    m_buffer->Restore();
    hr = m_buffer->Lock(m_writePosition, free, &part1, &bytes1, &part2, &bytes2, 0);
  }
  if (FAILED(hr)) return 0;
  BYTE* regions[2] = {(BYTE*)part1, (BYTE*)part2};
  DWORD sizes[2] = {bytes1, bytes2};
  for (int r = 0; r < 2; ++r) {
    BYTE* p = regions[r];
    DWORD left = p ? sizes[r] : 0;
    while (left >= m_blockBytes && m_running) {
      OnFill(p, (int)m_framesPerBlock);
      p += m_blockBytes;
      left -= m_blockBytes;
    }
  }
  m_writePosition = (m_writePosition + free) % m_bufferBytes;
  m_buffer->Unlock(part1, bytes1, part2, bytes2);
  return 1;
}

DWORD WINAPI CDSoundRenderer::ThreadEntry(LPVOID param) { return static_cast<CDSoundRenderer*>(param)->ThreadProc(); }

DWORD CDSoundRenderer::ThreadProc() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  while (m_running) {
    if (WaitForSingleObject(m_event, INFINITE) != WAIT_OBJECT_0) break;
    if (!m_running || !Refill(0)) break;
  }
  return 0;
}

void CDSoundRenderer::OnFill(BYTE* block, int frames) { memset(block, 0, (size_t)frames * m_format.nChannels * 2); }
