// Win32 assist helpers.

#include "zs/system/w32assist.h"

#include <algorithm>
#include <vector>

#include "zs/system/Error.h"
#include "zs/system/filesys.h"
#include "zs/system/math.h"
#include "zqplatform/fileapi.h"
#include "zqplatform/libloader.h"
#include "zqplatform/processthreads.h"
#include "zqplatform/registry.h"

// Wraps Win32 calls so that callers get plain values, and false, zero or null on failure. The
// registry helpers all work below one per-user key: reads and deletes need the key to exist,
// writes create it, and ScopedKey closes it after each call. The usage meter is driven as Start,
// repeated Read, then Stop, and measures either this process or, where process times are missing,
// the whole machine. The last group looks up system functions on first use and remembers the
// result in statics of each wrapper.
bool IsWindowsNT() {
  static bool computed = false;
  static bool nt = false;
  if (!computed) {
    // The top bit of the version number is clear on the NT family and set on the older one.
    nt = (GetVersion() & 0x80000000u) == 0;
    computed = true;
  }
  return nt;
}

bool IsPathOnFATVolume(const WCHAR* path) {
  ZSStringW root = ZSGetVolumePath(path);
  WCHAR fs[MAX_PATH + 1];
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH)) return false;
  // Three characters are compared, so FAT and FAT32 both match while NTFS and exFAT do not.
  return zq_wcsnicmp(fs, u"FAT", 3) == 0;
}

bool IsPathOnLocalDrive(const WCHAR* path) {
  ZSStringW root = ZSGetVolumePath(path);
  UINT type = GetDriveTypeW(root.c_str());
  // A drive of unknown type counts as local; network and optical drives do not.
  return type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_UNKNOWN;
}

