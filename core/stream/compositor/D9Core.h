// The process-wide Direct3D 9 compositor: it owns the layer textures, the
// main renderer and the child renderers, ticks the captures and, after each
// main frame, draws the children and exchanges the textures.
#pragma once

#include <atomic>
#include <list>

#include "TimedTask.h"
#include "VoIPFramework.h"
#include "compositor/D9Capture.h"
#include "compositor/D9Renderer.h"
#include "compositor/D9Texture.h"

class CD9CoreModule : public CTimedTask, public ID9RendererPresent {
 public:
  CD9CoreModule();
  ~CD9CoreModule() override;

 protected:
  int OnTimedTask() override;

 public:
  void Present() override;

  int Start(int frameDuration);
  void Stop();
  void ReleaseAll();

  CD9MainRendererModule* CreateMainRenderer(int width, int height, HWND window, int frameDuration,
                                            D9_DRAW_CALLBACK callback, void* user);
  CD9ChildRendererModule* CreateChildRenderer(int width, int height, HWND window, D9_DRAW_CALLBACK callback,
                                              void* user);
  void DestroyRenderer(void* renderer);
  CD9CaptureModule* CreateCapture(const WCHAR* devicePath, int width, int height, _ZQ_COLOR_FORMAT colorFormat,
                                  int frameDuration);
  void DestroyCapture(CD9CaptureModule* capture);
  CD9ImageModule* CreateImage(const WCHAR* path);
  void DestroyImage(CD9ImageModule* image);
  CD9PositionModule* CreatePosition(void* renderer, CD9TextureModule* texture);
  void DestroyPosition(CD9PositionModule* position);

  CD9MainRendererModule* GetMainRenderer() { return m_pMainRenderer; }
  IDirect3DDevice9Ex* GetDevice() { return m_pDevice; }
  CD9ChildRendererModule* FindChild(void* renderer);
  bool HasTexture(CD9TextureModule* texture);

 private:
  // Removes a texture from every renderer's draw list and from its
  // positions, then releases and deletes it.
  void DestroyTexture(CD9TextureModule* texture);

  IDirect3DDevice9Ex* m_pDevice;
  IDirect3DDeviceManager9* m_pDeviceManager;
  std::list<CD9TextureModule*> m_textures;
  CD9MainRendererModule* m_pMainRenderer;
  std::list<CD9ChildRendererModule*> m_children;
  CVoIPCritSec m_lock;
  std::atomic<int> m_bRun;
};

CD9CoreModule* GetD9Core();
// The process-wide pointer; set by ZD9_Init, cleared by ZD9_Exit.
void SetD9Core(CD9CoreModule* core);
