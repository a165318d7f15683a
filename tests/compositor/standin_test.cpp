// The Direct3D 9 stand-in on its own: what its rasteriser, StretchRect and
// Present put into a window, and the faults it raises on request.
#include <cstring>

#include "compositor/D9Renderer.h"
#include "fixture.h"
#include "zqplatform/d3d9.h"
#include "zqplatform/dxva2.h"

using namespace compositor_test;

namespace {

// One corner of a quad as the device reads it: a position already in pixels with its rhw, a packed
// colour, then one texture coordinate pair. DrawQuad copies an array of these byte for byte into a
// vertex buffer, so field order and size must stay in step with the code it gives SetFVF and with
// the stride.
struct Vtx {
  float x, y, z, rhw;
  DWORD diffuse;
  float u, v;
};

// Gives each test a 32x16 window and a device whose back buffer has the same size, so that a plain
// Present maps pixel to pixel. Tests release what they make themselves; TearDown compares object
// counts and fails on anything left over.
class D3D9StandIn : public ::testing::Test {
 protected:
  // Faults are reset first so that one left armed by an earlier test cannot hit the calls here.
  // The object count has to be read before the first Direct3D object exists, or TearDown would
  // compare against the wrong base.
  void SetUp() override {
    zqsim::D3D9ResetFaults();
    live_ = zqsim::D3D9LiveObjects();
    window_ = zqsim::CreateTestWindow(0, 0, 32, 16);
    IDirect3D9Ex* d3d = nullptr;
    ASSERT_EQ(S_OK, Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d));
    D3DPRESENT_PARAMETERS pp{};
    FillPresentParameters(32, 16, window_, &pp);
    ASSERT_EQ(S_OK, d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                        D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp, nullptr,
                                        &device_));
    // The device holds its own reference to the object that made it, so this one can go at once.
    d3d->Release();
  }
  // GoogleTest runs this even when an assertion in SetUp failed, hence the null check. The device
  // has to be released before the count is compared, because it is itself one of the objects
  // counted.
  void TearDown() override {
    if (device_) device_->Release();
    DestroyWindow(window_);
    zqsim::D3D9ResetFaults();
    EXPECT_EQ(live_, zqsim::D3D9LiveObjects()) << "stand-in objects leaked";
  }

  // Makes a one-level A8R8G8B8 texture from tightly packed rows; the caller owns the reference.
  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  // Dynamic usage is what lets a default-pool texture be locked, as FaultsOnRequest shows from the
  // other side.
  IDirect3DTexture9* Texture(const std::vector<uint32_t>& pixels, int w, int h) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(S_OK, device_->CreateTexture(w, h, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr));
    D3DLOCKED_RECT lr;
    EXPECT_EQ(S_OK, t->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD));
    // Rows are copied one at a time because the locked pitch may be larger than the 4 * w bytes of
    // a packed row.
    for (int y = 0; y < h; ++y) memcpy((BYTE*)lr.pBits + y * lr.Pitch, &pixels[(size_t)y * w], 4 * (size_t)w);
    EXPECT_EQ(S_OK, t->UnlockRect(0));
    return t;
  }

  // Draws a rectangle as two triangles that share the diagonal from top left to bottom right, with
  // the whole texture spread over it once. Texture, blending and scene are left to the caller, who
  // must have called BeginScene.
  void DrawQuad(float x, float y, float w, float h, DWORD diffuse) {
    const Vtx v[6] = {{x, y, 0, 1, diffuse, 0, 0},         {x + w, y, 0, 1, diffuse, 1, 0},
                      {x + w, y + h, 0, 1, diffuse, 1, 1}, {x, y, 0, 1, diffuse, 0, 0},
                      {x + w, y + h, 0, 1, diffuse, 1, 1}, {x, y + h, 0, 1, diffuse, 0, 1}};
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(S_OK, device_->CreateVertexBuffer(sizeof(v), D3DUSAGE_WRITEONLY, 0x144, D3DPOOL_DEFAULT, &vb, nullptr));
    void* p = nullptr;
    ASSERT_EQ(S_OK, vb->Lock(0, 0, &p, 0));
    memcpy(p, v, sizeof(v));
    vb->Unlock();
    device_->SetStreamSource(0, vb, 0, sizeof(Vtx));
    device_->SetFVF(0x144);
    EXPECT_EQ(S_OK, device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2));
    // Unbinding drops the device's reference to the buffer, so the Release below is the last one.
    device_->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
  }

  // Sets linear filtering, texture times diffuse for the result, and source-alpha blending.
  // Culling is off, so the winding of the quad's triangles does not matter. Blending itself is not
  // switched on here: the tests do that with D3DRS_ALPHABLENDENABLE.
  void CompositorStates() {
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }

  int live_ = 0;
  HWND window_ = nullptr;
  IDirect3DDevice9Ex* device_ = nullptr;
};

