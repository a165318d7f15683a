// The MMDevice enumerator and the audio-session clients over the simulated
// endpoints.

#include "zqplatform/mmdevice.h"

#include <cstring>
#include <deque>

#include "com/comobject.h"
#include "mmdevice/simaudio.h"
#include "zqsim/clock.h"

using zqsimaudio::Endpoint;

extern "C" void PropVariantInit(PROPVARIANT* value) {
  if (value) memset(value, 0, sizeof *value);
}

// Releases what the value owns and then zeroes it, so that clearing the same value again frees
// nothing twice. Only the two string kinds and the interface pointer are released here; another
// kind that owns memory would need its own case.
extern "C" HRESULT PropVariantClear(PROPVARIANT* value) {
  if (!value) return E_POINTER;
  switch (value->vt) {
    case VT_LPWSTR:
    case VT_LPSTR:
      CoTaskMemFree(value->pwszVal);
      break;
    case VT_UNKNOWN:
      if (value->punkVal) value->punkVal->Release();
      break;
    default:
      break;
  }
  memset(value, 0, sizeof *value);
  return S_OK;
}

namespace {

// {233164C8-1B2C-4C7D-BC68-B671687A2567},1: the id the system keeps per
// endpoint.
constexpr PROPERTYKEY kEndpointIdKey = {
    {0x233164C8, 0x1B2C, 0x4C7D, {0xBC, 0x68, 0xB6, 0x71, 0x68, 0x7A, 0x25, 0x67}}, 1};

// Copies a string into COM task memory, which the receiver frees with CoTaskMemFree or
// PropVariantClear. The size counts the terminator, so three characters take 8 bytes. Returns null
// when the allocation fails, and the callers turn that into E_OUTOFMEMORY.
LPWSTR TaskString(const std::u16string& s) {
  auto* p = (LPWSTR)CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR));
  if (p) memcpy(p, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
  return p;
}

class PropertyStore : public zqcom::RefCounted<IPropertyStore> {
 public:
  explicit PropertyStore(std::shared_ptr<Endpoint> e) : e_(std::move(e)) {}
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
    if (!key) return E_POINTER;
    if (index > 1) return E_INVALIDARG;
    *key = index == 0 ? PKEY_Device_FriendlyName : kEndpointIdKey;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    PropVariantInit(value);
    const std::u16string* text = nullptr;
    bool notString = false;
    if (key == PKEY_Device_FriendlyName) {
      text = &e_->config.friendlyName;
      notString = e_->config.friendlyNameNotString;
    } else if (key == kEndpointIdKey) {
      text = &e_->config.endpointId;
      notString = e_->config.idNotString;
    } else {
      // An unknown key is not an error: the caller gets S_OK with an empty value and has to look
      // at vt.
      return S_OK;
    }
    if (notString) {
      value->vt = VT_UI4;
      value->ulVal = 7;
      return S_OK;
    }
    value->pwszVal = TaskString(*text);
    if (!value->pwszVal) return E_OUTOFMEMORY;
    // Set only after the allocation has worked, so a failed call leaves VT_EMPTY and no string to
    // free.
    value->vt = VT_LPWSTR;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, const PROPVARIANT*) override { return E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Commit() override { return E_ACCESSDENIED; }

 private:
  void* QueryOther(REFIID) override { return nullptr; }
  std::shared_ptr<Endpoint> e_;
};

struct Packet {
  std::vector<BYTE> data;
  UINT32 frames;
  UINT64 position;
  UINT64 qpc;
  DWORD flags;
};

// Packets the endpoint's buffer holds before it overruns.
constexpr size_t kQueuedPackets = 16;

