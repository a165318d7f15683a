// The compositor core.
#include "compositor/D9Core.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

namespace {
// The pointer is atomic but carries no ownership: SetD9Core neither deletes the previous core nor
// keeps the new one alive.
std::atomic<CD9CoreModule*> g_core{nullptr};
}

CD9CoreModule* GetD9Core() { return g_core; }
void SetD9Core(CD9CoreModule* core) { g_core = core; }

CD9CoreModule::CD9CoreModule() : m_pDevice(nullptr), m_pDeviceManager(nullptr), m_pMainRenderer(nullptr), m_bRun(0) {}

CD9CoreModule::~CD9CoreModule() {
  // Ticks are stopped before ReleaseAll deletes the textures that OnTimedTask walks.
  Stop();
  ReleaseAll();
}

int CD9CoreModule::Start(int frameDuration) {
  // Set before the timer starts, because OnTimedTask returns this flag and an early tick would
  // otherwise return 0.
  m_bRun = 1;
  // With a duration of zero or less no timer runs: the textures are started, but no tick updates
  // them.
  if (frameDuration > 0) CTimedTask::Start((unsigned)frameDuration, 10000000);
  for (CD9TextureModule* t : m_textures) t->Start();
  return 1;
}

void CD9CoreModule::Stop() {
  for (CD9TextureModule* t : m_textures) t->Stop();
  m_bRun = 0;
  CTimedTask::Stop();
}

int CD9CoreModule::OnTimedTask() {
  CVoIPAutoLock hold(&m_lock);
  for (CD9TextureModule* t : m_textures) t->Update();
  return m_bRun;
}

// Children draw the current front textures first, and only then are the waiting pictures
// exchanged. Unlike the tick, Swap waits here for a texture's lock, so a picture that Update could
// not exchange gets through.
void CD9CoreModule::Present() {
  CVoIPAutoLock hold(&m_lock);
  for (CD9ChildRendererModule* c : m_children) c->Render();
  for (CD9TextureModule* t : m_textures) t->Swap();
}

void CD9CoreModule::ReleaseAll() {
  // The main renderer's draw list loses every texture first (its lock comes
  // before the core's).
  std::vector<CD9TextureModule*> textures;
  {
    // Only the pointers are copied under the lock, so that the main renderer can be called after
    // it is released.
    CVoIPAutoLock hold(&m_lock);
    textures.assign(m_textures.begin(), m_textures.end());
  }
  if (m_pMainRenderer)
    for (CD9TextureModule* t : textures) m_pMainRenderer->RemoveTextureEntries(t);
  CVoIPAutoLock hold(&m_lock);
  for (CD9TextureModule* t : m_textures) {
    // Positions are cut loose before the delete, so that none keeps a pointer to a texture that is
    // gone.
    t->DetachPositions();
    t->Release();
    delete t;
  }
  m_textures.clear();
  for (CD9ChildRendererModule* c : m_children) {
    c->Clear();
    delete c;
  }
  m_children.clear();
}

CD9MainRendererModule* CD9CoreModule::CreateMainRenderer(int width, int height, HWND window, int frameDuration,
                                                         D9_DRAW_CALLBACK callback, void* user) {
  // The core has room for one main renderer: a second request is refused
  // while the first exists.
  if (m_pMainRenderer) return nullptr;
  CD9MainRendererModule* renderer = new (std::nothrow) CD9MainRendererModule();
  if (!renderer) return nullptr;
  if (!renderer->Init(width, height, window, frameDuration)) {
    delete renderer;
    return nullptr;
  }
  if (callback) renderer->SetDrawCallback(callback, user);
  renderer->SetPresenter(this);
  CVoIPAutoLock hold(&m_lock);
  // The device comes from the main renderer, and children, textures and positions are refused
  // without it. That makes the main renderer the first object to create.
  m_pDevice = renderer->GetDevice();
  m_pDeviceManager = renderer->GetDeviceManager();
  m_pMainRenderer = renderer;
  return renderer;
}

CD9ChildRendererModule* CD9CoreModule::CreateChildRenderer(int width, int height, HWND window,
                                                           D9_DRAW_CALLBACK callback, void* user) {
  if (!m_pDevice) return nullptr;
  CD9ChildRendererModule* child = new (std::nothrow) CD9ChildRendererModule(m_pDevice);
  if (!child) return nullptr;
  if (!child->Init(width, height, window, callback, user)) {
    delete child;
    return nullptr;
  }
  CVoIPAutoLock hold(&m_lock);
  m_children.push_back(child);
  return child;
}

// Compares addresses only and does not look into the handle, so an unknown pointer simply gives
// null.
CD9ChildRendererModule* CD9CoreModule::FindChild(void* renderer) {
  for (CD9ChildRendererModule* c : m_children)
    if (c == renderer) return c;
  return nullptr;
}

bool CD9CoreModule::HasTexture(CD9TextureModule* texture) {
  CVoIPAutoLock hold(&m_lock);
  return std::find(m_textures.begin(), m_textures.end(), texture) != m_textures.end();
}

