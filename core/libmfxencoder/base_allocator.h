// Frame and buffer allocators of the encoding pipeline. The MFX library
// reaches a registered allocator through its C function tables, which these
// classes fill with static entry points that forward to the object.
#pragma once

#include <list>

#include <mfx/mfxvideo.h>

// Polymorphic base of the allocators' initialisation parameters.
class mfxAllocatorParams {
 public:
  virtual ~mfxAllocatorParams() {}
};

class MFXFrameAllocator : public mfxFrameAllocator {
 public:
  MFXFrameAllocator();
  virtual ~MFXFrameAllocator();
  virtual mfxStatus Init(mfxAllocatorParams* params) = 0;
  virtual mfxStatus Close() = 0;
  virtual mfxStatus Alloc(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) = 0;
  virtual mfxStatus Lock(mfxMemId mid, mfxFrameData* ptr) = 0;
  virtual mfxStatus Unlock(mfxMemId mid, mfxFrameData* ptr) = 0;
  virtual mfxStatus GetHandle(mfxMemId mid, mfxHDL* handle) = 0;
  virtual mfxStatus Free(mfxFrameAllocResponse* response) = 0;

 private:
  static mfxStatus MFX_CDECL Alloc_(mfxHDL pthis, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response);
  static mfxStatus MFX_CDECL Lock_(mfxHDL pthis, mfxMemId mid, mfxFrameData* ptr);
  static mfxStatus MFX_CDECL Unlock_(mfxHDL pthis, mfxMemId mid, mfxFrameData* ptr);
  static mfxStatus MFX_CDECL GetHDL_(mfxHDL pthis, mfxMemId mid, mfxHDL* handle);
  static mfxStatus MFX_CDECL Free_(mfxHDL pthis, mfxFrameAllocResponse* response);
};

// Keeps every response it handed out, shared (external decoder frames, by
// crop size and reference count) or private.
class BaseFrameAllocator : public MFXFrameAllocator {
 public:
  BaseFrameAllocator();
  virtual ~BaseFrameAllocator();
  mfxStatus Close() override;
  mfxStatus Alloc(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override;
  mfxStatus Free(mfxFrameAllocResponse* response) override;
  virtual mfxStatus CheckRequest(mfxFrameAllocRequest* request);
  virtual mfxStatus ReleaseFrames(mfxFrameAllocResponse* response) = 0;
  virtual mfxStatus CreateFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) = 0;

 protected:
  struct UniqueResponse : mfxFrameAllocResponse {
    mfxU16 cropW;
    mfxU16 cropH;
    mfxU32 refCount;
    mfxU16 type;
  };
  // The same identifier array is the same response; comparing the arrays
  // themselves never reads the caller's copy, which may name an array freed
  // already (a response given back twice).
  static bool Same(const mfxFrameAllocResponse& a, const mfxFrameAllocResponse& b) {
    return a.mids && a.mids == b.mids && a.NumFrameActual == b.NumFrameActual;
  }
  std::list<mfxFrameAllocResponse> m_responses;
  std::list<UniqueResponse> m_extResponses;
};

class MFXBufferAllocator : public mfxBufferAllocator {
 public:
  MFXBufferAllocator();
  virtual ~MFXBufferAllocator();
  virtual mfxStatus Alloc(mfxU32 nbytes, mfxU16 type, mfxMemId* mid) = 0;
  virtual mfxStatus Lock(mfxMemId mid, mfxU8** ptr) = 0;
  virtual mfxStatus Unlock(mfxMemId mid) = 0;
  virtual mfxStatus Free(mfxMemId mid) = 0;

 private:
  static mfxStatus MFX_CDECL Alloc_(mfxHDL pthis, mfxU32 nbytes, mfxU16 type, mfxMemId* mid);
  static mfxStatus MFX_CDECL Lock_(mfxHDL pthis, mfxMemId mid, mfxU8** ptr);
  static mfxStatus MFX_CDECL Unlock_(mfxHDL pthis, mfxMemId mid);
  static mfxStatus MFX_CDECL Free_(mfxHDL pthis, mfxMemId mid);
};
