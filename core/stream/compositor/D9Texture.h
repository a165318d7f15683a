// Layers of the Direct3D 9 compositor: a texture module holds a front
// texture that renderers draw and a back texture that writers fill; a
// position places one texture on one renderer.
#pragma once

#include <list>

#include "ColorFormat.h"
#include "MfxEncoder.h"
#include "VoIPFramework.h"
#include "zqplatform/d3d9.h"
#include "zqplatform/dxva2.h"

class CD9PositionModule;

D3DFORMAT ColorFormatToD3DFormat(_ZQ_COLOR_FORMAT format);
// 0 for RG24 and RG32 (bottom-up pictures, as in a BMP file), else 1.
int IsColorFormatNotRGB(_ZQ_COLOR_FORMAT format);
// The lock failure texts on the debugger output.
void ReportLockFailure(HRESULT hr);
// Copies height rows into a locked texture or surface so that the picture
// arrives top row first: source row i when topDown, else height - 1 - i;
// min(stride, pitch) bytes per row.
void CopyRows(BYTE* bits, int pitch, const BYTE* data, int stride, int height, int topDown);

class CD9TextureModule : public IMfxEncoderCallback {
 public:
  CD9TextureModule(IDirect3DDevice9Ex* device, IDirect3DDeviceManager9* manager);
  int OnEncodedFrame(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize,
                     int userValue) override;
  virtual ~CD9TextureModule();
  virtual int Create(int width, int height, _ZQ_COLOR_FORMAT format);
  virtual void Release();
  virtual void Update();
  virtual int Upload(const BYTE* data, int stride, int topDown);
  virtual void Swap();
  virtual int Start();
  virtual void Stop();

  int AddPosition(CD9PositionModule* position);
  int RemovePosition(CD9PositionModule* position);
  // Positions that still place this texture lose it (they draw nothing
  // from then on); called before the texture is deleted.
  void DetachPositions();
  int Render(int layer, void* renderer);

  int GetWidth() const { return m_nWidth; }
  int GetHeight() const { return m_nHeight; }
  CVoIPCritSec* GetLock() { return &m_lock; }

 protected:
  std::list<CD9PositionModule*> m_positions;
  IDirect3DDevice9Ex* m_pDevice;
  IDirect3DDeviceManager9* m_pDeviceManager;
  IDirect3DTexture9* m_pFrontTexture;
  IDirect3DTexture9* m_pBackTexture;
  D3DFORMAT m_format;
  int m_nWidth;
  int m_nHeight;
  CVoIPCritSec m_lock;
};

// A still picture in 32-bit ARGB.
class CD9ImageModule : public CD9TextureModule {
 public:
  CD9ImageModule(IDirect3DDevice9Ex* device, IDirect3DDeviceManager9* manager);
  int Upload(const BYTE* data, int stride, int topDown) override;
};

// Loads a picture file into a new image texture on the device; NULL, with
// nothing left behind, when any step fails.
CD9ImageModule* LoadImageTexture(const WCHAR* path, IDirect3DDevice9Ex* device, IDirect3DDeviceManager9* manager);
// The CLSID of the GDI+ encoder with that MIME type: its index, or -1.
int FindImageEncoderClsid(const WCHAR* mimeType, CLSID* clsid);
// Blue, green and red copied, the fourth byte 255.
void ExpandRGB24ToRGB32(const BYTE* src, BYTE* dst, int pixels);

#pragma pack(push, 4)
struct D9_VERTEX {
  float x, y, z, rhw;
  D3DCOLOR diffuse;
  float tu, tv;
};
#pragma pack(pop)
static_assert(sizeof(D9_VERTEX) == 28, "D9_VERTEX");
constexpr DWORD D9_VERTEX_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

class CD9PositionModule {
 public:
  explicit CD9PositionModule(IDirect3DDevice9Ex* device);
  virtual ~CD9PositionModule();

  int Init(void* renderer, CD9TextureModule* texture);
  int SetPosition(int x, int y, int width, int height, int zorder, int alpha, int visible);
  int DrawTexturedQuad(int layer, void* renderer);
  void ReleaseVertices();

  CD9TextureModule* GetTexture() const { return m_pTexture; }
  void* GetRenderer() const { return m_pRenderer; }
  // The texture went away first: the position stays the application's and
  // draws nothing.
  void DetachTexture() { m_pTexture = nullptr; }

 private:
  int RebuildVertices();

  IDirect3DDevice9Ex* m_pDevice;
  IDirect3DVertexBuffer9* m_pVertexBuffer;
  CD9TextureModule* m_pTexture;
  void* m_pRenderer;
  int m_bVisible;
  float m_x, m_y;
  float m_width, m_height;
  float m_zorder;
  int m_nAlpha;
};
