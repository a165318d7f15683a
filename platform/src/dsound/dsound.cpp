// DirectSound over the simulated audio endpoints: device lists, capture
// buffers, playback buffers, position notifications and the private
// property set of "dsound.dll".

#include "zqplatform/dsound.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "com/comobject.h"
#include "mmdevice/simaudio.h"
#include "modules/modules.h"
#include "zqsim/clock.h"

using zqsimaudio::Endpoint;

namespace {

// Notifications whose offset lies in the absolute byte range [from, to) of a
// circular buffer of size bytes.
void Crossed(const std::vector<DSBPOSITIONNOTIFY>& notes, DWORD size, int64_t from, int64_t to,
             std::vector<HANDLE>& events) {
  // An offset equal to `from` counts and one equal to `to` does not, so consecutive ranges that
  // share a boundary signal each position once.
  if (to <= from || size == 0) return;
  for (const DSBPOSITIONNOTIFY& n : notes) {
    // DSBPN_OFFSETSTOP is a marker, not a byte offset, and would give a meaningless position in
    // the sum below.
    if (n.dwOffset == DSBPN_OFFSETSTOP || !n.hEventNotify) continue;
    // First absolute position of this offset at or after from.
    int64_t base = from - from % size + n.dwOffset;
    // With a size of 1000, an offset of 100 and the range 2500 to 3200, the first guess is 2100,
    // already behind, so the next lap's 3100 is used and the event is signalled. A range longer
    // than one lap still adds the event only once.
    if (base < from) base += size;
    if (base < to) events.push_back(n.hEventNotify);
  }
}

// Signals at once what Crossed collects. Playback uses this; capture calls Crossed itself so that
// it can hold events back.
void FireCrossed(const std::vector<DSBPOSITIONNOTIFY>& notes, DWORD size, int64_t from, int64_t to) {
  std::vector<HANDLE> events;
  Crossed(notes, size, from, to, events);
  for (HANDLE e : events) SetEvent(e);
}

// Time (100 ns since start) at which the next notification offset at or
// after the absolute byte position `at` has been passed; origin is the
// absolute byte position at start.
int64_t NextNotificationTime(const std::vector<DSBPOSITIONNOTIFY>& notes, DWORD size, int64_t at, int64_t origin,
                             int blockAlign, int rate) {
  // Byte positions are absolute and keep growing across laps, so -1 can stand for no candidate
  // yet.
  int64_t best = -1;
  for (const DSBPOSITIONNOTIFY& n : notes) {
    if (n.dwOffset == DSBPN_OFFSETSTOP || !n.hEventNotify) continue;
    // The same search as in Crossed, so the time computed here matches the tick that will find the
    // offset crossed. The two must change together.
    int64_t base = at - at % size + n.dwOffset;
    if (base < at) base += size;
    if (best < 0 || base < best) best = base;
  }
  // The rate is at least 100 by ValidPcm, so the division does not give zero: at 48000 Hz with
  // 4-byte frames this is 480 * 4 = 1920 bytes ahead.
  if (best < 0) best = at + (int64_t)rate / 100 * blockAlign;  // nothing to signal: every 10 ms
  // Crossed needs the range to end beyond the offset, hence the + 1. At 48000 Hz with 4-byte
  // frames, offset 1920 gives (1921 + 3) / 4 = 481 frames.
  int64_t frames = (best + 1 - origin + blockAlign - 1) / blockAlign;
  // Rounded up so that the tick, which rounds down, sees the whole count: 481 frames become 100209
  // units, and 100209 * 48000 / 10000000 is 481 again. Rounded down, the tick would come one frame
  // short and miss the event.
  return (frames * 10000000 + rate - 1) / rate;
}

// Splits a circular range into the part up to the end of the buffer and the rest from its
// beginning. In a buffer of 1000 bytes, offset 900 and 300 bytes give 100 bytes at 900 and 200
// bytes at 0.
HRESULT LockRegions(std::vector<BYTE>& buffer, DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2,
                    DWORD* bytes2) {
  DWORD size = (DWORD)buffer.size();
  if (!part1 || !bytes1 || offset >= size || bytes > size || bytes == 0) return DSERR_INVALIDPARAM;
  // Compares with size - offset, which cannot underflow after the check above, while offset +
  // bytes could overflow a DWORD.
  DWORD first = bytes <= size - offset ? bytes : size - offset;
  *part1 = buffer.data() + offset;
  *bytes1 = first;
  if (part2) *part2 = first < bytes ? buffer.data() : nullptr;
  if (bytes2) *bytes2 = bytes - first;
  // A range that wraps cannot be described without the second pair, so the call is refused. When
  // nothing wraps, both may be null.
  if (first < bytes && (!part2 || !bytes2)) return DSERR_INVALIDPARAM;
  return DS_OK;
}

// What a buffer and its notify face share.
struct BufferState {
  std::shared_ptr<Endpoint> endpoint;
  // Guards the running flag, the clock fields, the notes and the held events. Where the endpoint's
  // lock is needed as well, this one is taken first; keep that order to avoid a deadlock.
  std::mutex lock;
  // Sized once at creation and not resized later, so pointers handed out by Lock stay valid for
  // the life of the state.
  std::vector<BYTE> data;
  WAVEFORMATEX format{};
  std::vector<DSBPOSITIONNOTIFY> notes;
  bool running = false;
  // Clock time that elapsed frames are counted from. It goes together with frames and basePos:
  // whoever moves one has to set the others to match.
  int64_t start = 0;
  int64_t frames = 0;   // frames produced (capture) or played (render) since start
  int64_t basePos = 0;  // byte position at start
  DWORD flags = 0;
  std::vector<HANDLE> heldEvents;  // notifications held back for a burst
  std::function<void()> waker;
  zqsimaudio::PacedThread thread;

