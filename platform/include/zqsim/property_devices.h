// Simulated hardware behind the device property library, for tests and the
// demo only: the capture driver that answers kernel-streaming requests on a
// simulated capture filter (properties, methods, events, device and flash
// memory), the PCI Express card's driver interface, and USB capture devices
// seen through their HID interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zqplatform/ks.h"
#include "zqplatform/torvex.h"

namespace zqsim {

// One request the driver saw, in arrival order.
struct KsRequest {
  enum Kind { QuerySupported, Get, Set, Method, Event } kind;
  GUID set;
  ULONG id;
  ULONG flags;             // request flags (methods and events)
  ULONG identifierBytes;   // length of the KSMETHOD/KSEVENT record passed
  std::vector<BYTE> data;  // what was sent (Set, Method in, Event data)
  ULONG dataBytes;         // length the caller gave
};

// A simulated capture driver. Attached to the video device whose device path
// it names, it gives that device's capture filter IKsPropertySet and
// IKsControl faces (and ITorvexDeviceControl when a card is set). All state
// is guarded by one lock, so a test may change it while a worker uses it.
class CaptureDriver {
 public:
  struct Property {
    ULONG support = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
    std::vector<BYTE> value;  // Get copies min(size, buffer) bytes; Set stores what is sent
    HRESULT failGet = S_OK;
    HRESULT failSet = S_OK;
  };
  struct Flash {
    std::vector<BYTE> bytes;  // flash contents; writes clear bits only (NOR), erase sets all to 0xFF
    int readsBeforeFault = -1;   // >= 0: that many reads succeed, the next ones fail
    int writesBeforeFault = -1;
    bool failErase = false;
    bool verifyMismatch = false;  // reads after a write return one byte changed
    bool written = false;         // any write or erase reached the flash
    int erases = 0;
    int writes = 0;
    int reads = 0;
    ULONG largestTransfer = 0;
    // While set, flash reads wait until it is cleared (ReleaseFlashReads).
    bool holdReads = false;
    int readsWaiting = 0;
  };

  // What the filter offers; switching a face off makes QueryInterface fail.
  bool offerPropertySet = true;
  bool offerControl = true;

  std::mutex lock;
  std::map<std::pair<GUID, ULONG>, Property> properties;
  std::map<std::pair<GUID, ULONG>, HRESULT> methodFaults;
  std::vector<BYTE> deviceInfo;    // device method 0 reply (52 bytes)
  ULONG instanceId = 0;            // device method 4 reply (4 bytes)
  std::vector<BYTE> hardwareInfo;  // device method 5 reply (584 bytes)
  std::vector<BYTE> deviceMemory;  // read by memory method 1 from the requested offset
  Flash flash;
  std::vector<KsRequest> requests;
  struct EnabledEvent {
    GUID set;
    ULONG id;
    HANDLE event;
  };
  std::vector<EnabledEvent> events;

  // Helpers that take the lock.
  void SetProperty(const GUID& set, ULONG id, const void* data, size_t size,
                   ULONG support = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET);
  template <typename T>
  void SetPropertyValue(const GUID& set, ULONG id, const T& value,
                        ULONG support = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET) {
    SetProperty(set, id, &value, sizeof(T), support);
  }
  std::vector<BYTE> PropertyBytes(const GUID& set, ULONG id);
  template <typename T>
  T PropertyValue(const GUID& set, ULONG id) {
    T v{};
    auto b = PropertyBytes(set, id);
    memcpy(&v, b.data(), b.size() < sizeof(T) ? b.size() : sizeof(T));
    return v;
  }
  std::vector<KsRequest> Requests();
  // Requests of one kind (Get, Set, Method) on one set since the last clear.
  int CountRequests(KsRequest::Kind kind, const GUID& set, ULONG id);
  void ClearRequests();
  // Signals every enabled event with this id; returns how many were signalled.
  int SignalEvent(ULONG id);
  void ReleaseFlashReads();
  // Waits (real time, at most timeoutMs) until a flash read is held.
  bool WaitForHeldRead(int timeoutMs);
  // KS faces (property set / control / card objects) alive right now.
  int LiveFaces();

  // The PCI Express card's driver state, when the device is a card.
  struct Card {
    TorvexDriverInfo info{};
    std::u16string instanceId;
    DWORD inputCount = 0;
    std::vector<DWORD> sources;
    BYTE scan = 0;
    DWORD source = 0;
    std::vector<BYTE> edid;
    TorvexInputStatus inputStatus{};
    TorvexVideoStatus videoStatus{};
    TorvexAudioStatus audioStatus{};
    DWORD hdmiValid = 0;
    TorvexInfoFramePacket infoFrames[5]{};
    TorvexVideoSettings settings{};
    BYTE phase = 0;
    BYTE phaseAuto = 0;
    TorvexTimingEntry timing{};
    TorvexVideoTiming lastTimingSent{};
    bool failGetInfo = false;
    std::map<std::string, HRESULT> faults;  // method name -> result
    std::vector<std::string> calls;         // "Name arg..." in call order
    std::vector<std::pair<ULONGLONG, ULONGLONG>> registrations;  // (cookie, mask)
    std::vector<HANDLE> registeredEvents;
    std::vector<ULONGLONG> unregistered;
    ULONGLONG nextCookie = 0x1000;
  };
  std::unique_ptr<Card> card;
  std::vector<std::string> CardCalls();

  // Internal: the device path it answers for.
  std::u16string devicePath;
  std::atomic<int> faces{0};
};

// Attaches a driver to the capture filters of the video device with this
// device path (case-insensitive); one driver per path, replaced by a new one.
std::shared_ptr<CaptureDriver> AttachCaptureDriver(const std::u16string& devicePath);
void DetachCaptureDriver(const std::u16string& devicePath);
void DetachAllCaptureDrivers();

// A USB capture device's HID interface. Its parent id is the instance id of
// the USB interface it belongs to ("USB\VID_..&PID_..&MI_..\..."); the
// interface path is what CreateFileW opens.
struct HidDevice {
  std::u16string parentId;
  std::u16string deviceId;
  std::u16string interfacePath;
  std::u16string serial;
  std::map<BYTE, std::vector<BYTE>> reports;  // id -> whole report, id byte first
  bool failStatus = false;
  bool failParent = false;
  bool failParentId = false;
  bool failDeviceId = false;
  bool failInterface = false;
  bool failDetail = false;
  bool failOpen = false;
  bool failSerial = false;
  std::vector<BYTE> failReports;  // report ids whose reads fail
  DWORD reportError = 31;         // GetLastError after a failed report read
};

int AddHidDevice(const HidDevice& device);  // id > 0
void RemoveAllHidDevices();
// Replaces a device's report (id byte first).
void SetHidReport(int id, BYTE reportId, const std::vector<BYTE>& report);
void SetHidFailReports(int id, const std::vector<BYTE>& reportIds);
// HID handles open right now, and report reads made in total.
int HidOpenHandles();
int HidReportReads(int id, BYTE reportId);
// Whether SetupDiGetClassDevsW can build a set at all.
void SetHidClassAvailable(bool available);

// Marks a memory range unusable for IsBadWritePtr/IsBadReadPtr; cleared by
// ClearBadPointers.
void MarkBadPointer(const void* p, size_t bytes);
void ClearBadPointers();

}  // namespace zqsim
