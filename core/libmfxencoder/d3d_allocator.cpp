/*
 * Creates Direct3D 9 surfaces for the MFX library and uses each surface pointer itself as the
 * frame's memory identifier. Init only stores the device manager; the first CreateFrames for a
 * target type opens a device handle and its video service, which later requests reuse. Lock,
 * Unlock, GetHandle and ReleaseFrames cast the identifier back to the surface, so they must be
 * given identifiers made here. Close gives back handles, services and manager, after which Init is
 * needed again.
 */
#include "d3d_allocator.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "zqplatform/win32.h"

namespace {

// The palette layout has no FourCC of the MFX headers; it is asked for by
// the Direct3D format's number.
const mfxU32 kFourccP8 = 41;

// Written to the debugger before and after each CreateSurface call, so the difference of the two
// tick counts shows how long the driver took.
void TraceCreate(const char* service) {
  char line[160];
  snprintf(line, sizeof(line), "%s->CreateSurface --- threadid = %d, dwTickCount = %d\n", service,
           static_cast<int>(GetCurrentThreadId()), static_cast<int>(GetTickCount()));
  OutputDebugStringA(line);
}

}  // namespace

// A format added here also needs a case in both switches of Lock; otherwise its surfaces can be
// created but not locked.
D3DFORMAT ConvertMfxFourccToD3dFormat(mfxU32 fourcc) {
  switch (fourcc) {
    case MFX_FOURCC_NV12: return D3DFMT_NV12;
    case MFX_FOURCC_YV12: return D3DFMT_YV12;
    case MFX_FOURCC_YUY2: return D3DFMT_YUY2;
    case MFX_FOURCC_RGB3: return D3DFMT_R8G8B8;
    case MFX_FOURCC_RGB4: return D3DFMT_A8R8G8B8;
    case MFX_FOURCC_A2RGB10: return D3DFMT_A2R10G10B10;
    case kFourccP8: return D3DFMT_P8;
    default: return D3DFMT_UNKNOWN;
  }
}

D3DFrameAllocator::D3DFrameAllocator()
    : m_manager(nullptr),
      m_hDecoder(nullptr),
      m_hProcessor(nullptr),
      m_decoderService(nullptr),
      m_processorService(nullptr),
      m_surfaceUsage(0) {}

// Must happen here: once the base destructor runs, the ReleaseFrames override of this class can no
// longer be reached.
D3DFrameAllocator::~D3DFrameAllocator() { Close(); }

mfxStatus D3DFrameAllocator::Init(mfxAllocatorParams* params) {
  // The cast yields null both for a null pointer and for parameters of another type. A null
  // manager inside valid parameters is accepted, and shows up only when TakeService needs it.
  D3DAllocatorParams* p = dynamic_cast<D3DAllocatorParams*>(params);
  if (!p) return MFX_ERR_NOT_INITIALIZED;
  // The manager is a counted reference: it stays while the surfaces do.
  if (p->pManager) p->pManager->AddRef();
  // Released after the new reference is taken, so that passing the same manager again cannot drop
  // its last reference in between.
  if (m_manager) m_manager->Release();
  m_manager = p->pManager;
  m_surfaceUsage = p->surfaceUsage;
  return MFX_ERR_NONE;
}

mfxStatus D3DFrameAllocator::Close() {
  // Every handle this allocator opened is closed, the processor's as well
  // as the decoder's.
  if (m_manager && m_hDecoder) m_manager->CloseDeviceHandle(m_hDecoder);
  if (m_manager && m_hProcessor) m_manager->CloseDeviceHandle(m_hProcessor);
  // Cleared so that a second Close, such as the destructor's, does not close them again.
  m_hDecoder = m_hProcessor = nullptr;
  // The base class closes while the services and the manager are still held; they are released
  // only afterwards.
  const mfxStatus status = BaseFrameAllocator::Close();
  if (m_decoderService) m_decoderService->Release();
  if (m_processorService) m_processorService->Release();
  m_decoderService = nullptr;
  m_processorService = nullptr;
  if (m_manager) m_manager->Release();
  m_manager = nullptr;
  return status;
}

IDirect3DDeviceManager9* D3DFrameAllocator::GetDeviceManager() { return m_manager; }

