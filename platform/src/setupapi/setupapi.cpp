// Device installation sets and the configuration manager over the simulated
// HID devices: a set lists the HID devices present when it was built, in the
// order they were added; every device has one interface and one parent.

#include <algorithm>
#include <set>

#include "hid/simhid.h"
#include "zqplatform/hid.h"
#include "zqplatform/setupapi.h"

using namespace zqsimhid;

namespace {

// Answers device queries from sets whose handle is the address of a heap object registered in
// Sets(). Opening a set copies the shared device pointers; calls that take a set then pass the
// handle through SetOf before reading it. Enumeration turns an index into a device number or an
// interface id, and the detail call turns that id back into a path. The CM_ functions use no set:
// they search the current device list through ByDevInst. Failure switches in a device's config are
// read under Lock(), which is not held together with g_setsLock here.
struct DevInfoSet {
  std::vector<std::shared_ptr<HidState>> devices;
};
std::mutex g_setsLock;
// Allocated on first use and never deleted, so it stays usable while other static objects are
// destroyed at exit. Callers hold g_setsLock.
std::set<DevInfoSet*>& Sets() {
  static auto* s = new std::set<DevInfoSet*>();
  return *s;
}
// The handle serves only as a search key and is not dereferenced, so an unknown or already
// destroyed handle gives null.
DevInfoSet* SetOf(HDEVINFO h) {
  std::lock_guard<std::mutex> lk(g_setsLock);
  auto* s = (DevInfoSet*)h;
  return Sets().count(s) ? s : nullptr;
}
BOOL Fail(DWORD e) {
  SetLastError(e);
  return FALSE;
}
// The device (or parent, when parent is true) with this device-node number.
std::shared_ptr<HidState> ByDevInst(DEVINST inst, bool* parent) {
  // Callers lock Lock() again to read the config, so they must call this before locking: a
  // std::mutex cannot be taken twice by one thread. The shared_ptr keeps the device alive in
  // between.
  std::lock_guard<std::mutex> lk(Lock());
  for (auto& d : Devices()) {
    if (DevInstOf(d->id) == inst) {
      *parent = false;
      return d;
    }
    // For a parent match the child's state is returned, since the parent's id and failure switches
    // are kept in the child's config. Without a match *parent stays unwritten, so callers test the
    // result first.
    if (ParentDevInstOf(d->id) == inst) {
      *parent = true;
      return d;
    }
  }
  return nullptr;
}

}  // namespace

extern "C" HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR, HWND, DWORD flags) {
  GUID hid;
  HidD_GetHidGuid(&hid);
  // The null test must come first, because the last comparison dereferences classGuid.
  if (!classGuid || !(flags & DIGCF_DEVICEINTERFACE) || *classGuid != hid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto* s = new DevInfoSet();
  {
    std::lock_guard<std::mutex> lk(Lock());
    if (!ClassAvailable()) {
      delete s;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return INVALID_HANDLE_VALUE;
    }
    // The set shares ownership of the devices, so one removed later stays in it and the indexes do
    // not shift.
    s->devices = Devices();
  }
  std::lock_guard<std::mutex> lk(g_setsLock);
  Sets().insert(s);
  return (HDEVINFO)s;
}

extern "C" BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  auto* s = SetOf(set);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  {
    // Unregistered before the delete, so that a later SetOf on this handle gives null and not a
    // freed address.
    std::lock_guard<std::mutex> lk(g_setsLock);
    Sets().erase(s);
  }
  delete s;
  return TRUE;
}

extern "C" BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data) {
  auto* s = SetOf(set);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_PARAMETER);
  // Callers count up from 0 until this error: with two devices, indexes 0 and 1 succeed and 2 ends
  // the loop.
  if (index >= s->devices.size()) return Fail(ERROR_NO_MORE_ITEMS);
  HidD_GetHidGuid(&data->ClassGuid);
  // This number is the key for the CM_ functions and for enumerating the interfaces of one device.
  data->DevInst = DevInstOf(s->devices[index]->id);
  data->Reserved = index;
  return TRUE;
}