// Random texels make neighbours differ, so a shift by one pixel or a filter that mixes two texels
// shows up as a wrong value even though linear filtering is on.
TEST_F(D3D9StandIn, UnscaledQuadShowsEveryTexelOnceAndPresentBringsItToTheWindow) {
  std::vector<uint32_t> texels(32 * 16);
  auto bytes = RandomBytes(texels.size() * 4, 7);
  memcpy(texels.data(), bytes.data(), bytes.size());
  // Full alpha makes the blend source * 1 + target * 0. With the random alpha left in, the red of
  // the clear would mix into the result.
  for (auto& t : texels) t |= 0xFF000000u;
  IDirect3DTexture9* tex = Texture(texels, 32, 16);
  CompositorStates();
  // The target starts red so that a pixel the quad misses does not pass for a drawn one.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFF0000, 1.0f, 0);
  device_->BeginScene();
  device_->SetTexture(0, tex);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  DrawQuad(0, 0, 32, 16, 0xFFFFFFFF);
  device_->EndScene();
  // The device keeps a reference to a bound texture, so it is unbound before the test gives up its
  // own.
  device_->SetTexture(0, nullptr);
  ASSERT_EQ(S_OK, device_->Present(nullptr, nullptr, nullptr, nullptr));
  zqsim::WindowPicture pic;
  ASSERT_TRUE(zqsim::ReadWindowPicture(window_, &pic));
  // The window picture has no alpha, so the top byte is masked off the texel before comparing.
  for (int i = 0; i < 32 * 16; ++i) ASSERT_EQ(texels[i] & 0xFFFFFF, pic.pixels[i]) << "pixel " << i;
  tex->Release();
}

// Half-transparent drawing makes double coverage visible: an opaque quad would look the same
// whether a pixel on the diagonal was drawn once or twice.
TEST_F(D3D9StandIn, TwoTrianglesOfAQuadBlendEachPixelOnceAlongTheirSharedEdge) {
  IDirect3DTexture9* tex = Texture(std::vector<uint32_t>(16 * 16, 0xFFFFFFFF), 16, 16);
  CompositorStates();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device_->BeginScene();
  device_->SetTexture(0, tex);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // Alpha 0x80 is 128 of 255, so white over black gives 255 * 128 / 255 = 128, or 0x80. A pixel
  // blended by both triangles would come out near 192, and one left out by both would stay 0.
  DrawQuad(0, 0, 16, 16, 0x80FFFFFF);  // a square: its diagonal runs through pixel centres
  device_->EndScene();
  device_->SetTexture(0, nullptr);
  device_->Present(nullptr, nullptr, nullptr, nullptr);
  zqsim::WindowPicture pic;
  ASSERT_TRUE(zqsim::ReadWindowPicture(window_, &pic));
  // The quad covers only the left 16 of the window's 32 columns; the right half has to keep the
  // black of the clear.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(x < 16 ? 0x808080u : 0u, pic.At(x, y)) << x << "," << y;
  tex->Release();
}

