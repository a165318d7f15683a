// The threaded and the overlapped file writer.
//
// A failure of the writer thread is kept and raised on the caller's thread
// by its next Write or FlushAll. The bytes the thread had not yet written
// are not dropped: they stay in the buffer and are written synchronously at
// their own offsets before anything newer, so the stream never gets a hole
// that earlier, accepted data should fill.

#include "zs/system/AsyncFileWriter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "zs/system/Error.h"
#include "zs/system/file.h"
#include "zs/system/text.h"
#include "zs/system/thread.h"
#include "zs/system/w32assist.h"
#include "zqplatform/fileapi.h"

namespace {

constexpr uint32_t kSectorSize = 4096;
const char kZeros[2048] = {};

// A failed handle operation, raised with the system's reason.
[[noreturn]] void ThrowIoError(const ZSStringA& name) {
  throw MyWin32Error("I/O error on file \"%s\": %%s", GetLastError(), name.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// Ring buffer

ZSRingBuffer::ZSRingBuffer() : nSize(0), nReadPoint(0), nWritePoint(0), pBuffer(nullptr), nLevel(0) {}

ZSRingBuffer::~ZSRingBuffer() { Release(); }

bool ZSRingBuffer::Allocate(int size) {
  Release();
  pBuffer = (char*)ZSSyncFile::AllocUnbufferedBlock((size_t)size);
  nSize = pBuffer ? size : 0;
  nReadPoint = nWritePoint = 0;
  nLevel.store(0, std::memory_order_release);
  return pBuffer != nullptr;
}

void ZSRingBuffer::Release() {
  ZSSyncFile::FreeUnbufferedBlock(pBuffer);
  pBuffer = nullptr;
  nSize = nReadPoint = nWritePoint = 0;
  nLevel.store(0, std::memory_order_release);
}

char* ZSRingBuffer::BeginRead(int requested, int& actual) {
  ZS_ASSERT(requested >= 0);
  int level = GetLevel();
  actual = std::min(std::min(requested, level), nSize - nReadPoint);
  if (actual < 0) actual = 0;
  return pBuffer + nReadPoint;
}

int ZSRingBuffer::EndRead(int actual) {
  ZS_ASSERT(actual >= 0);
  ZS_ASSERT(GetLevel() >= actual);
  nReadPoint += actual;
  if (nReadPoint >= nSize) nReadPoint -= nSize;
  return nLevel.fetch_sub(actual, std::memory_order_acq_rel) - actual;
}

char* ZSRingBuffer::BeginWrite(int requested, int& actual) {
  ZS_ASSERT(requested >= 0);
  actual = std::min(std::min(requested, nSize - GetLevel()), nSize - nWritePoint);
  if (actual < 0) actual = 0;
  return pBuffer + nWritePoint;
}

void ZSRingBuffer::EndWrite(int actual) {
  ZS_ASSERT(actual >= 0);
  ZS_ASSERT(GetLevel() + actual <= nSize);
  nWritePoint += actual;
  if (nWritePoint >= nSize) nWritePoint = 0;
  nLevel.fetch_add(actual, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// Parts both writers share: the ordinary handle and the error hand-over.

namespace {

class AsyncWriterBase : public IAsyncFileWriter, protected WorkerThread {
 public:
  AsyncWriterBase() : WorkerThread(nullptr) {}

  bool IsExtendAheadActive() override { return mbExtendAhead.load(std::memory_order_acquire); }
  void SetExtendAhead(bool enable) override { mbExtendAhead.store(enable, std::memory_order_release); }
  bool IsOpen() override { return mhFile != INVALID_HANDLE_VALUE; }
  uint64_t GetPosition() override { return mStreamPosition; }

  bool Extend(uint64_t size) override {
    std::lock_guard<std::mutex> lock(mSizeLock);
    if (!SeekFile(mhFile, size, FILE_BEGIN)) return false;
    return SetEndOfFile(mhFile) != FALSE;
  }

  void Truncate(uint64_t size) override {
    std::lock_guard<std::mutex> lock(mSizeLock);
    if (!SeekFile(mhFile, size, FILE_BEGIN) || !SetEndOfFile(mhFile)) ThrowIoError(mName);
  }

  uint64_t GetSize() override {
    uint64_t size;
    if (!GetFileSize64(mhFile, size)) ThrowIoError(mName);
    return size;
  }

 protected:
  // Synchronous write at a position through the ordinary handle.
  void WriteAtImpl(uint64_t position, const void* data, uint32_t length, const char* writeError) {
    if (!SeekFile(mhFile, position, FILE_BEGIN)) ThrowIoError(mName);
    DWORD done = 0;
    if (!WriteFile(mhFile, data, length, &done, nullptr) || done != length) {
      DWORD e = GetLastError();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      throw MyWin32Error(writeError, e ? e : (DWORD)ERROR_DISK_FULL, mName.c_str());
#pragma GCC diagnostic pop
    }
  }

  // Writes what fits of a write the disk has no room for: a write that
  // does not fit fails whole, so the largest prefix that does is found by
  // halving. Anything else that fails is raised as it is.
  void WriteAtFitting(uint64_t position, const void* data, uint32_t length, const char* writeError) {
    if (!SeekFile(mhFile, position, FILE_BEGIN)) ThrowIoError(mName);
    DWORD done = 0;
    if (WriteFile(mhFile, data, length, &done, nullptr) && done == length) return;
    DWORD e = GetLastError();
    if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) {
      for (uint32_t step = (length - done) / 2; step > 0;) {
        DWORD written = 0;
        if (SeekFile(mhFile, position + done, FILE_BEGIN) &&
            WriteFile(mhFile, (const char*)data + done, step, &written, nullptr) && written == step) {
          done += step;
          step = std::min(step, length - done);
        } else {
          step /= 2;
        }
      }
    }
    // The rest fails again and is raised with the system's reason.
    WriteAtImpl(position + done, (const char*)data + done, length - done, writeError);
  }

  // Moves the end of file ahead of the stream, never back: the caller may
  // have set it further through the ordinary handle to reserve room for
  // data it accepted. False when the file could not be extended.
  bool ExtendAheadTo(HANDLE h, uint64_t target, uint64_t step) {
    std::lock_guard<std::mutex> lock(mSizeLock);
    uint64_t size;
    if (!GetFileSize64(h, size)) return false;
    if (target <= size) return true;
    return SeekFile(h, std::max(size + step, target), FILE_BEGIN) && SetEndOfFile(h);
  }

  // Streams zeros (data NULL) or data synchronously at the stream position.
  void WriteSync(const void* data, uint32_t length, const char* writeError) {
    uint64_t pos = mStreamPosition;
    if (data) {
      WriteAtImpl(pos, data, length, writeError);
    } else {
      for (uint32_t done = 0; done < length;) {
        uint32_t n = std::min<uint32_t>(length - done, sizeof(kZeros));
        WriteAtImpl(pos + done, kZeros, n, writeError);
        done += n;
      }
    }
  }

  // The caller changes the state only after the data it covers is in the
  // buffer; the thread reads the state before the fill level, so a state it
  // sees always comes with all of that data.
  void SetState(int32_t state) { mState.store(state, std::memory_order_release); }
  int32_t GetState() const { return mState.load(std::memory_order_acquire); }

  // Deposited by the writer thread; replaces an earlier one.
  void Deposit(MyError& e) {
    MyError* heap = new MyError;
    heap->TakeMessage(e);
    delete mpPendingError.exchange(heap, std::memory_order_acq_rel);
  }

  MyError* TakePending() {
    if (!mpPendingError.load(std::memory_order_acquire)) return nullptr;
    return mpPendingError.exchange(nullptr, std::memory_order_acq_rel);
  }

  void DropPending() { delete TakePending(); }

  HANDLE mhFile = INVALID_HANDLE_VALUE;
  uint32_t mBlockSize = 0;
  uint32_t mBlockCount = 0;
  uint32_t mSectorSize = kSectorSize;
  uint64_t mStreamPosition = 0;
  std::atomic<bool> mbExtendAhead{false};
  std::atomic<int32_t> mState{kStateRunning};
  EventSignal mSpaceEvent;
  EventSignal mDataEvent;
  std::mutex mSizeLock;  // end-of-file changes of the caller and the writer thread
  ZSStringA mName;
  std::atomic<MyError*> mpPendingError{nullptr};
  // Where the writer thread stopped after a failure: the file offset of the
  // first byte it had not written.
  uint64_t mFailedDiskOffset = 0;
};

// ---------------------------------------------------------------------------
// Steps both writers share.

void CloseIfOpen(HANDLE& h) {
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
}

// Runs the steps of an open; when one fails, the writer is closed again and
// the error goes on to the caller.
template <class W, class Steps>
void OpenOrClose(W& w, Steps steps) {
  try {
    steps();
  } catch (const MyError&) {
    w.Close();
    throw;
  }
}

// The ordinary handle did not open: raised with the system's reason.
void CheckOpenedForWrite(HANDLE h, const ZSStringA& name) {
  if (h == INVALID_HANDLE_VALUE)
    throw MyWin32Error("Unable to open file \"%s\" for write: %%s", GetLastError(), name.c_str());
}

void CheckStarted(bool started, const ZSStringA& name) {
  if (!started) throw MyError("Unable to start the writer thread for file \"%s\".", name.c_str());
}

// Raises on the caller's thread an error the writer thread deposited: the
// message moves into a local error and the deposited one is freed.
[[noreturn]] void ThrowDeposited(MyError* e) {
  MyError local;
  local.TakeMessage(*e);
  delete e;
  throw local;
}

// The steps both writers take alike, on the members of either; each writer
// makes this a friend. What is a writer's own, the ring it fills and the
// handle its thread writes through, comes in as arguments.
struct WriterSteps {
  // Sets the state the writer thread acts on next (flush or stop), wakes the
  // thread and joins it.
  template <class W>
  static void EndRun(W& w, int32_t state) {
    w.SetState(state);
    w.mDataEvent.Signal();
    w.Wait();
  }

  // The caller's side of Write. Without its asynchronous handle the writer
  // writes synchronously, after what a failed thread left behind. Otherwise an
  // error the thread deposited is raised first; then the bytes (zeros when
  // data is NULL) go into the ring in the pieces reserve(left, n) offers,
  // waiting for room while it offers none. commit(n) hands a piece to the
  // thread and tells whether it woke the thread. After a wait or a wake an
  // error the thread deposited is raised; what this call already put in the
  // ring is accepted.
  template <class W, class Reserve, class Commit>
  static void Write(W& w, bool asynchronous, const void* data, uint32_t length, Reserve reserve, Commit commit) {
    if (!asynchronous) {
      w.WriteBacklog();
      w.WriteSync(data, length, W::kWriteError);
      w.mStreamPosition += length;
      return;
    }
    w.RaisePending();
    const char* src = (const char*)data;
    uint32_t left = length;
    auto raiseAccepted = [&] {
      if (MyError* e = w.TakePending()) {
        w.mStreamPosition += length - left;
        w.Raise(e);
      }
    };
    while (left > 0) {
      uint32_t n = 0;
      char* dst = reserve(left, n);
      if (n == 0) {
        w.mSpaceEvent.Wait();
        raiseAccepted();
        continue;
      }
      if (src) {
        memcpy(dst, src, n);
        src += n;
      } else {
        memset(dst, 0, n);
      }
      bool woke = commit(n);
      left -= n;
      if (woke) raiseAccepted();
    }
    w.mStreamPosition += length;
  }

  // Pads the stream with zeros to a whole sector and lets the thread write out
  // all it holds; then raises the error it left, if any, and writes
  // synchronously what it did not.
  template <class W>
  static void FlushAll(W& w) {
    w.Write(nullptr, w.mSectorSize - 1);
    EndRun(w, IAsyncFileWriter::kStateFlush);
    w.RaisePending();
    w.WriteBacklog();
  }

  // Writes out what the caller was told was written, cuts the file to size and
  // closes it; nothing on the way is raised. A thread that is to be drained is
  // padded, flushed and joined first; an error it left closes the asynchronous
  // handle through dropAsync, so that what the thread did not write goes out
  // synchronously.
  template <class W, class DropAsync>
  static void TruncateAndClose(W& w, uint64_t size, bool drain, DropAsync dropAsync) {
    if (w.mhFile == INVALID_HANDLE_VALUE) return;
    if (drain) {
      try {
        w.Write(nullptr, w.mSectorSize - 1);
      } catch (const MyError&) {
      }
      EndRun(w, IAsyncFileWriter::kStateFlush);
      if (MyError* e = w.TakePending()) {
        delete e;
        dropAsync();
      }
    }
    try {
      w.WriteBacklog();
    } catch (const MyError&) {
    }
    w.Extend(size);
    w.Close();
  }

  // The writer thread's step before a whole block at offset goes out while
  // extend-ahead is on: keeps the end of file a buffer ahead of the block.
  // Where the file cannot be extended, extend-ahead is switched off.
  template <class W>
  static void ExtendAhead(W& w, HANDLE h, uint64_t offset, uint64_t bufferSize, bool& extendAhead, uint64_t& fileSize) {
    uint64_t target = offset + w.mBlockSize + bufferSize;
    if (target <= fileSize) return;
    if (!w.ExtendAheadTo(h, target, bufferSize)) {
      extendAhead = false;
      w.SetExtendAhead(false);
    }
    fileSize = std::max(fileSize + bufferSize, target);
  }
};

// ---------------------------------------------------------------------------
// Threaded writer

class ThreadedFileWriter final : public AsyncWriterBase {
 public:
  explicit ThreadedFileWriter(bool unbuffered) : mbUnbuffered(unbuffered) {}
  ~ThreadedFileWriter() override {
    Close();
    DropPending();
    mRing.Release();
  }

  void Open(const WCHAR* path, uint32_t blockCount, uint32_t blockSize) override {
    OpenOrClose(*this, [&] {
      mName = ZSTextWideToAnsi(path, -1);
      mhFile = CreateFileA(mName.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                           FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL, nullptr);
      CheckOpenedForWrite(mhFile, mName);
      if (mbUnbuffered)
        mhUnbuffered = CreateFileA(mName.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL, nullptr);
      mSectorSize = kSectorSize;
      mBlockSize = blockSize;
      mBlockCount = blockCount;
      SetState(kStateRunning);
      if (mhUnbuffered != INVALID_HANDLE_VALUE && !mRing.Allocate((int)(blockCount * blockSize)))
        throw MyMemoryError();
      CheckStarted(Start(), mName);
    });
  }

  void Close() override {
    WriterSteps::EndRun(*this, kStateStop);
    CloseIfOpen(mhFile);
    CloseIfOpen(mhUnbuffered);
    mbBacklog = false;
  }

  void Write(const void* data, uint32_t length) override {
    WriterSteps::Write(
        *this, mhUnbuffered != INVALID_HANDLE_VALUE, data, length,
        [this](uint32_t left, uint32_t& n) {
          int actual;
          char* dst = mRing.BeginWrite((int)std::min<uint32_t>(left, 0x40000000u), actual);
          n = actual > 0 ? (uint32_t)actual : 0;
          return dst;
        },
        [this](uint32_t n) {
          mRing.EndWrite((int)n);
          mDataEvent.Signal();
          return false;
        });
  }

  void FlushAll() override { WriterSteps::FlushAll(*this); }

  void WriteAt(uint64_t position, const void* data, uint32_t length) override {
    WriteAtImpl(position, data, length, kWriteError);
  }

  void TruncateAndClose(uint64_t size) override {
    WriterSteps::TruncateAndClose(*this, size, true, [this] { CloseUnbuffered(); });
  }

 private:
  friend struct WriterSteps;

  static constexpr const char* kWriteError = "Write error occurred on file \"%s\": %%s\n";

  void CloseUnbuffered() {
    CloseIfOpen(mhUnbuffered);
    mbBacklog = mRing.GetLevel() > 0;
    mBacklogOffset = mFailedDiskOffset;
  }

  [[noreturn]] void Raise(MyError* e) {
    // The thread has deposited its error and is ending.
    Wait();
    CloseUnbuffered();
    ThrowDeposited(e);
  }

  void RaisePending() {
    if (MyError* e = TakePending()) Raise(e);
  }

  // Writes what the failed thread left in the ring, at its own offsets.
  void WriteBacklog() {
    if (!mbBacklog) return;
    while (mRing.GetLevel() > 0) {
      int actual;
      const char* p = mRing.BeginRead(mRing.GetLevel(), actual);
      WriteAtFitting(mBacklogOffset, p, (uint32_t)actual, kWriteError);
      mBacklogOffset += (uint32_t)actual;
      mRing.EndRead(actual);
    }
    mbBacklog = false;
  }

  void Run() override {
    bool extendAhead = IsExtendAheadActive();
    uint64_t streamOffset = 0;
    uint64_t bufferSize = (uint64_t)mBlockCount * mBlockSize;
    HANDLE h = mhUnbuffered != INVALID_HANDLE_VALUE ? mhUnbuffered : mhFile;
    try {
      uint64_t fileSize;
      if (!GetFileSize64(h, fileSize)) ThrowIoError(mName);
      for (;;) {
        int32_t state = GetState();
        if (state == kStateStop) break;
        if (mhUnbuffered == INVALID_HANDLE_VALUE) {
          // Synchronous mode: only wait for the end.
          if (state != kStateRunning) break;
          mDataEvent.Wait();
          continue;
        }
        int actual;
        char* p = mRing.BeginRead((int)mBlockSize, actual);
        if ((uint32_t)actual < mBlockSize) {
          if (state == kStateRunning) {
            mDataEvent.Wait();
            continue;
          }
          ZS_ASSERT(state == kStateFlush);
          actual -= actual % (int)mSectorSize;
          if (actual == 0) break;
        } else if (extendAhead) {
          WriterSteps::ExtendAhead(*this, h, streamOffset, bufferSize, extendAhead, fileSize);
          if (!SeekFile(h, streamOffset, FILE_BEGIN))
            throw MyWin32Error("Seek error occurred on file \"%s\": %%s\n", GetLastError(), mName.c_str());
        }
        DWORD done = 0;
        if (!WriteFile(h, p, (DWORD)actual, &done, nullptr) || done != (DWORD)actual) {
          DWORD e = GetLastError();
          // A block the disk has no room for: the sectors that fit go out
          // one by one, so the file holds as much of the stream as it can.
          if ((e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) && done == 0 && (uint32_t)actual > mSectorSize) {
            int written = 0;
            DWORD piece = std::min<DWORD>(mSectorSize, (DWORD)actual);
            while (written < actual && SeekFile(h, streamOffset, FILE_BEGIN) &&
                   WriteFile(h, p + written, piece, &done, nullptr) && done == piece) {
              written += (int)piece;
              streamOffset += piece;
              mRing.EndRead((int)piece);
              mSpaceEvent.Signal();
              piece = std::min<DWORD>(mSectorSize, (DWORD)(actual - written));
            }
            if (written == actual) continue;
            e = GetLastError();
          }
          mFailedDiskOffset = streamOffset;
          throw MyWin32Error(kWriteError, e ? e : (DWORD)ERROR_DISK_FULL, mName.c_str());
        }
        streamOffset += (uint32_t)actual;
        mRing.EndRead(actual);
        mSpaceEvent.Signal();
      }
    } catch (MyError& e) {
      mFailedDiskOffset = streamOffset;
      Deposit(e);
      mSpaceEvent.Signal();
    }
  }

  bool mbUnbuffered;
  HANDLE mhUnbuffered = INVALID_HANDLE_VALUE;
  ZSRingBuffer mRing;
  bool mbBacklog = false;
  uint64_t mBacklogOffset = 0;
};

// ---------------------------------------------------------------------------
// Overlapped writer

struct OverlappedBlock {
  OVERLAPPED ov;
  bool mbActive;
  bool mbInFlight;
  uint32_t mByteCount;

  OverlappedBlock() : mbActive(false), mbInFlight(false), mByteCount(0) {
    memset(&ov, 0, sizeof(ov));
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~OverlappedBlock() {
    if (ov.hEvent) CloseHandle(ov.hEvent);
  }
};

class OverlappedFileWriter final : public AsyncWriterBase {
 public:
  OverlappedFileWriter() = default;
  ~OverlappedFileWriter() override {
    Close();
    ZSSyncFile::FreeUnbufferedBlock(mpBuffer);
  }

  void Open(const WCHAR* path, uint32_t blockCount, uint32_t blockSize) override {
    OpenOrClose(*this, [&] {
      mName = ZSTextWideToAnsi(path, -1);
      mhFile = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      CheckOpenedForWrite(mhFile, mName);
      mhOverlapped = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL, nullptr);
      if (mhOverlapped == INVALID_HANDLE_VALUE)
        mhOverlapped = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
      mSectorSize = kSectorSize;
      mBlockSize = blockSize;
      mBlockCount = blockCount;
      mBufferSize = blockCount * blockSize;
      mWriteOffset = 0;
      mBufferLevel.store(0, std::memory_order_release);
      SetState(kStateRunning);
      if (mhOverlapped == INVALID_HANDLE_VALUE) return;
      mBlocks.reset(new OverlappedBlock[blockCount]);
      if (!mpBuffer || mAllocatedSize != mBufferSize) {
        ZSSyncFile::FreeUnbufferedBlock(mpBuffer);
        mpBuffer = (char*)ZSSyncFile::AllocUnbufferedBlock(mBufferSize);
        mAllocatedSize = mpBuffer ? mBufferSize : 0;
        if (!mpBuffer) throw MyMemoryError();
      }
      CheckStarted(Start(), mName);
    });
  }

  void Close() override {
    WriterSteps::EndRun(*this, kStateStop);
    DropPending();
    CloseIfOpen(mhFile);
    CloseIfOpen(mhOverlapped);
    mBlocks.reset();
    mbBacklog = false;
  }

  void Write(const void* data, uint32_t length) override {
    WriterSteps::Write(
        *this, mhOverlapped != INVALID_HANDLE_VALUE, data, length,
        [this](uint32_t left, uint32_t& n) {
          uint32_t level = (uint32_t)mBufferLevel.load(std::memory_order_acquire);
          n = std::min(left, std::min(mBufferSize - level, mBufferSize - mWriteOffset));
          return mpBuffer + mWriteOffset;
        },
        // The thread is woken for each block the piece completes.
        [this](uint32_t n) {
          uint32_t o = mWriteOffset;
          mWriteOffset += n;
          if (mWriteOffset == mBufferSize) mWriteOffset = 0;
          mBufferLevel.fetch_add((int32_t)n, std::memory_order_acq_rel);
          if ((o % mBlockSize) + n < mBlockSize) return false;
          mDataEvent.Signal();
          return true;
        });
  }

  void FlushAll() override { WriterSteps::FlushAll(*this); }

  void WriteAt(uint64_t position, const void* data, uint32_t length) override {
    WriteAtImpl(position, data, length, "Write error occurred on file \"%s\": %%s");
  }

  // The buffered data is written out before the file is cut: it is data the
  // caller was told was written. Only a thread still attached is drained.
  void TruncateAndClose(uint64_t size) override {
    WriterSteps::TruncateAndClose(*this, size, isThreadAttached(), [this] {
      CloseIfOpen(mhOverlapped);
      mbBacklog = mBufferLevel.load(std::memory_order_acquire) > 0;
    });
  }

 private:
  friend struct WriterSteps;

  static constexpr const char* kWriteError = "Write error occurred on file \"%s\": %%s";

  [[noreturn]] void Raise(MyError* e) {
    Wait();
    CloseIfOpen(mhOverlapped);
    mbBacklog = mBufferLevel.load(std::memory_order_acquire) > 0;
    ThrowDeposited(e);
  }

  void RaisePending() {
    if (MyError* e = TakePending()) Raise(e);
  }

  void WriteBacklog() {
    if (!mbBacklog) return;
    while (mBufferLevel.load(std::memory_order_acquire) > 0) {
      uint32_t n = std::min((uint32_t)mBufferLevel.load(std::memory_order_acquire), mBufferSize - mBacklogBufferOffset);
      WriteAtFitting(mFailedDiskOffset, mpBuffer + mBacklogBufferOffset, n, kWriteError);
      mFailedDiskOffset += n;
      mBacklogBufferOffset += n;
      if (mBacklogBufferOffset == mBufferSize) mBacklogBufferOffset = 0;
      mBufferLevel.fetch_sub((int32_t)n, std::memory_order_acq_rel);
    }
    mbBacklog = false;
  }

  // Waits until every issued write has ended (cancelled ones included), so
  // that no write still reads the buffer or the block records.
  void DrainIssued() {
    for (uint32_t i = 0; i < mBlockCount; ++i) {
      OverlappedBlock& b = mBlocks[i];
      if (b.mbActive && b.mbInFlight) {
        DWORD done;
        GetOverlappedResult(mhOverlapped, &b.ov, &done, TRUE);
      }
    }
  }

  void Run() override {
    uint32_t nextIssue = 0, nextReap = 0;
    uint32_t pendingLevel = 0;
    uint32_t readOffset = 0;
    bool extendAhead = IsExtendAheadActive();
    uint64_t fileSize = 0;
    try {
      if (!GetFileSize64(mhOverlapped, fileSize)) ThrowIoError(mName);
      for (;;) {
        int32_t state = GetState();
        if (state == kStateStop) {
          CancelIo(mhOverlapped);
          DrainIssued();
          return;
        }
        uint32_t level = (uint32_t)mBufferLevel.load(std::memory_order_acquire);
        uint32_t actual = level - pendingLevel;
        ZS_ASSERT((int)actual >= 0);
        if (readOffset + actual > mBufferSize) actual = mBufferSize - readOffset;
        bool issue = false;
        if (actual >= mBlockSize) {
          actual = mBlockSize;
          if (extendAhead)
            WriterSteps::ExtendAhead(*this, mhOverlapped, mDiskPosition, mBufferSize, extendAhead, fileSize);
          issue = true;
        } else if (state == kStateRunning || actual < mSectorSize) {
          // Reap completed writes.
          bool reaped = false;
          for (;;) {
            OverlappedBlock& buf = mBlocks[nextReap];
            if (!buf.mbActive) {
              if (state == kStateFlush) return;
              if (!reaped) mDataEvent.Wait();
              break;
            }
            if (buf.mbInFlight) {
              HANDLE hs[2] = {buf.ov.hEvent, mDataEvent.getHandle()};
              if (!HasOverlappedIoCompleted(&buf.ov)) {
                DWORD r = WaitForMultipleObjects(2, hs, FALSE, INFINITE);
                if (r == WAIT_OBJECT_0 + 1) break;
              }
              DWORD done = 0;
              if (!GetOverlappedResult(mhOverlapped, &buf.ov, &done, TRUE) || done != buf.mByteCount) {
                DWORD e = GetLastError();
                buf.mbInFlight = false;
                throw MyWin32Error(kWriteError, e ? e : (DWORD)ERROR_DISK_FULL, mName.c_str());
              }
            }
            buf.mbActive = false;
            reaped = true;
            nextReap = (nextReap + 1) % mBlockCount;
            mBufferLevel.fetch_sub((int32_t)buf.mByteCount, std::memory_order_acq_rel);
            pendingLevel -= buf.mByteCount;
            ZS_ASSERT(mBufferLevel.load(std::memory_order_acquire) >= 0);
            ZS_ASSERT((int)pendingLevel >= 0);
            mSpaceEvent.Signal();
          }
          continue;
        } else {
          ZS_ASSERT(state == kStateFlush);
          actual -= actual % mSectorSize;
          ZS_ASSERT(actual > 0);
          issue = true;
        }
        if (issue) {
          OverlappedBlock& buf = mBlocks[nextIssue];
          ZS_ASSERT(!buf.mbActive);
          buf.ov.u.s.Offset = (DWORD)mDiskPosition;
          buf.ov.u.s.OffsetHigh = (DWORD)(mDiskPosition >> 32);
          buf.ov.Internal = 0;
          buf.ov.InternalHigh = 0;
          buf.mByteCount = actual;
          buf.mbInFlight = false;
          if (!WriteFile(mhOverlapped, mpBuffer + readOffset, actual, nullptr, &buf.ov)) {
            DWORD e = GetLastError();
            if (e != ERROR_IO_PENDING) throw MyWin32Error(kWriteError, e, mName.c_str());
            buf.mbInFlight = true;
          }
          buf.mbActive = true;
          pendingLevel += actual;
          ZS_ASSERT(pendingLevel <= (uint32_t)mBufferLevel.load(std::memory_order_acquire));
          readOffset += actual;
          ZS_ASSERT(readOffset <= mBufferSize);
          if (readOffset == mBufferSize) readOffset = 0;
          mDiskPosition += actual;
          nextIssue = (nextIssue + 1) % mBlockCount;
        }
      }
    } catch (MyError& e) {
      // Let the other writes end, then note where the unconfirmed data
      // starts: the oldest block not yet reaped.
      CancelIo(mhOverlapped);
      DrainIssued();
      mFailedDiskOffset = mDiskPosition - pendingLevel;
      mBacklogBufferOffset = (readOffset + mBufferSize - pendingLevel % mBufferSize) % mBufferSize;
      Deposit(e);
      mSpaceEvent.Signal();
    }
  }

  HANDLE mhOverlapped = INVALID_HANDLE_VALUE;
  uint32_t mBufferSize = 0;
  uint32_t mWriteOffset = 0;
  std::atomic<int32_t> mBufferLevel{0};
  uint64_t mDiskPosition = 0;
  std::unique_ptr<OverlappedBlock[]> mBlocks;
  char* mpBuffer = nullptr;
  uint32_t mAllocatedSize = 0;
  bool mbBacklog = false;
  uint32_t mBacklogBufferOffset = 0;
};

}  // namespace

IAsyncFileWriter* CreateAsyncFileWriter(int mode) {
  switch (mode) {
    case 1: return new ThreadedFileWriter(true);
    case 2:
      if (IsWindowsNT()) return new OverlappedFileWriter();
      return new ThreadedFileWriter(true);
    default: return new ThreadedFileWriter(false);
  }
}