  // Wraps the absolute position into the buffer. The size is not zero because the create methods
  // refuse buffers below DSBSIZE_MIN. The value advances only when a tick updates frames. Call it
  // with the lock held.
  int64_t Position() const { return (basePos + frames * format.nBlockAlign) % (int64_t)data.size(); }

  // Lets the endpoint wake this buffer's thread, and counts the buffer as an active stream. The
  // endpoint stores the address of waker, so the state must stay in place and call Detach before
  // it is destroyed.
  void Attach() {
    waker = [this] { thread.Wake(); };
    std::lock_guard<std::mutex> e(endpoint->lock);
    endpoint->wakers.push_back(&waker);
    endpoint->streams++;
  }
  void Detach() {
    std::lock_guard<std::mutex> e(endpoint->lock);
    auto& w = endpoint->wakers;
    // The entry is found by address, as std::function objects cannot be compared with each other.
    for (auto it = w.begin(); it != w.end(); ++it)
      if (*it == &waker) {
        w.erase(it);
        break;
      }
    endpoint->streams--;
  }
};

class Notify : public zqcom::RefCounted<IDirectSoundNotify> {
 public:
  // Holds the shared state, so the notify face remains usable even after the buffer itself has
  // been released.
  explicit Notify(std::shared_ptr<BufferState> s) : s_(std::move(s)) {}
  HRESULT STDMETHODCALLTYPE SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override {
    if (count && !positions) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> hold(s_->lock);
    // Positions can change only while the buffer is stopped. A count of zero passes the checks and
    // clears the list.
    if (s_->running) return DSERR_INVALIDCALL;
    // All offsets are checked before any is stored, so a refused call leaves the previous
    // positions in place.
    for (DWORD i = 0; i < count; ++i)
      if (positions[i].dwOffset != DSBPN_OFFSETSTOP && positions[i].dwOffset >= s_->data.size())
        return DSERR_INVALIDPARAM;
    s_->notes.assign(positions, positions + count);
    return DS_OK;
  }

