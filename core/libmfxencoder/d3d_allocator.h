// Video-memory frames on Direct3D 9 surfaces, made by the DXVA2 video
// services of the device that a device manager hands out.
#pragma once

#include "base_allocator.h"
#include "zqplatform/d3d9.h"
#include "zqplatform/dxva2.h"

class D3DAllocatorParams : public mfxAllocatorParams {
 public:
  D3DAllocatorParams() : pManager(nullptr), surfaceUsage(0) {}
  IDirect3DDeviceManager9* pManager;
  DWORD surfaceUsage;
};

class D3DFrameAllocator : public BaseFrameAllocator {
 public:
  D3DFrameAllocator();
  virtual ~D3DFrameAllocator();
  mfxStatus Init(mfxAllocatorParams* params) override;
  mfxStatus Close() override;
  mfxStatus Lock(mfxMemId mid, mfxFrameData* ptr) override;
  mfxStatus Unlock(mfxMemId mid, mfxFrameData* ptr) override;
  mfxStatus GetHandle(mfxMemId mid, mfxHDL* handle) override;
  mfxStatus CheckRequest(mfxFrameAllocRequest* request) override;
  mfxStatus ReleaseFrames(mfxFrameAllocResponse* response) override;
  mfxStatus CreateFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override;
  virtual IDirect3DDeviceManager9* GetDeviceManager();

 private:
  // The decoder (0x10) or processor (0x20) service, opened on first use.
  mfxStatus TakeService(bool processor, IDirectXVideoAccelerationService** service);

  IDirect3DDeviceManager9* m_manager;
  HANDLE m_hDecoder;
  HANDLE m_hProcessor;
  IDirectXVideoDecoderService* m_decoderService;
  IDirectXVideoProcessorService* m_processorService;
  DWORD m_surfaceUsage;
};

// The Direct3D format of a frame layout, D3DFMT_UNKNOWN when none.
D3DFORMAT ConvertMfxFourccToD3dFormat(mfxU32 fourcc);
