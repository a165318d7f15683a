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

// Creates the device object unless there is one already: 1 when created;
// 0, with the pointer left as it was or cleared on a failed creation.
template <class Device, class Create>
int CreateDeviceOnce(Device*& device, const GUID* guid, Create create) {
  if (device) return 0;
  if (FAILED(create(guid, &device, nullptr))) {
    device = nullptr;
    return 0;
  }
  return 1;
}

// The layout both buffers share: 16-bit PCM cut into blocks of
// framesPerBlock frames, the block count held to fewest..most. Nothing is
// written for a format out of range or a buffer of 256 MiB or more.
bool LayOutBlocks(int rate, int channels, int framesPerBlock, int& blocks, int fewest, int most, WAVEFORMATEX& format,
                  DWORD& framesOut, DWORD& blockBytes, DWORD& bufferBytes) {
  if (rate <= 0 || channels <= 0 || channels > 8 || framesPerBlock <= 0) return false;
  blocks = blocks > most ? most : blocks <= fewest ? fewest : blocks;
  if ((int64_t)framesPerBlock * channels * 2 * blocks > 0x0FFFFFFF) return false;
  FillPcm16(format, rate, channels);
  framesOut = (DWORD)framesPerBlock;
  blockBytes = (DWORD)(framesPerBlock * channels * 2);
  bufferBytes = (DWORD)blocks * blockBytes;
  return true;
}

// The most blocks either buffer is cut into (playback's bound; capture's
// is its 64 events).
constexpr int kMostBlocks = 128;

// One notification at the last byte of each block; eventOf(i) is the event
// block i sets.
template <class EventOf>
HRESULT NotifyAtBlockEnds(IDirectSoundNotify* notify, DWORD blocks, DWORD blockBytes, EventOf eventOf) {
  DSBPOSITIONNOTIFY notes[kMostBlocks];
  for (DWORD i = 0; i < blocks; ++i) {
    notes[i].dwOffset = blockBytes * (i + 1) - 1;
    notes[i].hEventNotify = eventOf(i);
  }
  return notify->SetNotificationPositions(blocks, notes);
}

// The whole blocks' bytes from `from` up to `to` in a looping buffer.
DWORD WholeBlocksBetween(DWORD from, DWORD to, DWORD bufferBytes, DWORD blockBytes) {
  DWORD bytes = to >= from ? to - from : bufferBytes - from + to;
  return bytes - bytes % blockBytes;
}

// Hands the whole blocks of the two locked regions to onBlock in buffer
// order, as long as `running` holds.
template <class Byte, class OnBlock>
void ForEachBlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2, DWORD blockBytes,
                  const std::atomic<int>& running, OnBlock onBlock) {
  Byte* regions[2] = {(Byte*)part1, (Byte*)part2};
  DWORD sizes[2] = {bytes1, bytes2};
  for (int r = 0; r < 2; ++r) {
    Byte* p = regions[r];
    DWORD left = p ? sizes[r] : 0;
    while (left >= blockBytes && running) {
      onBlock(p);
      p += blockBytes;
      left -= blockBytes;
    }
  }
}

// Locks a playback buffer, restoring it once if its memory was lost.
HRESULT LockRestoring(IDirectSoundBuffer* buffer, DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2,
                      DWORD* bytes2, DWORD flags) {
  HRESULT hr = buffer->Lock(offset, bytes, part1, bytes1, part2, bytes2, flags);
  if (hr == DSERR_BUFFERLOST) {
    buffer->Restore();
    hr = buffer->Lock(offset, bytes, part1, bytes1, part2, bytes2, flags);
  }
  return hr;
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
  return CreateDeviceOnce(m_device, device, DirectSoundCaptureCreate);
}

void CDSoundCapture::ReleaseDevice() {
  Close();
  SafeRelease(m_device);
}

int CDSoundCapture::Open(int rate, int channels, int framesPerBlock, int blocks) {
  // An open capture keeps its events: opening over them would lose them.
  if (!m_device || m_blockCount) return 0;
  if (!LayOutBlocks(rate, channels, framesPerBlock, blocks, 8, 64, m_format, m_framesPerBlock, m_blockBytes,
                    m_bufferBytes))
    return 0;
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
  if (SUCCEEDED(hr))
    hr = NotifyAtBlockEnds(m_notify, m_blockCount, m_blockBytes, [this](DWORD i) { return m_events[i]; });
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
  DWORD available = WholeBlocksBetween(m_readPosition, read, m_bufferBytes, m_blockBytes);
  if (available == 0) return 1;
  void* part1 = nullptr;
  void* part2 = nullptr;
  DWORD bytes1 = 0, bytes2 = 0;
  if (FAILED(m_buffer->Lock(m_readPosition, available, &part1, &bytes1, &part2, &bytes2, 0))) return 0;
  ForEachBlock<const BYTE>(part1, bytes1, part2, bytes2, m_blockBytes, m_running,
                           [this](const BYTE* block) { OnAudio(block, (int)m_framesPerBlock); });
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

int CDSoundRenderer::CreateDevice(const GUID* device) { return CreateDeviceOnce(m_device, device, DirectSoundCreate); }

void CDSoundRenderer::ReleaseDevice() {
  Close();
  SafeRelease(m_device);
}

int CDSoundRenderer::Open(int rate, int channels, int framesPerBlock, int blocks) {
  if (!m_device || m_buffer) return 0;
  if (!LayOutBlocks(rate, channels, framesPerBlock, blocks, 3, kMostBlocks, m_format, m_framesPerBlock, m_blockBytes,
                    m_bufferBytes))
    return 0;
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
  if (SUCCEEDED(hr)) hr = NotifyAtBlockEnds(m_notify, (DWORD)blocks, m_blockBytes, [this](DWORD) { return m_event; });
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
    if (FAILED(LockRestoring(m_buffer, 0, m_bufferBytes, &part1, &bytes1, &part2, &bytes2, DSBLOCK_ENTIREBUFFER)))
      return 0;
    if (part1) memset(part1, 0, bytes1);
    if (part2) memset(part2, 0, bytes2);
    m_buffer->Unlock(part1, bytes1, part2, bytes2);
    return 1;
  }
  DWORD play = 0, write = 0;
  if (FAILED(m_buffer->GetCurrentPosition(&play, &write))) return 0;
  DWORD free = WholeBlocksBetween(m_writePosition, play, m_bufferBytes, m_blockBytes);
  if (free == 0) return 1;
  if (FAILED(LockRestoring(m_buffer, m_writePosition, free, &part1, &bytes1, &part2, &bytes2, 0))) return 0;
  ForEachBlock<BYTE>(part1, bytes1, part2, bytes2, m_blockBytes, m_running,
                     [this](BYTE* block) { OnFill(block, (int)m_framesPerBlock); });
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
