// Compositor main and child renderers.
#include "compositor/D9Renderer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mux/MP4MuxerModule.h"

namespace {

// Opaque red: the colour of a window no layer covers.
const D3DCOLOR kClearColour = D3DCOLOR_ARGB(255, 255, 0, 0);

// The draw list both renderers keep under their lock: a texture is listed once
// for each position it is drawn at.
using DrawList = std::list<CD9TextureModule*>;

// Appends without looking for an existing entry, since the list counts positions: a texture shown
// at three places on one renderer is listed three times. The list holds bare pointers and owns
// nothing, so a texture has to be taken off it before it is deleted.
int AddDrawEntry(CVoIPCritSec* lock, DrawList* list, CD9TextureModule* texture) {
  CVoIPAutoLock hold(lock);
  list->push_back(texture);
  return 1;
}

// Drops the texture's first entry only.
void RemoveDrawEntry(CVoIPCritSec* lock, DrawList* list, CD9TextureModule* texture) {
  CVoIPAutoLock hold(lock);
  auto it = std::find(list->begin(), list->end(), texture);
  // The entries of a texture are identical, so dropping the first one can move its place in the
  // order: from A, B, A one removal leaves B, A, and on a layer they share A is now drawn after B.
  // A texture that is not listed is ignored.
  if (it != list->end()) list->erase(it);
}

// For a texture about to be deleted: one entry left behind would be a dangling pointer at the next
// frame.
void RemoveDrawEntries(CVoIPCritSec* lock, DrawList* list, CD9TextureModule* texture) {
  CVoIPAutoLock hold(lock);
  list->remove(texture);
}

// One frame into the device's current render target: cleared to the
// uncovered colour, the layers in order, then the owner's own drawing.
void DrawScene(IDirect3DDevice9Ex* device, const DrawList& drawList, void* renderer, D9_DRAW_CALLBACK callback,
               void* user) {
  // Depth is cleared to 1.0, which is also the z of a position on layer 255. Direct3D's default
  // less-or-equal depth test still lets that layer through.
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColour, 1.0f, 0);
  device->BeginScene();
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  DrawLayers(drawList, renderer);
  // The callback draws on top of the layers, inside the open scene and with alpha blending still
  // on. It runs while the renderer's lock is held, so a slow callback delays the frame and
  // everyone waiting for that lock.
  if (callback) callback(user);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->EndScene();
}

}  // namespace

// Shared by the device and by the swap chains of the children, so that their back buffers have one
// format and no multisampling, and StretchRect can copy between them.
void FillPresentParameters(int width, int height, HWND window, D3DPRESENT_PARAMETERS* out) {
  out->BackBufferWidth = (UINT)width;
  out->BackBufferHeight = (UINT)height;
  out->BackBufferFormat = D3DFMT_A8R8G8B8;
  out->BackBufferCount = 1;
  out->MultiSampleType = D3DMULTISAMPLE_NONE;
  out->MultiSampleQuality = 0;
  out->SwapEffect = D3DSWAPEFFECT_DISCARD;
  out->hDeviceWindow = window;
  out->Windowed = TRUE;
  out->EnableAutoDepthStencil = TRUE;
  out->AutoDepthStencilFormat = D3DFMT_D16;
  out->Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER | D3DPRESENTFLAG_VIDEO;
  out->FullScreen_RefreshRateInHz = 0;
  // Present does not wait for the vertical blank; the pace comes from the timed task's period, not
  // from the monitor.
  out->PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
}

void DrawLayers(const std::list<CD9TextureModule*>& drawList, void* renderer) {
  // One entry per position; each texture draws all of its positions on
  // this renderer in one call, so it is called once per pass.
  std::vector<CD9TextureModule*> unique;
  unique.reserve(drawList.size());
  for (CD9TextureModule* t : drawList)
    if (std::find(unique.begin(), unique.end(), t) == unique.end()) unique.push_back(t);
  // Counting down puts the highest layer at the back: a background on 10 is drawn eight passes
  // before a logo on 2, which therefore covers it. A position whose order lies outside 0 to 255
  // matches no pass and is not drawn.
  for (int layer = 255; layer >= 0; --layer)
    for (CD9TextureModule* t : unique) t->Render(layer, renderer);
}

// ---------------------------------------------------------------------------