bool SeekFile(HANDLE h, uint64_t position, DWORD method) {
  LONG high = (LONG)(position >> 32);
  DWORD low = SetFilePointer(h, (LONG)(uint32_t)position, &high, method);
  // The call returns the low half of the new position, and 0xFFFFFFFF is a valid low half, as in
  // position 0x1FFFFFFFF. Only the last error tells that case from a failure.
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

// Leaves size untouched on failure. The halves are joined as high:low, so high 1 and low 0x10 give
// 0x100000010.
bool GetFileSize64(HANDLE h, uint64_t& size) {
  DWORD high = 0;
  DWORD low = GetFileSize(h, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  size = ((uint64_t)high << 32) | low;
  return true;
}

// Gives the bytes from the start of the header to the end of its colour data. An 8-bit BI_RGB
// bitmap with a 40-byte header and biClrUsed 0 has 256 entries of 4 bytes, so 40 + 1024 = 1064.
size_t GetBitmapInfoHeaderSize(const BITMAPINFOHEADER* hdr) {
  size_t size = hdr->biSize;
  size_t entries = 0;
  if ((hdr->biCompression == BI_RGB || hdr->biCompression == BI_RLE8 || hdr->biCompression == BI_RLE4) &&
      hdr->biBitCount <= 8)
    entries = hdr->biClrUsed ? hdr->biClrUsed : ((size_t)1 << hdr->biBitCount);
  // Three 4-byte colour masks follow a short header, so 40 becomes 52. Headers of 108 bytes and up
  // hold the masks themselves.
  if (hdr->biCompression == BI_BITFIELDS && hdr->biSize < 108) size += 12;
  return size + 4 * entries;
}

// ---------------------------------------------------------------------------
// Heap blocks

HeapBlock::HeapBlock(size_t size) : mpData(ZSMemAlloc(size ? size : 1)), mSize(size) {
  // Throwing here means a constructed block always has memory. A zero size is requested as one
  // byte, though mSize stays 0.
  if (!mpData) throw MyMemoryError();
}

HeapBlock::~HeapBlock() { ZSMemFree(mpData); }

// ---------------------------------------------------------------------------
// Registry

namespace {

const WCHAR kAppKey[] = u"Software\\Zenquill\\Capture SDK";

// A null or empty subKey means the application's root key itself.
ZSStringW AppKeyPath(const WCHAR* subKey) {
  ZSStringW path(kAppKey);
  if (subKey && *subKey) {
    path += u"\\";
    path += subKey;
  }
  return path;
}

struct ScopedKey {
  HKEY h;
  explicit ScopedKey(HKEY key) : h(key) {}
  ~ScopedKey() {
    if (h) RegCloseKey(h);
  }
};

// Creates the key when it is absent, so a first write needs no preparation. The size is in bytes.
bool SetValue(const WCHAR* subKey, const WCHAR* name, DWORD type, const void* data, uint32_t size) {
  ScopedKey key(ZSRegCreateAppKey(subKey));
  return key.h && RegSetValueExW(key.h, name, 0, type, (const BYTE*)data, size) == ERROR_SUCCESS;
}

}  // namespace

// The caller owns the returned key and must close it; null means it could not be opened.
HKEY ZSRegOpenAppKey(const WCHAR* subKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, AppKeyPath(subKey).c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

HKEY ZSRegCreateAppKey(const WCHAR* subKey) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, AppKeyPath(subKey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

bool ZSRegDeleteValue(const WCHAR* subKey, const WCHAR* name) {
  ScopedKey key(ZSRegOpenAppKey(subKey));
  return key.h && RegDeleteValueW(key.h, name) == ERROR_SUCCESS;
}

// Asks for the size, then reads the text, and starts again if the value grew between the two
// calls, up to four times. The output changes only on success.
bool ZSRegReadString(const WCHAR* subKey, const WCHAR* name, ZSStringW& value) {
  ScopedKey key(ZSRegOpenAppKey(subKey));
  if (!key.h) return false;
  // The stored bytes need not be terminated nor of even length: the text is
  // taken from whole characters only, up to the first NUL.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.h, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // The extra element leaves room for the terminator. For 7 stored bytes the buffer has 3 + 1
    // characters; 3 whole ones are kept and the terminator overwrites the odd byte.
    std::vector<WCHAR> buf(size / sizeof(WCHAR) + 1, 0);
    DWORD got = size;
    LONG r = RegQueryValueExW(key.h, name, nullptr, &type, (BYTE*)buf.data(), &got);
    if (r == ERROR_MORE_DATA) continue;  // it grew in between
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    size_t chars = got / sizeof(WCHAR);
    buf[chars] = 0;
    value = ZSStringW(buf.data());
    return true;
  }
  return false;
}

// Returns the number of bytes read. Zero stands for a failure as well as for an empty value, and a
// value larger than the buffer is a failure.
uint32_t ZSRegReadBinary(const WCHAR* subKey, const WCHAR* name, void* data, uint32_t size) {
  ScopedKey key(ZSRegOpenAppKey(subKey));
  if (!key.h) return 0;
  DWORD got = size;
  if (RegQueryValueExW(key.h, name, nullptr, nullptr, (BYTE*)data, &got) != ERROR_SUCCESS) return 0;
  return got;
}

bool ZSRegReadInt(const WCHAR* subKey, const WCHAR* name, int& value) {
  ScopedKey key(ZSRegOpenAppKey(subKey));
  if (!key.h) return false;
  DWORD type = 0, v = 0, got = sizeof(v);
  if (RegQueryValueExW(key.h, name, nullptr, &type, (BYTE*)&v, &got) != ERROR_SUCCESS) return false;
  // Only a full 32-bit number is accepted, and value keeps its old content otherwise.
  if (type != REG_DWORD || got != sizeof(v)) return false;
  value = (int)v;
  return true;
}

bool ZSRegWriteString(const WCHAR* subKey, const WCHAR* name, const WCHAR* value) {
  if (!value) value = u"";
  size_t chars = 0;
  while (value[chars]) ++chars;
  // The stored size includes the terminator: three characters take (3 + 1) * 2 = 8 bytes.
  return SetValue(subKey, name, REG_SZ, value, (uint32_t)((chars + 1) * sizeof(WCHAR)));
}

bool ZSRegWriteBinary(const WCHAR* subKey, const WCHAR* name, const void* data, uint32_t size) {
  return SetValue(subKey, name, REG_BINARY, data, size);
}

bool ZSRegWriteInt(const WCHAR* subKey, const WCHAR* name, int value) {
  DWORD v = (DWORD)value;
  return SetValue(subKey, name, REG_DWORD, &v, sizeof(v));
}

// ---------------------------------------------------------------------------
// Processor usage

namespace {
uint64_t FromFileTime(const FILETIME& ft) { return ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime; }

bool ProcessTime(uint64_t& busy) {
  FILETIME creation, exit, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return false;
  // These times add up over all threads, so on several processors they can grow faster than the
  // wall clock.
  busy = FromFileTime(kernel) + FromFileTime(user);
  return true;
}

uint64_t SystemTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return FromFileTime(ft);
}
}  // namespace

namespace {
const WCHAR kCpuUsageValue[] = u"KERNEL\\CPUUsage";

// Reads the 32-bit statistics value of an open key.
bool ReadStat(HKEY key, DWORD& value) {
  DWORD type = 0, size = sizeof(value);
  value = 0;
  return RegQueryValueExW(key, kCpuUsageValue, nullptr, &type, (BYTE*)&value, &size) == ERROR_SUCCESS &&
         size == sizeof(value);
}

// Reading the value of a control key is what starts or stops the
// statistics.
bool TouchStat(const WCHAR* control) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_DYN_DATA, control, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD ignored;
  bool ok = ReadStat(key, ignored);
  RegCloseKey(key);
  return ok;
}
}  // namespace

ZSProcessorUsageMeter::ZSProcessorUsageMeter()
    : mbProcessTimes(false), mLastProcessTime(0), mLastSystemTime(0), mhStatData(nullptr) {}

ZSProcessorUsageMeter::~ZSProcessorUsageMeter() { Stop(); }

void ZSProcessorUsageMeter::Start() {
  // Releases statistics left from an earlier Start before a new baseline is taken.
  Stop();
  mbProcessTimes = ProcessTime(mLastProcessTime);
  mLastSystemTime = SystemTime();
  if (mbProcessTimes) return;
  // The older platform keeps no process times: its own statistics give the
  // load of the whole machine.
  if (!TouchStat(u"PerfStats\\StartStat")) return;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_DYN_DATA, u"PerfStats\\StatData", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    // Balances the successful start above, since Stop acts only when mhStatData is set.
    TouchStat(u"PerfStats\\StopStat");
    return;
  }
  mhStatData = key;
}