// What an audio client and its capture client share.
struct Stream {
  std::shared_ptr<Endpoint> endpoint;
  // Guards the queue and the running state between the client's calls and the producer thread.
  // Where both locks are held, this one is taken first and the endpoint's second, as in Tick and
  // Initialize; the opposite order could deadlock.
  std::mutex lock;
  bool initialized = false;
  bool running = false;
  HANDLE event = nullptr;
  WAVEFORMATEX format{};
  bool floatFormat = false;
  UINT32 bufferFrames = 0;
  // Length of one packet in 100 ns units. Initialize lets only a positive value through, since
  // Tick's loop would not end with 0.
  LONGLONG period = 0;
  // Clock time of packet 0, moved forward by the time spent stopped, so that packet k runs from
  // start + k * period to start + (k + 1) * period.
  int64_t start = 0;
  int64_t produced = 0;  // packets whose time has passed
  std::deque<Packet> ready;
  std::vector<Packet> held;  // a burst being gathered
  bool discontinuity = false;
  bool outstanding = false;  // a GetBuffer not yet released
  // While the stream runs, the endpoint's wakers hold a pointer to this function, so the Stream
  // must stay where it is until Stop has removed the entry.
  std::function<void()> waker;
  // Declared last so that it is destroyed first: its destructor joins the thread, which uses the
  // members above.
  zqsimaudio::PacedThread producer;

  // Builds packet k from its number alone, so a skipped packet leaves a hole in position and time
  // but does not shift the later ones. With 480 frames and a period of 100000, packet 3 has
  // position 1440 and begins 300000 units, or 30 ms, after start.
  Packet Make(int64_t k) {
    Packet p;
    p.frames = bufferFrames;
    p.position = (UINT64)(k * bufferFrames);
    p.qpc = (UINT64)(start + k * period);
    p.flags = 0;
    int channels = format.nChannels;
    int bytes = format.wBitsPerSample / 8;
    p.data.resize((size_t)bufferFrames * channels * bytes);
    if (endpoint->config.silentPackets) {
      p.flags = AUDCLNT_BUFFERFLAGS_SILENT;
      // The data is a byte pattern rather than zeros, so a client that ignores the silent flag
      // gets noise.
      for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = (BYTE)(i * 29 + 3);
      return p;
    }
    for (UINT32 f = 0; f < bufferFrames; ++f) {
      for (int c = 0; c < channels; ++c) {
        int16_t s = zqsim::AudioSignalSample(endpoint->config, (int)format.nSamplesPerSec, (int64_t)p.position + f, c);
        // Samples are interleaved: in 16-bit stereo, frame 5 of channel 1 lies at byte (5 * 2 + 1)
        // * 2 = 22.
        size_t at = ((size_t)f * channels + c) * bytes;
        if (floatFormat) {
          float v = s / 32768.0f;
          memcpy(&p.data[at], &v, 4);
        } else {
          memcpy(&p.data[at], &s, 2);
        }
      }
    }
    return p;
  }

  // Produces every packet whose period has ended; returns the next deadline.
  int64_t Tick(int64_t now) {
    std::lock_guard<std::mutex> hold(lock);
    // A negative deadline makes the paced thread wait without a timeout, so ticking ends until the
    // next Start.
    if (!running || endpoint->removed) return -1;
    // A loop, because one step of the clock can end several periods. With start 0, period 100000
    // and nothing produced yet, a tick at 250000 makes packets 0 and 1 and returns 300000.
    while (now >= start + (produced + 1) * period) {
      // Counted even when the packet is dropped below, so the loss shows as a jump in position:
      // with 480 frames, dropping packet 5 takes the client from 1920 to 2880.
      int64_t k = produced++;
      int gap, burst;
      {
        std::lock_guard<std::mutex> e(endpoint->lock);
        gap = endpoint->gapPackets;
        if (gap > 0) --endpoint->gapPackets;
        burst = endpoint->burstPackets;
      }
      if (gap > 0) {
        discontinuity = true;
        continue;
      }
      Packet p = Make(k);
      endpoint->framesProduced += p.frames;
      held.push_back(std::move(p));
      // With a burst of 3, two packets wait in held and the third delivers them all with one
      // event. At 0 or 1 a packet goes straight on, and lowering the burst lets the next packet
      // flush what is waiting.
      if (burst > 1 && (int)held.size() < burst) continue;
      for (auto& h : held) {
        if (ready.size() >= kQueuedPackets) {
          // The endpoint's buffer is full: the oldest packet not yet handed
          // out is lost. A packet the client holds between GetBuffer and
          // ReleaseBuffer stays where it is, its bytes untouched, and the
          // packet after the loss carries the discontinuity.
          size_t lost = outstanding ? 1 : 0;
          // With 16 packets queued and the front one outstanding, this drops index 1. The erase
          // may move the front Packet within the deque, but its vector takes its storage along, so
          // the pointer from GetBuffer stays valid.
          ready.erase(ready.begin() + (std::ptrdiff_t)lost);
          if (lost < ready.size())
            ready[lost].flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
          else
            discontinuity = true;
        }
        if (discontinuity) h.flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
        discontinuity = false;
        ready.push_back(std::move(h));
      }
      held.clear();
      if (event) SetEvent(event);
    }
    return start + (produced + 1) * period;
  }
};