CD9MainRendererModule::CD9MainRendererModule()
    : m_pDevice(nullptr),
      m_pDeviceManager(nullptr),
      m_pPresenter(nullptr),
      m_nResetToken(0),
      m_nWidth(0),
      m_nHeight(0),
      m_hWnd(nullptr),
      m_nFrameDuration(0),
      m_bRunning(0),
      m_pEncoder(nullptr),
      m_pDrawCallback(nullptr),
      m_pDrawUser(nullptr),
      m_pEncodedCallback(nullptr),
      m_pEncodedUser(nullptr),
      m_nEncoderWidth(0),
      m_nEncoderHeight(0),
      m_nEncoderFrameDuration(0),
      m_nEncoderBitrate(0),
      m_pMP4VideoSink(nullptr) {}

// Close has to run here, while the members the render thread uses still exist; by the time the
// base destructor runs they are gone.
CD9MainRendererModule::~CD9MainRendererModule() { Close(); }

// These states stay on the device from one frame to the next, and DrawScene switches nothing but
// blending. A draw callback that changes one of them has to put it back, or later frames of the
// main and the child renderers are drawn with the changed state.
void SetLayerRenderStates(IDirect3DDevice9Ex* d) {
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  // Texture alpha times vertex alpha gives a position its own opacity on top of the picture's: a
  // texel alpha of 255 with a vertex alpha of 128 blends at about half. The colour is modulated
  // too, but the vertex colour is white and leaves it unchanged.
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(255, 255, 255, 255));
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetRenderState(D3DRS_DITHERENABLE, TRUE);
  d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
}

int CD9MainRendererModule::SetRenderStates() {
  SetLayerRenderStates(m_pDevice);
  return 1;
}

// A failure part way leaves what was already created in the members; Close, or the destructor
// through it, releases it.
int CD9MainRendererModule::Init(int width, int height, HWND window, int frameDuration) {
  IDirect3D9Ex* d3d = nullptr;
  if (FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d)) || !d3d) return 0;
  // Rounded up to a multiple of 16: 1918 becomes 1920 and 1080 becomes 1088, while 1920 stays.
  // GetWidth and GetHeight return the rounded size, and OpenH264Encoder compares against it.
  m_nWidth = (width + 15) & ~15;
  m_nHeight = (height + 15) & ~15;
  m_hWnd = window;
  m_nFrameDuration = frameDuration;
  D3DPRESENT_PARAMETERS pp;
  memset(&pp, 0, sizeof(pp));
  FillPresentParameters(m_nWidth, m_nHeight, window, &pp);
  D3DCAPS9 caps;
  if (FAILED(d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps))) {
    d3d->Release();
    return 0;
  }
  DWORD flags = (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                                                 : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  // The render thread draws while other threads create textures or swap chains on the same device,
  // hence the multithreaded flag. Without the FPU flag Direct3D may lower the calling thread's
  // floating-point precision.
  flags |= D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;
  HRESULT hr = d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, flags, &pp, nullptr, &m_pDevice);
  // The device keeps its own reference to the Direct3D object, so the local one can go whether or
  // not creation succeeded.
  d3d->Release();
  if (FAILED(hr) || !m_pDevice) {
    m_pDevice = nullptr;
    return 0;
  }
  if (window) {
    if (FAILED(m_pDevice->ResetEx(&pp, nullptr))) return 0;
    if (FAILED(m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0))) return 0;
  }
  if (FAILED(DXVA2CreateDirect3DDeviceManager9(&m_nResetToken, &m_pDeviceManager)) || !m_pDeviceManager) {
    m_pDeviceManager = nullptr;
    return 0;
  }
  // The manager has no device to hand out until this call ties it to ours with the token it was
  // created with. OpenH264Encoder passes the manager on, so this has to be done before an encoder
  // is opened.
  if (FAILED(m_pDeviceManager->ResetDevice(m_pDevice, m_nResetToken))) return 0;
  return SetRenderStates();
}

int CD9MainRendererModule::Start() {
  if (m_bRunning) return 1;
  // A period of 0 would spin the render thread; the task refuses it.
  m_bRunning = 1;
  // The flag is already up at this point because OnTimedTask returns it: a first tick that ran
  // before this call came back would otherwise report 0. A refused start takes it down again.
  if (!CTimedTask::Start((unsigned)m_nFrameDuration, 10000000)) {
    m_bRunning = 0;
    return 0;
  }
  return 1;
}

