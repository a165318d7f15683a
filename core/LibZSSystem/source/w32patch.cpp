// Redirecting a module's imported and exported functions by rewriting the
// slots of its import address table or export address table in place.
//
// The image is walked only within the extent the loader reports for the
// module: every header, table entry and name is checked to lie inside it
// before it is read, so a damaged image (or a handle that is no image at
// all) gives false instead of a fault.

#include <cstddef>
#include <cstring>

#include "zs/system/w32assist.h"
#include "zqplatform/peimage.h"

namespace {

class ImageView {
 public:
  bool Open(HMODULE module) {
    MODULEINFO info;
    if (!module || !GetModuleInformation(GetCurrentProcess(), module, &info, sizeof(info))) return false;
    if (info.lpBaseOfDll != (LPVOID)module) return false;
    mBase = (const uint8_t*)module;
    mSize = info.SizeOfImage;
    return true;
  }

  bool Contains(uint64_t offset, uint64_t bytes) const { return offset <= mSize && bytes <= mSize - offset; }

  template <typename T>
  bool Read(uint64_t offset, T* out) const {
    if (!Contains(offset, sizeof(T))) return false;
    memcpy(out, mBase + offset, sizeof(T));
    return true;
  }

  // True when a NUL-terminated name lies at offset and equals want.
  bool NameEquals(uint64_t offset, const char* want, bool ignoreCase) const {
    for (size_t i = 0;; ++i) {
      if (!Contains(offset + i, 1)) return false;
      char c = (char)mBase[offset + i];
      char w = want[i];
      if (ignoreCase) {
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (w >= 'A' && w <= 'Z') w = (char)(w - 'A' + 'a');
      }
      if (c != w) return false;
      if (!c) return true;
    }
  }

  uint8_t* At(uint64_t offset) const { return const_cast<uint8_t*>(mBase) + offset; }
  uintptr_t Base() const { return (uintptr_t)mBase; }

 private:
  const uint8_t* mBase = nullptr;
  uint64_t mSize = 0;
};

struct Headers {
  bool wide;  // 64-bit image: 64-bit import slots
  IMAGE_DATA_DIRECTORY directory;
};

// Checks the DOS header, the signature and the optional header and reads
// the data directory wanted. The optional header must be large enough to
// hold that directory and must say it has it.
bool ReadHeaders(const ImageView& image, int directory, Headers* out) {
  IMAGE_DOS_HEADER dos;
  if (!image.Read(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return false;
  const uint64_t nt = (uint64_t)dos.e_lfanew;
  DWORD signature;
  IMAGE_FILE_HEADER file;
  WORD magic;
  if (!image.Read(nt, &signature) || signature != IMAGE_NT_SIGNATURE) return false;
  if (!image.Read(nt + 4, &file)) return false;
  const uint64_t opt = nt + 4 + sizeof(IMAGE_FILE_HEADER);
  if (!image.Read(opt, &magic)) return false;
  uint64_t dirs, countAt;
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    dirs = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
    countAt = offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
    out->wide = false;
  } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    dirs = offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
    countAt = offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes);
    out->wide = true;
  } else {
    return false;
  }
  const uint64_t needed = dirs + sizeof(IMAGE_DATA_DIRECTORY) * (uint64_t)(directory + 1);
  DWORD count;
  if (file.SizeOfOptionalHeader < needed) return false;
  if (!image.Read(opt + countAt, &count) || count < (DWORD)(directory + 1)) return false;
  if (!image.Read(opt + dirs + sizeof(IMAGE_DATA_DIRECTORY) * (uint64_t)directory, &out->directory)) return false;
  return out->directory.VirtualAddress != 0;
}

// Exchanges the slot (4 or 8 bytes) from the value it holds to replacement,
// failing when expected is given and the slot holds something else. The
// page is made writable for the exchange and its protection restored.
bool ExchangeSlot(void* slot, size_t width, uint64_t replacement, const uint64_t* expected, uint64_t* previous) {
  DWORD old = 0;
  if (!VirtualProtect(slot, width, PAGE_READWRITE, &old)) return false;
  bool ok = false;
  uint64_t seen = 0;
  for (;;) {
    if (width == 4) {
      LONG volatile* s = (LONG volatile*)slot;
      LONG now = *s;
      seen = (uint32_t)now;
      if (expected && seen != *expected) break;
      if (InterlockedCompareExchange(s, (LONG)(uint32_t)replacement, now) == now) {
        ok = true;
        break;
      }
    } else {
      LONGLONG volatile* s = (LONGLONG volatile*)slot;
      LONGLONG now = *s;
      seen = (uint64_t)now;
      if (expected && seen != *expected) break;
      if (InterlockedCompareExchange64(s, (LONGLONG)replacement, now) == now) {
        ok = true;
        break;
      }
    }
  }
  DWORD ignored;
  VirtualProtect(slot, width, old, &ignored);
  if (ok) *previous = seen;
  return ok;
}