 private:
  std::shared_ptr<BufferState> s_;
};

// What the capture and the playback buffer share: the state, the notify face
// handed out through QueryInterface, locking, and ending the paced thread.
template <class Iface>
class BufferFace : public zqcom::RefCounted<Iface> {
 public:
  explicit BufferFace(std::shared_ptr<BufferState> s) : s_(std::move(s)) {}
  HRESULT STDMETHODCALLTYPE Unlock(void*, DWORD, void*, DWORD) override {
    // There is nothing to write back, since Lock hands out pointers into the buffer itself; the
    // call is only counted.
    s_->endpoint->unlocks++;
    return DS_OK;
  }

 protected:
  HRESULT LockWhole(bool whole, DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2,
                    DWORD* bytes2) {
    // The lock covers the computation of the pointers, not the caller's later use of them.
    std::lock_guard<std::mutex> hold(s_->lock);
    // For an entire-buffer request the size replaces bytes, but the offset still applies: a
    // non-zero one gives two parts, from the offset to the end and then from the start.
    if (whole) bytes = (DWORD)s_->data.size();
    return LockRegions(s_->data, offset, bytes, part1, bytes1, part2, bytes2);
  }
  // Starts the paced thread on `tick`; the caller has set the state running.
  void Run(int64_t (*tick)(BufferState*, int64_t)) {
    // Registered first, so a wake-up from the endpoint can reach the thread as soon as it runs.
    s_->Attach();
    // The thread gets a plain pointer: the state owns the thread, so a shared reference held in
    // its callback would keep the state alive for good. It stays valid because the derived
    // destructors halt the thread before s_ goes.
    BufferState* s = s_.get();
    s_->thread.Start([s, tick](int64_t now) { return tick(s, now); });
  }
  // False when it was not running.
  bool Halt() {
    {
      // The flag is cleared under the lock, but the lock is released before the thread is stopped,
      // so that a tick waiting for it can finish. A second call finds the flag clear and returns
      // false, which keeps Attach and Detach in balance.
      std::lock_guard<std::mutex> hold(s_->lock);
      if (!s_->running) return false;
      s_->running = false;
    }
    s_->thread.Stop();
    s_->Detach();
    return true;
  }
  std::shared_ptr<BufferState> s_;

 private:
  // The notify face is an object of its own sharing the buffer's state; the
  // caller gets its only reference.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    if (ppv && iid == IID_IDirectSoundNotify) {
      *ppv = static_cast<IDirectSoundNotify*>(new Notify(s_));
      return S_OK;
    }
    return zqcom::RefCounted<Iface>::QueryInterface(iid, ppv);
  }
};

class CaptureBuffer : public BufferFace<IDirectSoundCaptureBuffer> {
 public:
  explicit CaptureBuffer(std::shared_ptr<BufferState> s) : BufferFace(std::move(s)) {}
  // Ends the thread while the shared state is still held; the notify face may keep that state
  // alive afterwards.
  ~CaptureBuffer() override { Stop(); }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(DWORD* capturePosition, DWORD* readPosition) override {
    std::lock_guard<std::mutex> hold(s_->lock);
    // Both cursors report the same place: everything before it has been written in full by a tick.
    // Either pointer may be null.
    DWORD pos = (DWORD)s_->Position();
    if (capturePosition) *capturePosition = pos;
    if (readPosition) *readPosition = pos;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                                 DWORD flags) override {
    return LockWhole((flags & DSCBLOCK_ENTIREBUFFER) != 0, offset, bytes, part1, bytes1, part2, bytes2);
  }
  HRESULT STDMETHODCALLTYPE Start(DWORD flags) override {
    std::unique_lock<std::mutex> hold(s_->lock);
    if (s_->endpoint->removed) return DSERR_NODRIVER;
    // Starting a running buffer changes nothing, so neither the position nor the clock is reset.
    if (s_->running) return DS_OK;
    // The state is complete before the thread starts, so the first tick finds a valid start time.
    // Each start records from the beginning of the buffer again.
    s_->running = true;
    s_->flags = flags;
    s_->start = ZqSimClockNow100ns();
    s_->frames = 0;
    s_->basePos = 0;
    // Released before the thread is started, because its tick takes the same lock.
    hold.unlock();
    Run(&Tick);
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    Halt();
    return DS_OK;
  }