// Looks at tag and width only; rate and channels are left to Supported. For the extensible tag,
// cbSize must show that the extra 22 bytes are there before the cast reads SubFormat.
bool IsPcm16(const WAVEFORMATEX* f) {
  if (f->wBitsPerSample != 16) return false;
  if (f->wFormatTag == WAVE_FORMAT_PCM) return true;
  if (f->wFormatTag == WAVE_FORMAT_EXTENSIBLE && f->cbSize >= 22) {
    auto* x = (const WAVEFORMATEXTENSIBLE*)f;
    return x->SubFormat == KSDATAFORMAT_SUBTYPE_PCM;
  }
  return false;
}

bool IsFloat32(const WAVEFORMATEX* f) {
  if (f->wBitsPerSample != 32) return false;
  if (f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
  if (f->wFormatTag == WAVE_FORMAT_EXTENSIBLE && f->cbSize >= 22) {
    auto* x = (const WAVEFORMATEXTENSIBLE*)f;
    return x->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  }
  return false;
}

// The reading end of a Stream. It shares the Stream with the AudioClient, so packets already
// queued can be fetched after that client has gone, though no new ones are produced.
class CaptureClient : public zqcom::RefCounted<IAudioCaptureClient> {
 public:
  explicit CaptureClient(std::shared_ptr<Stream> s) : s_(std::move(s)) {}
  // Lends the client the oldest packet without copying it: data points into the queue until
  // ReleaseBuffer, and one packet may be out at a time. An empty queue gives
  // AUDCLNT_S_BUFFER_EMPTY, a success code that FAILED does not catch; data is then null and
  // frames 0.
  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                                      UINT64* qpcPosition) override {
    if (!data || !frames || !flags) return E_POINTER;
    std::lock_guard<std::mutex> hold(s_->lock);
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    if (s_->endpoint->removed) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (s_->outstanding) return AUDCLNT_E_OUT_OF_ORDER;
    if (s_->ready.empty()) return AUDCLNT_S_BUFFER_EMPTY;
    Packet& p = s_->ready.front();
    *data = p.data.data();
    *frames = p.frames;
    *flags = p.flags;
    if (devicePosition) *devicePosition = p.position;
    if (qpcPosition) *qpcPosition = p.qpc;
    s_->outstanding = true;
    return S_OK;
  }
  // Takes the lent packet back whole or not at all. For 480 frames, 480 removes it, 0 leaves it at
  // the front for another GetBuffer, and 240 fails with the packet still out. With nothing lent, 0
  // is accepted, so a client may release after an empty GetBuffer.
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
    std::lock_guard<std::mutex> hold(s_->lock);
    if (!s_->outstanding) return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
    if (frames != 0 && frames != s_->ready.front().frames) return AUDCLNT_E_INVALID_SIZE;
    s_->outstanding = false;
    if (frames) s_->ready.pop_front();
    s_->endpoint->unlocks++;
    // More packets are waiting: the event stays signalled for them.
    if (!s_->ready.empty() && s_->event) SetEvent(s_->event);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
    if (!frames) return E_POINTER;
    std::lock_guard<std::mutex> hold(s_->lock);
    if (s_->endpoint->removed) return AUDCLNT_E_DEVICE_INVALIDATED;
    *frames = s_->ready.empty() ? 0 : s_->ready.front().frames;
    return S_OK;
  }

 private:
  std::shared_ptr<Stream> s_;
};

