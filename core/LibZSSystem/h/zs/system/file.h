// Synchronous file over one Win32 handle, with its own 64-bit position.
#pragma once

#include "zs/system/ZSString.h"

// Wraps one file handle and reads, writes and seeks through a 64-bit position kept in the object.
// The handle comes from a constructor or Open, and the inline accessors answer from stored members
// without a system call. Several operations come in pairs: the Try form returns a bool, while its
// partner returns nothing and so cannot signal failure through a result.
class ZSSyncFile {
 public:
  enum {
    kRead = 0x1,
    kWrite = 0x2,
    kNoShareRead = 0x10,
    kNoShareWrite = 0x20,
    // The creation choice is a number within this mask, not a set of bits, so combine just one
    // with the other flags and compare it whole after masking. For example, kCreateAlways (0x300)
    // equals kOpenExisting | kOpenAlways.
    kCreationMask = 0xFF00,
    kOpenExisting = 0x100,
    kOpenAlways = 0x200,
    kCreateAlways = 0x300,
    kCreateNew = 0x400,
    kTruncateExisting = 0x500,
    kSequential = 0x10000,
    kRandomAccess = 0x20000,
    kNoBuffering = 0x40000,
    kWriteThrough = 0x80000,
  };
  enum { kSeekStart = 0, kSeekCur = 1, kSeekEnd = 2 };

  ZSSyncFile();
  ZSSyncFile(const char* path, uint32_t flags);
  ZSSyncFile(const WCHAR* path, uint32_t flags);
  explicit ZSSyncFile(HANDLE h);
  ~ZSSyncFile();
  ZSSyncFile(const ZSSyncFile&) = delete;
  ZSSyncFile& operator=(const ZSSyncFile&) = delete;

  bool Open(const char* path, uint32_t flags);
  bool Open(const WCHAR* path, uint32_t flags);
  bool TryOpen(const WCHAR* path, uint32_t flags);
  bool TryClose();
  void Close();
  bool TryTruncate();
  void Truncate();
  bool TryExtendValid(int64_t length);
  void ExtendValid(int64_t length);
  static bool EnableExtendValid();

  int32_t ReadSome(void* buffer, int32_t count);
  void Read(void* buffer, int32_t count);
  int32_t WriteSome(const void* buffer, int32_t count);
  int32_t Write(const void* buffer, int32_t count);
  bool TrySeek(int64_t offset, int origin = kSeekStart);
  void Seek(int64_t offset, int origin = kSeekStart);
  bool TrySkip(int64_t count);
  void Skip(int64_t count);
  int64_t Size();
  int64_t Tell() const { return mPosition; }
  // Null is the only closed state here; INVALID_HANDLE_VALUE kept in mhFile would count as open.
  bool IsOpen() const { return mhFile != nullptr; }
  HANDLE GetRawHandle() const { return mhFile; }
  const WCHAR* GetNameForMessages() const { return mpName ? mpName : u""; }

  static void* AllocUnbufferedBlock(size_t size);
  static void FreeUnbufferedBlock(void* block);

 protected:
  bool OpenInternal(const WCHAR* path, uint32_t flags, bool throwOnError);
  ZSStringA NameUtf8() const;

  HANDLE mhFile;
  WCHAR* mpName;
  int64_t mPosition;
};
