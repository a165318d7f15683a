// Device-path matching and HID companion discovery.

#include "DevicePath.h"

#include <cstdlib>
#include <memory>

#include "zqplatform/hid.h"
#include "zqplatform/fileapi.h"
#include "zqplatform/setupapi.h"

namespace {

// Digits of an instance id's numbers: decimal digits and the hexadecimal
// letters, as the ids are written in hexadecimal.
bool IsIdDigit(WCHAR c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

const WCHAR* Find(const WCHAR* text, const WCHAR* what) { return zq_wcsstr(text, what); }

}  // namespace

// Turns a device path into an instance id comparable with the ones the configuration manager
// returns. For example "\\?\USB#VID_1234&PID_5678&MI_01#6&abc&0&0001#{...}" is lowered, cut to the
// part from "usb#" up to the separator before the brace, and given backslashes. The ids 0x1234 and
// 0x5678 and interface 1 are read, and normalising leaves
// "usb\vid_1234&pid_5678&mi_00\6&abc&0&0000".
void DeviceInstanceId::Parse(const WCHAR* devicePath) {
  memset(loweredPath, 0, sizeof(loweredPath));
  memset(instanceId, 0, sizeof(instanceId));
  bus = 0;
  vendorId = productId = 0;
  interfaceNumber = 0;
  if (!devicePath || zq_wcslen(devicePath) >= _countof(loweredPath)) return;
  for (size_t i = 0; devicePath[i]; ++i) loweredPath[i] = zq_towlower(devicePath[i]);
  const WCHAR* start = Find(loweredPath, u"pci#");
  if (start) {
    bus = 1;
  } else if ((start = Find(loweredPath, u"usb#")) != nullptr) {
    bus = 2;
  } else {
    return;
  }
  const WCHAR* brace = zq_wcschr(start, u'{');
  // Without a brace the bus stays set while the instance id and the numbers remain empty.
  if (!brace) return;
  // Without the "{" and the separator before it.
  size_t n = (size_t)(brace - start);
  n = n > 0 ? n - 1 : 0;
  memcpy(instanceId, start, n * sizeof(WCHAR));
  instanceId[n] = 0;
  for (size_t i = 0; i < n; ++i)
    if (instanceId[i] == u'#') instanceId[i] = u'\\';
  // The numbers must be read before NormaliseInstanceId, which overwrites digits of the interface
  // number.
  if (bus == 2) {
    vendorId = (WORD)HexAfterKey(instanceId, u"vid");
    productId = (WORD)HexAfterKey(instanceId, u"pid");
    interfaceNumber = (BYTE)(HexAfterKey(instanceId, u"mi") & 0xFF);
  } else {
    vendorId = (WORD)HexAfterKey(instanceId, u"ven");
    productId = (WORD)HexAfterKey(instanceId, u"dev");
  }
  NormaliseInstanceId(instanceId);
}

// Returns the position just after "key_", or null. The key must not follow a lower-case letter, so
// "id" is not found inside "vid_1234". Text and key are compared as they stand, so callers pass
// lowered text.
const WCHAR* FindIdKey(const WCHAR* text, const WCHAR* key) {
  if (!text || !key || !key[0]) return nullptr;
  size_t keyLength = zq_wcslen(key);
  const WCHAR* from = text;
  while (const WCHAR* hit = Find(from, key)) {
    bool after = hit[keyLength] == u'_';
    bool before = hit == text || !(hit[-1] >= u'a' && hit[-1] <= u'z');
    if (after && before) return hit + keyLength + 1;
    from = hit + 1;
  }
  return nullptr;
}

// Stops at the first character that is not a lower-case hexadecimal digit: "1a2f&" gives 0x1a2f.
// Null or no digits give 0, and beyond eight digits the leading ones are shifted out.
DWORD ParseHexDigits(const WCHAR* text) {
  DWORD value = 0;
  for (; text && *text; ++text) {
    WCHAR c = *text;
    if (c >= u'0' && c <= u'9')
      value = (value << 4) + (DWORD)(c - u'0');
    else if (c >= u'a' && c <= u'f')
      value = (value << 4) + (DWORD)(c - u'a' + 10);
    else
      break;
  }
  return value;
}

DWORD HexAfterKey(const WCHAR* text, const WCHAR* key) {
  const WCHAR* at = FindIdKey(text, key);
  return at ? ParseHexDigits(at) : 0;
}

// Rewrites lowered text in place so that sibling interfaces of one composite device get the same
// id. Text without an "mi" key, such as an ordinary PCI id, is left alone.
void NormaliseInstanceId(WCHAR* text) {
  WCHAR* mi = const_cast<WCHAR*>(FindIdKey(text, u"mi"));
  if (!mi) return;
  // The interface number's second digit on.
  if (mi[0]) {
    for (WCHAR* p = mi + 1; *p && IsIdDigit(*p); ++p) *p = u'0';
  }
  // The last run of digits.
  size_t n = zq_wcslen(text);
  size_t i = n;
  while (i > 0 && !IsIdDigit(text[i - 1])) --i;
  // Zeroes the whole trailing run, so "0001" and "0002" both become "0000".
  while (i > 0 && IsIdDigit(text[i - 1])) {
    text[i - 1] = u'0';
    --i;
  }
}

// Tries a plain case-insensitive comparison first, then compares normalised copies. That makes ids
// differing only in the "mi" digits after the first, or in the last digit run, match.
bool InstanceIdsMatch(const WCHAR* a, const WCHAR* b) {
  if (!a || !b) return false;
  size_t n = zq_wcslen(a);
  if (n != zq_wcslen(b)) return false;
  if (zq_wcsicmp(a, b) == 0) return true;
  // The copies include the terminator, so 259 characters is the longest id that fits.
  if (n >= 260) return false;
  WCHAR la[260], lb[260];
  for (size_t i = 0; i <= n; ++i) {
    la[i] = zq_towlower(a[i]);
    lb[i] = zq_towlower(b[i]);
  }
  NormaliseInstanceId(la);
  NormaliseInstanceId(lb);
  return zq_wcsicmp(la, lb) == 0;
}

void CloseIfValid(HANDLE handle) {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

// Looks through the HID devices present for one whose parent node has the same normalised id as
// the capture device, and opens its interface. The caller owns the returned handle;
// INVALID_HANDLE_VALUE means no match or a failed open.
HANDLE FindHidCompanionDevice(const WCHAR* devicePath) {
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  DeviceInstanceId wanted;
  wanted.Parse(devicePath);
  HANDLE result = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA device;
  memset(&device, 0, sizeof(device));
  device.cbSize = sizeof(device);
  // A path that names no USB or PCI device matches nothing.
  for (DWORD index = 0; wanted.bus != 0 && SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    ULONG status = 0, problem = 0;
    if (CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) != CR_SUCCESS) continue;
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, device.DevInst, 0) != CR_SUCCESS) continue;
    // One extra element keeps the id terminated whatever the manager wrote.
    WCHAR parentId[MAX_DEVICE_ID_LEN + 1] = {};
    WCHAR ownId[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(parent, parentId, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) continue;
    if (CM_Get_Device_IDW(device.DevInst, ownId, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) continue;
    if (!InstanceIdsMatch(parentId, wanted.instanceId)) continue;
    // The interface of this very device, not the one at the same index.
    SP_DEVICE_INTERFACE_DATA iface;
    memset(&iface, 0, sizeof(iface));
    iface.cbSize = sizeof(iface);
    if (!SetupDiEnumDeviceInterfaces(set, &device, &hidGuid, 0, &iface)) continue;
    DWORD required = 0;
    // This call is made only for the size it reports, so its result is not tested.
    SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || required > 65536) continue;
    // Room for a terminator after whatever the call writes.
    std::unique_ptr<BYTE[]> storage(new (std::nothrow) BYTE[required + sizeof(WCHAR)]);
    if (!storage) continue;
    memset(storage.get(), 0, required + sizeof(WCHAR));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.get());
    // cbSize takes the size of the fixed structure, not of the allocated buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr, nullptr)) continue;
    // The handle is overlapped, so reads and writes on it need an OVERLAPPED structure. The first
    // match ends the search even if it cannot be opened.
    result = CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    break;
  }
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

// Returns 0 when a companion was found and could be opened, and 1 otherwise, the reverse of a
// truth value.
int HasHidCompanionDevice(const WCHAR* devicePath) {
  HANDLE h = FindHidCompanionDevice(devicePath);
  if (h == INVALID_HANDLE_VALUE) return 1;
  CloseIfValid(h);
  return 0;
}
