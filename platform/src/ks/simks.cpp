// The simulated capture driver: its kernel-streaming property, method and
// event sets and its flash memory, served through face objects on the
// simulated capture filter, and the PCI Express card's driver interface.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>

#include "com/comobject.h"
#include "ks/ksface.h"
#include "zqsim/property_devices.h"

using zqsim::CaptureDriver;
using zqsim::KsRequest;

namespace {

// Simulates a capture driver behind a filter. Drivers are kept by device path, and QueryFace wraps
// the matching one in a new KsFace that serves its properties, methods, events, flash and card.
// Each face shares ownership of the driver and holds a reference on the filter, so it goes on
// working after the driver is detached. A driver's state is guarded by its own lock, while
// g_driversLock covers just the path map. The CaptureDriver functions at the end let a test set up
// that state, read the recorded requests and release held flash reads.
std::mutex g_driversLock;
std::map<std::u16string, std::shared_ptr<CaptureDriver>>& Drivers() {
  static auto* m = new std::map<std::u16string, std::shared_ptr<CaptureDriver>>();
  return *m;
}
// Wakes flash reads held by a test.
std::condition_variable_any g_flashWake;

// Attach, detach and lookup all fold paths through this, so the map ignores case. A key stored
// without it would not be found again.
std::u16string Lower(const std::u16string& s) {
  std::u16string r = s;
  for (auto& c : r) c = zq_towlower(c);
  return r;
}

// Returns shared ownership, so a detach on another thread can't destroy the driver once the map
// lock is dropped.
std::shared_ptr<CaptureDriver> FindDriver(const std::u16string& path) {
  std::lock_guard<std::mutex> lk(g_driversLock);
  auto it = Drivers().find(Lower(path));
  return it == Drivers().end() ? nullptr : it->second;
}

// The method sets the simulated driver answers; the identifiers are the
// driver's own.
DEFINE_GUID(kMethodSetDevice, 0x0896F6D8, 0xB21E, 0x41AF, 0xA6, 0x4F, 0x4F, 0xF2, 0xE2, 0xEC, 0x90, 0x60);
DEFINE_GUID(kMethodSetMemory, 0x0896F6D7, 0xB21E, 0x41AF, 0xA6, 0x4F, 0x4F, 0xF2, 0xE2, 0xEC, 0x90, 0x60);

// A flash record is a 4-byte address, a 4-byte length and room for one full chunk: 4 + 4 + 1024 =
// 1032.
constexpr ULONG kFlashRecordBytes = 1032;
constexpr ULONG kFlashChunk = 1024;

std::string Hex(DWORD v) {
  char b[16];
  snprintf(b, sizeof(b), "0x%X", v);
  return b;
}

// The count starts at 1 for the creator. The destructor is private, so an object of this class
// goes away through Release alone and can't live on the stack.
class KsFace final : public IKsPropertySet, public IKsControl, public ITorvexDeviceControl, private zqcom::LiveObject {
 public:
  KsFace(std::shared_ptr<CaptureDriver> driver, IUnknown* filter) : drv_(std::move(driver)), filter_(filter) {
    // The face forwards foreign queries to the filter for as long as it lives, so it keeps the
    // filter alive until the destructor releases it.
    filter_->AddRef();
    ++drv_->faces;
  }

  // IUnknown: the faces are part of the filter, so every other interface
  // (IUnknown included) is the filter's.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IKsPropertySet) {
      // The offer flags are read at each query, so changing one affects later queries but not
      // pointers already handed out.
      if (!drv_->offerPropertySet) return E_NOINTERFACE;
      *ppv = static_cast<IKsPropertySet*>(this);
    } else if (riid == IID_IKsControl) {
      if (!drv_->offerControl) return E_NOINTERFACE;
      *ppv = static_cast<IKsControl*>(this);
    } else if (riid == IID_ITorvexDeviceControl) {
      if (!drv_->card) return E_NOINTERFACE;
      *ppv = static_cast<ITorvexDeviceControl*>(this);
    } else {
      // COM identity needs the same IUnknown from each interface of an object, so the filter
      // answers here and adds the reference itself. The AddRef below must not run for this path.
      return filter_->QueryInterface(riid, ppv);
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because refs_ no longer exists once the object has deleted itself.
    long n = --refs_;
    if (n == 0) delete this;
    return (ULONG)n;
  }