 private:
  // Writes the frames whose time has come and signals what they crossed.
  static int64_t Tick(BufferState* s, int64_t now) {
    std::lock_guard<std::mutex> hold(s->lock);
    // A negative result stands for no next due time: the buffer was stopped or its device removed.
    if (!s->running || s->endpoint->removed) return -1;
    int rate = (int)s->format.nSamplesPerSec;
    int channels = s->format.nChannels;
    int ba = s->format.nBlockAlign;
    DWORD size = (DWORD)s->data.size();
    // Frames due since the start, rounded down: 100000 units (10 ms) at 48000 Hz are 480.
    // Computing from the start each time keeps rounding errors from adding up.
    int64_t target = (now - s->start) * rate / 10000000;
    // Taken before frames moves on, as it marks the beginning of the range that Crossed checks
    // below.
    int64_t from = s->frames * ba;
    for (int64_t f = s->frames; f < target; ++f) {
      // The buffer size is a multiple of the frame size, so a frame does not straddle the end and
      // the copies below stay inside. The signal depends on the absolute frame f and therefore
      // runs on smoothly across the wrap.
      size_t at = (size_t)((f * ba) % size);
      for (int c = 0; c < channels; ++c) {
        int16_t v = zqsim::AudioSignalSample(s->endpoint->config, rate, f, c);
        memcpy(&s->data[at + 2 * c], &v, 2);
      }
    }
    if (target > s->frames) s->endpoint->framesProduced += target - s->frames;
    if (target > s->frames) s->frames = target;
    // With bursts on request the notifications are held back and given
    // several at a time, as a late driver would.
    int burst;
    {
      // Read afresh on each tick, so a changed burst setting applies to a stream already running.
      std::lock_guard<std::mutex> e(s->endpoint->lock);
      burst = s->endpoint->burstPackets;
    }
    Crossed(s->notes, size, from, s->frames * ba, s->heldEvents);
    // With a burst of 3, events gather over several ticks until at least three are held, and then
    // all are signalled together. At 1 or less they go out in the tick that found them.
    if (burst <= 1 || (int)s->heldEvents.size() >= burst) {
      for (HANDLE h : s->heldEvents) SetEvent(h);
      s->heldEvents.clear();
    }
    // The origin is 0 because capture starts at byte 0. The result is relative to the start, so
    // start is added to make it a clock time.
    return s->start + NextNotificationTime(s->notes, size, s->frames * ba, 0, ba, rate);
  }
};

