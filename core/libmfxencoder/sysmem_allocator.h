// System-memory frames on heap buffers.
#pragma once

#include "base_allocator.h"

// A buffer is named by an mfxMemId: Alloc passes it out through mid, and Lock, Unlock and Free
// take it back.
class SysMemBufferAllocator : public MFXBufferAllocator {
 public:
  SysMemBufferAllocator();
  virtual ~SysMemBufferAllocator();
  mfxStatus Alloc(mfxU32 nbytes, mfxU16 type, mfxMemId* mid) override;
  mfxStatus Lock(mfxMemId mid, mfxU8** ptr) override;
  mfxStatus Unlock(mfxMemId mid) override;
  mfxStatus Free(mfxMemId mid) override;
};

// The default is a null buffer allocator. The pointer is raw and this type has no destructor that
// frees it, so deleting the parameters leaves the buffer allocator alone.
class SysMemAllocatorParams : public mfxAllocatorParams {
 public:
  SysMemAllocatorParams() : pBufferAllocator(nullptr) {}
  MFXBufferAllocator* pBufferAllocator;
};

// Frames are built on the MFXBufferAllocator interface held here, which keeps the frame code apart
// from the way buffers are obtained.
class SysMemFrameAllocator : public BaseFrameAllocator {
 public:
  SysMemFrameAllocator();
  virtual ~SysMemFrameAllocator();
  mfxStatus Init(mfxAllocatorParams* params) override;
  mfxStatus Close() override;
  mfxStatus Lock(mfxMemId mid, mfxFrameData* ptr) override;
  mfxStatus Unlock(mfxMemId mid, mfxFrameData* ptr) override;
  mfxStatus GetHandle(mfxMemId mid, mfxHDL* handle) override;
  mfxStatus CheckRequest(mfxFrameAllocRequest* request) override;
  mfxStatus ReleaseFrames(mfxFrameAllocResponse* response) override;
  mfxStatus CreateFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override;

 private:
  MFXBufferAllocator* m_pBufferAllocator;
  bool m_bOwnBufferAllocator;
};
