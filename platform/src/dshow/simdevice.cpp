// Simulated video capture devices: the registry, the capture filter with its
// output pin (stream configuration, pin category), the proc amp and the
// streaming thread that delivers numbered frames at the format's pace.

#include <algorithm>
#include <new>
#include <thread>

#include "dshow/simvideo.h"
#include "ks/ksface.h"
#include "win32/kobject.h"
#include "zqplatform/strmbase.h"

namespace zqsimvideo {
namespace {

// Guards the registry vector and g_nextId; code that calls Registry() holds it for as long as it
// uses the returned reference. The state inside a device is not covered: that has its own lock and
// atomics.
std::mutex g_lock;
// The vector is allocated on first use and not deleted, so its destructor does not run at exit and
// late users still find it intact.
std::vector<std::shared_ptr<DeviceState>>& Registry() {
  static auto* v = new std::vector<std::shared_ptr<DeviceState>>();
  return *v;
}
// Counts up under g_lock and is not reset when devices are removed, so an old id does not come to
// mean a newer device.
int g_nextId = 1;

// Returns a shared reference, so the state stays valid for the caller even if the device is
// removed from the registry right after the lock is released.
std::shared_ptr<DeviceState> FindById(int id) {
  std::lock_guard<std::mutex> lk(g_lock);
  for (auto& d : Registry())
    if (d->id == id) return d;
  return nullptr;
}

constexpr DWORD kStampMagic = 0x4E46515A;  // "ZQFN"

// A page class of the device's own settings dialog.
DEFINE_GUID(CLSID_SimCapturePage, 0x5A514350, 0x0001, 0x4000, 0x80, 0x00, 0x5A, 0x51, 0x53, 0x49, 0x4D, 0x01);

// The bitmap header of a VideoInfo or VideoInfo2 type whose block holds it.
const BITMAPINFOHEADER* Header(const AM_MEDIA_TYPE& mt, REFERENCE_TIME* duration) {
  // The block's size is checked against the full header before each cast, so a truncated block
  // gives null instead of a read past its end. On null, *duration keeps the value the caller put
  // there.
  if (!mt.pbFormat) return nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    auto* v = (const VIDEOINFOHEADER*)mt.pbFormat;
    if (duration) *duration = v->AvgTimePerFrame;
    return &v->bmiHeader;
  }
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    auto* v = (const VIDEOINFOHEADER2*)mt.pbFormat;
    if (duration) *duration = v->AvgTimePerFrame;
    return &v->bmiHeader;
  }
  return nullptr;
}

// Steps are counted from lo, not from zero. With lo 640 and granularity 8, 648 passes and 650 does
// not, since 10 % 8 is 2. A granularity of zero or less turns the step check off.
bool InRange(LONG v, LONG lo, LONG hi, int granularity) {
  if (v < lo || v > hi) return false;
  return granularity <= 0 || (v - lo) % granularity == 0;
}

// Whether the entry can deliver the media type.
bool EntryAccepts(const zqsim::VideoFormat& f, const AM_MEDIA_TYPE& mt) {
  // Entries with a cut-down block, another major type or a format type of their own can be listed
  // by GetMediaType, but no type matches them here, so they cannot be connected or set.
  if (f.formatBytes || f.majorType != MEDIATYPE_Video || f.formatType != GUID_NULL) return false;
  if (mt.majortype != MEDIATYPE_Video || mt.subtype != f.subtype) return false;
  if (mt.formattype != (f.videoInfo2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo)) return false;
  REFERENCE_TIME d = 0;
  const BITMAPINFOHEADER* h = Header(mt, &d);
  if (!h || h->biCompression != f.compression || h->biBitCount != f.bitCount) return false;
  // A negative biHeight marks a top-down image; only the magnitude is compared with the entry's
  // heights.
  LONG w = h->biWidth, ht = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  // One non-zero width bound is enough to make the entry a range. Otherwise both bounds collapse
  // to the entry's own size, and the same InRange test then demands an exact match.
  bool ranged = f.minSize.cx || f.maxSize.cx;
  LONG minW = ranged ? f.minSize.cx : f.width, maxW = ranged ? f.maxSize.cx : f.width;
  LONG minH = ranged ? f.minSize.cy : f.height, maxH = ranged ? f.maxSize.cy : f.height;
  if (!InRange(w, minW, maxW, f.granularityX) || !InRange(ht, minH, maxH, f.granularityY)) return false;
  // The same scheme for the frame duration: a pair of 0 and 333333 counts as a range that starts
  // at zero, while 0 and 0 means only frameDuration itself is accepted.
  LONGLONG lo = f.minInterval || f.maxInterval ? f.minInterval : f.frameDuration;
  LONGLONG hi = f.minInterval || f.maxInterval ? f.maxInterval : f.frameDuration;
  return d >= lo && d <= hi;
}