// The offset of the import address table slot of functionName from dllName.
template <typename Thunk>
bool FindImportSlot(const ImageView& image, const IMAGE_DATA_DIRECTORY& dir, const char* dllName,
                    const char* functionName, Thunk ordinalFlag, uint64_t* slot) {
  for (uint64_t at = dir.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR desc;
    if (!image.Read(at, &desc)) return false;
    if (desc.Name == 0 && desc.FirstThunk == 0) return false;  // the terminating entry
    if (!desc.FirstThunk || !image.NameEquals(desc.Name, dllName, true)) continue;
    // The lookup table names the imports; old images without one still have
    // the names in the address table itself.
    const uint64_t names = desc.OriginalFirstThunk ? desc.OriginalFirstThunk : desc.FirstThunk;
    for (uint64_t i = 0;; ++i) {
      Thunk entry;
      if (!image.Read(names + i * sizeof(Thunk), &entry)) return false;
      if (!entry) break;
      if (entry & ordinalFlag) continue;
      const uint64_t byName = (uint64_t)entry;
      if (byName > 0xFFFFFFFFu) continue;  // not an offset: a bound address
      if (!image.NameEquals(byName + offsetof(IMAGE_IMPORT_BY_NAME, Name), functionName, false)) continue;
      const uint64_t where = desc.FirstThunk + i * sizeof(Thunk);
      // The loader's tables are aligned; a slot that is not cannot be
      // exchanged atomically and marks a damaged image.
      if (!image.Contains(where, sizeof(Thunk)) || (image.Base() + where) % sizeof(Thunk) != 0) return false;
      *slot = where;
      return true;
    }
  }
}

}  // namespace

bool ReplaceImportedFunction(HMODULE module, const char* dllName, const char* functionName, void* expected,
                             void* replacement, void** previous) {
  if (!dllName || !functionName) return false;
  ImageView image;
  Headers headers;
  if (!image.Open(module) || !ReadHeaders(image, IMAGE_DIRECTORY_ENTRY_IMPORT, &headers)) return false;
  uint64_t slot;
  size_t width;
  if (headers.wide) {
    width = 8;
    if (!FindImportSlot<uint64_t>(image, headers.directory, dllName, functionName, IMAGE_ORDINAL_FLAG64, &slot))
      return false;
  } else {
    width = 4;
    // A 32-bit slot holds only addresses below 4 GiB.
    if ((uint64_t)(uintptr_t)replacement > 0xFFFFFFFFu) return false;
    if (!FindImportSlot<uint32_t>(image, headers.directory, dllName, functionName, IMAGE_ORDINAL_FLAG32, &slot))
      return false;
  }
  const uint64_t want = (uint64_t)(uintptr_t)expected;
  uint64_t seen = 0;
  if (!ExchangeSlot(image.At(slot), width, (uint64_t)(uintptr_t)replacement, expected ? &want : nullptr, &seen))
    return false;
  if (previous) *previous = (void*)(uintptr_t)seen;
  return true;
}

bool ReplaceExportedFunction(HMODULE module, const char* functionName, void* expected, void* replacement,
                             void** previous) {
  if (!functionName) return false;
  ImageView image;
  Headers headers;
  if (!image.Open(module) || !ReadHeaders(image, IMAGE_DIRECTORY_ENTRY_EXPORT, &headers)) return false;
  // The slot holds an offset from the base in 32 bits.
  const uintptr_t target = (uintptr_t)replacement;
  if (target < image.Base() || (uint64_t)(target - image.Base()) > 0xFFFFFFFFu) return false;
  IMAGE_EXPORT_DIRECTORY ex;
  if (!image.Read(headers.directory.VirtualAddress, &ex)) return false;
  for (uint64_t i = 0; i < ex.NumberOfNames; ++i) {
    DWORD name;
    if (!image.Read(ex.AddressOfNames + 4 * i, &name)) return false;
    if (!image.NameEquals(name, functionName, false)) continue;
    WORD ordinal;
    if (!image.Read(ex.AddressOfNameOrdinals + 2 * i, &ordinal) || ordinal >= ex.NumberOfFunctions) return false;
    const uint64_t slot = ex.AddressOfFunctions + 4ull * ordinal;
    if (!image.Contains(slot, 4) || (image.Base() + slot) % 4 != 0) return false;
    uint64_t want = 0;
    if (expected) {
      const uintptr_t e = (uintptr_t)expected;
      // An address the slot cannot express is never what it holds.
      if (e < image.Base() || (uint64_t)(e - image.Base()) > 0xFFFFFFFFu) return false;
      want = e - image.Base();
    }
    uint64_t seen = 0;
    if (!ExchangeSlot(image.At(slot), 4, target - image.Base(), expected ? &want : nullptr, &seen)) return false;
    if (previous) *previous = (void*)(image.Base() + (uintptr_t)seen);
    return true;
  }
  return false;
}