mfxStatus D3DFrameAllocator::CheckRequest(mfxFrameAllocRequest* request) {
  // The base check runs first, and the type is read only from a request it accepted. Either target
  // bit is enough here.
  const mfxStatus status = BaseFrameAllocator::CheckRequest(request);
  if (status != MFX_ERR_NONE) return status;
  return (request->Type & (MFX_MEMTYPE_DXVA2_DECODER_TARGET | MFX_MEMTYPE_DXVA2_PROCESSOR_TARGET))
             ? MFX_ERR_NONE
             : MFX_ERR_UNSUPPORTED;
}

mfxStatus D3DFrameAllocator::TakeService(bool processor, IDirectXVideoAccelerationService** service) {
  // A reference, so that opening the handle below stores it in the member and Close can find it.
  HANDLE& handle = processor ? m_hProcessor : m_hDecoder;
  IDirectXVideoAccelerationService* current =
      processor ? static_cast<IDirectXVideoAccelerationService*>(m_processorService)
                : static_cast<IDirectXVideoAccelerationService*>(m_decoderService);
  if (!current) {
    // Without a device manager there is no device to make surfaces on.
    if (!m_manager) return MFX_ERR_MEMORY_ALLOC;
    // A handle left from an earlier attempt whose GetVideoService failed is used again instead of
    // opening a second one.
    if (!handle && FAILED(m_manager->OpenDeviceHandle(&handle))) {
      handle = nullptr;
      return MFX_ERR_MEMORY_ALLOC;
    }
    void* got = nullptr;
    const HRESULT hr = m_manager->GetVideoService(
        handle, processor ? IID_IDirectXVideoProcessorService : IID_IDirectXVideoDecoderService, &got);
    if (FAILED(hr) || !got) return MFX_ERR_MEMORY_ALLOC;
    if (processor) {
      m_processorService = static_cast<IDirectXVideoProcessorService*>(got);
      current = m_processorService;
    } else {
      m_decoderService = static_cast<IDirectXVideoDecoderService*>(got);
      current = m_decoderService;
    }
  }
  *service = current;
  return MFX_ERR_NONE;
}

mfxStatus D3DFrameAllocator::CreateFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
  if (!request || !response) return MFX_ERR_NULL_PTR;
  const D3DFORMAT format = ConvertMfxFourccToD3dFormat(request->Info.FourCC);
  if (format == D3DFMT_UNKNOWN) return MFX_ERR_UNSUPPORTED;
  const mfxU16 count = request->NumFrameSuggested;
  if (count == 0) return MFX_ERR_MEMORY_ALLOC;
  bool processor;
  // With both target bits set, the decoder service wins.
  if (request->Type & MFX_MEMTYPE_DXVA2_DECODER_TARGET)
    processor = false;
  else if (request->Type & MFX_MEMTYPE_DXVA2_PROCESSOR_TARGET)
    processor = true;
  else
    return MFX_ERR_UNSUPPORTED;
  // The parentheses zero the array, so no entry holds garbage if creation fails.
  mfxMemId* mids = new (std::nothrow) mfxMemId[count]();
  if (!mids) return MFX_ERR_MEMORY_ALLOC;
  IDirectXVideoAccelerationService* service = nullptr;
  mfxStatus status = TakeService(processor, &service);
  if (status != MFX_ERR_NONE) {
    delete[] mids;
    return status;
  }
  const char* name = processor ? "m_processorService" : "m_decoderService";
  TraceCreate(name);
  // CreateSurface takes the number of surfaces beyond the first: for 5 frames it gets 4 and fills
  // 5 pointers. A count of 0 was refused above, as it would wrap to 4294967295. The identifiers
  // are pointer-sized, so the array receives the surfaces directly.
  const HRESULT hr = service->CreateSurface(request->Info.Width, request->Info.Height, count - 1u, format,
                                            D3DPOOL_DEFAULT, m_surfaceUsage,
                                            processor ? DXVA2_VideoProcessorRenderTarget
                                                      : DXVA2_VideoDecoderRenderTarget,
                                            reinterpret_cast<IDirect3DSurface9**>(mids), nullptr);
  TraceCreate(name);
  if (FAILED(hr)) {
    delete[] mids;
    return MFX_ERR_MEMORY_ALLOC;
  }
  // The response is written only on success, and owns the array from here until ReleaseFrames.
  response->mids = mids;
  response->NumFrameActual = count;
  return MFX_ERR_NONE;
}