void CD9MainRendererModule::Stop() {
  if (!m_bRunning) return;
  // Lowered before the task is stopped, so a frame in progress already returns 0 at its end.
  m_bRunning = 0;
  CTimedTask::Stop();
}

void CD9MainRendererModule::Close() {
  // Stopped before the lock is taken. OnTimedTask needs the same lock, so waiting for the render
  // thread while holding it could block both.
  Stop();
  CVoIPAutoLock hold(&m_lock);
  m_drawList.clear();
  m_pMP4VideoSink = nullptr;
  // The encoder was opened on the device manager and goes first, then the manager, then the
  // device. Each pointer is cleared, so a second Close, such as the destructor's, finds nothing to
  // do.
  if (m_pEncoder) {
    m_pEncoder->Close();
    delete m_pEncoder;
    m_pEncoder = nullptr;
  }
  if (m_pDeviceManager) m_pDeviceManager->Release();
  m_pDeviceManager = nullptr;
  if (m_pDevice) m_pDevice->Release();
  m_pDevice = nullptr;
}

int CD9MainRendererModule::SetDrawCallback(D9_DRAW_CALLBACK callback, void* user) {
  // Callback and user pointer change together under the lock, so a frame cannot call the new
  // function with the old pointer.
  CVoIPAutoLock hold(&m_lock);
  m_pDrawCallback = callback;
  m_pDrawUser = user;
  return 1;
}

void CD9MainRendererModule::SetPresenter(ID9RendererPresent* presenter) {
  // Present is called with this lock held. Once another thread returns from setting null, no call
  // into the old presenter is still running and it may be destroyed.
  CVoIPAutoLock hold(&m_lock);
  m_pPresenter = presenter;
}

int CD9MainRendererModule::AddTexture(CD9TextureModule* texture) {
  return AddDrawEntry(&m_lock, &m_drawList, texture);
}

void CD9MainRendererModule::RemoveTexture(CD9TextureModule* texture) {
  RemoveDrawEntry(&m_lock, &m_drawList, texture);
}

void CD9MainRendererModule::RemoveTextureEntries(CD9TextureModule* texture) {
  RemoveDrawEntries(&m_lock, &m_drawList, texture);
}

int CD9MainRendererModule::OnTimedTask() {
  // Held for the whole frame, encoding and the presenter's work included. Changes to the draw
  // list, callbacks or encoder therefore fall between two frames, and their callers may wait up to
  // one frame.
  CVoIPAutoLock hold(&m_lock);
  if (!m_pDevice) return 0;
  if (m_pDevice->TestCooperativeLevel() == D3DERR_DEVICELOST) {
    OutputDebugStringW(u"CD9MainRendererModule::OnTimedTask : device lost!!!\n");
    return 1;
  }
  DrawScene(m_pDevice, m_drawList, this, m_pDrawCallback, m_pDrawUser);
  // Encoding comes before Present because the swap effect is discard: after Present the contents
  // of the back buffer are undefined.
  if (m_pEncoder) {
    // The encoder copies the back buffer on the device: the drawn frame
    // never comes to system memory. Without a back buffer the frame is not
    // encoded.
    IDirect3DSurface9* backBuffer = nullptr;
    if (SUCCEEDED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) && backBuffer) {
      m_pEncoder->EncodeSurface(backBuffer);
      backBuffer->Release();
    }
  }
  m_pDevice->Present(nullptr, nullptr, nullptr, nullptr);
  // Runs on the render thread with m_lock still held. Code that holds a lock which the presenter's
  // Present takes must not wait for this renderer's lock, or the two threads block each other.
  if (m_pPresenter) m_pPresenter->Present();
  return m_bRunning;
}

