// The HID class driver over the simulated USB capture devices: report reads
// and the serial string on handles opened through CreateFileW.

#include <algorithm>

#include "hid/simhid.h"
#include "win32/kobject.h"
#include "zqplatform/hid.h"

namespace zqsimhid {
namespace {

// Serves report and serial-number reads from one process-wide list of simulated devices, which the
// zqsim functions fill and alter. OpenInterface turns an interface path into a kernel handle that
// refers weakly to its device, and the HidD calls resolve that handle back to the device before
// they take Lock() and use its state. A device must be added before its path can be opened. Once
// it is removed, calls on its remaining handles fail with ERROR_INVALID_HANDLE.
bool g_classAvailable = true;
int g_nextId = 1;
std::atomic<int> g_openHandles{0};

// Counts itself in and out, so g_openHandles follows the lifetime of these objects. The reference
// is weak so that an open handle doesn't keep a removed device alive.
class HidHandle : public zqk::KObject {
 public:
  explicit HidHandle(std::shared_ptr<HidState> d) : device(std::move(d)) { ++g_openHandles; }
  ~HidHandle() override { --g_openHandles; }
  std::weak_ptr<HidState> device;
};

// Gives null both for a handle of another kind and for a device already removed. The strong
// reference returned keeps the device alive for the rest of the call.
std::shared_ptr<HidState> DeviceOf(HANDLE h) {
  auto handle = zqk::LookupAs<HidHandle>(h);
  return handle ? handle->device.lock() : nullptr;
}

// Walks the shared list without locking, so the caller must already hold Lock().
std::shared_ptr<HidState> FindById(int id) {
  for (auto& d : Devices())
    if (d->id == id) return d;
  return nullptr;
}

}  // namespace

// Allocated once and never freed, so it stays usable during static destruction at exit.
std::mutex& Lock() {
  static auto* m = new std::mutex();
  return *m;
}
std::vector<std::shared_ptr<HidState>>& Devices() {
  static auto* v = new std::vector<std::shared_ptr<HidState>>();
  return *v;
}
bool ClassAvailable() { return g_classAvailable; }

bool OpenInterface(const WCHAR* name, HANDLE* handle) {
  std::shared_ptr<HidState> found;
  {
    std::lock_guard<std::mutex> lk(Lock());
    // Devices with an empty path can't be opened by name. If two share a path, the one added last
    // wins.
    for (auto& d : Devices())
      if (!d->config.interfacePath.empty() && zq_wcsicmp(d->config.interfacePath.c_str(), name) == 0) found = d;
  }
  if (!found) return false;
  if (found->config.failOpen) {
    SetLastError(ERROR_ACCESS_DENIED);
    *handle = INVALID_HANDLE_VALUE;
    return true;
  }
  *handle = zqk::Register(std::make_shared<HidHandle>(found));
  return true;
}

}  // namespace zqsimhid

using namespace zqsimhid;

// {4D1E55B2-F16F-11CF-88CB-001111000030}
DEFINE_GUID(kHidClassGuid, 0x4D1E55B2, 0xF16F, 0x11CF, 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30);

extern "C" void HidD_GetHidGuid(LPGUID guid) {
  if (guid) *guid = kHidClassGuid;
}

extern "C" BOOLEAN HidD_GetInputReport(HANDLE device, PVOID buffer, ULONG length) {
  auto d = DeviceOf(device);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!buffer || length < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(Lock());
  BYTE id = *(BYTE*)buffer;
  // Counted before the failure checks, so refused reads show up in HidReportReads too.
  d->reads[id]++;
  auto& fails = d->config.failReports;
  auto it = d->config.reports.find(id);
  if (std::find(fails.begin(), fails.end(), id) != fails.end() || it == d->config.reports.end()) {
    SetLastError(d->config.reportError);
    return FALSE;
  }
  // The class driver wants the report's own length.
  if (length != it->second.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  memcpy(buffer, it->second.data(), length);
  return TRUE;
}

extern "C" BOOLEAN HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG length) {
  auto d = DeviceOf(device);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(Lock());
  if (d->config.failSerial || !buffer) {
    SetLastError(31 /* ERROR_GEN_FAILURE */);
    return FALSE;
  }
  // Like the class driver: copies as much as fits, terminated only when the
  // terminator fits too.
  const auto& s = d->config.serial;
  size_t units = length / sizeof(WCHAR);
  // A serial of 4 characters needs 5 units: a length of 10 copies the terminator, while 8 copies
  // the 4 characters without it and still succeeds.
  size_t n = std::min(units, s.size() + 1);
  std::u16string t = s;
  t.push_back(0);
  memcpy(buffer, t.data(), n * sizeof(WCHAR));
  return TRUE;
}

namespace zqsim {

int AddHidDevice(const HidDevice& device) {
  auto d = std::make_shared<HidState>();
  d->config = device;
  std::lock_guard<std::mutex> lk(Lock());
  // RemoveAllHidDevices leaves the counter alone, so an id from before a removal never names a
  // later device.
  d->id = g_nextId++;
  Devices().push_back(d);
  return d->id;
}

void RemoveAllHidDevices() {
  std::lock_guard<std::mutex> lk(Lock());
  Devices().clear();
  g_classAvailable = true;
}

void SetHidReport(int id, BYTE reportId, const std::vector<BYTE>& report) {
  std::lock_guard<std::mutex> lk(Lock());
  if (auto d = FindById(id)) d->config.reports[reportId] = report;
}

void SetHidFailReports(int id, const std::vector<BYTE>& reportIds) {
  std::lock_guard<std::mutex> lk(Lock());
  if (auto d = FindById(id)) d->config.failReports = reportIds;
}

int HidOpenHandles() { return g_openHandles.load(); }

int HidReportReads(int id, BYTE reportId) {
  std::lock_guard<std::mutex> lk(Lock());
  auto d = FindById(id);
  return d ? d->reads[reportId] : 0;
}

void SetHidClassAvailable(bool available) {
  std::lock_guard<std::mutex> lk(Lock());
  g_classAvailable = available;
}

}  // namespace zqsim