mfxStatus D3DFrameAllocator::ReleaseFrames(mfxFrameAllocResponse* response) {
  if (!response) return MFX_ERR_NULL_PTR;
  if (response->mids) {
    for (mfxU16 i = 0; i < response->NumFrameActual; ++i) {
      if (response->mids[i]) static_cast<IDirect3DSurface9*>(response->mids[i])->Release();
    }
  }
  delete[] response->mids;
  // With the pointer cleared, a second release of the same response does nothing.
  response->mids = nullptr;
  return MFX_ERR_NONE;
}

mfxStatus D3DFrameAllocator::Lock(mfxMemId mid, mfxFrameData* ptr) {
  IDirect3DSurface9* surface = static_cast<IDirect3DSurface9*>(mid);
  if (!surface) return MFX_ERR_INVALID_HANDLE;
  if (!ptr) return MFX_ERR_LOCK_MEMORY;
  D3DSURFACE_DESC desc;
  if (FAILED(surface->GetDesc(&desc))) return MFX_ERR_LOCK_MEMORY;
  // The format is checked before LockRect, so an unsupported surface is turned away without being
  // left locked.
  switch (desc.Format) {
    case D3DFMT_NV12:
    case D3DFMT_YV12:
    case D3DFMT_YUY2:
    case D3DFMT_R8G8B8:
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A2R10G10B10:
    case D3DFMT_P8:
      break;
    default:
      return MFX_ERR_LOCK_MEMORY;
  }
  D3DLOCKED_RECT locked;
  if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_NOSYSLOCK))) return MFX_ERR_LOCK_MEMORY;
  mfxU8* bits = static_cast<mfxU8*>(locked.pBits);
  const size_t pitch = static_cast<size_t>(locked.Pitch);
  switch (desc.Format) {
    case D3DFMT_NV12:
      ptr->Y = bits;
      // Chroma follows all luma rows of the surface, at the full pitch: 1088 rows at pitch 2048
      // put it at offset 2228224.
      ptr->UV = bits + desc.Height * pitch;
      ptr->V = ptr->UV + 1;
      break;
    case D3DFMT_YV12:
      ptr->Y = bits;
      // V comes before U here, and each plane takes a quarter of the luma bytes. With 480 rows at
      // pitch 640, V starts at 307200 and U at 384000.
      ptr->V = ptr->Y + desc.Height * pitch;
      ptr->U = ptr->V + desc.Height * pitch / 4;
      break;
    case D3DFMT_YUY2:
      // The bytes run Y, U, Y, V, so the pointers start 0, 1 and 3 bytes into the row.
      ptr->Y = bits;
      ptr->U = ptr->Y + 1;
      ptr->V = ptr->Y + 3;
      break;
    case D3DFMT_P8:
      ptr->Y = bits;
      ptr->U = nullptr;
      ptr->V = nullptr;
      break;
    case D3DFMT_R8G8B8:
      ptr->B = bits;
      ptr->G = bits + 1;
      ptr->R = bits + 2;
      break;
    default:  // A8R8G8B8, A2R10G10B10
      ptr->B = bits;
      ptr->G = bits + 1;
      ptr->R = bits + 2;
      ptr->A = bits + 3;
      break;
  }
  // The pitch is split over two 16-bit fields: 70000 is stored as high 1 and low 4464.
  ptr->PitchHigh = static_cast<mfxU16>(pitch >> 16);
  ptr->PitchLow = static_cast<mfxU16>(pitch & 0xFFFF);
  return MFX_ERR_NONE;
}

mfxStatus D3DFrameAllocator::Unlock(mfxMemId mid, mfxFrameData* ptr) {
  IDirect3DSurface9* surface = static_cast<IDirect3DSurface9*>(mid);
  if (!surface) return MFX_ERR_INVALID_HANDLE;
  // A surface that was not locked is not unlocked: that is no success.
  const HRESULT hr = surface->UnlockRect();
  // The pointers are cleared even when unlocking failed, so the caller cannot go on using them.
  // The frame data is optional.
  if (ptr) {
    ptr->Pitch = 0;
    ptr->PitchHigh = 0;
    ptr->Y = nullptr;
    ptr->U = nullptr;
    ptr->V = nullptr;
  }
  return FAILED(hr) ? MFX_ERR_LOCK_MEMORY : MFX_ERR_NONE;
}

mfxStatus D3DFrameAllocator::GetHandle(mfxMemId mid, mfxHDL* handle) {
  // The identifier is the surface itself. No reference is added, so the handle lasts only as long
  // as the frame.
  if (!handle) return MFX_ERR_INVALID_HANDLE;
  *handle = mid;
  return MFX_ERR_NONE;
}
