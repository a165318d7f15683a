// The DXVA2 device manager of the stand-in: it hands one Direct3D 9 device
// to the components that share it (the hardware encoder and its frame
// allocator), each through a device handle of its own, and gives out the
// video services that create surfaces for video decoding and processing.
#pragma once

#include "zqplatform/d3d9.h"

DEFINE_GUID(IID_IDirect3DDeviceManager9, 0x5a510d30, 0x0101, 0x4d39, 0x9a, 0x0e, 0x44, 0x58, 0x56, 0x41, 0x32, 0x01);
DEFINE_GUID(IID_IDirectXVideoAccelerationService, 0xfc51a550, 0xd5e7, 0x11d9, 0xaf, 0x55, 0x00, 0x05, 0x4e, 0x43,
            0xff, 0x02);
DEFINE_GUID(IID_IDirectXVideoDecoderService, 0xfc51a551, 0xd5e7, 0x11d9, 0xaf, 0x55, 0x00, 0x05, 0x4e, 0x43, 0xff,
            0x02);
DEFINE_GUID(IID_IDirectXVideoProcessorService, 0xfc51a552, 0xd5e7, 0x11d9, 0xaf, 0x55, 0x00, 0x05, 0x4e, 0x43, 0xff,
            0x02);

#define DXVA2_E_NOT_INITIALIZED ((HRESULT)0x80041000L)
#define DXVA2_E_NEW_VIDEO_DEVICE ((HRESULT)0x80041001L)
#define DXVA2_E_VIDEO_DEVICE_LOCKED ((HRESULT)0x80041002L)
#define DXVA2_E_NOT_AVAILABLE ((HRESULT)0x80041003L)

// Render-target types of IDirectXVideoAccelerationService::CreateSurface.
#define DXVA2_VideoDecoderRenderTarget 0
#define DXVA2_VideoProcessorRenderTarget 1
#define DXVA2_VideoSoftwareRenderTarget 2

struct IDirect3DDeviceManager9 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ResetDevice(IDirect3DDevice9* device, UINT resetToken) = 0;
  // A handle on the current device; DXVA2_E_NOT_INITIALIZED before
  // ResetDevice.
  virtual HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* deviceHandle) = 0;
  virtual HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE deviceHandle) = 0;
  // S_OK while the handle's device is current, DXVA2_E_NEW_VIDEO_DEVICE
  // after a ResetDevice with another device, E_HANDLE for a closed handle.
  virtual HRESULT STDMETHODCALLTYPE TestDevice(HANDLE deviceHandle) = 0;
  // The device, with a reference added, for one handle at a time; another
  // handle waits (block) or gets DXVA2_E_VIDEO_DEVICE_LOCKED.
  virtual HRESULT STDMETHODCALLTYPE LockDevice(HANDLE deviceHandle, IDirect3DDevice9** device, BOOL block) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE deviceHandle, BOOL saveState) = 0;
  // IDirectXVideoDecoderService or IDirectXVideoProcessorService on the
  // handle's device.
  virtual HRESULT STDMETHODCALLTYPE GetVideoService(HANDLE deviceHandle, REFIID riid, void** service) = 0;
};
ZQ_DECLARE_IID(IDirect3DDeviceManager9, IID_IDirect3DDeviceManager9)

struct IDirectXVideoAccelerationService : public IUnknown {
  // backBuffers + 1 surfaces of one size and format into surfaces[]; the
  // pool must be D3DPOOL_DEFAULT and the type one of the render-target
  // types above. Nothing is created when it fails.
  virtual HRESULT STDMETHODCALLTYPE CreateSurface(UINT width, UINT height, UINT backBuffers, D3DFORMAT format,
                                                  D3DPOOL pool, DWORD usage, DWORD renderTargetType,
                                                  IDirect3DSurface9** surfaces, HANDLE* sharedHandle) = 0;
};
ZQ_DECLARE_IID(IDirectXVideoAccelerationService, IID_IDirectXVideoAccelerationService)

// The decoder and processor services add their decoder and processor
// operations, which nothing here calls.
struct IDirectXVideoDecoderService : public IDirectXVideoAccelerationService {};
ZQ_DECLARE_IID(IDirectXVideoDecoderService, IID_IDirectXVideoDecoderService)

struct IDirectXVideoProcessorService : public IDirectXVideoAccelerationService {};
ZQ_DECLARE_IID(IDirectXVideoProcessorService, IID_IDirectXVideoProcessorService)

extern "C" HRESULT WINAPI DXVA2CreateDirect3DDeviceManager9(UINT* resetToken, IDirect3DDeviceManager9** manager);