// Speaks for an endpoint, not for one stream. registered_ holds the callbacks added through this
// object, with a reference for each; the endpoint's sessionEvents lists them too, and
// RemoveAudioEndpoint notifies from there.
class SessionControl : public zqcom::RefCounted<IAudioSessionControl> {
 public:
  explicit SessionControl(std::shared_ptr<Endpoint> e) : e_(std::move(e)) {}
  ~SessionControl() override {
    std::vector<IAudioSessionEvents*> mine;
    {
      std::lock_guard<std::mutex> hold(e_->lock);
      mine.swap(registered_);
      for (IAudioSessionEvents* r : mine) Drop(r);
    }
    // Released after the lock is gone, since a last Release can run the client's own code, which
    // may come back to this endpoint.
    for (IAudioSessionEvents* r : mine) r->Release();
  }
  HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* state) override {
    if (!state) return E_POINTER;
    *state = e_->streams > 0 ? AudioSessionStateActive : AudioSessionStateInactive;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* name) override {
    if (!name) return E_POINTER;
    *name = TaskString(u"");
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR* path) override { return GetDisplayName(path); }
  HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID* grouping) override {
    if (!grouping) return E_POINTER;
    *grouping = GUID_NULL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents* events) override {
    if (!events) return E_POINTER;
    events->AddRef();
    std::lock_guard<std::mutex> hold(e_->lock);
    registered_.push_back(events);
    e_->sessionEvents.push_back(events);
    return S_OK;
  }
  // Removes only what this object registered; a callback added through another SessionControl
  // gives E_NOTFOUND.
  HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents* events) override {
    if (!events) return E_POINTER;
    {
      std::lock_guard<std::mutex> hold(e_->lock);
      bool found = false;
      for (auto it = registered_.begin(); it != registered_.end(); ++it)
        if (*it == events) {
          registered_.erase(it);
          found = true;
          break;
        }
      if (!found) return E_NOTFOUND;
      Drop(events);
    }
    events->Release();
    return S_OK;
  }

 private:
  // Needs e_->lock held. Removes one entry only, so a second registration of the same object stays
  // listed.
  void Drop(IAudioSessionEvents* events) {
    auto& v = e_->sessionEvents;
    for (auto it = v.begin(); it != v.end(); ++it)
      if (*it == events) {
        v.erase(it);
        break;
      }
  }
  std::shared_ptr<Endpoint> e_;
  std::vector<IAudioSessionEvents*> registered_;
};

// Takes one Stream through its life: Initialize fixes the format once, SetEventHandle supplies the
// event, Start launches the producer thread and Stop joins it. Start fails if either of the first
// two steps is missing.
class AudioClient : public zqcom::RefCounted<IAudioClient> {
 public:
  explicit AudioClient(std::shared_ptr<Endpoint> e) : s_(std::make_shared<Stream>()) { s_->endpoint = std::move(e); }
  // Stop gives S_FALSE when nothing runs, so it can be called in any state. It joins the producer
  // thread, which holds a bare pointer to the Stream, before s_ is let go.
  ~AudioClient() override { Stop(); }