class PlayBuffer : public BufferFace<IDirectSoundBuffer> {
 public:
  explicit PlayBuffer(std::shared_ptr<BufferState> s) : BufferFace(std::move(s)) {}
  ~PlayBuffer() override { Stop(); }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override {
    std::lock_guard<std::mutex> hold(s_->lock);
    int64_t play = s_->Position();
    if (playCursor) *playCursor = (DWORD)play;
    // The write cursor runs 10 ms ahead of the play cursor.
    int64_t ahead = (int64_t)s_->format.nSamplesPerSec / 100 * s_->format.nBlockAlign;
    // Wrapped like the play cursor. At 48000 Hz with 4-byte frames it lies 1920 bytes further on.
    if (writeCursor) *writeCursor = (DWORD)((play + ahead) % (int64_t)s_->data.size());
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                                 DWORD flags) override {
    return LockWhole((flags & DSBLOCK_ENTIREBUFFER) != 0, offset, bytes, part1, bytes1, part2, bytes2);
  }
  HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD, DWORD flags) override {
    std::unique_lock<std::mutex> hold(s_->lock);
    if (s_->endpoint->removed) return DSERR_BUFFERLOST;
    if (s_->running) return DS_OK;
    s_->running = true;
    s_->flags = flags;
    // basePos is left alone, so playback resumes where Stop or SetCurrentPosition put it; only the
    // clock and the frame count begin anew.
    s_->start = ZqSimClockNow100ns();
    s_->frames = 0;
    {
      std::lock_guard<std::mutex> e(s_->endpoint->lock);
      // Recorded so that the interleaved samples gathered in played can be split into channels
      // again.
      s_->endpoint->playedChannels = s_->format.nChannels;
    }
    hold.unlock();
    Run(&Tick);
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD position) override {
    std::lock_guard<std::mutex> hold(s_->lock);
    if (position >= s_->data.size()) return DSERR_INVALIDPARAM;
    // The clock and the frame count restart along with the position. Otherwise the time already
    // elapsed would be added to the new position and the cursor would jump ahead.
    s_->basePos = position;
    s_->frames = 0;
    s_->start = ZqSimClockNow100ns();
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override {
    // Control is allowed only if the buffer was created with the matching flag. The value is kept
    // on the endpoint, so buffers on the same device share one volume, and likewise one pan.
    if (!(caps_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> e(s_->endpoint->lock);
    s_->endpoint->volume = volume;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPan(LONG pan) override {
    if (!(caps_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> e(s_->endpoint->lock);
    s_->endpoint->pan = pan;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    // A buffer that is not running keeps its position, including one set by SetCurrentPosition.
    if (!Halt()) return DS_OK;
    std::lock_guard<std::mutex> hold(s_->lock);
    // Folds the frames played into the base position once no tick can move them any more. With a
    // 4096-byte buffer, base 3000 and 500 frames of 4 bytes give 5000 % 4096 = 904, where the next
    // Play goes on.
    s_->basePos = s_->Position();
    s_->frames = 0;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Restore() override { return DS_OK; }

  // The creation flags, filled in by CreateSoundBuffer right after construction.
  DWORD caps_ = 0;

 private:
  // Moves the play cursor to the present, keeping what it passed.
  static int64_t Tick(BufferState* s, int64_t now) {
    std::lock_guard<std::mutex> hold(s->lock);
    if (!s->running || s->endpoint->removed) return -1;
    int rate = (int)s->format.nSamplesPerSec;
    int ba = s->format.nBlockAlign;
    DWORD size = (DWORD)s->data.size();
    int64_t target = (now - s->start) * rate / 10000000;
    // Absolute positions include basePos here, so that their remainder by the buffer size is the
    // true offset and notifications match.
    int64_t from = s->basePos + s->frames * ba;
    if (target > s->frames) {
      std::lock_guard<std::mutex> e(s->endpoint->lock);
      auto& played = s->endpoint->played;
      for (int64_t f = s->frames; f < target; ++f) {
        // Samples are read when their time has come, so the record holds what the application had
        // in the buffer at that moment, stale data included if it wrote too late.
        size_t at = (size_t)((s->basePos + f * ba) % size);
        // Stops recording at about 67 million samples to bound memory. The cursor, the counters
        // and the notifications carry on.
        if (played.size() < (size_t)1 << 26) {
          const int16_t* frame = (const int16_t*)&s->data[at];
          played.insert(played.end(), frame, frame + s->format.nChannels);
        }
      }
      s->endpoint->framesProduced += target - s->frames;
      s->frames = target;
    }
    // The origin passed below is basePos, which takes the starting offset out again, so the due
    // time counts only what has been played since start.
    int64_t to = s->basePos + s->frames * ba;
    FireCrossed(s->notes, size, from, to);
    return s->start + NextNotificationTime(s->notes, size, to, s->basePos, ba, rate);
  }
};

// The ticks rely on these limits: 16-bit samples for their copies, a rate of at least 100 for the
// 10 ms steps, and consistent derived fields. 48000 Hz stereo, for instance, needs a block
// alignment of 4 and 192000 bytes per second.
bool ValidPcm(const WAVEFORMATEX* f) {
  return f && f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 16 && f->nChannels >= 1 &&
         f->nChannels <= 8 && f->nSamplesPerSec >= 100 && f->nSamplesPerSec <= 384000 &&
         f->nBlockAlign == 2 * f->nChannels && f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
}

class DSoundCapture : public zqcom::RefCounted<IDirectSoundCapture> {
 public:
  explicit DSoundCapture(std::shared_ptr<Endpoint> e) : e_(std::move(e)) {}
  HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC desc, IDirectSoundCaptureBuffer** buffer,
                                                IUnknown* outer) override {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!desc || desc->dwSize < sizeof(DSCBUFFERDESC) || !ValidPcm(desc->lpwfxFormat)) return DSERR_INVALIDPARAM;
    // Whole frames only: the ticks compute a frame's offset modulo the buffer size and would
    // otherwise run past the end.
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
        desc->dwBufferBytes % desc->lpwfxFormat->nBlockAlign)
      return DSERR_INVALIDPARAM;
    if (e_->removed) return DSERR_NODRIVER;
    auto s = std::make_shared<BufferState>();
    s->endpoint = e_;
    s->format = *desc->lpwfxFormat;
    // Only the fixed structure is copied, so extra bytes that may follow the caller's format are
    // declared absent.
    s->format.cbSize = 0;
    s->data.assign(desc->dwBufferBytes, 0);
    *buffer = new CaptureBuffer(s);
    return DS_OK;
  }

 private:
  std::shared_ptr<Endpoint> e_;
};

class DSound : public zqcom::RefCounted<IDirectSound> {
 public:
  explicit DSound(std::shared_ptr<Endpoint> e) : e_(std::move(e)) {}
  HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer,
                                              IUnknown* outer) override {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Zero until SetCooperativeLevel succeeds, so buffers cannot be created before that call. Its
    // accepted values are all above zero.
    if (!level_) return DSERR_PRIOLEVELNEEDED;
    if (!desc || desc->dwSize < sizeof(DSBUFFERDESC) || (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) ||
        !ValidPcm(desc->lpwfxFormat))
      return DSERR_INVALIDPARAM;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
        desc->dwBufferBytes % desc->lpwfxFormat->nBlockAlign)
      return DSERR_INVALIDPARAM;
    auto s = std::make_shared<BufferState>();
    s->endpoint = e_;
    s->format = *desc->lpwfxFormat;
    s->format.cbSize = 0;
    // A new buffer holds noise until it is written, as fresh memory may.
    s->data.resize(desc->dwBufferBytes);
    // The pattern is fixed, so runs can be repeated: the first bytes are 11, 48 and 85. Code that
    // plays before writing is audible in the recorded samples instead of passing as silence.
    for (size_t i = 0; i < s->data.size(); ++i) s->data[i] = (BYTE)(i * 37 + 11);
    auto* b = new PlayBuffer(s);
    b->caps_ = desc->dwFlags;
    *buffer = b;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD level) override {
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    level_ = level;
    return DS_OK;
  }

 private:
  std::shared_ptr<Endpoint> e_;
  DWORD level_ = 0;
};

HRESULT Enumerate(bool capture, LPDSENUMCALLBACKW callback, LPVOID context) {
  if (!callback) return DSERR_INVALIDPARAM;
  std::vector<std::shared_ptr<Endpoint>> list;
  // The matching endpoints are collected first, because the primary entry has to come before them
  // and is reported only when at least one exists.
  for (auto& e : zqsimaudio::Endpoints())
    if (e->config.directSound && e->config.capture == capture) list.push_back(e);
  if (list.empty()) return DS_OK;
  // The primary driver is announced with a null GUID. A callback that returns FALSE here or below
  // ends the enumeration, which still counts as success.
  if (!callback(nullptr, capture ? u"Primary Sound Capture Driver" : u"Primary Sound Driver", u"", context))
    return DS_OK;
  for (auto& e : list) {
    GUID g = e->config.dsGuid;
    if (!callback(&g, e->config.description.c_str(), u"zqsimaudio.sys", context)) break;
  }
  return DS_OK;
}

// Fills a description record, with its strings after it when room allows.
// Returns the bytes the full record needs.
ULONG Describe(const Endpoint& e, BYTE* data, ULONG dataBytes) {
  const std::u16string path = zqsimaudio::InterfacePathOf(e);
  const std::u16string& desc = e.config.description;
  const std::u16string module = u"zqsimaudio.sys";
  ULONG fixed = sizeof(DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA);
  // Room for all three strings with their terminators. With a description of 10 characters, the 14
  // of the module name and a path of 20, that is (11 + 15 + 21) * 2 = 94 bytes after the record.
  ULONG need = fixed + (ULONG)((desc.size() + 1 + module.size() + 1 + path.size() + 1) * sizeof(WCHAR));
  auto* r = (DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA*)data;
  // The fixed part is written whatever dataBytes says, so callers must supply at least that much.
  r->Type = DIRECTSOUNDDEVICE_TYPE_WDM;
  r->DataFlow = e.config.capture ? DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE : DIRECTSOUNDDEVICE_DATAFLOW_RENDER;
  r->DeviceId = e.config.dsGuid;
  r->WaveDeviceId = (ULONG)e.config.waveDeviceId;
  r->Description = r->Module = r->Interface = nullptr;
  // All strings or none: in a smaller buffer the three pointers stay null, and the returned size
  // tells the caller what to allocate.
  if (dataBytes >= need) {
    auto* p = (WCHAR*)(data + fixed);
    // Copies one string with its terminator and returns where it landed. The pointers thus refer
    // into the caller's own block, which must not be moved while they are in use.
    auto put = [&p](const std::u16string& s) {
      WCHAR* at = p;
      memcpy(p, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
      p += s.size() + 1;
      return at;
    };
    r->Description = put(desc);
    r->Module = put(module);
    r->Interface = path.empty() ? nullptr : put(path);
  }
  return need;
}

class PropertySet : public zqcom::RefCounted<IKsPropertySet> {
 public:
  HRESULT STDMETHODCALLTYPE Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataBytes,
                                DWORD* returned) override {
    if (returned) *returned = 0;
    if (set != DSPROPSETID_DirectSoundDevice) return E_PROP_SET_UNSUPPORTED;
    if (id == DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W) {
      if (!data || dataBytes < sizeof(DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA)) return E_INVALIDARG;
      // The record serves as input and output: the caller sets DeviceId, and Describe then
      // overwrites the whole record. The id is therefore matched before anything is written.
      auto* r = (DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA*)data;
      std::shared_ptr<Endpoint> found;
      for (auto& e : zqsimaudio::Endpoints())
        if (e->config.directSound && e->config.dsGuid == r->DeviceId) found = e;
      if (!found || r->DeviceId == GUID_NULL) return DSERR_NODRIVER;
      if (found->config.failDescription) return E_FAIL;
      ULONG need = Describe(*found, (BYTE*)data, dataBytes);
      // A caller can first pass the bare record, read the full size here and call again with a
      // buffer that large for the strings. Both calls return S_OK.
      if (returned) *returned = need;
      return S_OK;
    }
    if (id == DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W) {
      if (!data || dataBytes < sizeof(DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA)) return E_INVALIDARG;
      auto* en = (DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA*)data;
      if (!en->Callback) return E_INVALIDARG;
      for (auto& e : zqsimaudio::Endpoints()) {
        if (!e->config.directSound) continue;
        // The first pass fills only a scratch record to learn the size, and the second writes the
        // complete one. The callback must copy what it wants to keep, as the record is gone after
        // it returns.
        alignas(8) BYTE scratch[sizeof(DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA)];
        ULONG need = Describe(*e, scratch, sizeof scratch);
        std::vector<BYTE> record(need);
        Describe(*e, record.data(), need);
        if (!en->Callback((PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA)record.data(), en->Context)) break;
      }
      if (returned) *returned = sizeof(DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA);
      return S_OK;
    }
    return E_PROP_ID_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    if (!support) return E_POINTER;
    *support = 0;
    if (set != DSPROPSETID_DirectSoundDevice) return E_PROP_SET_UNSUPPORTED;
    if (id == DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W || id == DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W) {
      *support = 1;  // get
      return S_OK;
    }
    return E_PROP_ID_UNSUPPORTED;
  }

 private:
};

class PrivateFactory : public zqcom::RefCounted<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* set = new PropertySet();
    // On success the caller holds the only remaining reference after the Release below; on failure
    // that Release destroys the object. The class factory is handed out the same way in
    // ZqDSoundDllGetClassObject.
    HRESULT hr = set->QueryInterface(riid, ppv);
    set->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

extern "C" HRESULT WINAPI ZqDSoundDllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // This entry point serves the private property set only; the ordinary objects come from the
  // exported create functions.
  if (clsid != CLSID_DirectSoundPrivate) return CLASS_E_CLASSNOTAVAILABLE;
  auto* f = new PrivateFactory();
  HRESULT hr = f->QueryInterface(iid, out);
  f->Release();
  return hr;
}