// Copies packed YUV bytes to the RGB back buffer and compares the presented window, without
// tolerance, to what Converted makes of the same bytes.
TEST_F(D3D9StandIn, StretchRectConvertsYuvSurfacesWithTheSystemsColourKernels) {
  for (D3DFORMAT format : {D3DFMT_YUY2, D3DFMT_UYVY}) {
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(S_OK, device_->CreateOffscreenPlainSurface(32, 16, format, D3DPOOL_DEFAULT, &s, nullptr));
    // Both formats take two bytes a pixel, so a row of 32 pixels is 64 bytes and the frame is 64 *
    // 16 = 1024.
    auto frame = RandomBytes(64 * 16, 11);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(S_OK, s->LockRect(&lr, nullptr, D3DLOCK_DISCARD));
    for (int y = 0; y < 16; ++y) memcpy((BYTE*)lr.pBits + y * lr.Pitch, &frame[64 * y], 64);
    s->UnlockRect();
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(S_OK, device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb));
    // Null rectangles mean the whole of both surfaces. They are equal in size, so only the colour
    // conversion can change the pixels.
    ASSERT_EQ(S_OK, device_->StretchRect(s, nullptr, bb, nullptr, D3DTEXF_NONE));
    device_->Present(nullptr, nullptr, nullptr, nullptr);
    zqsim::WindowPicture pic;
    ASSERT_TRUE(zqsim::ReadWindowPicture(window_, &pic));
    auto want = Converted(format == D3DFMT_YUY2 ? FOURCC_YUY2 : FOURCC_UYVY, frame.data(), 64, 32, 16, false);
    EXPECT_EQ(want, pic.pixels);
    // One column more than the 32 the surface has: a source rectangle over the edge is refused,
    // not clipped.
    RECT outside = {0, 0, 33, 16};
    EXPECT_EQ(D3DERR_INVALIDCALL, device_->StretchRect(s, &outside, bb, nullptr, D3DTEXF_NONE));
    bb->Release();
    s->Release();
  }
}

// Goes through the two kinds of fault, a single failed call and a lasting device loss, and then
// through calls refused because of their arguments or the surface's state.
TEST_F(D3D9StandIn, FaultsOnRequest) {
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(S_OK, device_->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &s, nullptr));
  D3DLOCKED_RECT lr;
  // An armed failure is used up by one call. The first lock returns it and takes no lock, so the
  // second succeeds; the third then fails for a real reason, the lock still held.
  zqsim::D3D9FailNext(zqsim::D3D9Call::LockRect, D3DERR_WASSTILLDRAWING);
  EXPECT_EQ(D3DERR_WASSTILLDRAWING, s->LockRect(&lr, nullptr, 0));
  EXPECT_EQ(S_OK, s->LockRect(&lr, nullptr, 0));
  EXPECT_EQ(D3DERR_INVALIDCALL, s->LockRect(&lr, nullptr, 0)) << "a locked surface cannot be locked again";
  s->UnlockRect();
  s->Release();

  // Read before the loss, so that the comparison below proves the failed Present never reached the
  // window.
  const uint64_t presents = zqsim::WindowPresentCount(window_);
  // Unlike D3D9FailNext this stays in force over several calls, until it is switched off again.
  zqsim::D3D9SetDeviceLost(true);
  EXPECT_EQ(D3DERR_DEVICELOST, device_->TestCooperativeLevel());
  EXPECT_EQ(D3DERR_DEVICELOST, device_->Present(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(presents, zqsim::WindowPresentCount(window_));
  zqsim::D3D9SetDeviceLost(false);
  EXPECT_EQ(S_OK, device_->TestCooperativeLevel());

  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(D3DERR_INVALIDCALL,
            device_->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_NV12, D3DPOOL_DEFAULT, &t, nullptr));
  EXPECT_EQ(nullptr, t);
  // The size and pool are as before, but with usage 0 in place of dynamic; creation succeeds and
  // only the lock is refused.
  ASSERT_EQ(S_OK, device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr));
  EXPECT_EQ(D3DERR_INVALIDCALL, t->LockRect(0, &lr, nullptr, 0)) << "a static default-pool texture cannot be locked";
  t->Release();
}