// The entry's own media type.
void BuildType(const zqsim::VideoFormat& f, CMediaType* mt) {
  mt->InitMediaType();
  mt->majortype = f.majorType;
  mt->subtype = f.subtype;
  LONG bytes = FrameBytes(f, f.width, f.height);
  mt->SetSampleSize((ULONG)bytes);
  // An entry with a format type of its own gets a zeroed placeholder block and returns early, so
  // no video header is written under a type that Header would not recognise.
  if (f.formatType != GUID_NULL) {
    mt->formattype = f.formatType;
    BYTE opaque[24] = {};
    mt->SetFormat(opaque, sizeof(opaque));
    return;
  }
  mt->formattype = f.videoInfo2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo;
  size_t headerBytes = f.videoInfo2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
  // The colour masks sit directly behind the header in the same block, so room for them has to be
  // counted before the block is allocated.
  size_t full = headerBytes + (f.bitfieldMasks ? sizeof(f.masks) : 0);
  std::vector<BYTE> block(full, 0);
  BITMAPINFOHEADER* h;
  RECT rc = {0, 0, f.width, f.height};
  if (f.videoInfo2) {
    auto* v = (VIDEOINFOHEADER2*)block.data();
    v->rcSource = rc;
    v->rcTarget = rc;
    v->AvgTimePerFrame = f.frameDuration;
    v->dwPictAspectRatioX = f.aspectX;
    v->dwPictAspectRatioY = f.aspectY;
    h = &v->bmiHeader;
  } else {
    auto* v = (VIDEOINFOHEADER*)block.data();
    v->rcSource = rc;
    v->rcTarget = rc;
    v->AvgTimePerFrame = f.frameDuration;
    h = &v->bmiHeader;
  }
  h->biSize = sizeof(BITMAPINFOHEADER);
  h->biWidth = f.width;
  h->biHeight = f.height;
  h->biPlanes = 1;
  h->biBitCount = f.bitCount;
  h->biCompression = f.compression;
  h->biSizeImage = (DWORD)bytes;
  if (f.bitfieldMasks) memcpy(block.data() + headerBytes, f.masks, sizeof(f.masks));
  ULONG length = (ULONG)full;
  // Shortens the block to formatBytes after it was filled in whole, giving a type whose block can
  // be smaller than its format type promises. A formatBytes of zero, or one not below the full
  // size, leaves the length alone.
  if (f.formatBytes && f.formatBytes < length) length = f.formatBytes;
  mt->SetFormat(block.data(), length);
}

// Applies the same fallbacks as EntryAccepts, so the limits reported here agree with the types
// CheckMediaType lets through. Change both together.
void FillCaps(const zqsim::VideoFormat& f, VIDEO_STREAM_CONFIG_CAPS* caps) {
  memset(caps, 0, sizeof(*caps));
  caps->guid = f.videoInfo2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo;
  bool ranged = f.minSize.cx || f.maxSize.cx;
  caps->InputSize = {f.width, f.height};
  // Cropping minimum and maximum both equal the input size, which tells the caller that no
  // cropping is on offer.
  caps->MinCroppingSize = caps->MaxCroppingSize = caps->InputSize;
  caps->MinOutputSize = ranged ? f.minSize : SIZE{f.width, f.height};
  caps->MaxOutputSize = ranged ? f.maxSize : SIZE{f.width, f.height};
  caps->OutputGranularityX = f.granularityX;
  caps->OutputGranularityY = f.granularityY;
  bool intervals = f.minInterval || f.maxInterval;
  caps->MinFrameInterval = intervals ? f.minInterval : f.frameDuration;
  caps->MaxFrameInterval = intervals ? f.maxInterval : f.frameDuration;
}

// Writes the frame number so that FrameNumberOf can read it back: magic, low half, high half and
// the inverted low half as a check. Frame 258 gives 0x102, 0 and 0xFFFFFEFD, and the remaining
// bytes are filled with 0x02. Buffers under 16 bytes get only the filler and carry no readable
// number.
void Stamp(BYTE* data, LONG length, int64_t frame) {
  if (length <= 0) return;
  if (length >= 16) {
    DWORD words[4] = {kStampMagic, (DWORD)frame, (DWORD)(frame >> 32), ~(DWORD)frame};
    memcpy(data, words, sizeof(words));
    memset(data + 16, (int)(frame & 0xFF), (size_t)length - 16);
  } else {
    memset(data, (int)(frame & 0xFF), (size_t)length);
  }
}

class SimCaptureFilter;

// ---------------------------------------------------------------------------

