// Plain Direct3D 9 window renderers without layers or threads: one takes
// frames as rows of bytes, the other shows surfaces of its own device.
#pragma once

#include "ColorFormat.h"
#include "VoIPFramework.h"
#include "zqplatform/d3d9.h"
#include "zqplatform/dxva2.h"

class CD3DRenderer {
 public:
  CD3DRenderer();
  virtual ~CD3DRenderer();

  int Init(int width, int height, HWND window, int reserved, _ZQ_COLOR_FORMAT colorFormat);
  void Release();
  // Each non-NULL rectangle replaces the current one.
  int SetPos(const RECT* source, const RECT* destination);
  int DrawImage(const BYTE* data, int stride, int topDown);

 private:
  friend struct D3DWindowRendererOps;

  IDirect3DDevice9Ex* m_pDevice;
  IDirect3DDeviceManager9* m_pDeviceManager;
  IDirect3DSurface9* m_pSurface;
  D3DFORMAT m_format;
  UINT m_nResetToken;
  int m_nWidth;
  int m_nHeight;
  HWND m_hWnd;
  int m_nReserved;
  CVoIPCritSec m_lock;
  RECT m_rcSource;
  RECT m_rcDest;
};

class CD3DRendererEx {
 public:
  CD3DRendererEx();
  virtual ~CD3DRendererEx();

  int Init(int width, int height, HWND window, int reserved, _ZQ_COLOR_FORMAT colorFormat);
  void Release();
  int DrawImageEx(IDirect3DSurface9* surface);

  int GetWidth() const { return m_nWidth; }
  int GetHeight() const { return m_nHeight; }
  D3DFORMAT GetFormat() const { return m_format; }
  IDirect3DDevice9Ex* GetDevice() const { return m_pDevice; }

 private:
  friend struct D3DWindowRendererOps;

  IDirect3DDevice9Ex* m_pDevice;
  IDirect3DDeviceManager9* m_pDeviceManager;
  IDirect3DSurface9* m_pSurface;
  D3DFORMAT m_format;
  UINT m_nResetToken;
  int m_nWidth;
  int m_nHeight;
  HWND m_hWnd;
  int m_nReserved;
  CVoIPCritSec m_lock;
};

// The device set-up both renderers share with the compositor's main
// renderer: 1 with the device, its manager and the offscreen surface made.
int CreateD3DWindowDevice(int width, int height, HWND window, D3DFORMAT format, IDirect3DDevice9Ex** device,
                          IDirect3DDeviceManager9** manager, UINT* resetToken, IDirect3DSurface9** surface);