// The back buffer is 32x16 and the client area 16x8, so each window pixel stands for two by two
// back buffer pixels and an edge at column 16 has to land at column 8.
TEST_F(D3D9StandIn, WindowedPresentStretchesTheBackBufferOverTheClientArea) {
  HWND small = zqsim::CreateTestWindow(0, 0, 16, 8);
  IDirect3DSwapChain9* chain = nullptr;
  D3DPRESENT_PARAMETERS pp{};
  FillPresentParameters(32, 16, small, &pp);
  ASSERT_EQ(S_OK, device_->CreateAdditionalSwapChain(&pp, &chain));
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(S_OK, chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb));
  // Clear works on the current render target, which is still the device's own back buffer until
  // this call.
  ASSERT_EQ(S_OK, device_->SetRenderTarget(0, bb));
  D3DRECT left = {0, 0, 16, 16};
  // With no rectangles Clear fills the whole target blue; the second call then paints columns 0 to
  // 15 green over it.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  device_->Clear(1, &left, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
  ASSERT_EQ(S_OK, chain->Present(nullptr, nullptr, nullptr, nullptr, 0));
  zqsim::WindowPicture pic;
  ASSERT_TRUE(zqsim::ReadWindowPicture(small, &pic));
  ASSERT_EQ(16, pic.width);
  EXPECT_EQ(0x00FF00u, pic.At(0, 0));
  // Column 7 is the last one fed from the green half (source columns 14 and 15), and column 8
  // below is the first from the blue half (16 and 17).
  EXPECT_EQ(0x00FF00u, pic.At(7, 7));
  EXPECT_EQ(0x0000FFu, pic.At(8, 0));
  // Making the device's own back buffer the target again takes the chain's buffer out of use
  // before it and the chain are released.
  IDirect3DSurface9* main = nullptr;
  device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &main);
  device_->SetRenderTarget(0, main);
  main->Release();
  bb->Release();
  chain->Release();
  DestroyWindow(small);
}

// Follows two handles through the life of a manager: no device yet, one device with the lock
// passing between the handles, then a second device that makes both stale.
TEST_F(D3D9StandIn, DeviceManagerHandlesFollowTheirDevice) {
  UINT token = 0;
  IDirect3DDeviceManager9* manager = nullptr;
  ASSERT_EQ(S_OK, DXVA2CreateDirect3DDeviceManager9(&token, &manager));
  HANDLE a = nullptr, b = nullptr;
  EXPECT_EQ(DXVA2_E_NOT_INITIALIZED, manager->OpenDeviceHandle(&a)) << "no device yet";
  // ResetDevice accepts only the token handed out with this manager; a refused call leaves the
  // manager without a device.
  EXPECT_EQ(E_INVALIDARG, manager->ResetDevice(device_, token + 1)) << "another token";
  ASSERT_EQ(S_OK, manager->ResetDevice(device_, token));
  ASSERT_EQ(S_OK, manager->OpenDeviceHandle(&a));
  ASSERT_EQ(S_OK, manager->OpenDeviceHandle(&b));
  EXPECT_NE(a, b);
  EXPECT_EQ(S_OK, manager->TestDevice(a));
  IDirect3DDevice9* locked = nullptr;
  // FALSE asks for an answer at once. With TRUE, the attempt through b further down would wait for
  // a lock that this same thread holds.
  ASSERT_EQ(S_OK, manager->LockDevice(a, &locked, FALSE));
  EXPECT_EQ(static_cast<IDirect3DDevice9*>(device_), locked);
  // This gives back only the reference that LockDevice added. The lock itself stays with handle a
  // until UnlockDevice, which is why b is turned away next.
  locked->Release();
  IDirect3DDevice9* other = nullptr;
  EXPECT_EQ(DXVA2_E_VIDEO_DEVICE_LOCKED, manager->LockDevice(b, &other, FALSE));
  EXPECT_EQ(nullptr, other);
  EXPECT_EQ(E_INVALIDARG, manager->UnlockDevice(b, FALSE)) << "b holds no lock";
  EXPECT_EQ(S_OK, manager->UnlockDevice(a, FALSE));
  ASSERT_EQ(S_OK, manager->LockDevice(b, &other, FALSE));
  other->Release();
  EXPECT_EQ(S_OK, manager->UnlockDevice(b, FALSE));

  void* service = nullptr;
  // An interface that is not a video service is refused and the output stays null.
  EXPECT_EQ(E_NOINTERFACE, manager->GetVideoService(a, IID_IDirect3DDevice9, &service));
  EXPECT_EQ(nullptr, service);
  ASSERT_EQ(S_OK, manager->GetVideoService(a, IID_IDirectXVideoDecoderService, &service));
  static_cast<IUnknown*>(service)->Release();

  // A second device makes the handles of the first stale.
  IDirect3D9Ex* d3d = nullptr;
  ASSERT_EQ(S_OK, Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d));
  D3DPRESENT_PARAMETERS pp{};
  FillPresentParameters(16, 16, window_, &pp);
  IDirect3DDevice9Ex* second = nullptr;
  ASSERT_EQ(S_OK, d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                      D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, nullptr, &second));
  d3d->Release();
  ASSERT_EQ(S_OK, manager->ResetDevice(second, token));
  // A stale handle is still an open one: it reports the new device until it is closed, and only
  // then turns into E_HANDLE. A client has to close it and open another to go on.
  EXPECT_EQ(DXVA2_E_NEW_VIDEO_DEVICE, manager->TestDevice(a));
  EXPECT_EQ(DXVA2_E_NEW_VIDEO_DEVICE, manager->GetVideoService(a, IID_IDirectXVideoProcessorService, &service));
  EXPECT_EQ(S_OK, manager->CloseDeviceHandle(a));
  EXPECT_EQ(E_HANDLE, manager->CloseDeviceHandle(a)) << "closed already";
  EXPECT_EQ(E_HANDLE, manager->TestDevice(a));
  EXPECT_EQ(S_OK, manager->CloseDeviceHandle(b));
  manager->Release();
  second->Release();
}

