// Asynchronous file writing: the caller's thread copies the stream into a
// buffer, a writer thread moves it to disk in whole blocks through an
// unbuffered handle; positioned writes and size changes go synchronously
// through a second, ordinary handle on the same file.
#pragma once

#include <atomic>

#include "zqplatform/win32.h"

class IAsyncFileWriter {
 public:
  enum { kStateRunning = 0, kStateFlush = 1, kStateStop = 2 };

  virtual ~IAsyncFileWriter() {}
  virtual void SetExtendAhead(bool enable) = 0;
  virtual bool IsExtendAheadActive() = 0;
  virtual bool IsOpen() = 0;
  virtual void Open(const WCHAR* path, uint32_t blockCount, uint32_t blockSize) = 0;
  virtual void Close() = 0;
  virtual void Write(const void* data, uint32_t length) = 0;
  virtual void FlushAll() = 0;
  virtual void WriteAt(uint64_t position, const void* data, uint32_t length) = 0;
  virtual bool Extend(uint64_t size) = 0;
  virtual void Truncate(uint64_t size) = 0;
  virtual void TruncateAndClose(uint64_t size) = 0;
  virtual uint64_t GetPosition() = 0;
  virtual uint64_t GetSize() = 0;
};

// Mode 1: threaded writer; 2: overlapped writer on NT (threaded elsewhere);
// anything else: every Write is synchronous.
IAsyncFileWriter* CreateAsyncFileWriter(int mode);

// A ring of bytes with one reader and one writer thread; the fill level is
// their only shared counter.
class ZSRingBuffer {
 public:
  ZSRingBuffer();
  ~ZSRingBuffer();
  ZSRingBuffer(const ZSRingBuffer&) = delete;
  ZSRingBuffer& operator=(const ZSRingBuffer&) = delete;

  bool Allocate(int size);
  void Release();
  char* BeginRead(int requested, int& actual);
  int EndRead(int actual);
  char* BeginWrite(int requested, int& actual);
  void EndWrite(int actual);
  int GetLevel() const { return nLevel.load(std::memory_order_acquire); }
  int GetSize() const { return nSize; }

 private:
  int nSize;
  int nReadPoint;
  int nWritePoint;
  char* pBuffer;
  std::atomic<int> nLevel;
};
static_assert(sizeof(std::atomic<int>) == sizeof(int32_t), "the fill level keeps the size of an int32");