void CD9CoreModule::DestroyRenderer(void* renderer) {
  if (!renderer) return;
  if (renderer == m_pMainRenderer) {
    CD9MainRendererModule* main = m_pMainRenderer;
    // The render loop must end before Close and the delete, since it uses the renderer and its
    // lock.
    main->Stop();
    // With its loop stopped nothing else takes the renderer's lock; closing
    // it outside the core's lock keeps the one lock order (renderer, then
    // core) that the render thread uses.
    main->Close();
    {
      CVoIPAutoLock hold(&m_lock);
      m_pMainRenderer = nullptr;
      // With the device cleared, new children, captures, images and positions are refused until
      // another main renderer is created.
      m_pDevice = nullptr;
      m_pDeviceManager = nullptr;
    }
    delete main;
    return;
  }
  CVoIPAutoLock hold(&m_lock);
  auto it = std::find(m_children.begin(), m_children.end(), renderer);
  if (it == m_children.end()) return;
  CD9ChildRendererModule* child = *it;
  m_children.erase(it);
  child->Clear();
  delete child;
}

CD9CaptureModule* CD9CoreModule::CreateCapture(const WCHAR* devicePath, int width, int height,
                                               _ZQ_COLOR_FORMAT colorFormat, int frameDuration) {
  if (!m_pDevice || !devicePath || width <= 0 || height <= 0) return nullptr;
  CD9CaptureModule* capture = new (std::nothrow) CD9CaptureModule(m_pDevice, m_pDeviceManager);
  if (!capture) return nullptr;
  if (!capture->Open(devicePath, width, height, colorFormat, frameDuration)) {
    // Open can fail after the textures were created or the device was opened; Release undoes
    // whichever part was done.
    capture->Release();
    delete capture;
    return nullptr;
  }
  {
    // Both textures start with the same dark, uniform picture.
    std::vector<BYTE> fill;
    try {
      // Four bytes per pixel, each set to 30: a 640 by 480 layer takes 1228800 bytes. The cast
      // makes the whole product a size_t.
      fill.assign((size_t)width * height * 4, 30);
    } catch (const std::bad_alloc&) {
      capture->Release();
      delete capture;
      return nullptr;
    }
    // One call fills the back texture and exchanges it to the front, which frees the other texture
    // for the second call. The capture is not in the list yet, so no renderer holds its lock and
    // both exchanges succeed.
    capture->Upload(fill.data(), 4 * width, 1);
    capture->Upload(fill.data(), 4 * width, 1);
  }
  {
    // The capture joins the list only once it has a picture, so ticks and Present do not meet a
    // blank layer. Its stream starts after that, outside the core's lock.
    CVoIPAutoLock hold(&m_lock);
    m_textures.push_back(capture);
  }
  capture->Start();
  return capture;
}

CD9ImageModule* CD9CoreModule::CreateImage(const WCHAR* path) {
  if (!m_pDevice) return nullptr;
  CD9ImageModule* image = LoadImageTexture(path, m_pDevice, m_pDeviceManager);
  if (!image) return nullptr;
  CVoIPAutoLock hold(&m_lock);
  m_textures.push_back(image);
  return image;
}

void CD9CoreModule::DestroyTexture(CD9TextureModule* texture) {
  // A null or unknown pointer ends here, before anything is called on it, and so does a second
  // destroy of the same handle.
  if (!HasTexture(texture)) return;
  // Draw lists and positions let go of the texture before it is deleted,
  // so that no renderer draws it and no position reaches it afterwards.
  if (m_pMainRenderer) m_pMainRenderer->RemoveTextureEntries(texture);
  CVoIPAutoLock hold(&m_lock);
  // Looked up again because the lock was free since HasTexture, and another thread may have
  // removed the texture meanwhile.
  auto it = std::find(m_textures.begin(), m_textures.end(), texture);
  if (it == m_textures.end()) return;
  m_textures.erase(it);
  for (CD9ChildRendererModule* c : m_children) c->RemoveTextureEntries(texture);
  texture->DetachPositions();
  texture->Release();
  delete texture;
}

void CD9CoreModule::DestroyCapture(CD9CaptureModule* capture) { DestroyTexture(capture); }
void CD9CoreModule::DestroyImage(CD9ImageModule* image) { DestroyTexture(image); }

// Ties a texture to a place in one renderer. If the handle is neither the main renderer nor a
// child, the position is still created and attached to the texture, but no draw list receives the
// texture.
CD9PositionModule* CD9CoreModule::CreatePosition(void* renderer, CD9TextureModule* texture) {
  if (!renderer || !texture || !m_pDevice) return nullptr;
  // A handle the core does not own is no texture.
  if (!HasTexture(texture)) return nullptr;
  CD9PositionModule* position = new (std::nothrow) CD9PositionModule(m_pDevice);
  if (!position) return nullptr;
  position->Init(renderer, texture);
  if (renderer == m_pMainRenderer) {
    // One AddTexture for each position, matched by one RemoveTexture in DestroyPosition;
    // RemoveTextureEntries serves the case where the texture itself goes away.
    m_pMainRenderer->AddTexture(texture);
  } else if (CD9ChildRendererModule* child = FindChild(renderer)) {
    child->AddTexture(texture);
  }
  texture->AddPosition(position);
  return position;
}

void CD9CoreModule::DestroyPosition(CD9PositionModule* position) {
  if (!position) return;
  CD9TextureModule* texture = position->GetTexture();
  // A position without a texture has no list to leave, so only its vertices and the object itself
  // remain to be freed.
  if (texture) {
    texture->RemovePosition(position);
    void* renderer = position->GetRenderer();
    if (m_pMainRenderer && renderer == m_pMainRenderer) {
      m_pMainRenderer->RemoveTexture(texture);
    } else if (CD9ChildRendererModule* child = FindChild(renderer)) {
      child->RemoveTexture(texture);
    }
  }
  position->ReleaseVertices();
  delete position;
}