class SimCapturePin : public CBaseOutputPin, public IAMStreamConfig, public IKsPropertySet, public ISpecifyPropertyPages {
 public:
  SimCapturePin(SimCaptureFilter* filter, CCritSec* lock, HRESULT* hr, std::shared_ptr<DeviceState> device);
  ~SimCapturePin() override {
    // The thread uses this object and waits on stopEvent_, so it has to be joined before the
    // handle is closed. Destroying a std::thread that is still joinable would also end the
    // process.
    StopStreaming();
    if (stopEvent_) CloseHandle(stopEvent_);
  }
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Interfaces switched off in the configuration fall through to the base class, so the pin
    // answers as if it did not implement them.
    if (riid == IID_IAMStreamConfig && device_->config.streamConfig)
      return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages && device_->config.propertyPages)
      return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE Connect(IPin* receive, const AM_MEDIA_TYPE* mt) override {
    // The counter rises on each call, refused or not. With refuseConnects at 2 the first two calls
    // see 0 and 1 and are refused, and the third sees 2 and goes on to the base class.
    if (device_->connectAttempts++ < device_->config.refuseConnects) return VFW_E_CANNOT_CONNECT;
    return CBaseOutputPin::Connect(receive, mt);
  }

  // One matching entry is enough. Both the base class's connection negotiation and SetFormat go
  // through this test.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    for (auto& f : device_->config.formats)
      if (EntryAccepts(f, *mt)) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT CompleteConnect(IPin* receive) override {
    HRESULT hr = CBaseOutputPin::CompleteConnect(receive);
    // Only a completed connection replaces the remembered format, so a failed attempt leaves the
    // one from SetFormat in place.
    if (SUCCEEDED(hr)) Remember(m_mt);
    return hr;
  }

  HRESULT GetMediaType(int pos, CMediaType* mt) override {
    const auto& formats = device_->config.formats;
    if (pos < 0) return E_INVALIDARG;
    // With stream configuration on, the list is shifted by one: position 0 is the current format,
    // or the first entry when none is remembered, and position n is entry n - 1. Without it,
    // position n is simply entry n.
    if (device_->config.streamConfig) {
      // The current format first, then each capability's own type.
      if (pos == 0) {
        // CopyCurrent reads the record and its block, which Remember replaces under the same lock.
        // The copy it returns owns task memory, so it is freed once *mt has taken its own copy.
        std::lock_guard<std::mutex> lk(device_->lock);
        AM_MEDIA_TYPE current;
        if (device_->CopyCurrent(&current)) {
          *mt = current;
          FreeMediaType(&current);
          return S_OK;
        }
      }
      if (pos == 0 && !formats.empty()) {
        BuildType(formats[0], mt);
        return S_OK;
      }
      // With no current format and no entries, position 0 becomes -1 here. The cast to size_t
      // below turns that into a huge number, so the call ends with VFW_S_NO_MORE_ITEMS.
      --pos;
    }
    if ((size_t)pos >= formats.size()) return VFW_S_NO_MORE_ITEMS;
    BuildType(formats[pos], mt);
    return S_OK;
  }

  // The downstream pin's wishes are not used; count, alignment and prefix come from the device's
  // configuration, and the size from the connected type in m_mt.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    const BITMAPINFOHEADER* h = Header(m_mt, nullptr);
    if (!h) return VFW_E_TYPE_NOT_ACCEPTED;
    LONG needed = FrameBytesOf(*h);
    ALLOCATOR_PROPERTIES request = {device_->config.allocatorBuffers, needed, device_->config.allocatorAlign,
                                    device_->config.allocatorPrefix};
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(&request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may grant something other than what was asked, so success depends on the actual
    // values: one whole frame must fit and at least one buffer must exist.
    return actual.cbBuffer >= needed && actual.cBuffers >= 1 ? S_OK : E_FAIL;
  }

  // IAMStreamConfig
  HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    CAutoLock lock(m_pLock);
    // The format can change only while the filter is stopped and the pin unconnected, because m_mt
    // and the allocated buffers belong to the type agreed at connection. Holding the filter's lock
    // keeps the state from changing between the checks and Remember.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    if (device_->config.failSetFormat) return E_FAIL;
    CMediaType type(*mt);
    if (CheckMediaType(&type) != S_OK) return VFW_E_INVALIDMEDIATYPE;
    // Stores the format without connecting anything; it takes effect because GetMediaType offers
    // it at position 0 in the next connection.
    Remember(type);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** mt) override {
    if (!mt) return E_POINTER;
    CMediaType current;
    // Returns whatever would be proposed first, which is the first entry when no format has been
    // set or connected yet. The result is task memory that the caller frees.
    if (GetMediaType(0, &current) != S_OK) return VFW_E_NOT_CONNECTED;
    *mt = CreateMediaType(&current);
    return *mt ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) override {
    if (!count || !size) return E_POINTER;
    *count = device_->config.reportCapabilities ? (int)device_->config.formats.size() : 0;
    *size = (int)sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override {
    if (!mt || !caps) return E_POINTER;
    *mt = nullptr;
    const auto& formats = device_->config.formats;
    // An index outside the table is the normal end of an enumeration and gives S_FALSE with a null
    // type, not an error code.
    if (!device_->config.reportCapabilities || index < 0 || (size_t)index >= formats.size()) return S_FALSE;
    CMediaType type;
    BuildType(formats[index], &type);
    FillCaps(formats[index], (VIDEO_STREAM_CONFIG_CAPS*)caps);
    *mt = CreateMediaType(&type);
    return *mt ? S_OK : E_OUTOFMEMORY;
  }

  // IKsPropertySet: the pin category
  HRESULT STDMETHODCALLTYPE Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_PROP_ID_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length,
                                DWORD* returned) override {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    // The category is the only property here, and it can be read but not written: Set refuses
    // everything and QuerySupported reports get alone.
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (!data || length < sizeof(GUID)) return E_UNEXPECTED;
    *(GUID*)data = device_->config.captureCategory ? PIN_CATEGORY_CAPTURE : PIN_CATEGORY_PREVIEW;
    if (returned) *returned = sizeof(GUID);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (support) *support = 1;  // get
    return S_OK;
  }

  // ISpecifyPropertyPages
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override {
    if (!pages) return E_POINTER;
    // The array is task memory that passes to the caller, as ISpecifyPropertyPages requires.
    pages->pElems = (GUID*)CoTaskMemAlloc(sizeof(GUID));
    if (!pages->pElems) return E_OUTOFMEMORY;
    pages->cElems = 1;
    pages->pElems[0] = CLSID_SimCapturePage;
    return S_OK;
  }

  // Streaming
  void StartStreaming(int64_t runAt) {
    // A thread that was not joined yet is kept, so a second Run neither restarts the numbering nor
    // assigns over a joinable std::thread.
    if (thread_.joinable()) return;
    const BITMAPINFOHEADER* h = nullptr;
    REFERENCE_TIME d = 0;
    h = Header(m_mt, &d);
    frameBytes_ = h ? FrameBytesOf(*h) : 0;
    period_ = d > 0 ? d : 333333;
    // A negative firstFrameDelay means one frame period: at 333333 the first frame comes about 33
    // ms after the start. Zero makes it due at once.
    firstDelay_ = device_->config.firstFrameDelay >= 0 ? device_->config.firstFrameDelay : period_;
    runAt_ = runAt;
    // Starting again brings an unplugged device back, so a test has to unplug it after the stream
    // has started.
    device_->unplugged = false;
    // The event is manual-reset and still signalled from the last stop. Left that way, the first
    // wait would return at once and the thread would end before its first frame.
    ResetEvent(stopEvent_);
    stop_ = false;
    first_ = true;
    device_->streaming = true;
    thread_ = std::thread([this] { Stream(); });
  }
  // Only asks the thread to end and does not wait, which lets Stop release blocked calls before it
  // joins. The flag serves the loop test, and the event cuts a wait short.
  void SignalStop() {
    stop_ = true;
    SetEvent(stopEvent_);
  }
  void JoinStreaming() {
    if (thread_.joinable()) thread_.join();
    device_->streaming = false;
  }
  // Signal, decommit, join: the decommit comes before the join so that a call held up in the
  // allocator returns instead of blocking it. Without a connection there is no allocator, and
  // without a thread the join does nothing.
  void StopStreaming() {
    SignalStop();
    if (m_pAllocator) m_pAllocator->Decommit();
    JoinStreaming();
  }

  HANDLE stopEvent_ = nullptr;

 private:
  // FrameBytes looks at nothing in the entry but the bit count, so a temporary entry with that one
  // field is enough to size a connected type.
  static LONG FrameBytesOf(const BITMAPINFOHEADER& h) {
    zqsim::VideoFormat f;
    f.bitCount = h.biBitCount;
    return FrameBytes(f, h.biWidth, h.biHeight);
  }

  void Remember(const AM_MEDIA_TYPE& mt) {
    // Streams and queries on other threads may copy the format at the same time, so the record and
    // its block change under one lock.
    std::lock_guard<std::mutex> lk(device_->lock);
    device_->currentFormat = mt;
    // Both pointers belong to the caller's type and may be freed after this call, so they are
    // cleared and the block's bytes are kept in currentBlock.
    device_->currentFormat.pbFormat = nullptr;
    device_->currentFormat.pUnk = nullptr;
    device_->currentBlock.assign(mt.pbFormat, mt.pbFormat + (mt.pbFormat ? mt.cbFormat : 0));
  }

  // Each slot k has the fixed due time runAt_ + firstDelay_ + k * period_. Because this is
  // computed from the start and not from the previous frame, delays do not add up.
  void Stream() {
    int64_t k = 0;
    while (!stop_) {
      const int64_t due = runAt_ + firstDelay_ + k * period_;
      const int64_t now = zqk::Now100ns();
      if (now < due) {
        // Rounds up to whole milliseconds, so a remainder of 1 unit waits 1 ms instead of spinning
        // with a zero timeout; 333333 units become 34 ms. The loop then reads the clock again
        // before it delivers.
        DWORD ms = (DWORD)((due - now + 9999) / 10000);
        if (WaitForSingleObject(stopEvent_, ms) == WAIT_OBJECT_0) break;
        continue;
      }
      // While unplugged the slots keep passing without samples, and the thread goes on running
      // until it is stopped.
      if (!device_->unplugged) DeliverFrame(k);
      // A device cannot capture the slots that passed while it was busy.
      int64_t latest = (zqk::Now100ns() - runAt_ - firstDelay_) / period_;
      // With a period of 333333, if frame 0 ends 900000 units after its due time, latest is 2:
      // slot 1 is dropped and frame 2, already due, goes out at once. The k + 1 keeps a fast
      // delivery from sending the same slot twice.
      k = std::max(k + 1, latest);
    }
  }

  void DeliverFrame(int64_t k) {
    IMediaSample* sample = nullptr;
    // A live source does not wait for its consumer: with every buffer still
    // held downstream the frame is lost.
    if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT)) || !sample) return;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The allocator may hand out larger buffers than one frame needs, so the length is the smaller
    // of the two and filling stays inside the sample.
    LONG length = std::min(frameBytes_, sample->GetSize());
    int zero = device_->zeroLengthFrames.load();
    // Takes one from the counter without going below zero even while
    // SetVideoDeviceZeroLengthFrames changes it. A failed exchange reloads zero, so after the loop
    // a positive value means this frame claimed one.
    while (zero > 0 && !device_->zeroLengthFrames.compare_exchange_weak(zero, zero - 1)) {
    }
    if (zero > 0) length = 0;
    if (data && device_->config.fillFrame)
      device_->config.fillFrame(data, length, k, device_->config.fillUser);
    else if (data)
      Stamp(data, length, k);
    sample->SetActualDataLength(length);
    // Times are relative to the start of the stream and leave out firstDelay_: with a period of
    // 333333, frame 2 runs from 666666 to 999999. Skipped slots therefore show up as gaps in the
    // timestamps.
    REFERENCE_TIME start = k * period_, end = (k + 1) * period_;
    sample->SetTime(device_->config.noTimestamps ? nullptr : &start, &end);
    // Attaches the connected type to the first sample of each run when configured, although the
    // format has not changed; receivers have to cope with that.
    if (device_->config.typeOnFirstSample && first_) sample->SetMediaType(&m_mt);
    first_ = false;
    sample->SetSyncPoint(TRUE);
    Deliver(sample);
    sample->Release();
    // Counts samples handed to Deliver whatever it returned. Frames lost for want of a buffer, or
    // skipped while unplugged, are not counted.
    ++device_->framesDelivered;
  }

  // Shared with the registry and the filter, so the state outlives RemoveVideoDevice for as long
  // as a filter exists.
  std::shared_ptr<DeviceState> device_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool first_ = true;
  LONG frameBytes_ = 0;
  int64_t period_ = 333333;
  int64_t firstDelay_ = 0;
  int64_t runAt_ = 0;
};

