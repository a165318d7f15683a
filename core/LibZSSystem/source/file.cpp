// Synchronous file.

#include "zs/system/file.h"

#include <cstdlib>

#include "zs/system/filesys.h"
#include "zs/system/text.h"
#include "zs/system/w32assist.h"
#include "zqplatform/fileapi.h"

// Wraps a Win32 file handle for blocking reads, writes and seeks. The Open variants meet in
// OpenInternal, which closes the previous file, stores the name part of the path for messages and
// then creates the handle. Most operations come in pairs, a Try form that returns false and a
// plain form that throws an error naming the file. A null mhFile means no file is open, and
// mPosition follows the system's file pointer through reads, writes and seeks.
ZSSyncFile::ZSSyncFile() : mhFile(nullptr), mpName(nullptr), mPosition(0) {}

// The delegated constructor has finished by the time Open runs, so if Open throws, the destructor
// still runs and frees the name.
ZSSyncFile::ZSSyncFile(const char* path, uint32_t flags) : ZSSyncFile() { Open(path, flags); }

ZSSyncFile::ZSSyncFile(const WCHAR* path, uint32_t flags) : ZSSyncFile() { Open(path, flags); }

// Takes over the handle, which the destructor will close. Moving by zero bytes from the current
// place asks for the position; if the handle cannot tell, the position stays 0.
ZSSyncFile::ZSSyncFile(HANDLE h) : mhFile(h), mpName(nullptr), mPosition(0) {
  LONG high = 0;
  DWORD low = SetFilePointer(h, 0, &high, FILE_CURRENT);
  if (!(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR))
    mPosition = (int64_t)(((uint64_t)(uint32_t)high << 32) | low);
}

ZSSyncFile::~ZSSyncFile() {
  TryClose();
  free(mpName);
}

ZSStringA ZSSyncFile::NameUtf8() const { return ZSTextWideToUTF8(GetNameForMessages(), -1); }

bool ZSSyncFile::Open(const char* path, uint32_t flags) {
  ZSStringW wide = ZSTextAnsiToWide(path, -1);
  return OpenInternal(wide.c_str(), flags, true);
}

bool ZSSyncFile::Open(const WCHAR* path, uint32_t flags) { return OpenInternal(path, flags, true); }

bool ZSSyncFile::TryOpen(const WCHAR* path, uint32_t flags) { return OpenInternal(path, flags, false); }

bool ZSSyncFile::OpenInternal(const WCHAR* path, uint32_t flags, bool throwOnError) {
  Close();

  WCHAR* name = zq_wcsdup(ZSFileSplitPath(path));
  if (!name) {
    if (throwOnError) throw MyMemoryError();
    return false;
  }
  free(mpName);
  // The name is stored before the file is opened, so that the error for a failed open can mention
  // it.
  mpName = name;

  ZS_ASSERT(flags & (kRead | kWrite));
  ZS_ASSERT(flags & kCreationMask);
  ZS_ASSERT((flags & (kSequential | kRandomAccess)) != (kSequential | kRandomAccess));

  DWORD access = 0;
  if (flags & kRead) access |= GENERIC_READ;
  if (flags & kWrite) access |= GENERIC_WRITE;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // Sharing is allowed by default and taken away by flags. kNoShareRead leaves just write sharing;
  // with kNoShareWrite as well, nothing is left and the file is exclusive.
  if (flags & kNoShareRead) share = FILE_SHARE_WRITE;
  if (flags & kNoShareWrite) share &= ~FILE_SHARE_WRITE;

  DWORD creation;
  switch (flags & kCreationMask) {
    case kOpenExisting: creation = OPEN_EXISTING; break;
    case kOpenAlways: creation = OPEN_ALWAYS; break;
    case kCreateAlways: creation = CREATE_ALWAYS; break;
    case kCreateNew: creation = CREATE_NEW; break;
    case kTruncateExisting: creation = TRUNCATE_EXISTING; break;
    default: ZS_NEVER_HERE; return false;
  }

  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (flags & kSequential) attributes |= FILE_FLAG_SEQUENTIAL_SCAN;
  if (flags & kRandomAccess) attributes |= FILE_FLAG_RANDOM_ACCESS;
  if (flags & kWriteThrough) attributes |= FILE_FLAG_WRITE_THROUGH;
  if ((flags & kNoBuffering) && IsPathOnLocalDrive(path)) attributes |= FILE_FLAG_NO_BUFFERING;

  HANDLE h = CreateFileW(path, access, share, nullptr, creation, attributes, nullptr);
  DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  // A volume may refuse unbuffered access, so the open is repeated with write-through instead. A
  // missing file or path would fail the same way again and is not retried.
  if (h == INVALID_HANDLE_VALUE && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
      (attributes & FILE_FLAG_NO_BUFFERING)) {
    attributes = (attributes & ~FILE_FLAG_NO_BUFFERING) | FILE_FLAG_WRITE_THROUGH;
    h = CreateFileW(path, access, share, nullptr, creation, attributes, nullptr);
    error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  }
  if (h == INVALID_HANDLE_VALUE) {
    mhFile = nullptr;
    // The doubled percent sign survives the first formatting as "%s", where MyWin32Error puts the
    // system's text.
    if (throwOnError) throw MyWin32Error("Cannot open file \"%s\":\n%%s", error, NameUtf8().c_str());
    // Restores the code of the failed open for the caller of TryOpen, who learns the reason
    // through GetLastError.
    SetLastError(error);
    return false;
  }
  mhFile = h;
  mPosition = 0;
  return true;
}

bool ZSSyncFile::TryClose() {
  if (!mhFile) return true;
  HANDLE h = mhFile;
  // Cleared before closing, so that a failed close is not repeated on the same handle, for
  // instance by the destructor after Close has thrown.
  mhFile = nullptr;
  return CloseHandle(h) != FALSE;
}

