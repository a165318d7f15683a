// The memory stream of CreateStreamOnHGlobal.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "zqplatform/objidl.h"

namespace {

// Implements an IStream over a growable byte vector, with one position shared by reads and writes.
// Read, Write, Seek, SetSize and Stat hold lock_ while they use the bytes or the position, whereas
// the reference count is atomic and needs no lock. The object deletes itself when its last
// reference is released. Copying, cloning and region locking answer E_NOTIMPL.
class MemoryStream : public IStream {
 public:
  MemoryStream(HGLOBAL block, BOOL deleteOnRelease) : block_(block), delete_(deleteOnRelease) {}
  virtual ~MemoryStream() {
    // The block is freed with the stream only if the creator asked for it; otherwise it stays the
    // caller's.
    if (delete_ && block_) GlobalFree(block_);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result of the decrement is kept in a local, as no member may be read after delete this.
    ULONG left = (ULONG)--refs_;
    if (!left) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Read(void* data, ULONG bytes, ULONG* read) override {
    if (!data && bytes) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(lock_);
    // Seek may leave pos_ beyond the end, where the subtraction would wrap, hence the test. With
    // 10 bytes and position 8, a request for 5 returns 2; the next returns 0, still with S_OK.
    size_t n = pos_ < data_.size() ? std::min<size_t>(bytes, data_.size() - pos_) : 0;
    if (n) memcpy(data, data_.data() + pos_, n);
    pos_ += n;
    if (read) *read = (ULONG)n;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG bytes, ULONG* written) override {
    if (!data && bytes) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(lock_);
    try {
      // Writing past the end fills the gap with zeros: 4 bytes, position 6 and a write of 2 give a
      // size of 8 with bytes 4 and 5 zero.
      if (pos_ + bytes > data_.size()) data_.resize(pos_ + bytes);
    } catch (const std::bad_alloc&) {
      if (written) *written = 0;
      return STG_E_MEDIUMFULL;
    }
    if (bytes) memcpy(data_.data() + pos_, data, bytes);
    pos_ += bytes;
    if (written) *written = bytes;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    std::lock_guard<std::mutex> hold(lock_);
    // An unknown origin gives -1 and is refused below.
    int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? (int64_t)pos_
                   : origin == STREAM_SEEK_END ? (int64_t)data_.size() : -1;
    if (base < 0) return STG_E_INVALIDFUNCTION;
    int64_t to = base + move.QuadPart;
    if (to < 0) return STG_E_INVALIDFUNCTION;
    // A target past the end is allowed and changes no size until something is written there.
    pos_ = (size_t)to;
    if (newPosition) newPosition->QuadPart = (uint64_t)to;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    std::lock_guard<std::mutex> hold(lock_);
    try {
      // Shrinking drops the tail and growing adds zeros; the position does not move either way.
      data_.resize((size_t)size.QuadPart);
    } catch (const std::exception&) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(lock_);
    // Clearing everything leaves the name pointer null, so the caller has no string to free.
    memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = data_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  // Starts at 1 for the creator, so CreateStreamOnHGlobal passes that reference to its caller
  // without an AddRef.
  std::atomic<long> refs_{1};
  HGLOBAL block_;
  BOOL delete_;
  std::mutex lock_;
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, LPSTREAM* stream) {
  if (!stream) return E_INVALIDARG;
  *stream = new (std::nothrow) MemoryStream(block, deleteOnRelease);
  return *stream ? S_OK : E_OUTOFMEMORY;
}
