// The DXVA2 device manager of the stand-in: it hands one Direct3D 9 device
// to the components that share it (the hardware encoder).
#pragma once

#include "zqplatform/d3d9.h"

DEFINE_GUID(IID_IDirect3DDeviceManager9, 0x5a510d30, 0x0101, 0x4d39, 0x9a, 0x0e, 0x44, 0x58, 0x56, 0x41, 0x32, 0x01);

struct IDirect3DDeviceManager9 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ResetDevice(IDirect3DDevice9* device, UINT resetToken) = 0;
  // The device given to ResetDevice, with a reference added; E_UNEXPECTED
  // before ResetDevice.
  virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) = 0;
};
ZQ_DECLARE_IID(IDirect3DDeviceManager9, IID_IDirect3DDeviceManager9)

extern "C" HRESULT WINAPI DXVA2CreateDirect3DDeviceManager9(UINT* resetToken, IDirect3DDeviceManager9** manager);