// Resolves the names that callers look up at run time. The comparison is case-sensitive, and a
// name outside the list gives null, as a missing export would.
FARPROC DSoundExport(const char* name) {
  if (strcmp(name, "DllGetClassObject") == 0) return (FARPROC)(void*)&ZqDSoundDllGetClassObject;
  if (strcmp(name, "DirectSoundCreate") == 0) return (FARPROC)(void*)&DirectSoundCreate;
  if (strcmp(name, "DirectSoundEnumerateW") == 0) return (FARPROC)(void*)&DirectSoundEnumerateW;
  if (strcmp(name, "DirectSoundCaptureCreate") == 0) return (FARPROC)(void*)&DirectSoundCaptureCreate;
  if (strcmp(name, "DirectSoundCaptureEnumerateW") == 0) return (FARPROC)(void*)&DirectSoundCaptureEnumerateW;
  return nullptr;
}

// Initialised for its side effect: registration happens during static initialisation, without an
// explicit call.
const int g_registered = [] {
  zqmod::RegisterStandInModule("dsound", DSoundExport);
  return 1;
}();

}  // namespace

extern "C" HRESULT WINAPI DirectSoundCreate(LPCGUID device, IDirectSound** ds, IUnknown* outer) {
  if (!ds) return DSERR_INVALIDPARAM;
  *ds = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // The second argument picks the direction: false looks among the playback endpoints and true, in
  // DirectSoundCaptureCreate, among the capture ones.
  auto e = zqsimaudio::FindForDirectSound(device, false);
  if (!e) return DSERR_NODRIVER;
  *ds = new DSound(e);
  return DS_OK;
}

extern "C" HRESULT WINAPI DirectSoundEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context) {
  return Enumerate(false, callback, context);
}

extern "C" HRESULT WINAPI DirectSoundCaptureCreate(LPCGUID device, IDirectSoundCapture** dsc, IUnknown* outer) {
  if (!dsc) return DSERR_INVALIDPARAM;
  *dsc = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto e = zqsimaudio::FindForDirectSound(device, true);
  if (!e) return DSERR_NODRIVER;
  *dsc = new DSoundCapture(e);
  return DS_OK;
}

extern "C" HRESULT WINAPI DirectSoundCaptureEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context) {
  return Enumerate(true, callback, context);
}

extern "C" long ZqSimDSoundModuleLoads(void) { return zqmod::StandInModuleLoads("dsound"); }