void ZSSyncFile::Close() {
  if (!TryClose()) throw MyWin32Error("Cannot complete file \"%s\": %%s", GetLastError(), NameUtf8().c_str());
}

// The file ends at the current file pointer afterwards, so seek to the wanted length first.
bool ZSSyncFile::TryTruncate() { return SetEndOfFile(mhFile) != FALSE; }

void ZSSyncFile::Truncate() {
  if (!TryTruncate()) throw MyWin32Error("Cannot truncate file \"%s\": %%s", GetLastError(), NameUtf8().c_str());
}

// Needs the privilege that EnableExtendValid asks for. On systems outside the NT line it does
// nothing and reports success.
bool ZSSyncFile::TryExtendValid(int64_t length) {
  if (!IsWindowsNT()) return true;
  return SetFileValidData(mhFile, length) != FALSE;
}

void ZSSyncFile::ExtendValid(int64_t length) {
  if (!TryExtendValid(length))
    throw MyWin32Error("Cannot extend file \"%s\": %%s", GetLastError(), NameUtf8().c_str());
}

// Setting the valid data length needs the volume-maintenance privilege,
// which the token of an administrator holds but does not enable.
bool ZSSyncFile::EnableExtendValid() {
  if (!IsWindowsNT()) return true;
  SetLastError(ERROR_SUCCESS);
  return ZSEnablePrivilege("SeManageVolumePrivilege");
}

// May return less than count, and returns 0 at the end of the file; Read is the form that insists
// on the full amount.
int32_t ZSSyncFile::ReadSome(void* buffer, int32_t count) {
  DWORD done = 0;
  if (!ReadFile(mhFile, buffer, (DWORD)count, &done, nullptr))
    throw MyWin32Error("Cannot read from file \"%s\": %%s", GetLastError(), NameUtf8().c_str());
  mPosition += done;
  return (int32_t)done;
}

void ZSSyncFile::Read(void* buffer, int32_t count) {
  if (ReadSome(buffer, count) < count) throw MyError("Cannot read from file \"%s\": Premature end of file.", NameUtf8().c_str());
}

int32_t ZSSyncFile::WriteSome(const void* buffer, int32_t count) {
  DWORD done = 0;
  // A short write counts as a failure, so a normal return means that all count bytes were written.
  if (!WriteFile(mhFile, buffer, (DWORD)count, &done, nullptr) || done < (DWORD)count)
    throw MyWin32Error("Cannot write to file \"%s\": %%s", GetLastError(), NameUtf8().c_str());
  mPosition += count;
  return count;
}

int32_t ZSSyncFile::Write(const void* buffer, int32_t count) { return WriteSome(buffer, count); }

bool ZSSyncFile::TrySeek(int64_t offset, int origin) {
  DWORD method;
  switch (origin) {
    case kSeekStart: method = FILE_BEGIN; break;
    case kSeekCur: method = FILE_CURRENT; break;
    case kSeekEnd: method = FILE_END; break;
    default: ZS_NEVER_HERE; return false;
  }
  // The offset is passed as two halves: 0x100000010 becomes high 1 and low 0x10. The call writes
  // the high half of the new position back into the same variable.
  LONG high = (LONG)(offset >> 32);
  DWORD low = SetFilePointer(mhFile, (LONG)(uint32_t)offset, &high, method);
  // 0xFFFFFFFF is also a valid low half of a position, so the error code has to decide.
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  mPosition = (int64_t)(((uint64_t)(uint32_t)high << 32) | low);
  return true;
}

void ZSSyncFile::Seek(int64_t offset, int origin) {
  if (!TrySeek(offset, origin))
    throw MyWin32Error("Cannot seek within file \"%s\": %%s", GetLastError(), NameUtf8().c_str());
}

bool ZSSyncFile::TrySkip(int64_t count) {
  if (count == 0) return true;
  // Short forward skips are done by reading, longer or backward ones by seeking. The two differ at
  // the end of the file: skipping 100 bytes with 40 left fails after moving 40, while a seek may
  // go beyond the end.
  if (count < 0 || count > 1024) return TrySeek(count, kSeekCur);
  char scratch[1024];
  try {
    return ReadSome(scratch, (int32_t)count) == count;
  } catch (const MyError&) {
    return false;
  }
}

void ZSSyncFile::Skip(int64_t count) {
  if (count == 0) return;
  if (count < 0 || count > 1024) {
    Seek(count, kSeekCur);
    return;
  }
  char scratch[1024];
  if (ReadSome(scratch, (int32_t)count) != count)
    throw MyWin32Error("Cannot seek within file \"%s\": %%s", GetLastError(), NameUtf8().c_str());
}

int64_t ZSSyncFile::Size() {
  DWORD high = 0;
  DWORD low = GetFileSize(mhFile, &high);
  // As with seeking, a size whose low half is 0xFFFFFFFF is valid, so the error code is checked
  // too.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
    throw MyWin32Error("Cannot retrieve size of file \"%s\": %%s", GetLastError(), NameUtf8().c_str());
  return (int64_t)(((uint64_t)high << 32) | low);
}

// VirtualAlloc returns memory aligned to a page, which suits the alignment that unbuffered access
// asks for. The result is null on failure and must go back through FreeUnbufferedBlock, not free.
void* ZSSyncFile::AllocUnbufferedBlock(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
}

void ZSSyncFile::FreeUnbufferedBlock(void* block) {
  // MEM_RELEASE requires a size of 0 and the address that the allocation returned.
  if (block) VirtualFree(block, 0, MEM_RELEASE);
}
