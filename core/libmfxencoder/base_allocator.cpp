/*
 * Connects the C callback tables of the Media SDK to C++ allocator objects and keeps track of the
 * frame sets handed out. Each constructor puts static functions into the table and the object into
 * pthis; the SDK passes pthis back as the first argument, and the static function forwards to the
 * method of that object. BaseFrameAllocator adds the bookkeeping on top, leaving the actual memory
 * to CreateFrames and ReleaseFrames. External decoder frames are shared and counted, while other
 * requests get a set of their own.
 */
#include "base_allocator.h"

#include <string.h>

MFXFrameAllocator::MFXFrameAllocator() {
  // The cast and the size limit the clearing to the C structure; clearing the whole object would
  // also wipe its virtual table pointer.
  memset(static_cast<mfxFrameAllocator*>(this), 0, sizeof(mfxFrameAllocator));
  // Stored as a pointer to this class, the same type the static functions cast back to. Storing
  // another base or derived type could give a different address.
  mfxFrameAllocator::pthis = this;
  mfxFrameAllocator::Alloc = Alloc_;
  mfxFrameAllocator::Lock = Lock_;
  mfxFrameAllocator::Unlock = Unlock_;
  mfxFrameAllocator::GetHDL = GetHDL_;
  mfxFrameAllocator::Free = Free_;
}

MFXFrameAllocator::~MFXFrameAllocator() {}

mfxStatus MFXFrameAllocator::Alloc_(mfxHDL p, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
  if (!p) return MFX_ERR_MEMORY_ALLOC;
  return static_cast<MFXFrameAllocator*>(p)->Alloc(request, response);
}

mfxStatus MFXFrameAllocator::Lock_(mfxHDL p, mfxMemId mid, mfxFrameData* ptr) {
  if (!p) return MFX_ERR_MEMORY_ALLOC;
  return static_cast<MFXFrameAllocator*>(p)->Lock(mid, ptr);
}

mfxStatus MFXFrameAllocator::Unlock_(mfxHDL p, mfxMemId mid, mfxFrameData* ptr) {
  if (!p) return MFX_ERR_MEMORY_ALLOC;
  return static_cast<MFXFrameAllocator*>(p)->Unlock(mid, ptr);
}

mfxStatus MFXFrameAllocator::GetHDL_(mfxHDL p, mfxMemId mid, mfxHDL* handle) {
  if (!p) return MFX_ERR_MEMORY_ALLOC;
  return static_cast<MFXFrameAllocator*>(p)->GetHandle(mid, handle);
}

mfxStatus MFXFrameAllocator::Free_(mfxHDL p, mfxFrameAllocResponse* response) {
  if (!p) return MFX_ERR_MEMORY_ALLOC;
  return static_cast<MFXFrameAllocator*>(p)->Free(response);
}

BaseFrameAllocator::BaseFrameAllocator() {}

// Releases no frames, so Close has to be called before the allocator is destroyed.
BaseFrameAllocator::~BaseFrameAllocator() {}

mfxStatus BaseFrameAllocator::CheckRequest(mfxFrameAllocRequest* request) {
  if (!request) return MFX_ERR_NULL_PTR;
  // A request must name at least one of these users of the frames; several at once are fine.
  const mfxU16 sources =
      MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_FROM_DECODE | MFX_MEMTYPE_FROM_VPPIN | MFX_MEMTYPE_FROM_VPPOUT;
  return (request->Type & sources) ? MFX_ERR_NONE : MFX_ERR_UNSUPPORTED;
}