class SimCaptureFilter : public CBaseFilter, public IAMVideoProcAmp, public ISpecifyPropertyPages {
 public:
  explicit SimCaptureFilter(std::shared_ptr<DeviceState> device, HRESULT* hr)
      : CBaseFilter("Simulated capture filter", nullptr, &lock_, GUID_NULL, hr), device_(std::move(device)) {
    // The pin shares the filter's lock and writes to the same hr, so a failure in its constructor
    // reaches CreateCaptureFilter. It is given the member device_ because the parameter has been
    // moved from by now.
    pin_ = new SimCapturePin(this, &lock_, hr, device_);
    ++device_->filters;
  }
  ~SimCaptureFilter() override {
    // Deleting the pin stops and joins its thread, so the filter count drops only when nothing
    // streams for this filter any more.
    delete pin_;
    --device_->filters;
  }
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMVideoProcAmp && device_->config.procAmp)
      return GetInterface(static_cast<IAMVideoProcAmp*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages && device_->config.propertyPages)
      return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    // Kernel-streaming faces, when a simulated capture driver is attached.
    HRESULT ks;
    // Asked only after the filter's own interfaces. When it returns true, the result in ks is
    // final, even if it is a failure, and the base class is not tried.
    if (zqsimks::QueryFace(device_->config.devicePath, static_cast<IBaseFilter*>(this), riid, ppv, &ks)) return ks;
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }

  HRESULT STDMETHODCALLTYPE Stop() override {
    pin_->SignalStop();
    HRESULT hr = CBaseFilter::Stop();  // decommits, so a thread waiting for a buffer wakes
    pin_->JoinStreaming();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    {
      CAutoLock lock(&lock_);
      // Only the running state has a thread to stop. The allocator stays committed since the
      // stream may resume, and the next Run numbers its frames from 0 again.
      if (m_State == State_Running) {
        pin_->SignalStop();
        pin_->JoinStreaming();
      }
    }
    return CBaseFilter::Pause();
  }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override {
    CAutoLock lock(&lock_);
    HRESULT hr = CBaseFilter::Run(start);
    // The base class goes first because it activates the pins, and with them the allocator, when
    // the filter was stopped. The frame clock starts from the current time, not from the start
    // argument.
    if (SUCCEEDED(hr) && pin_->IsConnected()) pin_->StartStreaming(zqk::Now100ns());
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE* state) override {
    HRESULT hr = CBaseFilter::GetState(timeout, state);
    // Reports an unfinished transition although the filter already runs, for callers that must
    // handle a slow device. Failures and other states pass through unchanged.
    if (hr == S_OK && *state == State_Running && device_->config.runIntermediate) return VFW_S_STATE_INTERMEDIATE;
    return hr;
  }

  // IAMVideoProcAmp
  HRESULT STDMETHODCALLTYPE GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def,
                                     LONG* caps) override {
    if (!min || !max || !step || !def || !caps) return E_POINTER;
    std::lock_guard<std::mutex> lk(device_->lock);
    auto it = device_->procAmp.find(property);
    if (it == device_->procAmp.end()) return E_PROP_ID_UNSUPPORTED;
    *min = it->second.min;
    *max = it->second.max;
    *step = it->second.step;
    *def = it->second.def;
    *caps = it->second.caps;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Set(LONG property, LONG value, LONG flags) override {
    std::lock_guard<std::mutex> lk(device_->lock);
    auto it = device_->procAmp.find(property);
    if (it == device_->procAmp.end()) return E_PROP_ID_UNSUPPORTED;
    ProcAmpProperty& p = it->second;
    // At least one flag is required, and each one must be in the property's caps. Contrast, for
    // example, has only manual, so a request for auto is refused.
    if (flags == 0 || (flags & ~p.caps)) return E_INVALIDARG;
    // The step is counted from the minimum: hue runs from -180 in steps of 2, so 4 passes (184 % 2
    // is 0) and 5 is refused.
    if (!(flags & VideoProcAmp_Flags_Auto) && (value < p.min || value > p.max || (value - p.min) % p.step))
      return E_INVALIDARG;
    // Switching to auto ignores the value passed in and keeps the last manual one, which Get goes
    // on returning.
    if (!(flags & VideoProcAmp_Flags_Auto)) p.value = value;
    p.flags = flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Get(LONG property, LONG* value, LONG* flags) override {
    if (!value || !flags) return E_POINTER;
    std::lock_guard<std::mutex> lk(device_->lock);
    auto it = device_->procAmp.find(property);
    if (it == device_->procAmp.end()) return E_PROP_ID_UNSUPPORTED;
    *value = it->second.value;
    *flags = it->second.flags;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override { return pin_->GetPages(pages); }

 private:
  CCritSec lock_;
  std::shared_ptr<DeviceState> device_;
  SimCapturePin* pin_ = nullptr;
};

// Defined after SimCaptureFilter because converting the filter pointer to its base class needs the
// complete type.
SimCapturePin::SimCapturePin(SimCaptureFilter* filter, CCritSec* lock, HRESULT* hr,
                             std::shared_ptr<DeviceState> device)
    : CBaseOutputPin("Simulated capture pin", filter, lock, hr, u"Capture"), device_(std::move(device)) {
  // Manual-reset and initially unsignalled: a stop request stays visible until StartStreaming
  // clears it.
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stopEvent_ && hr) *hr = E_OUTOFMEMORY;
}

}  // namespace