  // IKsPropertySet
  HRESULT STDMETHODCALLTYPE Set(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length) override {
    std::lock_guard<std::mutex> lk(drv_->lock);
    // Recorded before any check, so refused calls also appear in Requests().
    Log(KsRequest::Set, set, id, 0, 0, data, length);
    auto it = drv_->properties.find({set, id});
    if (it == drv_->properties.end()) return E_PROP_ID_UNSUPPORTED;
    auto& p = it->second;
    if (!(p.support & KSPROPERTY_SUPPORT_SET)) return E_PROP_ID_UNSUPPORTED;
    // A configured failure leaves the stored value untouched. Success codes in failSet are
    // ignored.
    if (FAILED(p.failSet)) return p.failSet;
    if (!data && length) return E_POINTER;
    // Replaces the whole value, size included: setting 8 bytes on a 4-byte property makes it 8
    // bytes long. Null data with length 0 empties it.
    p.value.assign((BYTE*)data, (BYTE*)data + length);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length,
                                DWORD* returned) override {
    std::lock_guard<std::mutex> lk(drv_->lock);
    Log(KsRequest::Get, set, id, 0, 0, nullptr, length);
    auto it = drv_->properties.find({set, id});
    if (it == drv_->properties.end()) return E_PROP_ID_UNSUPPORTED;
    auto& p = it->second;
    if (!(p.support & KSPROPERTY_SUPPORT_GET)) return E_PROP_ID_UNSUPPORTED;
    if (FAILED(p.failGet)) return p.failGet;
    if (!data) return E_POINTER;
    // No partial copy is made: a 4-byte buffer for an 8-byte value gets ERROR_MORE_DATA, and
    // neither data nor returned is written.
    if (length < p.value.size()) return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
    memcpy(data, p.value.data(), p.value.size());
    if (returned) *returned = (DWORD)p.value.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    std::lock_guard<std::mutex> lk(drv_->lock);
    Log(KsRequest::QuerySupported, set, id, 0, 0, nullptr, 0);
    auto it = drv_->properties.find({set, id});
    if (it == drv_->properties.end()) return E_PROP_ID_UNSUPPORTED;
    if (!support) return E_POINTER;
    *support = it->second.support;
    return S_OK;
  }