int CD9MainRendererModule::OpenH264Encoder(const _H264_ENCODER_PARAM* param, D9_ENCODED_CALLBACK callback,
                                           void* user) {
  if (!param || !m_pDevice) return 0;
  // The device copies the whole back buffer into the encoder's surfaces,
  // which have the input size rounded up to 16 as the back buffer has: an
  // input of another size could take no frame at all, so it is refused
  // here rather than failing every frame.
  if (((param->width + 15) & ~15) != m_nWidth || ((param->height + 15) & ~15) != m_nHeight) return 0;
  EncoderInputParams p;
  if (!FillEncoderInputParams(param, MAKEFOURCC('R', 'G', 'B', '4'), 1, 0, &p)) return 0;
  p.deviceManager = m_pDeviceManager;
  // The new encoder is opened before the lock is taken, so drawing goes on meanwhile. If it fails
  // to open, the current encoder, its callback and its MP4 stream stay in use.
  CMfxEncoder* encoder = new (std::nothrow) CMfxEncoder();
  if (!encoder) return 0;
  if (!encoder->Open(&p, this)) {
    encoder->Close();
    delete encoder;
    return 0;
  }
  CVoIPAutoLock hold(&m_lock);
  if (m_pEncoder) {
    // The MP4 stream was described with the old encoder's extra data and size, so it is dropped
    // with that encoder. SetMP4Muxer has to be called again to go on recording.
    m_pMP4VideoSink = nullptr;
    m_pEncoder->Close();
    delete m_pEncoder;
  }
  m_pEncoder = encoder;
  m_pEncodedCallback = callback;
  m_pEncodedUser = user;
  // Kept for SetMP4Muxer, which describes the stream later, when the parameters are no longer at
  // hand.
  m_nEncoderWidth = p.outputWidth;
  m_nEncoderHeight = p.outputHeight;
  m_nEncoderFrameDuration = param->frameDuration;
  m_nEncoderBitrate = param->bitrate;
  return 1;
}

void CD9MainRendererModule::CloseH264Encoder() {
  CVoIPAutoLock hold(&m_lock);
  m_pMP4VideoSink = nullptr;
  if (m_pEncoder) {
    m_pEncoder->Close();
    delete m_pEncoder;
    m_pEncoder = nullptr;
  }
}

int CD9MainRendererModule::SetMP4Muxer(CMP4MuxerModule* muxer) {
  CVoIPAutoLock hold(&m_lock);
  // Null detaches the muxer and succeeds even with no encoder open.
  if (!muxer) {
    m_pMP4VideoSink = nullptr;
    return 1;
  }
  // An encoder must be open first, because the stream needs its extra data and size. The duration
  // is the divisor of the frame rate below, so zero or less is refused.
  if (!m_pEncoder || m_nEncoderFrameDuration <= 0) return 0;
  BYTE* extra = nullptr;
  const int length = m_pEncoder->GetExtraData(&extra);
  // The rate is carried exactly (29.97 stays 29.97), not as a whole number.
  const float fps = (float)(10000000.0 / m_nEncoderFrameDuration);
  // With a frame duration of 333667 the rate is 29.97, and the argument computed from it is five
  // times that, cut to a whole number: 149. A duration of 400000 gives 25 and 125.
  m_pMP4VideoSink = muxer->AddVideoStream(MAKEFOURCC('H', '2', '6', '4'), extra, length, m_nEncoderWidth,
                                          m_nEncoderHeight, 12, fps, 0, m_nEncoderBitrate, 20000,
                                          (int)(fps * 5000 / 1000), m_nEncoderWidth, m_nEncoderHeight);
  return m_pMP4VideoSink ? 1 : 0;
}

int CD9MainRendererModule::OnEncodedFrame(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize,
                                          int) {
  // Keeps the callback and the sink from being replaced while a frame is handed over. The callback
  // gets the frame first, then the muxer, and both run under the lock.
  CVoIPAutoLock hold(&m_lock);
  if (m_pEncodedCallback) m_pEncodedCallback(data, length, info, infoSize, m_pEncodedUser);
  if (m_pMP4VideoSink) m_pMP4VideoSink->OnData(data, length, info, infoSize);
  return 1;
}

// ---------------------------------------------------------------------------

CD9ChildRendererModule::CD9ChildRendererModule(IDirect3DDevice9Ex* device)
    : m_pDevice(device), m_pSwapChain(nullptr), m_nWidth(0), m_nHeight(0), m_pDrawCallback(nullptr), m_pDrawUser(nullptr) {}

CD9ChildRendererModule::~CD9ChildRendererModule() { Clear(); }

int CD9ChildRendererModule::Init(int width, int height, HWND window, D9_DRAW_CALLBACK callback, void* user) {
  // The device is borrowed and no reference is taken for it, so the main renderer has to stay open
  // for as long as its children are used.
  if (!m_pDevice) return 0;
  D3DPRESENT_PARAMETERS pp;
  memset(&pp, 0, sizeof(pp));
  FillPresentParameters(width, height, window, &pp);
  if (FAILED(m_pDevice->CreateAdditionalSwapChain(&pp, &m_pSwapChain)) || !m_pSwapChain) {
    m_pSwapChain = nullptr;
    return 0;
  }
  m_nWidth = width;
  m_nHeight = height;
  // A null callback leaves the stored pair as it is.
  if (callback) {
    m_pDrawCallback = callback;
    m_pDrawUser = user;
  }
  return 1;
}

