/*
 * Provides heap memory to the media library in two layers: plain tagged buffers, and video frames
 * built on top of them. A frame is one buffer holding a small header with its format and size,
 * followed by the pixels, so a frame's id is simply the id of its buffer. CreateFrames writes that
 * header, and Lock later reads it back to work out the plane pointers and pitch. Init must come
 * before frames are created or locked, because it sets the buffer allocator that these calls
 * depend on.
 */
#include "sysmem_allocator.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

namespace {

const mfxU32 kBufferId = MFX_MAKEFOURCC('B', 'U', 'F', 'F');
const mfxU32 kFrameId = MFX_MAKEFOURCC('F', 'R', 'M', 'E');
// Covers the gap that Lock leaves before the data, which is at most 63 bytes, so the full
// requested size still fits behind the aligned pointer.
const size_t kBufferSlack = 64;
// Must be large enough for the frame id plus an mfxFrameInfo, and a multiple of 32 so that the
// pixels keep the alignment of the buffer data.
const mfxU32 kFrameHead = 96;

struct BufferHead {
  mfxU32 id;
  mfxU32 nbytes;
  mfxU16 type;
};

// Rounds up to a multiple of 32: 1080 becomes 1088, while 1920 stays as it is.
mfxU32 Align32(mfxU32 v) { return (v + 31) & ~31u; }

BufferHead* Head(mfxMemId mid) {
  auto* head = static_cast<BufferHead*>(mid);
  return head && head->id == kBufferId ? head : nullptr;
}

// Bytes of one frame of a layout at the 32-aligned size, 0 when unknown.
mfxU32 FrameSize(mfxU32 fourcc, mfxU32 w, mfxU32 h) {
  // A 1920x1080 NV12 frame arrives here as 1920x1088 and needs 1920 * 1088 * 3 / 2 = 3133440
  // bytes. P010 has the same planes with two bytes per sample, hence the factor 3.
  switch (fourcc) {
    case MFX_FOURCC_NV12:
    case MFX_FOURCC_YV12: return w * h * 3 / 2;
    case MFX_FOURCC_YUY2: return w * h * 2;
    case MFX_FOURCC_RGB3: return w * h * 3;
    case MFX_FOURCC_RGB4:
    case MFX_FOURCC_A2RGB10: return w * h * 4;
    case MFX_FOURCC_P010: return w * h * 3;
    default: return 0;
  }
}

}  // namespace

SysMemBufferAllocator::SysMemBufferAllocator() {}

SysMemBufferAllocator::~SysMemBufferAllocator() {}

// The id handed out is the address of the block's head, not of usable data; callers get the data
// pointer from Lock. The block starts zeroed.
mfxStatus SysMemBufferAllocator::Alloc(mfxU32 nbytes, mfxU16 type, mfxMemId* mid) {
  if (!mid) return MFX_ERR_NULL_PTR;
  if (!(type & MFX_MEMTYPE_SYSTEM_MEMORY)) return MFX_ERR_UNSUPPORTED;
  void* block = calloc(1, static_cast<size_t>(nbytes) + kBufferSlack);
  if (!block) return MFX_ERR_MEMORY_ALLOC;
  auto* head = static_cast<BufferHead*>(block);
  head->id = kBufferId;
  head->nbytes = nbytes;
  head->type = type;
  *mid = block;
  return MFX_ERR_NONE;
}

// Adding 63 and clearing the low five bits gives a 32-aligned address 32 to 63 bytes past the
// head, so the head is never overwritten. A block at 0x1010 yields 0x1040. No lock count is kept,
// and the same id gives the same pointer each time.
mfxStatus SysMemBufferAllocator::Lock(mfxMemId mid, mfxU8** ptr) {
  if (!ptr) return MFX_ERR_NULL_PTR;
  if (!Head(mid)) return MFX_ERR_INVALID_HANDLE;
  *ptr = reinterpret_cast<mfxU8*>((reinterpret_cast<uintptr_t>(mid) + 63) & ~static_cast<uintptr_t>(31));
  return MFX_ERR_NONE;
}

mfxStatus SysMemBufferAllocator::Unlock(mfxMemId mid) { return Head(mid) ? MFX_ERR_NONE : MFX_ERR_INVALID_HANDLE; }