  // IKsControl
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength,
                                     ULONG* returned) override {
    if (!method || methodLength < sizeof(KSMETHOD)) return E_INVALIDARG;
    // A unique_lock rather than a lock_guard, because a held flash read has to give up the
    // driver's lock while it waits.
    std::unique_lock<std::mutex> lk(drv_->lock);
    Log(KsRequest::Method, method->Set, method->Id, method->Flags, methodLength, data, dataLength);
    if (!(method->Flags & KSMETHOD_TYPE_SEND)) return E_INVALIDARG;
    // A configured fault comes before any of the method's work, so the flash, its counters and
    // returned stay as they were.
    auto fault = drv_->methodFaults.find({method->Set, method->Id});
    if (fault != drv_->methodFaults.end() && FAILED(fault->second)) return fault->second;
    // Cleared up front so that methods without output, such as erase and flash write, report 0
    // bytes.
    if (returned) *returned = 0;
    BYTE* out = (BYTE*)data;
    if (method->Set == kMethodSetDevice) {
      switch (method->Id) {
        case 0:
          return Reply(drv_->deviceInfo, out, dataLength, returned);
        case 1:
          if (drv_->flash.failErase) return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
          // An erase sets all bits of the whole flash. Writes can only clear bits, so this is what
          // makes bytes fully writable again.
          std::fill(drv_->flash.bytes.begin(), drv_->flash.bytes.end(), (BYTE)0xFF);
          drv_->flash.erases++;
          drv_->flash.written = true;
          return S_OK;
        case 2:
        case 3:
          // Ids 2 and 3 share one record layout and differ in direction. The lock is passed on so
          // that the read can wait on it.
          return FlashTransfer(lk, method->Id == 3, out, dataLength, returned);
        case 4: {
          std::vector<BYTE> v(4);
          memcpy(v.data(), &drv_->instanceId, 4);
          return Reply(v, out, dataLength, returned);
        }
        case 5:
          return Reply(drv_->hardwareInfo, out, dataLength, returned);
      }
    } else if (method->Set == kMethodSetMemory && method->Id == 1) {
      // u16 offset, u32 length, data[256]
      if (!out || dataLength < 262) return E_INVALIDARG;
      WORD offset;
      DWORD length;
      // Copied bytewise because the length field sits at offset 2, where a DWORD isn't aligned.
      memcpy(&offset, out, 2);
      memcpy(&length, out + 2, 4);
      if (length > 256) length = 256;
      for (DWORD i = 0; i < length; ++i) {
        size_t at = (size_t)offset + i;
        // Reads past the end give zeros instead of an error. With 100 bytes of memory, offset 90
        // and length 20, the first 10 bytes are real and the other 10 are 0.
        out[6 + i] = at < drv_->deviceMemory.size() ? drv_->deviceMemory[at] : 0;
      }
      if (returned) *returned = 262;
      return S_OK;
    }
    // Reached by unknown sets and also by unknown ids of the device set, which fall out of the
    // switch.
    return E_PROP_ID_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength,
                                    ULONG*) override {
    if (!event || eventLength < sizeof(KSEVENT)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lk(drv_->lock);
    Log(KsRequest::Event, event->Set, event->Id, event->Flags, eventLength, data, dataLength);
    if (!(event->Flags & KSEVENT_TYPE_ENABLE)) return E_INVALIDARG;
    if (!data || dataLength < sizeof(KSEVENTDATA)) return E_INVALIDARG;
    KSEVENTDATA d;
    // Works on a copy, so the caller's buffer needs no particular alignment.
    memcpy(&d, data, sizeof(d));
    if (d.NotificationType != KSEVENTF_EVENT_HANDLE || !d.EventHandle.Event) return E_INVALIDARG;
    // Stores the handle value as given, without duplicating it. SignalEvent later sets it, so the
    // caller must keep the event open.
    drv_->events.push_back({event->Set, event->Id, d.EventHandle.Event});
    return S_OK;
  }

  // ITorvexDeviceControl
  HRESULT STDMETHODCALLTYPE GetInfo(TorvexDriverInfo* info) override {
    // The result holds the driver's lock until the method returns. Its hr must be checked before
    // card is used, since card is null when the driver has no card.
    auto c = Card("GetInfo");
    if (FAILED(c.hr)) return c.hr;
    if (!info) return E_POINTER;
    if (c.card->failGetInfo) return E_FAIL;
    *info = c.card->info;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInstanceId(WCHAR* text, DWORD* length) override {
    auto c = Card("GetInstanceId");
    if (FAILED(c.hr)) return c.hr;
    if (!text || !length) return E_POINTER;
    auto& id = c.card->instanceId;
    // Lengths count characters including the terminator, so a 4-character id needs 5. A short
    // buffer fails without changing *length.
    if (*length < id.size() + 1) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    memcpy(text, id.c_str(), (id.size() + 1) * sizeof(WCHAR));
    *length = (DWORD)id.size() + 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterNotify(HANDLE event, ULONGLONG mask, ULONGLONG* cookie) override {
    // The log text carries just the upper half of the mask: 0x0000000300000001 is recorded as
    // "RegisterNotify 0x3".
    auto c = Card("RegisterNotify " + Hex((DWORD)(mask >> 32)));
    if (FAILED(c.hr)) return c.hr;
    if (!cookie) return E_POINTER;
    *cookie = c.card->nextCookie++;
    // The two lists grow together, so a registration and its event share the same index.
    c.card->registrations.push_back({*cookie, mask});
    c.card->registeredEvents.push_back(event);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnregisterNotify(ULONGLONG cookie) override {
    auto c = Card("UnregisterNotify " + Hex((DWORD)cookie));
    if (FAILED(c.hr)) return c.hr;
    // Merely notes the cookie; the registration lists keep their entries, so their indexes stay
    // matched.
    c.card->unregistered.push_back(cookie);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputCount(DWORD* count) override {
    return CopyOut("GetInputCount", count, &CaptureDriver::Card::inputCount);
  }
  HRESULT STDMETHODCALLTYPE GetInputSources(DWORD* sources, DWORD* count) override {
    auto c = Card("GetInputSources");
    if (FAILED(c.hr)) return c.hr;
    if (!sources || !count) return E_POINTER;
    // The incoming count isn't read, so the caller's array must have room for up to 16 entries.
    size_t n = std::min<size_t>(c.card->sources.size(), 16);
    for (size_t i = 0; i < n; ++i) sources[i] = c.card->sources[i];
    *count = (DWORD)c.card->sources.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetInputSourceScan(BYTE enable) override {
    return Store("SetInputSourceScan " + std::to_string(enable), enable, &CaptureDriver::Card::scan);
  }
  HRESULT STDMETHODCALLTYPE GetInputSourceScan(BYTE* enable) override {
    return CopyOut("GetInputSourceScan", enable, &CaptureDriver::Card::scan);
  }
  HRESULT STDMETHODCALLTYPE SetInputSource(DWORD source) override {
    return Store("SetInputSource " + Hex(source), source, &CaptureDriver::Card::source);
  }
  HRESULT STDMETHODCALLTYPE GetInputSource(DWORD* source) override {
    return CopyOut("GetInputSource", source, &CaptureDriver::Card::source);
  }
  HRESULT STDMETHODCALLTYPE SetEDID(const BYTE* data, DWORD size) override {
    auto c = Card("SetEDID " + std::to_string(size));
    if (FAILED(c.hr)) return c.hr;
    if (!data && size) return E_POINTER;
    c.card->edid.assign(data, data + size);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetEDID(BYTE* data, DWORD* size) override {
    auto c = Card("GetEDID");
    if (FAILED(c.hr)) return c.hr;
    if (!size) return E_POINTER;
    DWORD need = (DWORD)c.card->edid.size();
    // Null data is a size query and succeeds, while a short buffer fails; both store the needed
    // size. For a 256-byte EDID, a 128-byte buffer gets ERROR_INSUFFICIENT_BUFFER and *size
    // becomes 256.
    if (!data || *size < need) {
      *size = need;
      return data ? HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) : S_OK;
    }
    memcpy(data, c.card->edid.data(), need);
    *size = need;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputSpecificStatus(TorvexInputStatus* s) override {
    return CopyOut("GetInputSpecificStatus", s, &CaptureDriver::Card::inputStatus);
  }
  HRESULT STDMETHODCALLTYPE GetVideoSignalStatus(TorvexVideoStatus* s) override {
    return CopyOut("GetVideoSignalStatus", s, &CaptureDriver::Card::videoStatus);
  }
  HRESULT STDMETHODCALLTYPE GetAudioSignalStatus(TorvexAudioStatus* s) override {
    return CopyOut("GetAudioSignalStatus", s, &CaptureDriver::Card::audioStatus);
  }
  HRESULT STDMETHODCALLTYPE GetHDMIValidFlags(DWORD* valid) override {
    return CopyOut("GetHDMIValidFlags", valid, &CaptureDriver::Card::hdmiValid);
  }
  HRESULT STDMETHODCALLTYPE GetInfoFramePacket(DWORD index, TorvexInfoFramePacket* p) override {
    auto c = Card("GetInfoFramePacket " + std::to_string(index));
    if (FAILED(c.hr)) return c.hr;
    if (!p) return E_POINTER;
    // The index is checked after the call is logged and after any configured fault, so a bad index
    // still leaves a trace in CardCalls().
    if (index >= 5) return E_INVALIDARG;
    *p = c.card->infoFrames[index];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVideoSettings(const TorvexVideoSettings* s) override {
    return CopyIn("SetVideoSettings", s, &CaptureDriver::Card::settings);
  }
  HRESULT STDMETHODCALLTYPE GetVideoSettings(TorvexVideoSettings* s) override {
    return CopyOut("GetVideoSettings", s, &CaptureDriver::Card::settings);
  }
  HRESULT STDMETHODCALLTYPE SetSamplingPhase(BYTE phase) override {
    return Store("SetSamplingPhase " + std::to_string(phase), phase, &CaptureDriver::Card::phase);
  }
  HRESULT STDMETHODCALLTYPE GetSamplingPhase(BYTE* phase) override {
    return CopyOut("GetSamplingPhase", phase, &CaptureDriver::Card::phase);
  }
  HRESULT STDMETHODCALLTYPE SetSamplingPhaseAuto(BYTE automatic) override {
    return Store("SetSamplingPhaseAuto " + std::to_string(automatic), automatic, &CaptureDriver::Card::phaseAuto);
  }
  HRESULT STDMETHODCALLTYPE GetVideoTimings(TorvexTimingEntry* entries, DWORD* count) override {
    auto c = Card("GetVideoTimings");
    if (FAILED(c.hr)) return c.hr;
    if (!entries || !count) return E_POINTER;
    // On entry *count is the capacity of entries, on return the number filled, which is 1 here.
    if (*count < 1) return E_INVALIDARG;
    entries[0] = c.card->timing;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVideoTiming(const TorvexVideoTiming* t) override {
    // The log text is built before CopyIn rejects null, so the pointer has to be tested here as
    // well.
    return CopyIn("SetVideoTiming " + std::to_string(t ? t->samplesPerLine : 0), t,
                  &CaptureDriver::Card::lastTimingSent);
  }

// These slots answer without taking the lock or touching the call log, so calls to them don't show
// in CardCalls().
#define ZQ_UNUSED_SLOT(n) \
  HRESULT STDMETHODCALLTYPE Unused##n() override { return E_NOTIMPL; }
  ZQ_UNUSED_SLOT(4) ZQ_UNUSED_SLOT(5) ZQ_UNUSED_SLOT(6) ZQ_UNUSED_SLOT(10) ZQ_UNUSED_SLOT(13) ZQ_UNUSED_SLOT(14)
  ZQ_UNUSED_SLOT(17) ZQ_UNUSED_SLOT(18) ZQ_UNUSED_SLOT(19) ZQ_UNUSED_SLOT(22) ZQ_UNUSED_SLOT(23)
  ZQ_UNUSED_SLOT(31) ZQ_UNUSED_SLOT(32) ZQ_UNUSED_SLOT(33) ZQ_UNUSED_SLOT(34) ZQ_UNUSED_SLOT(35)
  ZQ_UNUSED_SLOT(36) ZQ_UNUSED_SLOT(37) ZQ_UNUSED_SLOT(38) ZQ_UNUSED_SLOT(39) ZQ_UNUSED_SLOT(42)
  ZQ_UNUSED_SLOT(43) ZQ_UNUSED_SLOT(44) ZQ_UNUSED_SLOT(45) ZQ_UNUSED_SLOT(46) ZQ_UNUSED_SLOT(47)
  ZQ_UNUSED_SLOT(48) ZQ_UNUSED_SLOT(49) ZQ_UNUSED_SLOT(50) ZQ_UNUSED_SLOT(51) ZQ_UNUSED_SLOT(52)
  ZQ_UNUSED_SLOT(53) ZQ_UNUSED_SLOT(54) ZQ_UNUSED_SLOT(55) ZQ_UNUSED_SLOT(56) ZQ_UNUSED_SLOT(57)
  ZQ_UNUSED_SLOT(61) ZQ_UNUSED_SLOT(62)
#undef ZQ_UNUSED_SLOT

 private:
  // Runs when the last reference goes. Releasing the filter here may destroy it too, if the face
  // held its last reference.
  ~KsFace() {
    --drv_->faces;
    filter_->Release();
  }

  // The caller must hold the driver's lock. The payload is copied because the caller's buffer may
  // be gone when the request is read; with null data only the length is kept.
  void Log(KsRequest::Kind kind, REFGUID set, ULONG id, ULONG flags, ULONG idBytes, const void* data,
           ULONG length) {
    KsRequest r{kind, set, id, flags, idBytes, {}, length};
    if (data && length) r.data.assign((const BYTE*)data, (const BYTE*)data + length);
    drv_->requests.push_back(std::move(r));
  }

  // Whole answer or nothing: a short buffer gets ERROR_MORE_DATA and leaves returned at the 0 set
  // by KsMethod.
  static HRESULT Reply(const std::vector<BYTE>& v, BYTE* out, ULONG length, ULONG* returned) {
    if (!out) return E_POINTER;
    if (length < v.size()) return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
    memcpy(out, v.data(), v.size());
    if (returned) *returned = (ULONG)v.size();
    return S_OK;
  }

  // Device methods 2 (read) and 3 (write): u32 address, u32 length, data.
  HRESULT FlashTransfer(std::unique_lock<std::mutex>& lk, bool write, BYTE* record, ULONG length,
                        ULONG* returned) {
    auto& f = drv_->flash;
    // The full 1032 bytes are required even for a short transfer, in either direction.
    if (!record || length < kFlashRecordBytes) return E_INVALIDARG;
    DWORD address, bytes;
    memcpy(&address, record, 4);
    memcpy(&bytes, record + 4, 4);
    // Summed in 64 bits so the check can't wrap: address 0xFFFFFC00 plus 1024 would be 0 in 32
    // bits and pass.
    if (bytes > kFlashChunk || (uint64_t)address + bytes > f.bytes.size()) return E_INVALIDARG;
    // Updated before the fault checks, so a transfer that then fails still counts towards the
    // largest size.
    f.largestTransfer = std::max<ULONG>(f.largestTransfer, bytes);
    if (write) {
      // Zero means fail now, a positive value counts down and a negative one never faults.
      // Starting at 2, two writes succeed and the third fails.
      if (f.writesBeforeFault == 0) return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
      if (f.writesBeforeFault > 0) f.writesBeforeFault--;
      // Programming can clear bits but not set them: writing 0x3C over 0xF0 leaves 0x30. Data
      // arrives intact only where the flash was erased to 0xFF.
      for (DWORD i = 0; i < bytes; ++i) f.bytes[address + i] &= record[8 + i];
      f.writes++;
      f.written = true;
      return S_OK;
    }
    if (f.holdReads) {
      // Announces the reader before it sleeps, which is what WaitForHeldRead looks for.
      f.readsWaiting++;
      g_flashWake.notify_all();
      // The wait drops the driver's lock while sleeping, so ReleaseFlashReads can take it and
      // clear the flag. The predicate covers spurious wake-ups and wake-ups meant for another
      // driver.
      g_flashWake.wait(lk, [&] { return !f.holdReads; });
      f.readsWaiting--;
    }
    // Tested after the hold, so a fault count changed while the read was waiting takes effect.
    if (f.readsBeforeFault == 0) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    if (f.readsBeforeFault > 0) f.readsBeforeFault--;
    memcpy(record + 8, f.bytes.data() + address, bytes);
    // Flips the lowest bit of the first returned byte, 0x41 becoming 0x40, while the flash itself
    // stays correct. It starts after the first write or erase, so earlier reads come back
    // unaltered.
    if (f.verifyMismatch && f.written && bytes) record[8] ^= 0x01;
    f.reads++;
    // Reports the whole record whatever the requested length was: a 16-byte read also returns
    // 1032.
    if (returned) *returned = kFlashRecordBytes;
    return S_OK;
  }

  // Carries the lock out of Card() to the calling method, so the card can be used until this
  // object goes out of scope.
  struct CardAccess {
    std::unique_lock<std::mutex> lk;
    CaptureDriver::Card* card;
    HRESULT hr;
  };
  CardAccess Card(const std::string& call) {
    // Members are initialised in order, so the lock is held before the card pointer is read.
    CardAccess a{std::unique_lock<std::mutex>(drv_->lock), drv_->card.get(), S_OK};
    if (!a.card) {
      a.hr = E_NOINTERFACE;
      return a;
    }
    a.card->calls.push_back(call);
    // Faults are keyed by the method name without its argument: "SetInputSource 0x2" looks up
    // "SetInputSource". Text without a space is used whole.
    std::string name = call.substr(0, call.find(' '));
    auto it = a.card->faults.find(name);
    // Callers stop on failure codes only, so a success code stored here lets the call go on.
    if (it != a.card->faults.end()) a.hr = it->second;
    return a;
  }
  // The card calls that only read, write or replace one field of the card.
  template <typename T>
  HRESULT CopyOut(const char* name, T* out, T CaptureDriver::Card::*field) {
    // The order here fixes what a caller sees: the call is logged, a configured fault wins, and a
    // null pointer is reported last.
    auto c = Card(name);
    if (FAILED(c.hr)) return c.hr;
    if (!out) return E_POINTER;
    *out = c.card->*field;
    return S_OK;
  }
  template <typename T>
  HRESULT Store(const std::string& call, T value, T CaptureDriver::Card::*field) {
    auto c = Card(call);
    if (FAILED(c.hr)) return c.hr;
    c.card->*field = value;
    return S_OK;
  }
  template <typename T>
  HRESULT CopyIn(const std::string& call, const T* in, T CaptureDriver::Card::*field) {
    auto c = Card(call);
    if (FAILED(c.hr)) return c.hr;
    if (!in) return E_POINTER;
    c.card->*field = *in;
    return S_OK;
  }

  std::shared_ptr<CaptureDriver> drv_;
  IUnknown* filter_;
  std::atomic<long> refs_{1};
};

}  // namespace

namespace zqsimks {

bool QueryFace(const std::u16string& devicePath, IUnknown* filter, REFIID riid, void** ppv, HRESULT* result) {
  // False tells the caller that this interface isn't handled here, and neither ppv nor result has
  // been touched.
  if (riid != IID_IKsPropertySet && riid != IID_IKsControl && riid != IID_ITorvexDeviceControl) return false;
  *ppv = nullptr;
  auto driver = FindDriver(devicePath);
  // Without a driver the query still counts as answered, with E_NOINTERFACE, so the return value
  // is true.
  if (!driver) {
    *result = E_NOINTERFACE;
    return true;
  }
  auto* face = new KsFace(driver, filter);
  *result = face->QueryInterface(riid, ppv);
  // Drops the creator's reference. After a successful query the count goes from 2 to 1 and the
  // caller owns the face; after a refused one it reaches 0 and the face is deleted.
  face->Release();
  return true;
}

}  // namespace zqsimks

namespace zqsim {

void CaptureDriver::SetProperty(const GUID& set, ULONG id, const void* data, size_t size, ULONG support) {
  std::lock_guard<std::mutex> lk(lock);
  // Creates the entry if needed. On an existing one just support and value change, so configured
  // failure codes survive.
  auto& p = properties[{set, id}];
  p.support = support;
  p.value.assign((const BYTE*)data, (const BYTE*)data + size);
}

std::vector<BYTE> CaptureDriver::PropertyBytes(const GUID& set, ULONG id) {
  std::lock_guard<std::mutex> lk(lock);
  auto it = properties.find({set, id});
  return it == properties.end() ? std::vector<BYTE>() : it->second.value;
}

std::vector<KsRequest> CaptureDriver::Requests() {
  std::lock_guard<std::mutex> lk(lock);
  // Returns a copy, so the caller can go through it while faces keep recording.
  return requests;
}

int CaptureDriver::CountRequests(KsRequest::Kind kind, const GUID& set, ULONG id) {
  std::lock_guard<std::mutex> lk(lock);
  return (int)std::count_if(requests.begin(), requests.end(),
                            [&](const KsRequest& r) { return r.kind == kind && r.set == set && r.id == id; });
}

void CaptureDriver::ClearRequests() {
  std::lock_guard<std::mutex> lk(lock);
  requests.clear();
  // Clears the card's call log along with the requests. Registered events and flash counters are
  // kept.
  if (card) card->calls.clear();
}

int CaptureDriver::SignalEvent(ULONG id) {
  std::lock_guard<std::mutex> lk(lock);
  int n = 0;
  for (auto& e : events)
    if (e.id == id && SetEvent(e.event)) ++n;
  return n;
}

void CaptureDriver::ReleaseFlashReads() {
  {
    // The flag changes under the lock so that a reader can't test it, miss the wake-up and then
    // sleep on.
    std::lock_guard<std::mutex> lk(lock);
    flash.holdReads = false;
  }
  g_flashWake.notify_all();
}

bool CaptureDriver::WaitForHeldRead(int timeoutMs) {
  std::unique_lock<std::mutex> lk(lock);
  // Returns at once if a read is already held, and gives false if none arrives within the timeout.
  return g_flashWake.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return flash.readsWaiting > 0; });
}

// Needs no lock because the count is atomic.
int CaptureDriver::LiveFaces() { return faces.load(); }

std::vector<std::string> CaptureDriver::CardCalls() {
  std::lock_guard<std::mutex> lk(lock);
  return card ? card->calls : std::vector<std::string>();
}

std::shared_ptr<CaptureDriver> AttachCaptureDriver(const std::u16string& devicePath) {
  auto d = std::make_shared<CaptureDriver>();
  d->devicePath = devicePath;
  std::lock_guard<std::mutex> lk(g_driversLock);
  // Attaching to a path again replaces the driver for later queries. Faces already handed out keep
  // the earlier one.
  Drivers()[Lower(devicePath)] = d;
  return d;
}

void DetachCaptureDriver(const std::u16string& devicePath) {
  std::lock_guard<std::mutex> lk(g_driversLock);
  // Faces that exist keep their driver alive and working, while new queries for this path get
  // E_NOINTERFACE. Detaching an unknown path does nothing.
  Drivers().erase(Lower(devicePath));
}

void DetachAllCaptureDrivers() {
  std::lock_guard<std::mutex> lk(g_driversLock);
  Drivers().clear();
}

}  // namespace zqsim
