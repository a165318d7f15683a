// The compositor's renderers: the main renderer owns the one device and
// draws its window on its own thread; a child renderer is one more swap
// chain of that device for a window of its own, with windows it copies
// each frame into.
#pragma once

#include <atomic>
#include <list>
#include <vector>

#include "H264EncoderParam.h"
#include "MfxEncoder.h"
#include "TimedTask.h"
#include "VoIPFramework.h"
#include "compositor/D9Texture.h"
#include "zqplatform/d3d9.h"
#include "zqplatform/dxva2.h"

class CMP4MuxerModule;

typedef void (*D9_DRAW_CALLBACK)(void* user);
typedef void (*D9_ENCODED_CALLBACK)(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize,
                                    void* user);

class ID9RendererPresent {
 public:
  virtual void Present() = 0;
};

void FillPresentParameters(int width, int height, HWND window, D3DPRESENT_PARAMETERS* out);

// The device states every renderer draws its layers with: textured,
// diffuse-modulated, alpha-blended triangles, bilinear and clamped.
void SetLayerRenderStates(IDirect3DDevice9Ex* d);

class CD9MainRendererModule : public CTimedTask, public IMfxEncoderCallback {
 public:
  CD9MainRendererModule();
  ~CD9MainRendererModule() override;

 protected:
  int OnTimedTask() override;

 public:
  int OnEncodedFrame(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize,
                     int userValue) override;

  int Init(int width, int height, HWND window, int frameDuration);
  int Start();
  void Stop();
  void Close();
  int SetDrawCallback(D9_DRAW_CALLBACK callback, void* user);
  void SetPresenter(ID9RendererPresent* presenter);
  IDirect3DDevice9Ex* GetDevice() { return m_pDevice; }
  IDirect3DDeviceManager9* GetDeviceManager() { return m_pDeviceManager; }
  int AddTexture(CD9TextureModule* texture);
  void RemoveTexture(CD9TextureModule* texture);
  // Every entry of the texture, for a texture that goes away.
  void RemoveTextureEntries(CD9TextureModule* texture);
  int OpenH264Encoder(const _H264_ENCODER_PARAM* param, D9_ENCODED_CALLBACK callback, void* user);
  void CloseH264Encoder();
  int SetMP4Muxer(CMP4MuxerModule* muxer);
  int SetRenderStates();

  int GetWidth() const { return m_nWidth; }
  int GetHeight() const { return m_nHeight; }
  int IsRunning() const { return m_bRunning; }

 private:
  IDirect3DDevice9Ex* m_pDevice;
  IDirect3DDeviceManager9* m_pDeviceManager;
  ID9RendererPresent* m_pPresenter;
  UINT m_nResetToken;
  int m_nWidth;
  int m_nHeight;
  HWND m_hWnd;
  int m_nFrameDuration;
  std::atomic<int> m_bRunning;
  CMfxEncoder* m_pEncoder;
  std::list<CD9TextureModule*> m_drawList;
  D9_DRAW_CALLBACK m_pDrawCallback;
  void* m_pDrawUser;
  D9_ENCODED_CALLBACK m_pEncodedCallback;
  void* m_pEncodedUser;
  int m_nEncoderWidth;
  int m_nEncoderHeight;
  int m_nEncoderFrameDuration;
  int m_nEncoderBitrate;
  IVoIPSink* m_pMP4VideoSink;
  CVoIPCritSec m_lock;
};

struct tagMAPWND_DATA {
  HWND hWnd;
  IDirect3DSwapChain9* pSwapChain;
};

class CD9ChildRendererModule {
 public:
  explicit CD9ChildRendererModule(IDirect3DDevice9Ex* device);
  virtual ~CD9ChildRendererModule();

  int Init(int width, int height, HWND window, D9_DRAW_CALLBACK callback, void* user);
  int Map(HWND window);
  void Unmap(HWND window);
  void Clear();
  int AddTexture(CD9TextureModule* texture);
  void RemoveTexture(CD9TextureModule* texture);
  void RemoveTextureEntries(CD9TextureModule* texture);
  void Render();

  int GetWidth() const { return m_nWidth; }
  int GetHeight() const { return m_nHeight; }

 private:
  IDirect3DDevice9Ex* m_pDevice;
  IDirect3DSwapChain9* m_pSwapChain;
  std::list<CD9TextureModule*> m_drawList;
  std::list<tagMAPWND_DATA> m_mapped;
  int m_nWidth;
  int m_nHeight;
  D9_DRAW_CALLBACK m_pDrawCallback;
  void* m_pDrawUser;
  CVoIPCritSec m_lock;
};

// Draws the 256 layer passes of a draw list, back to front. A texture with
// several entries (one per position on the renderer) is drawn once per
// pass: Render draws every position of the texture on that renderer.
void DrawLayers(const std::list<CD9TextureModule*>& drawList, void* renderer);