// Works out the bytes of a frame from the bit count alone. Sizes that are not positive in width
// give 0, and a negative height counts by its magnitude.
LONG FrameBytes(const zqsim::VideoFormat& f, LONG width, LONG height) {
  if (width <= 0) return 0;
  LONG h = height < 0 ? -height : height;
  // 12-bit formats are planar: a full luma plane and half as much again for chroma. 640x480 gives
  // 640 * 480 * 3 / 2 = 460800 bytes.
  if (f.bitCount == 12) return ((width + 3) & ~3) * h * 3 / 2;
  // Rows are padded to 4 bytes: 322 pixels at 24 bits need 966 bytes and take 968.
  return ((width * f.bitCount + 31) / 32 * 4) * h;
}

// Hands out a copy of the list, so callers can walk it without the lock while devices are added or
// removed.
std::vector<std::shared_ptr<DeviceState>> Devices() {
  std::lock_guard<std::mutex> lk(g_lock);
  return Registry();
}

std::shared_ptr<DeviceState> FindByDisplayName(const WCHAR* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lk(g_lock);
  for (auto& d : Registry())
    if (zq_wcsicmp(d->displayName.c_str(), name) == 0) return d;
  return nullptr;
}

HRESULT CreateCaptureFilter(const std::shared_ptr<DeviceState>& device, IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HRESULT hr = S_OK;
  auto* f = new (std::nothrow) SimCaptureFilter(device, &hr);
  if (!f) return E_OUTOFMEMORY;
  // The filter is created with no references. This first one goes to the caller on success, and on
  // failure releasing it destroys the filter together with its pin.
  f->NonDelegatingAddRef();
  if (FAILED(hr)) {
    f->NonDelegatingRelease();
    return hr;
  }
  *out = static_cast<IBaseFilter*>(f);
  return S_OK;
}

}  // namespace zqsimvideo