mfxStatus SysMemBufferAllocator::Free(mfxMemId mid) {
  BufferHead* head = Head(mid);
  if (!head) return MFX_ERR_INVALID_HANDLE;
  head->id = 0;  // a second free of the same block is refused, not repeated
  free(head);
  return MFX_ERR_NONE;
}

SysMemFrameAllocator::SysMemFrameAllocator() : m_pBufferAllocator(nullptr), m_bOwnBufferAllocator(false) {}

SysMemFrameAllocator::~SysMemFrameAllocator() { Close(); }

// A caller's buffer allocator is borrowed; one created here is owned and deleted in Close. Params
// of another type are refused.
mfxStatus SysMemFrameAllocator::Init(mfxAllocatorParams* params) {
  if (params) {
    auto* sys = dynamic_cast<SysMemAllocatorParams*>(params);
    if (!sys) return MFX_ERR_NOT_INITIALIZED;
    m_pBufferAllocator = sys->pBufferAllocator;
    m_bOwnBufferAllocator = false;
  }
  if (!m_pBufferAllocator) {
    m_pBufferAllocator = new (std::nothrow) SysMemBufferAllocator();
    if (!m_pBufferAllocator) return MFX_ERR_MEMORY_ALLOC;
    m_bOwnBufferAllocator = true;
  }
  return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::Close() {
  // The base class closes first, while the buffer allocator is still set, since ReleaseFrames
  // fails without it.
  const mfxStatus status = BaseFrameAllocator::Close();
  if (m_bOwnBufferAllocator) delete m_pBufferAllocator;
  m_pBufferAllocator = nullptr;
  m_bOwnBufferAllocator = false;
  return status;
}

mfxStatus SysMemFrameAllocator::CheckRequest(mfxFrameAllocRequest* request) {
  const mfxStatus status = BaseFrameAllocator::CheckRequest(request);
  if (status != MFX_ERR_NONE) return status;
  return (request->Type & MFX_MEMTYPE_SYSTEM_MEMORY) ? MFX_ERR_NONE : MFX_ERR_UNSUPPORTED;
}

mfxStatus SysMemFrameAllocator::CreateFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
  if (!m_pBufferAllocator) return MFX_ERR_NOT_INITIALIZED;
  const mfxU32 w = Align32(request->Info.Width), h = Align32(request->Info.Height);
  const mfxU32 size = FrameSize(request->Info.FourCC, w, h);
  if (!size) return MFX_ERR_UNSUPPORTED;
  mfxMemId* mids = new (std::nothrow) mfxMemId[request->NumFrameSuggested];
  if (!mids) return MFX_ERR_MEMORY_ALLOC;
  mfxU16 made = 0;
  for (; made < request->NumFrameSuggested; ++made) {
    if (m_pBufferAllocator->Alloc(size + kFrameHead, request->Type, &mids[made]) != MFX_ERR_NONE) break;
    mfxU8* data = nullptr;
    if (m_pBufferAllocator->Lock(mids[made], &data) != MFX_ERR_NONE) {
      m_pBufferAllocator->Free(mids[made]);
      break;
    }
    memcpy(data, &kFrameId, sizeof(kFrameId));
    memcpy(data + sizeof(kFrameId), &request->Info, sizeof(request->Info));
    m_pBufferAllocator->Unlock(mids[made]);
  }
  // Running short of the suggested count is acceptable down to the minimum. With a minimum of 4
  // and 10 suggested, 6 frames succeed and are reported as 6, while 3 are freed again and the call
  // fails.
  if (made < request->NumFrameMin) {
    for (mfxU16 i = 0; i < made; ++i) m_pBufferAllocator->Free(mids[i]);
    delete[] mids;
    return MFX_ERR_MEMORY_ALLOC;
  }
  // The array now belongs to the response and is deleted in ReleaseFrames.
  response->mids = mids;
  response->NumFrameActual = made;
  return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::Lock(mfxMemId mid, mfxFrameData* ptr) {
  if (!m_pBufferAllocator) return MFX_ERR_NOT_INITIALIZED;
  if (!ptr) return MFX_ERR_NULL_PTR;
  mfxU8* data = nullptr;
  mfxStatus status = m_pBufferAllocator->Lock(mid, &data);
  if (status != MFX_ERR_NONE) return status;
  mfxU32 id;
  memcpy(&id, data, sizeof(id));
  // A valid buffer that was not made by CreateFrames lacks this id and is rejected before its
  // contents are read as frame info.
  if (id != kFrameId) {
    m_pBufferAllocator->Unlock(mid);
    return MFX_ERR_INVALID_HANDLE;
  }
  mfxFrameInfo info;
  memcpy(&info, data + sizeof(id), sizeof(info));
  // Must match the alignment used in CreateFrames, or the plane offsets would not fit the
  // allocated size.
  const mfxU32 w = Align32(info.Width), h = Align32(info.Height);
  mfxU8* pixels = data + kFrameHead;
  switch (info.FourCC) {
    case MFX_FOURCC_NV12:
      ptr->Y = pixels;
      ptr->UV = pixels + w * h;
      ptr->V = ptr->UV + 1;
      ptr->Pitch = static_cast<mfxU16>(w);
      break;
    case MFX_FOURCC_YV12:
      ptr->Y = pixels;
      // In YV12 the V plane comes before U, each a quarter of the luma size.
      ptr->V = pixels + w * h;
      ptr->U = ptr->V + (w / 2) * (h / 2);
      ptr->Pitch = static_cast<mfxU16>(w);
      break;
    case MFX_FOURCC_YUY2:
      ptr->Y = pixels;
      ptr->U = ptr->Y + 1;
      ptr->V = ptr->Y + 3;
      ptr->Pitch = static_cast<mfxU16>(2 * w);
      break;
    case MFX_FOURCC_RGB3:
      ptr->B = pixels;
      ptr->G = ptr->B + 1;
      ptr->R = ptr->B + 2;
      ptr->Pitch = static_cast<mfxU16>(3 * w);
      break;
    case MFX_FOURCC_RGB4:
    case MFX_FOURCC_A2RGB10:
      ptr->B = pixels;
      ptr->G = ptr->B + 1;
      ptr->R = ptr->B + 2;
      ptr->A = ptr->B + 3;
      ptr->Pitch = static_cast<mfxU16>(4 * w);
      break;
    case MFX_FOURCC_P010:
      ptr->Y = pixels;
      // Offsets are in bytes: luma takes w * h * 2, and V sits one 16-bit sample after U.
      ptr->UV = pixels + w * h * 2;
      ptr->V = ptr->UV + 2;
      ptr->Pitch = static_cast<mfxU16>(2 * w);
      break;
    default:
      m_pBufferAllocator->Unlock(mid);
      return MFX_ERR_UNSUPPORTED;
  }
  return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::Unlock(mfxMemId mid, mfxFrameData* ptr) {
  if (!m_pBufferAllocator) return MFX_ERR_NOT_INITIALIZED;
  const mfxStatus status = m_pBufferAllocator->Unlock(mid);
  if (status != MFX_ERR_NONE) return status;
  // The frame data is optional. Y, U and V share storage with R, G and B in mfxFrameData, so this
  // clears the colour pointers too.
  if (ptr) {
    ptr->Pitch = 0;
    ptr->Y = nullptr;
    ptr->U = nullptr;
    ptr->V = nullptr;
  }
  return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::GetHandle(mfxMemId, mfxHDL*) { return MFX_ERR_UNSUPPORTED; }

// Stops at the first buffer that cannot be freed, leaving the array with the response. After
// success mids is null, so releasing the same response again frees nothing.
mfxStatus SysMemFrameAllocator::ReleaseFrames(mfxFrameAllocResponse* response) {
  if (!response) return MFX_ERR_NULL_PTR;
  if (!m_pBufferAllocator) return MFX_ERR_NOT_INITIALIZED;
  mfxStatus status = MFX_ERR_NONE;
  if (response->mids) {
    for (mfxU16 i = 0; i < response->NumFrameActual; ++i) {
      if (response->mids[i]) {
        status = m_pBufferAllocator->Free(response->mids[i]);
        if (status != MFX_ERR_NONE) return status;
      }
    }
  }
  delete[] response->mids;
  response->mids = nullptr;
  return status;
}
