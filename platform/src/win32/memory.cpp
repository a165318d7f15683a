// Virtual memory, global and local heaps, system information.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "zqplatform/win32.h"

namespace {
std::mutex g_vlock;
std::unordered_map<void*, size_t>& Regions() {
  static auto* map = new std::unordered_map<void*, size_t>();
  return *map;
}
size_t PageSize() { return (size_t)sysconf(_SC_PAGESIZE); }
}  // namespace

// Memory comes back zeroed and page-aligned, as from VirtualAlloc. Reserving
// without committing is treated as committing: the stand-in has no use for
// address space that cannot be touched.
extern "C" LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
  if (size == 0 || !(allocationType & (MEM_COMMIT | MEM_RESERVE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (address) {
    // Committing inside a region that already exists.
    std::lock_guard<std::mutex> lk(g_vlock);
    for (auto& r : Regions()) {
      char* base = (char*)r.first;
      if ((char*)address >= base && (char*)address + size <= base + r.second) return address;
    }
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  int prot = protect == PAGE_NOACCESS ? PROT_NONE : protect == PAGE_READONLY ? PROT_READ : PROT_READ | PROT_WRITE;
  size_t rounded = (size + PageSize() - 1) / PageSize() * PageSize();
  void* p = mmap(nullptr, rounded, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> lk(g_vlock);
  Regions()[p] = rounded;
  return p;
}

extern "C" BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  const DWORD kind = freeType & (MEM_RELEASE | MEM_DECOMMIT);
  if (!address || kind == 0 || kind == (MEM_RELEASE | MEM_DECOMMIT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(g_vlock);
  if (kind == MEM_RELEASE) {
    // MEM_RELEASE takes the base address and a size of 0.
    if (size != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    auto it = Regions().find(address);
    if (it == Regions().end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    munmap(it->first, it->second);
    Regions().erase(it);
    return TRUE;
  }
  // MEM_DECOMMIT: the range must lie in one region (size 0: to its end). The
  // pages are dropped, so that committing them again gives zeroes as on
  // Windows.
  char* from = (char*)address;
  for (auto& r : Regions()) {
    char* base = (char*)r.first;
    char* end = base + r.second;
    if (from < base || from >= end) continue;
    char* to = size == 0 ? end : from + size;
    if (to > end || to < from) break;
    const size_t page = PageSize();
    char* first = base + (size_t)(from - base) / page * page;
    char* last = base + ((size_t)(to - base) + page - 1) / page * page;
    madvise(first, (size_t)(last - first), MADV_DONTNEED);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_ADDRESS);
  return FALSE;
}

namespace {
struct GlobalBlock {
  size_t size;
  // data follows, 16-byte aligned
};
constexpr size_t kHeader = 16;
}  // namespace

extern "C" HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  char* p = (char*)malloc(kHeader + (bytes ? bytes : 1));
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ((GlobalBlock*)p)->size = bytes;
  if (flags & GMEM_ZEROINIT) memset(p + kHeader, 0, bytes);
  return p + kHeader;
}
extern "C" HGLOBAL GlobalFree(HGLOBAL mem) {
  if (mem) free((char*)mem - kHeader);
  return nullptr;
}
extern "C" LPVOID GlobalLock(HGLOBAL mem) { return mem; }
extern "C" BOOL GlobalUnlock(HGLOBAL) { return TRUE; }
extern "C" SIZE_T GlobalSize(HGLOBAL mem) { return mem ? ((GlobalBlock*)((char*)mem - kHeader))->size : 0; }
extern "C" HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }
extern "C" HLOCAL LocalFree(HLOCAL mem) { return GlobalFree(mem); }

extern "C" void GetSystemInfo(SYSTEM_INFO* info) {
  memset(info, 0, sizeof(*info));
  info->wProcessorArchitecture = 9;  // x64
  info->dwPageSize = (DWORD)PageSize();
  info->dwAllocationGranularity = 65536;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = n > 0 ? (DWORD)n : 1;
  info->dwActiveProcessorMask = info->dwNumberOfProcessors >= 64 ? ~(DWORD_PTR)0
                                                                  : (((DWORD_PTR)1 << info->dwNumberOfProcessors) - 1);
  info->lpMinimumApplicationAddress = (LPVOID)0x10000;
  info->lpMaximumApplicationAddress = (LPVOID)0x7FFFFFFEFFFF;
}