extern "C" BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interfaceClass,
                                            DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
  auto* s = SetOf(set);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  if (!data || !interfaceClass || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
    return Fail(ERROR_INVALID_PARAMETER);
  // Without a device: the index counts the interfaces of the whole set; each
  // device has exactly one.
  std::shared_ptr<HidState> d;
  if (device) {
    auto it = std::find_if(s->devices.begin(), s->devices.end(),
                           [&](auto& x) { return DevInstOf(x->id) == device->DevInst; });
    // With a device given only index 0 can succeed, and a device outside the set looks the same as
    // one with no further interface.
    if (it == s->devices.end() || index != 0) return Fail(ERROR_NO_MORE_ITEMS);
    d = *it;
  } else {
    if (index >= s->devices.size()) return Fail(ERROR_NO_MORE_ITEMS);
    d = s->devices[index];
  }
  std::lock_guard<std::mutex> lk(Lock());
  if (d->config.failInterface) return Fail(ERROR_NO_MORE_ITEMS);
  data->InterfaceClassGuid = *interfaceClass;
  data->Flags = 1;  // SPINT_ACTIVE
  // SetupDiGetDeviceInterfaceDetailW finds the device by this id, so the caller must pass the
  // structure on unchanged.
  data->Reserved = (ULONG_PTR)d->id;
  return TRUE;
}

extern "C" BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                 PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                                 DWORD* requiredSize, PSP_DEVINFO_DATA) {
  auto* s = SetOf(set);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<HidState> d;
  for (auto& x : s->devices)
    if ((ULONG_PTR)x->id == data->Reserved) d = x;
  if (!d) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lk(Lock());
  if (d->config.failDetail) return Fail(31 /* ERROR_GEN_FAILURE */);
  const auto& path = d->config.interfacePath;
  // Size in bytes, terminator included: a path of 10 characters needs the offset of DevicePath
  // plus 22.
  DWORD need = (DWORD)(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
  // Written before the buffer checks, so a first call with a null detail fails but still tells the
  // caller how much to allocate.
  if (requiredSize) *requiredSize = need;
  if (!detail) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // cbSize holds the fixed size of the structure; the size of the whole buffer comes in
  // detailSize.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return Fail(1784 /* ERROR_INVALID_USER_BUFFER */);
  if (detailSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

extern "C" CONFIGRET CM_Get_DevNode_Status(ULONG* status, ULONG* problem, DEVINST devInst, ULONG) {
  if (!status || !problem) return CR_INVALID_POINTER;
  bool parent;
  auto d = ByDevInst(devInst, &parent);
  if (!d) return CR_NO_SUCH_DEVNODE;
  std::lock_guard<std::mutex> lk(Lock());
  // The switch covers the device's own node only; its parent still reports success.
  if (!parent && d->config.failStatus) return CR_FAILURE;
  *status = 0x0180200A;  // started, driver loaded
  *problem = 0;
  return CR_SUCCESS;
}

extern "C" CONFIGRET CM_Get_Parent(PDEVINST parentOut, DEVINST devInst, ULONG) {
  if (!parentOut) return CR_INVALID_POINTER;
  bool parent;
  auto d = ByDevInst(devInst, &parent);
  // The tree has two levels, so a number that matched as a parent has no parent of its own.
  if (!d || parent) return CR_NO_SUCH_DEVNODE;
  std::lock_guard<std::mutex> lk(Lock());
  if (d->config.failParent) return CR_FAILURE;
  *parentOut = ParentDevInstOf(d->id);
  return CR_SUCCESS;
}

extern "C" CONFIGRET CM_Get_Device_IDW(DEVINST devInst, PWSTR buffer, ULONG bufferLength, ULONG) {
  if (!buffer) return CR_INVALID_POINTER;
  bool parent;
  auto d = ByDevInst(devInst, &parent);
  if (!d) return CR_NO_SUCH_DEVNODE;
  std::lock_guard<std::mutex> lk(Lock());
  if (parent ? d->config.failParentId : d->config.failDeviceId) return CR_FAILURE;
  const auto& id = parent ? d->config.parentId : d->config.deviceId;
  // The manager fills the buffer and terminates it only when there is room.
  if (id.size() > bufferLength) return CR_BUFFER_SMALL;
  // Lengths count characters. An id of 8 characters fails with length 7, is copied without a
  // terminator with 8, and is terminated with 9.
  memcpy(buffer, id.data(), id.size() * sizeof(WCHAR));
  if (id.size() < bufferLength) buffer[id.size()] = 0;
  return CR_SUCCESS;
}