int CD9ChildRendererModule::Map(HWND window) {
  CVoIPAutoLock hold(&m_lock);
  D3DPRESENT_PARAMETERS pp;
  memset(&pp, 0, sizeof(pp));
  // A mapped chain gets the child's own size, so Init has to come first. That lets Render copy the
  // picture pixel for pixel, whatever the size of the window.
  FillPresentParameters(m_nWidth, m_nHeight, window, &pp);
  IDirect3DSwapChain9* chain = nullptr;
  if (!m_pDevice || FAILED(m_pDevice->CreateAdditionalSwapChain(&pp, &chain)) || !chain) return 0;
  m_mapped.push_back({window, chain});
  return 1;
}

void CD9ChildRendererModule::Unmap(HWND window) {
  CVoIPAutoLock hold(&m_lock);
  for (auto it = m_mapped.begin(); it != m_mapped.end(); ++it) {
    // Map does not look for duplicates, so a window mapped twice has two entries and needs two
    // calls here.
    if (it->hWnd == window) {
      if (it->pSwapChain) it->pSwapChain->Release();
      m_mapped.erase(it);
      return;
    }
  }
}

// Gives up the swap chains but not the textures, which the draw list does not own. Without its
// main chain Render returns at once, and calling this twice is harmless.
void CD9ChildRendererModule::Clear() {
  CVoIPAutoLock hold(&m_lock);
  m_drawList.clear();
  for (tagMAPWND_DATA& m : m_mapped)
    if (m.pSwapChain) m.pSwapChain->Release();
  m_mapped.clear();
  if (m_pSwapChain) m_pSwapChain->Release();
  m_pSwapChain = nullptr;
}

int CD9ChildRendererModule::AddTexture(CD9TextureModule* texture) {
  return AddDrawEntry(&m_lock, &m_drawList, texture);
}

void CD9ChildRendererModule::RemoveTexture(CD9TextureModule* texture) {
  RemoveDrawEntry(&m_lock, &m_drawList, texture);
}

void CD9ChildRendererModule::RemoveTextureEntries(CD9TextureModule* texture) {
  RemoveDrawEntries(&m_lock, &m_drawList, texture);
}

void CD9ChildRendererModule::Render() {
  if (!m_pSwapChain) return;
  CVoIPAutoLock hold(&m_lock);
  IDirect3DSurface9* childBuffer = nullptr;
  IDirect3DSurface9* mainBuffer = nullptr;
  if (FAILED(m_pSwapChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &childBuffer)) || !childBuffer) return;
  if (FAILED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &mainBuffer)) || !mainBuffer) {
    // What was obtained is given back.
    childBuffer->Release();
    return;
  }
  // DrawScene draws into whatever target is current, so the child's buffer is put in place first.
  // Setting a target also resets the viewport to its full size.
  m_pDevice->SetRenderTarget(0, childBuffer);
  DrawScene(m_pDevice, m_drawList, this, m_pDrawCallback, m_pDrawUser);
  m_pSwapChain->Present(nullptr, nullptr, nullptr, nullptr, 0);
  // The main renderer does not set a target before it draws. Without this its next frame would
  // land in the child's buffer.
  m_pDevice->SetRenderTarget(0, mainBuffer);
  for (tagMAPWND_DATA& m : m_mapped) {
    IDirect3DSurface9* target = nullptr;
    if (m.pSwapChain && SUCCEEDED(m.pSwapChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &target)) && target) {
      // A window whose copy fails is not presented and keeps its earlier picture, while the
      // remaining windows are still served.
      if (SUCCEEDED(m_pDevice->StretchRect(childBuffer, nullptr, target, nullptr, D3DTEXF_NONE)))
        m.pSwapChain->Present(nullptr, nullptr, nullptr, nullptr, 0);
      target->Release();
    }
  }
  // GetBackBuffer added a reference to each surface; keeping one would hold the swap chain's
  // buffer alive after the chain is released.
  childBuffer->Release();
  mainBuffer->Release();
}