// Gives the load in percent since the previous Read or Start, or -1 when no source is available.
// Each successful process-time reading becomes the next baseline.
int ZSProcessorUsageMeter::Read() {
  if (mbProcessTimes) {
    uint64_t busy;
    if (!ProcessTime(busy)) return -1;
    uint64_t now = SystemTime();
    // This stays the answer when the clock has not moved forward, which also keeps dsys from being
    // zero in the division.
    int result = 100;
    // The wall clock can be set back; that interval counts as none.
    if (now > mLastSystemTime) {
      uint64_t dsys = now - mLastSystemTime;
      uint64_t dbusy = busy - mLastProcessTime;
      // Adding half of dsys rounds to the nearest percent. With dsys 10000000 and dbusy 2500000
      // the result is 25; two fully busy processors give 200.
      result = (int)std::min<uint64_t>((dbusy * 100 + dsys / 2) / dsys, 0x7FFFFFFF);
    }
    mLastProcessTime = busy;
    mLastSystemTime = now;
    return result;
  }
  DWORD usage;
  if (mhStatData && ReadStat(mhStatData, usage)) return (int)std::min<DWORD>(usage, 0x7FFFFFFF);
  return -1;
}

void ZSProcessorUsageMeter::Stop() {
  mbProcessTimes = false;
  if (mhStatData) {
    RegCloseKey(mhStatData);
    mhStatData = nullptr;
    TouchStat(u"PerfStats\\StopStat");
  }
}

// ---------------------------------------------------------------------------
// Entry points resolved on first use

namespace {
// Finds a function in a module that is already loaded; it does not load one. A miss is cached too,
// so the module has to be present at the first call.
template <typename F>
F Resolve(const char* module, const char* name, bool& looked, F& fn) {
  if (!looked) {
    HMODULE m = GetModuleHandleA(module);
    fn = m ? (F)(void*)GetProcAddress(m, name) : nullptr;
    looked = true;
  }
  return fn;
}
}  // namespace

DWORD SetThreadExecutionStateCompat(DWORD flags) {
  typedef DWORD (*Fn)(DWORD);
  static bool looked = false;
  static Fn fn = nullptr;
  Fn f = Resolve("kernel32", "SetThreadExecutionState", looked, fn);
  return f ? f(flags) : 0;
}

void* ConvertThreadToFiberCompat(void* parameter) {
  typedef void* (*Fn)(void*);
  static bool looked = false;
  static Fn fn = nullptr;
  Fn f = Resolve("kernel32", "ConvertThreadToFiber", looked, fn);
  return f ? f(parameter) : nullptr;
}

// Simply returns, without switching, when the function is not available.
void SwitchToFiberCompat(void* fiber) {
  typedef void (*Fn)(void*);
  static bool looked = false;
  static Fn fn = nullptr;
  Fn f = Resolve("kernel32", "SwitchToFiber", looked, fn);
  if (f) f(fiber);
}

HWND GetAncestorCompat(HWND window, UINT flags) {
  typedef HWND (*Fn)(HWND, UINT);
  static bool looked = false;
  static Fn fn = nullptr;
  Fn f = Resolve("user32", "GetAncestor", looked, fn);
  return f ? f(window, flags) : nullptr;
}
