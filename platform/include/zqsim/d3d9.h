// Control of the Direct3D 9 stand-in, for tests and the demo: device loss,
// failures of single calls on request, and counters of what exists.
#pragma once

#include <cstdint>

#include "zqplatform/d3d9.h"

namespace zqsim {

// While lost, every device answers TestCooperativeLevel and Present with
// D3DERR_DEVICELOST and Present shows nothing.
void D3D9SetDeviceLost(bool lost);

// Calls that can be made to fail on request.
enum class D3D9Call {
  Create9Ex,          // Direct3DCreate9Ex
  GetDeviceCaps,
  CreateDevice,       // CreateDeviceEx
  ResetEx,
  Clear,
  CreateTexture,
  CreateVertexBuffer,
  LockVertexBuffer,
  CreateSurface,      // CreateOffscreenPlainSurface
  CreateSwapChain,    // CreateAdditionalSwapChain
  DeviceGetBackBuffer,     // IDirect3DDevice9::GetBackBuffer
  SwapChainGetBackBuffer,  // IDirect3DSwapChain9::GetBackBuffer
  StretchRect,
  CreateDeviceManager,
  ResetDevice,        // IDirect3DDeviceManager9::ResetDevice
  LockRect,           // textures and surfaces
  UnlockRect,
  OpenDeviceHandle,   // IDirect3DDeviceManager9::OpenDeviceHandle
  GetVideoService,    // IDirect3DDeviceManager9::GetVideoService
  CreateVideoSurface, // IDirectXVideoAccelerationService::CreateSurface
};
// The next `count` calls of that kind fail with hr (they change nothing).
void D3D9FailNext(D3D9Call call, HRESULT hr, int count = 1);
// Clears every pending failure and the lost state.
void D3D9ResetFaults();

// DevCaps reported by GetDeviceCaps (default D3DDEVCAPS_HWTRANSFORMANDLIGHT).
void D3D9SetDevCaps(DWORD devCaps);
// The behaviour flags of the last device created.
DWORD D3D9LastCreateFlags();

// Objects of the stand-in alive now (IDirect3D9Ex, devices, swap chains,
// surfaces, textures, vertex buffers, device managers, video services).
int D3D9LiveObjects();
// DrawPrimitive calls that drew since the process started.
uint64_t D3D9DrawCalls();

}  // namespace zqsim
