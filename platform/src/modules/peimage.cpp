// Portable-executable images held by the stand-in loader: their pages and
// protection, module information, page protection changes and lookup of
// their exports.

#include "modules/peimage.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "zqplatform/peimage.h"
#include "zqsim/peimage.h"

namespace {

// Copies image bytes into private pages, records a Windows protection value per page and mirrors
// it with mprotect. ZqSimPeImageLoad registers the mapping in Images under its address, which is
// the module handle; export lookup, GetModuleInformation and VirtualProtect then find it there.
// VirtualProtect also logs its calls in Calls for tests to read back. g_lock guards both tables.
// The bytes are taken as already laid out in memory form, so a virtual address in the headers is
// used directly as an offset.
struct Image {
  size_t size = 0;    // bytes the test gave
  size_t mapped = 0;  // whole pages
  // One PAGE_* value per mapped page: with 4096-byte pages a 5000-byte image has mapped 8192 and
  // two entries.
  std::vector<DWORD> pages;
};

std::mutex g_lock;
std::map<uintptr_t, Image>& Images() {
  static auto* map = new std::map<uintptr_t, Image>();
  return *map;
}
std::vector<ZqSimProtectCall>& Calls() {
  static auto* calls = new std::vector<ZqSimProtectCall>();
  return *calls;
}

size_t PageSize() { return (size_t)sysconf(_SC_PAGESIZE); }

// Turns a PAGE_* value into mprotect bits; false for a value not listed, including one with
// modifier bits such as PAGE_GUARD. Copy-on-write maps like read-write because the pages are
// already private.
bool ProtFor(DWORD protect, int* prot) {
  switch (protect) {
    case PAGE_NOACCESS: *prot = PROT_NONE; return true;
    case PAGE_READONLY: *prot = PROT_READ; return true;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY: *prot = PROT_READ | PROT_WRITE; return true;
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ: *prot = PROT_READ | PROT_EXEC; return true;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY: *prot = PROT_READ | PROT_WRITE | PROT_EXEC; return true;
    default: return false;
  }
}

// Bounded reads of the bytes a test gave.
template <typename T>
bool ReadAt(const uint8_t* bytes, size_t size, uint64_t offset, T* out) {
  // Testing offset first keeps size - offset from wrapping below zero.
  if (offset > size || sizeof(T) > size - offset) return false;
  memcpy(out, bytes + offset, sizeof(T));
  return true;
}

DWORD SectionProtection(DWORD characteristics) {
  bool write = (characteristics & IMAGE_SCN_MEM_WRITE) != 0;
  bool exec = (characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
  if (exec) return write ? PAGE_EXECUTE_READWRITE : PAGE_EXECUTE_READ;
  return write ? PAGE_READWRITE : PAGE_READONLY;
}

// Page protection from the section table; pages no section covers (and
// every page of bytes without a readable table) stay read-only.
void LayOut(const uint8_t* bytes, size_t size, Image* image) {
  const size_t page = PageSize();
  image->pages.assign(image->mapped / page, PAGE_READONLY);
  IMAGE_DOS_HEADER dos;
  if (!ReadAt(bytes, size, 0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return;
  uint64_t nt = (uint64_t)dos.e_lfanew;
  DWORD signature;
  IMAGE_FILE_HEADER file;
  if (!ReadAt(bytes, size, nt, &signature) || signature != IMAGE_NT_SIGNATURE) return;
  if (!ReadAt(bytes, size, nt + 4, &file)) return;
  // The section table follows the optional header, whose length the file header gives.
  uint64_t table = nt + 4 + sizeof(IMAGE_FILE_HEADER) + file.SizeOfOptionalHeader;
  for (WORD i = 0; i < file.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER s;
    if (!ReadAt(bytes, size, table + (uint64_t)i * sizeof(s), &s)) return;
    uint64_t from = s.VirtualAddress;
    // Takes the larger of the two sizes. From 0x1000 with size 0x1800, to is 0x2800, so 4096-byte
    // pages 1 and 2 get the protection; on a shared page the later section wins.
    uint64_t to = from + std::max(s.VirtualSize, s.SizeOfRawData);
    DWORD protect = SectionProtection(s.Characteristics);
    for (uint64_t p = from / page; p < image->pages.size() && p * page < to; ++p) image->pages[p] = protect;
  }
}

void Apply(uintptr_t base, const Image& image, size_t first, size_t count) {
  const size_t page = PageSize();
  for (size_t p = first; p < first + count; ++p) {
    int prot = PROT_READ;
    ProtFor(image.pages[p], &prot);
    mprotect((void*)(base + p * page), page, prot);
  }
}

// The image holding [address, address + size), under g_lock.
std::map<uintptr_t, Image>::iterator Holding(uintptr_t address, size_t size) {
  auto& images = Images();
  auto it = images.upper_bound(address);
  if (it == images.begin()) return images.end();
  --it;
  // The range must end within mapped, so one that reaches the trailing inaccessible page is
  // refused. Comparing against the remaining length avoids overflow in address + size.
  if (address - it->first >= it->second.mapped || size > it->second.mapped - (address - it->first))
    return images.end();
  return it;
}

// Bounds of a shared object from its program headers.
struct ObjectQuery {
  uintptr_t base;
  size_t size;
  bool found;
};

// Callback of dl_iterate_phdr: returning 0 moves on to the next object, 1 stops the walk. Load
// segments covering 0x0-0x900 and 0x1e00-0x2100 give lo 0 and hi 0x2100, so size is 0x2100.
int FindObject(struct dl_phdr_info* info, size_t, void* data) {
  auto* q = (ObjectQuery*)data;
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    lo = std::min<uintptr_t>(lo, ph.p_vaddr);
    hi = std::max<uintptr_t>(hi, ph.p_vaddr + ph.p_memsz);
  }
  if (lo == UINTPTR_MAX) return 0;
  const uintptr_t page = PageSize();
  // Segments are mapped from a page boundary, so the base to compare is rounded down too.
  lo &= ~(page - 1);
  if (info->dlpi_addr + lo != q->base) return 0;
  q->size = hi - lo;
  q->found = true;
  return 1;
}

}  // namespace

namespace zqmod {

bool IsPeImage(HMODULE module) {
  std::lock_guard<std::mutex> lk(g_lock);
  return Images().count((uintptr_t)module) != 0;
}

// name is either a string or, below 0x10000, an ordinal. Each header and table read is checked
// first, so a damaged image ends in ERROR_PROC_NOT_FOUND instead of a fault.
FARPROC PeImageProcAddress(HMODULE module, LPCSTR name) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = Images().find((uintptr_t)module);
  if (it == Images().end() || !name) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const uint8_t* bytes = (const uint8_t*)it->first;
  const size_t size = it->second.size;
  // Only readable pages are looked at, as the loader would fault on others.
  auto readable = [&](uint64_t offset, size_t n) {
    // PAGE_EXECUTE counts as unreadable here, although ProtFor maps it with read access.
    const size_t page = PageSize();
    if (offset > size || n > size - offset) return false;
    for (uint64_t p = offset / page; p <= (offset + (n ? n - 1 : 0)) / page; ++p)
      if (it->second.pages[p] == PAGE_NOACCESS || it->second.pages[p] == PAGE_EXECUTE) return false;
    return true;
  };
  auto read = [&](uint64_t offset, auto* out) {
    if (!readable(offset, sizeof(*out))) return false;
    memcpy(out, bytes + offset, sizeof(*out));
    return true;
  };
  auto fail = [] {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return (FARPROC) nullptr;
  };
  IMAGE_DOS_HEADER dos;
  DWORD signature;
  IMAGE_FILE_HEADER file;
  WORD magic;
  if (!read(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return fail();
  uint64_t nt = (uint64_t)dos.e_lfanew;
  if (!read(nt, &signature) || signature != IMAGE_NT_SIGNATURE || !read(nt + 4, &file)) return fail();
  uint64_t opt = nt + 4 + sizeof(IMAGE_FILE_HEADER);
  if (!read(opt, &magic)) return fail();
  uint64_t dirs;
  // The directory array sits at a different offset in the 32-bit and 64-bit headers; the magic
  // decides which.
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC)
    dirs = opt + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
  else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    dirs = opt + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
  else
    return fail();
  DWORD count;
  IMAGE_DATA_DIRECTORY dir;
  IMAGE_EXPORT_DIRECTORY ex;
  // The 4 bytes before the directory array hold the number of entries, in both header forms. The
  // export directory is entry 0.
  if (!read(dirs - 4, &count) || count < 1 || dirs + sizeof(dir) > opt + file.SizeOfOptionalHeader ||
      !read(dirs, &dir) || !dir.VirtualAddress || !read(dir.VirtualAddress, &ex))
    return fail();
  uint64_t index;
  if ((uintptr_t)name < 0x10000) {
    // With Base 5, ordinal 7 is index 2. An ordinal below Base wraps around, and the next line
    // rejects it before index is used.
    index = (uint64_t)(uintptr_t)name - ex.Base;
    if ((uintptr_t)name < ex.Base) return fail();
  } else {
    size_t want = strlen(name);
    bool found = false;
    for (DWORD i = 0; i < ex.NumberOfNames && !found; ++i) {
      DWORD nameOffset;
      WORD ordinal;
      if (!read(ex.AddressOfNames + 4ull * i, &nameOffset)) return fail();
      // Comparing want + 1 bytes includes the terminator, so "Open" does not match "OpenFile". An
      // unreadable name is skipped, while an unreadable table entry ends the search.
      if (!readable(nameOffset, want + 1) || memcmp(bytes + nameOffset, name, want + 1) != 0) continue;
      // The ordinal table runs parallel to the names and already holds indexes without Base.
      if (!read(ex.AddressOfNameOrdinals + 2ull * i, &ordinal)) return fail();
      index = ordinal;
      found = true;
    }
    if (!found) return fail();
  }
  DWORD function;
  // A zero entry is an unused slot, so it counts as not found.
  if (index >= ex.NumberOfFunctions || !read(ex.AddressOfFunctions + 4 * index, &function) || !function)
    return fail();
  // An offset inside the export directory names a forwarder, which this
  // loader does not follow.
  if (function >= dir.VirtualAddress && function - dir.VirtualAddress < dir.Size) return fail();
  return (FARPROC)(it->first + function);
}

}  // namespace zqmod

extern "C" HMODULE ZqSimPeImageLoad(const void* image, size_t size) {
  if (!image || size == 0) return nullptr;
  const size_t page = PageSize();
  Image held;
  held.size = size;
  held.mapped = (size + page - 1) / page * page;
  // One inaccessible page follows the image, so that a read past its end
  // faults at once.
  void* p = mmap(nullptr, held.mapped + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  mprotect((char*)p + held.mapped, page, PROT_NONE);
  memcpy(p, image, size);
  LayOut((const uint8_t*)p, size, &held);
  // The copy and LayOut come first, since this may take write access away from the pages.
  Apply((uintptr_t)p, held, 0, held.pages.size());
  // The image becomes visible to other calls here, after its protections are set.
  std::lock_guard<std::mutex> lk(g_lock);
  Images()[(uintptr_t)p] = std::move(held);
  return (HMODULE)p;
}

extern "C" void ZqSimPeImageUnload(HMODULE module) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = Images().find((uintptr_t)module);
  if (it == Images().end()) return;
  // Covers the extra page that ZqSimPeImageLoad mapped behind the image.
  munmap((void*)it->first, it->second.mapped + PageSize());
  Images().erase(it);
}

extern "C" DWORD ZqSimPeImageProtection(HMODULE module, uint32_t offset) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = Images().find((uintptr_t)module);
  // Bounded by mapped, not size: the padding of the last page has a protection too. 0 means no
  // such page.
  if (it == Images().end() || offset >= it->second.mapped) return 0;
  return it->second.pages[offset / PageSize()];
}

extern "C" int ZqSimPeImageProtectCallCount(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  return (int)Calls().size();
}

extern "C" BOOL ZqSimPeImageProtectCall(int index, ZqSimProtectCall* call) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (!call || index < 0 || (size_t)index >= Calls().size()) return FALSE;
  *call = Calls()[(size_t)index];
  return TRUE;
}