// ---------------------------------------------------------------------------
// Control interface

namespace zqsim {

using zqsimvideo::DeviceState;

static VideoFormat Entry(GUID subtype, DWORD compression, WORD bits, int w, int h, LONGLONG duration) {
  VideoFormat f;
  f.subtype = subtype;
  f.compression = compression;
  f.bitCount = bits;
  f.width = w;
  f.height = h;
  f.frameDuration = duration;
  return f;
}

// The entry offering frame durations from minInterval to maxInterval.
static VideoFormat Intervals(VideoFormat f, LONGLONG minInterval, LONGLONG maxInterval) {
  f.minInterval = minInterval;
  f.maxInterval = maxInterval;
  return f;
}

// The entry offering sizes from minSize to maxSize in steps of granularity.
static VideoFormat Sizes(VideoFormat f, SIZE minSize, SIZE maxSize, int granularity) {
  f.minSize = minSize;
  f.maxSize = maxSize;
  f.granularityX = f.granularityY = granularity;
  return f;
}

// The entry described by a VideoInfo2 block with a 16:9 picture.
static VideoFormat Widescreen(VideoFormat f) {
  f.videoInfo2 = true;
  f.aspectX = 16;
  f.aspectY = 9;
  return f;
}

std::vector<VideoFormat> StandardVideoFormats() {
  std::vector<VideoFormat> v;
  // The entries differ on purpose in what they exercise: ranges, fixed sizes, both header kinds
  // and several pixel layouts. Order matters, since the first entry is the default format until
  // another is set or connected.
  v.push_back(Intervals(Sizes(Entry(MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 1920, 1080, 333333),
                              {640, 480}, {1920, 1080}, 8),
                        166833, 400000));
  v.push_back(Intervals(Widescreen(Entry(MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 1920, 1080, 333333)),
                        333333, 400000));
  v.push_back(
      Intervals(Entry(MEDIASUBTYPE_YVYU, MAKEFOURCC('Y', 'V', 'Y', 'U'), 16, 1280, 720, 333667), 166833, 333667));
  v.push_back(
      Intervals(Entry(MEDIASUBTYPE_UYVY, MAKEFOURCC('U', 'Y', 'V', 'Y'), 16, 1280, 720, 333667), 166833, 333667));
  // No interval range, so only a duration of exactly 400000 is accepted.
  v.push_back(Entry(MEDIASUBTYPE_VYUY, MAKEFOURCC('V', 'Y', 'U', 'Y'), 16, 720, 576, 400000));
  // A driver that reports no lower bound.
  v.push_back(Intervals(Entry(MEDIASUBTYPE_I420, MAKEFOURCC('I', '4', '2', '0'), 12, 640, 480, 333333), 0, 333333));
  v.push_back(Intervals(Widescreen(Entry(MEDIASUBTYPE_NV12, MAKEFOURCC('N', 'V', '1', '2'), 12, 1440, 1080, 400000)),
                        333333, 400000));
  v.push_back(
      Intervals(Entry(MEDIASUBTYPE_NV12, MAKEFOURCC('N', 'V', '1', '2'), 12, 1920, 1080, 333333), 333333, 400000));
  v.push_back(Intervals(Sizes(Entry(MEDIASUBTYPE_RGB24, BI_RGB, 24, 640, 480, 333333), {320, 240}, {1920, 1080}, 2),
                        333333, 1000000));
  v.push_back(Entry(MEDIASUBTYPE_RGB32, BI_RGB, 32, 640, 480, 333333));
  // The same pixel size as the entry before, but with explicit colour masks behind the header,
  // which makes the format block longer than the header alone.
  VideoFormat f = Entry(MEDIASUBTYPE_RGB32, BI_BITFIELDS, 32, 1280, 720, 333333);
  f.bitfieldMasks = true;
  v.push_back(f);
  // Down to 1 ms.
  v.push_back(Intervals(Entry(MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 320, 240, 333333), 10000, 333333));
  v.push_back(Entry(MEDIASUBTYPE_MJPG, MAKEFOURCC('M', 'J', 'P', 'G'), 24, 1920, 1080, 333333));
  // These last two entries are listed but refused by EntryAccepts: one has a format type that is
  // not a video header, the other a major type that is not video. Callers that enumerate have to
  // skip them.
  f = Entry(MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 720, 480, 333667);
  f.formatType = FORMAT_MPEG2Video;
  v.push_back(f);
  f = Entry(MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 720, 480, 333667);
  f.majorType = MEDIATYPE_Audio;
  v.push_back(f);
  return v;
}

VideoDevice StandardVideoDevice(const std::u16string& friendlyName, const std::u16string& devicePath) {
  VideoDevice d;
  d.friendlyName = friendlyName;
  d.devicePath = devicePath;
  d.formats = StandardVideoFormats();
  return d;
}

int AddVideoDevice(const VideoDevice& device) {
  auto d = std::make_shared<DeviceState>();
  d->config = device;
  d->displayName = u"@device:pnp:" + device.devicePath;
  const LONG both = VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual;
  // Values follow the order of ProcAmpProperty: minimum, maximum, step, default, supported flags,
  // current value, current flags. Only brightness and saturation support auto, and saturation
  // starts in it.
  d->procAmp[VideoProcAmp_Brightness] = {-100, 100, 1, 0, both, 0, VideoProcAmp_Flags_Manual};
  d->procAmp[VideoProcAmp_Contrast] = {0, 200, 1, 100, VideoProcAmp_Flags_Manual, 100, VideoProcAmp_Flags_Manual};
  d->procAmp[VideoProcAmp_Hue] = {-180, 180, 2, 0, VideoProcAmp_Flags_Manual, 0, VideoProcAmp_Flags_Manual};
  d->procAmp[VideoProcAmp_Saturation] = {0, 200, 1, 100, both, 100, VideoProcAmp_Flags_Auto};
  // The state is filled in before the lock is taken; only the id and the insertion need it, so
  // other threads do not see a half-built device.
  std::lock_guard<std::mutex> lk(zqsimvideo::g_lock);
  d->id = zqsimvideo::g_nextId++;
  zqsimvideo::Registry().push_back(d);
  return d->id;
}

// Drops only the registry's reference. Filters already created keep the state and go on working,
// but lookups by id or name no longer find it. An unknown id is ignored.
void RemoveVideoDevice(int id) {
  std::lock_guard<std::mutex> lk(zqsimvideo::g_lock);
  auto& r = zqsimvideo::Registry();
  r.erase(std::remove_if(r.begin(), r.end(), [id](auto& d) { return d->id == id; }), r.end());
}

void RemoveAllVideoDevices() {
  std::lock_guard<std::mutex> lk(zqsimvideo::g_lock);
  zqsimvideo::Registry().clear();
}

std::u16string VideoDeviceDisplayName(int id) {
  auto d = zqsimvideo::FindById(id);
  return d ? d->displayName : std::u16string();
}
int VideoDeviceFilterCount(int id) {
  auto d = zqsimvideo::FindById(id);
  return d ? d->filters.load() : 0;
}
bool VideoDeviceIsStreaming(int id) {
  auto d = zqsimvideo::FindById(id);
  return d && d->streaming.load();
}
int64_t VideoDeviceFramesDelivered(int id) {
  auto d = zqsimvideo::FindById(id);
  return d ? d->framesDelivered.load() : 0;
}
int VideoDeviceConnectAttempts(int id) {
  auto d = zqsimvideo::FindById(id);
  return d ? d->connectAttempts.load() : 0;
}
AM_MEDIA_TYPE VideoDeviceCurrentFormat(int id) {
  AM_MEDIA_TYPE mt{};
  auto d = zqsimvideo::FindById(id);
  if (d) {
    // The format block in the result is a fresh task-memory copy that the caller frees. An unknown
    // device, or one without a format yet, gives a zeroed type.
    std::lock_guard<std::mutex> lk(d->lock);
    d->CopyCurrent(&mt);
  }
  return mt;
}
void UnplugVideoDevice(int id) {
  // Open filters stay usable and keep their connection; their frames merely stop coming until
  // streaming is started again.
  if (auto d = zqsimvideo::FindById(id)) d->unplugged = true;
}
void SetVideoDeviceZeroLengthFrames(int id, int count) {
  if (auto d = zqsimvideo::FindById(id)) d->zeroLengthFrames = count;
}
LONG VideoDeviceProcAmpValue(int id, LONG property) {
  auto d = zqsimvideo::FindById(id);
  if (!d) return -1;
  std::lock_guard<std::mutex> lk(d->lock);
  auto it = d->procAmp.find(property);
  return it == d->procAmp.end() ? -1 : it->second.value;
}

// The counterpart of Stamp. Short data, a wrong magic or a check word that is not the inverse of
// the low half gives -1, so frames filled by fillFrame normally have no number.
int64_t FrameNumberOf(const BYTE* data, int length) {
  if (!data || length < 16) return -1;
  DWORD words[4];
  memcpy(words, data, sizeof(words));
  if (words[0] != zqsimvideo::kStampMagic || words[3] != ~words[1]) return -1;
  return (int64_t)(((uint64_t)words[2] << 32) | words[1]);
}

}  // namespace zqsim