mfxStatus BaseFrameAllocator::Alloc(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
  if (!request || !response || request->NumFrameSuggested == 0) return MFX_ERR_MEMORY_ALLOC;
  if (CheckRequest(request) != MFX_ERR_NONE) return MFX_ERR_UNSUPPORTED;
  // Both flags are needed: a decoder's internal frames are not shared.
  const bool shared = (request->Type & MFX_MEMTYPE_EXTERNAL_FRAME) && (request->Type & MFX_MEMTYPE_FROM_DECODE);
  if (shared) {
    for (UniqueResponse& r : m_extResponses) {
      if (r.cropW == request->Info.CropW && r.cropH == request->Info.CropH) {
        // An existing set is never enlarged. If a first request made 10 frames, a second of the
        // same crop size with a minimum of 8 gets those 10 and raises the count to 2, while one
        // with a minimum of 12 is refused.
        if (r.NumFrameActual < request->NumFrameMin) return MFX_ERR_MEMORY_ALLOC;
        *response = r;
        ++r.refCount;
        return MFX_ERR_NONE;
      }
    }
    const mfxStatus status = CreateFrames(request, response);
    if (status != MFX_ERR_NONE) return status;
    // Recorded only after CreateFrames succeeded, so Free and Close never meet a set that was not
    // created. The cast copies the plain response into the base part of the larger record.
    UniqueResponse stored;
    static_cast<mfxFrameAllocResponse&>(stored) = *response;
    stored.cropW = request->Info.CropW;
    stored.cropH = request->Info.CropH;
    stored.refCount = 1;
    stored.type = request->Type & 0x0F00;
    m_extResponses.push_back(stored);
    return MFX_ERR_NONE;
  }
  const mfxStatus status = CreateFrames(request, response);
  if (status == MFX_ERR_NONE) m_responses.push_back(*response);
  return status;
}

// Each successful Alloc needs its own Free. For a set shared by two requests the first Free only
// lowers the count, and the second releases the frames. The entry goes even when the release
// reports an error, so a set cannot be released twice.
mfxStatus BaseFrameAllocator::Free(mfxFrameAllocResponse* response) {
  if (!response) return MFX_ERR_INVALID_HANDLE;
  for (auto it = m_extResponses.begin(); it != m_extResponses.end(); ++it) {
    if (Same(*it, *response)) {
      if (--it->refCount > 0) return MFX_ERR_NONE;
      // The release uses the list entry itself, so it must come before the erase that destroys it.
      const mfxStatus status = ReleaseFrames(&*it);
      m_extResponses.erase(it);
      return status;
    }
  }
  for (auto it = m_responses.begin(); it != m_responses.end(); ++it) {
    if (Same(*it, *response)) {
      const mfxStatus status = ReleaseFrames(&*it);
      m_responses.erase(it);
      return status;
    }
  }
  return MFX_ERR_INVALID_HANDLE;
}

// Releases shared sets whatever their count, so responses still held by others are invalid
// afterwards. Errors from single releases are not reported.
mfxStatus BaseFrameAllocator::Close() {
  for (UniqueResponse& r : m_extResponses) ReleaseFrames(&r);
  m_extResponses.clear();
  for (mfxFrameAllocResponse& r : m_responses) ReleaseFrames(&r);
  m_responses.clear();
  return MFX_ERR_NONE;
}

// Same scheme as the frame table, but the buffer side keeps no list here: each call goes straight
// to the object's method.
MFXBufferAllocator::MFXBufferAllocator() {
  memset(static_cast<mfxBufferAllocator*>(this), 0, sizeof(mfxBufferAllocator));
  mfxBufferAllocator::pthis = this;
  mfxBufferAllocator::Alloc = Alloc_;
  mfxBufferAllocator::Lock = Lock_;
  mfxBufferAllocator::Unlock = Unlock_;
  mfxBufferAllocator::Free = Free_;
}

MFXBufferAllocator::~MFXBufferAllocator() {}

mfxStatus MFXBufferAllocator::Alloc_(mfxHDL p, mfxU32 nbytes, mfxU16 type, mfxMemId* mid) {
  if (!p) return MFX_ERR_MEMORY_ALLOC;
  return static_cast<MFXBufferAllocator*>(p)->Alloc(nbytes, type, mid);
}

mfxStatus MFXBufferAllocator::Lock_(mfxHDL p, mfxMemId mid, mfxU8** ptr) {
  if (!p) return MFX_ERR_MEMORY_ALLOC;
  return static_cast<MFXBufferAllocator*>(p)->Lock(mid, ptr);
}

mfxStatus MFXBufferAllocator::Unlock_(mfxHDL p, mfxMemId mid) {
  if (!p) return MFX_ERR_MEMORY_ALLOC;
  return static_cast<MFXBufferAllocator*>(p)->Unlock(mid);
}

mfxStatus MFXBufferAllocator::Free_(mfxHDL p, mfxMemId mid) {
  if (!p) return MFX_ERR_MEMORY_ALLOC;
  return static_cast<MFXBufferAllocator*>(p)->Free(mid);
}