extern "C" void ZqSimPeImageClearProtectCalls(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  Calls().clear();
}

extern "C" BOOL GetModuleInformation(HANDLE process, HMODULE module, MODULEINFO* info, DWORD size) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!info || size < sizeof(MODULEINFO)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = Images().find((uintptr_t)module);
    if (it != Images().end()) {
      info->lpBaseOfDll = (LPVOID)it->first;
      // The given byte count, not rounded to pages.
      info->SizeOfImage = (DWORD)it->second.size;
      info->EntryPoint = nullptr;
      return TRUE;
    }
  }
  ObjectQuery q{(uintptr_t)module, 0, false};
  if (module) dl_iterate_phdr(FindObject, &q);
  if (!q.found) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  info->lpBaseOfDll = (LPVOID)module;
  info->SizeOfImage = (DWORD)q.size;
  info->EntryPoint = nullptr;
  return TRUE;
}

extern "C" BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD newProtect, LPDWORD oldProtect) {
  std::lock_guard<std::mutex> lk(g_lock);
  ZqSimProtectCall call{(uintptr_t)address, size, newProtect, 0, FALSE};
  // Each exit goes through finish, so refused calls are logged too, with oldProtect left at 0.
  auto finish = [&](BOOL result, DWORD error) {
    call.result = result;
    Calls().push_back(call);
    if (!result) SetLastError(error);
    return result;
  };
  int prot;
  if (size == 0 || !ProtFor(newProtect, &prot)) return finish(FALSE, ERROR_INVALID_PARAMETER);
  if (!oldProtect) return finish(FALSE, ERROR_NOACCESS);
  auto it = Holding((uintptr_t)address, size);
  if (it == Images().end()) return finish(FALSE, ERROR_INVALID_ADDRESS);
  const size_t page = PageSize();
  size_t first = ((uintptr_t)address - it->first) / page;
  // With 4096-byte pages, offset 4000 and size 200 give first 0 and last 4199 / 4096 = 1, so both
  // pages change whole.
  size_t last = ((uintptr_t)address - it->first + size - 1) / page;
  *oldProtect = call.oldProtect = it->second.pages[first];
  // Runs after the old value was saved; the caller gets the first page's protection, even if later
  // pages differed.
  for (size_t p = first; p <= last; ++p) it->second.pages[p] = newProtect;
  Apply(it->first, it->second, first, last - first + 1);
  return finish(TRUE, 0);
}