  // The duration becomes both the packet length and the period. Nothing is stored until the checks
  // have passed, so a failed call can be repeated with another format, and lastInit shows accepted
  // calls only.
  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD streamFlags, REFERENCE_TIME duration,
                                       REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                                       LPCGUID) override {
    if (!format) return E_POINTER;
    std::lock_guard<std::mutex> hold(s_->lock);
    if (s_->initialized) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (s_->endpoint->removed) return AUDCLNT_E_DEVICE_INVALIDATED;
    HRESULT hr = Supported(mode, format);
    // S_FALSE, the shared-mode answer to anything but the mix format, is a success code, so it has
    // to be turned into an error here.
    if (hr != S_OK) return FAILED(hr) ? hr : AUDCLNT_E_UNSUPPORTED_FORMAT;
    if (duration <= 0 || ((streamFlags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) && mode == AUDCLNT_SHAREMODE_EXCLUSIVE &&
                          periodicity != duration))
      return E_INVALIDARG;
    {
      std::lock_guard<std::mutex> e(s_->endpoint->lock);
      zqsim::AudioClientInit& init = s_->endpoint->lastInit;
      init.shareMode = mode;
      init.streamFlags = streamFlags;
      init.duration = duration;
      init.periodicity = periodicity;
      init.rate = (int)format->nSamplesPerSec;
      init.channels = format->nChannels;
      init.bits = format->wBitsPerSample;
      init.floatFormat = IsFloat32(format);
    }
    s_->format = *format;
    // Only the base structure is copied, so cbSize must not promise an extension. For the same
    // reason floatFormat is worked out from the caller's format.
    s_->format.cbSize = 0;
    s_->floatFormat = IsFloat32(format);
    s_->period = duration;
    // A second has 10000000 units of 100 ns, so 48000 Hz for 100000 units gives 480 frames. That
    // product already exceeds 32 bits, hence the cast. A part of a frame is cut off: 44100 Hz for
    // 30000 units gives 132.
    s_->bufferFrames = (UINT32)((int64_t)format->nSamplesPerSec * duration / 10000000);
    s_->initialized = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
    if (!frames) return E_POINTER;
    std::lock_guard<std::mutex> hold(s_->lock);
    if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
    *frames = s_->bufferFrames;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override {
    if (!latency) return E_POINTER;
    std::lock_guard<std::mutex> hold(s_->lock);
    if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
    *latency = s_->period;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) override {
    if (!frames) return E_POINTER;
    std::lock_guard<std::mutex> hold(s_->lock);
    if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
    *frames = s_->ready.empty() ? 0 : s_->ready.front().frames;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                              WAVEFORMATEX** closest) override {
    if (!format) return E_POINTER;
    if (closest) *closest = nullptr;
    if (s_->endpoint->removed) return AUDCLNT_E_DEVICE_INVALIDATED;
    return Supported(mode, format);
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
    if (!format) return E_POINTER;
    *format = nullptr;
    if (s_->endpoint->removed) return AUDCLNT_E_DEVICE_INVALIDATED;
    auto* x = (WAVEFORMATEXTENSIBLE*)CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE));
    if (!x) return E_OUTOFMEMORY;
    FillMix(x);
    *format = &x->Format;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override {
    if (defaultPeriod) *defaultPeriod = 100000;
    if (minimumPeriod) *minimumPeriod = 30000;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Start() override {
    std::unique_lock<std::mutex> hold(s_->lock);
    if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
    if (s_->endpoint->removed) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (s_->running) return AUDCLNT_E_NOT_STOPPED;
    if (!s_->event) return AUDCLNT_E_EVENTHANDLE_NOT_SET;
    s_->running = true;
    // Sets the start back by the packets already made, so a restarted stream carries on its
    // numbering and the pause causes no rush of overdue packets. After 5 packets with a period of
    // 100000, the next is due 100000 from now.
    s_->start = ZqSimClockNow100ns() - s_->produced * s_->period;
    s_->endpoint->streams++;
    hold.unlock();
    // The callbacks take a bare pointer, because a shared_ptr stored inside the Stream itself
    // would keep it alive for good.
    Stream* s = s_.get();
    s_->waker = [s] { s->producer.Wake(); };
    {
      std::lock_guard<std::mutex> e(s_->endpoint->lock);
      s_->endpoint->wakers.push_back(&s_->waker);
    }
    s_->producer.Start([s](int64_t now) { return s->Tick(now); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    {
      std::lock_guard<std::mutex> hold(s_->lock);
      if (!s_->running) return S_FALSE;
      s_->running = false;
    }
    // Called without the stream's lock, because it joins a thread that may be waiting for that
    // lock in Tick.
    s_->producer.Stop();
    {
      // RemoveAudioEndpoint and AdvanceAudioClockMs call the wakers under this lock, so the entry
      // cannot vanish in the middle of their loop.
      std::lock_guard<std::mutex> e(s_->endpoint->lock);
      auto& w = s_->endpoint->wakers;
      for (auto it = w.begin(); it != w.end(); ++it)
        if (*it == &s_->waker) {
          w.erase(it);
          break;
        }
    }
    s_->endpoint->streams--;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    std::lock_guard<std::mutex> hold(s_->lock);
    if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
    if (s_->running) return AUDCLNT_E_NOT_STOPPED;
    s_->ready.clear();
    s_->held.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
    if (!event) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(s_->lock);
    if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
    s_->event = event;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    {
      std::lock_guard<std::mutex> hold(s_->lock);
      if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
    }
    if (iid == IID_IAudioCaptureClient) {
      if (!s_->endpoint->config.capture) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
      *out = static_cast<IAudioCaptureClient*>(new CaptureClient(s_));
      return S_OK;
    }
    if (iid == IID_IAudioSessionControl) {
      *out = static_cast<IAudioSessionControl*>(new SessionControl(s_->endpoint));
      return S_OK;
    }
    return E_NOINTERFACE;
  }

 private:
  // The derived fields must agree with each other, as clients size their buffers by them. Two
  // channels of 32-bit float at 48000 Hz give blocks of 8 bytes and 384000 bytes a second; 16-bit
  // PCM gives 4 and 192000.
  void FillMix(WAVEFORMATEXTENSIBLE* x) {
    const zqsim::AudioEndpoint& c = s_->endpoint->config;
    memset(x, 0, sizeof *x);
    x->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    x->Format.nChannels = (WORD)c.mixChannels;
    x->Format.nSamplesPerSec = (DWORD)c.mixRate;
    x->Format.wBitsPerSample = c.mixPcm ? 16 : 32;
    x->Format.nBlockAlign = (WORD)(x->Format.wBitsPerSample / 8 * c.mixChannels);
    x->Format.nAvgBytesPerSec = x->Format.nBlockAlign * (DWORD)c.mixRate;
    x->Format.cbSize = 22;
    x->Samples.wValidBitsPerSample = x->Format.wBitsPerSample;
    x->dwChannelMask = c.mixChannels == 1 ? KSAUDIO_SPEAKER_MONO : KSAUDIO_SPEAKER_STEREO;
    x->SubFormat = c.mixPcm ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  }
  // A configured formatError overrides everything else. Shared mode takes the mix format only.
  // Exclusive mode takes the mix format if the config allows it, or 16-bit PCM with the configured
  // channels at a listed rate.
  HRESULT Supported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* f) {
    const zqsim::AudioEndpoint& c = s_->endpoint->config;
    if (c.formatError) return c.formatError;
    bool isMix = (int)f->nSamplesPerSec == c.mixRate && f->nChannels == c.mixChannels &&
                 (c.mixPcm ? IsPcm16(f) : IsFloat32(f));
    if (mode == AUDCLNT_SHAREMODE_SHARED) return isMix ? S_OK : S_FALSE;
    if (isMix && c.acceptMixFormat) return S_OK;
    if (IsPcm16(f) && f->nChannels == c.exclusiveChannels &&
        f->nBlockAlign == 2 * f->nChannels && f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign) {
      for (int r : c.exclusiveRates)
        if ((int)f->nSamplesPerSec == r) return S_OK;
    }
    return AUDCLNT_E_UNSUPPORTED_FORMAT;
  }

  std::shared_ptr<Stream> s_;
};

// Stands for one endpoint and can outlive its removal: Activate then fails, while GetId and the
// property store still answer from the config.
class Device : public zqcom::RefCounted<IMMDevice> {
 public:
  explicit Device(std::shared_ptr<Endpoint> e) : e_(std::move(e)) {}
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (e_->removed) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (iid == IID_IAudioClient) {
      *out = static_cast<IAudioClient*>(new AudioClient(e_));
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) override {
    if (!store) return E_POINTER;
    *store = nullptr;
    if (access != STGM_READ) return E_ACCESSDENIED;
    *store = new PropertyStore(e_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
    if (!id) return E_POINTER;
    *id = TaskString(e_->config.endpointId);
    return *id ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    if (!state) return E_POINTER;
    *state = e_->removed ? DEVICE_STATE_UNPLUGGED : e_->config.active ? DEVICE_STATE_ACTIVE : DEVICE_STATE_DISABLED;
    return S_OK;
  }

 private:
  std::shared_ptr<Endpoint> e_;
};

class Collection : public zqcom::RefCounted<IMMDeviceCollection> {
 public:
  explicit Collection(std::vector<std::shared_ptr<Endpoint>> list) : list_(std::move(list)) {}
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = (UINT)list_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
    if (!device) return E_POINTER;
    *device = nullptr;
    if (index >= list_.size()) return E_INVALIDARG;
    *device = new Device(list_[index]);
    return S_OK;
  }

 private:
  std::vector<std::shared_ptr<Endpoint>> list_;
};

// Answers from the registry at the time of each call. It keeps a reference for each callback it
// registers, because the registry stores bare pointers.
class Enumerator : public zqcom::RefCounted<IMMDeviceEnumerator> {
 public:
  ~Enumerator() override {
    for (IMMNotificationClient* c : clients_) {
      zqsimaudio::UnregisterNotificationClient(c);
      c->Release();
    }
  }
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                                               IMMDeviceCollection** devices) override {
    if (!devices) return E_POINTER;
    *devices = nullptr;
    if (flow < eRender || flow > eAll || (stateMask & ~(DWORD)DEVICE_STATEMASK_ALL)) return E_INVALIDARG;
    std::vector<std::shared_ptr<Endpoint>> list;
    for (auto& e : zqsimaudio::Endpoints()) {
      if (!e->config.wasapi) continue;
      if (flow != eAll && e->config.capture != (flow == eCapture)) continue;
      DWORD state = e->config.active ? DEVICE_STATE_ACTIVE : DEVICE_STATE_DISABLED;
      if (state & stateMask) list.push_back(e);
    }
    *devices = new Collection(std::move(list));
    return S_OK;
  }
  // The default is the first active WASAPI endpoint of the direction, in the order of adding; the
  // role makes no difference. eAll is refused, since it names no single direction.
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** device) override {
    if (!device) return E_POINTER;
    *device = nullptr;
    if (flow != eRender && flow != eCapture) return E_INVALIDARG;
    for (auto& e : zqsimaudio::Endpoints()) {
      if (e->config.wasapi && e->config.active && e->config.capture == (flow == eCapture)) {
        *device = new Device(e);
        return S_OK;
      }
    }
    return E_NOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
    if (!device || !id) return E_POINTER;
    *device = nullptr;
    auto e = zqsimaudio::FindByEndpointId(id);
    if (!e || !e->config.wasapi) return E_NOTFOUND;
    *device = new Device(e);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (!client) return E_POINTER;
    client->AddRef();
    clients_.push_back(client);
    zqsimaudio::RegisterNotificationClient(client);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (!client) return E_POINTER;
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
      if (*it == client) {
        clients_.erase(it);
        zqsimaudio::UnregisterNotificationClient(client);
        client->Release();
        return S_OK;
      }
    }
    return E_NOTFOUND;
  }

 private:
  std::vector<IMMNotificationClient*> clients_;
};

HRESULT CreateEnumerator(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* e = new Enumerator();
  // The new object starts with one reference, and a successful QueryInterface adds the caller's.
  // The Release below drops the first, which destroys the object if the interface was refused.
  HRESULT hr = e->QueryInterface(riid, ppv);
  e->Release();
  return hr;
}

struct Registration {
  Registration() { ZqRegisterComClass(CLSID_MMDeviceEnumerator, CreateEnumerator); }
} g_registration;

}  // namespace