// First checks which formats, pools, sizes and target types CreateSurface takes, then which copies
// StretchRect allows from the back buffer into such a surface.
TEST_F(D3D9StandIn, VideoSurfacesTakeOnlyCopiesOfTheirOwnFormatAndSize) {
  UINT token = 0;
  IDirect3DDeviceManager9* manager = nullptr;
  ASSERT_EQ(S_OK, DXVA2CreateDirect3DDeviceManager9(&token, &manager));
  ASSERT_EQ(S_OK, manager->ResetDevice(device_, token));
  HANDLE h = nullptr;
  ASSERT_EQ(S_OK, manager->OpenDeviceHandle(&h));
  IDirectXVideoProcessorService* service = nullptr;
  ASSERT_EQ(S_OK, manager->GetVideoService(h, IID_IDirectXVideoProcessorService, reinterpret_cast<void**>(&service)));

  // CreateSurface counts back buffers on top of the first surface, so the 2 passed in the loop
  // fills three entries and a 0 fills one.
  IDirect3DSurface9* surfaces[3] = {};
  const struct {
    D3DFORMAT format;
    HRESULT hr;
  } formats[] = {{D3DFMT_NV12, S_OK},          {D3DFMT_YV12, S_OK},        {D3DFMT_YUY2, S_OK},
                 {D3DFMT_R8G8B8, S_OK},        {D3DFMT_A8R8G8B8, S_OK},    {D3DFMT_A2R10G10B10, S_OK},
                 {D3DFMT_P8, S_OK},            {D3DFMT_D16, D3DERR_INVALIDCALL}, {D3DFMT_UYVY, D3DERR_INVALIDCALL}};
  for (const auto& f : formats) {
    EXPECT_EQ(f.hr, service->CreateSurface(32, 16, 2, f.format, D3DPOOL_DEFAULT, 0, DXVA2_VideoProcessorRenderTarget,
                                           surfaces, nullptr))
        << f.format;
    if (f.hr != S_OK) continue;
    for (IDirect3DSurface9*& s : surfaces) {
      D3DSURFACE_DESC desc;
      ASSERT_EQ(S_OK, s->GetDesc(&desc));
      EXPECT_EQ(f.format, desc.Format);
      EXPECT_EQ(32u, desc.Width);
      s->Release();
      // Cleared after each release, so that the null check after the refused calls shows that none
      // of them wrote a surface.
      s = nullptr;
    }
  }
  EXPECT_EQ(D3DERR_INVALIDCALL, service->CreateSurface(32, 16, 0, D3DFMT_NV12, D3DPOOL_SYSTEMMEM, 0,
                                                       DXVA2_VideoProcessorRenderTarget, surfaces, nullptr));
  // An odd width cannot be NV12, where two neighbouring columns share a chroma pair.
  EXPECT_EQ(D3DERR_INVALIDCALL, service->CreateSurface(31, 16, 0, D3DFMT_NV12, D3DPOOL_DEFAULT, 0,
                                                       DXVA2_VideoProcessorRenderTarget, surfaces, nullptr));
  EXPECT_EQ(E_INVALIDARG,
            service->CreateSurface(32, 16, 0, D3DFMT_NV12, D3DPOOL_DEFAULT, 0, 7, surfaces, nullptr));
  EXPECT_EQ(nullptr, surfaces[0]);

  // The back buffer copies into a video surface of its own format and size.
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(S_OK, device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb));
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1.0f, 0);
  IDirect3DSurface9* same = nullptr;
  IDirect3DSurface9* bigger = nullptr;
  IDirect3DSurface9* nv12 = nullptr;
  ASSERT_EQ(S_OK, service->CreateSurface(32, 16, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, 0,
                                         DXVA2_VideoDecoderRenderTarget, &same, nullptr));
  ASSERT_EQ(S_OK, service->CreateSurface(64, 32, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, 0,
                                         DXVA2_VideoDecoderRenderTarget, &bigger, nullptr));
  ASSERT_EQ(S_OK, service->CreateSurface(32, 16, 0, D3DFMT_NV12, D3DPOOL_DEFAULT, 0, DXVA2_VideoDecoderRenderTarget,
                                         &nv12, nullptr));
  ASSERT_EQ(S_OK, device_->StretchRect(bb, nullptr, same, nullptr, D3DTEXF_NONE));
  D3DLOCKED_RECT lr;
  ASSERT_EQ(S_OK, same->LockRect(&lr, nullptr, D3DLOCK_NOSYSLOCK));
  uint32_t first, last;
  memcpy(&first, lr.pBits, 4);
  // The bottom right pixel, row 15 and column 31. Together with the first pixel it shows that the
  // copy reached both ends of the surface.
  memcpy(&last, static_cast<uint8_t*>(lr.pBits) + 15 * lr.Pitch + 31 * 4, 4);
  EXPECT_EQ(0xFF123456u, first);
  EXPECT_EQ(0xFF123456u, last);
  // The target is still locked here. It is unlocked straight after, so that the refusals that
  // follow come from their own causes.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->StretchRect(bb, nullptr, same, nullptr, D3DTEXF_NONE)) << "locked";
  same->UnlockRect();
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->StretchRect(bb, nullptr, bigger, nullptr, D3DTEXF_NONE)) << "no stretch";
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->StretchRect(bb, nullptr, nv12, nullptr, D3DTEXF_NONE)) << "no conversion";
  // Source and target parts are equal in size, so nothing would be stretched; a partial copy is
  // refused all the same.
  RECT part = {0, 0, 16, 16};
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->StretchRect(bb, &part, same, &part, D3DTEXF_NONE)) << "no part";
  IDirect3DSurface9* sys = nullptr;
  ASSERT_EQ(S_OK, device_->CreateOffscreenPlainSurface(32, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr));
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->StretchRect(sys, nullptr, same, nullptr, D3DTEXF_NONE))
      << "system memory is no source";
  sys->Release();
  // The surfaces keep the device and the service; the handle goes with the
  // manager's close.
  bb->Release();
  same->Release();
  bigger->Release();
  nv12->Release();
  service->Release();
  EXPECT_EQ(S_OK, manager->CloseDeviceHandle(h));
  manager->Release();
}

}  // namespace
