// The Direct3D 9 stand-in on its own: what its rasteriser, StretchRect and
// Present put into a window, and the faults it raises on request.
#include <cstring>

#include "compositor/D9Renderer.h"
#include "fixture.h"
#include "zqplatform/d3d9.h"
#include "zqplatform/dxva2.h"

using namespace compositor_test;

namespace {

struct Vtx {
  float x, y, z, rhw;
  DWORD diffuse;
  float u, v;
};

class D3D9StandIn : public ::testing::Test {
 protected:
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
    d3d->Release();
  }
  void TearDown() override {
    if (device_) device_->Release();
    DestroyWindow(window_);
    zqsim::D3D9ResetFaults();
    EXPECT_EQ(live_, zqsim::D3D9LiveObjects()) << "stand-in objects leaked";
  }

  IDirect3DTexture9* Texture(const std::vector<uint32_t>& pixels, int w, int h) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(S_OK, device_->CreateTexture(w, h, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr));
    D3DLOCKED_RECT lr;
    EXPECT_EQ(S_OK, t->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD));
    for (int y = 0; y < h; ++y) memcpy((BYTE*)lr.pBits + y * lr.Pitch, &pixels[(size_t)y * w], 4 * (size_t)w);
    EXPECT_EQ(S_OK, t->UnlockRect(0));
    return t;
  }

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
    device_->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
  }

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

TEST_F(D3D9StandIn, UnscaledQuadShowsEveryTexelOnceAndPresentBringsItToTheWindow) {
  std::vector<uint32_t> texels(32 * 16);
  auto bytes = RandomBytes(texels.size() * 4, 7);
  memcpy(texels.data(), bytes.data(), bytes.size());
  for (auto& t : texels) t |= 0xFF000000u;
  IDirect3DTexture9* tex = Texture(texels, 32, 16);
  CompositorStates();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFF0000, 1.0f, 0);
  device_->BeginScene();
  device_->SetTexture(0, tex);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  DrawQuad(0, 0, 32, 16, 0xFFFFFFFF);
  device_->EndScene();
  device_->SetTexture(0, nullptr);
  ASSERT_EQ(S_OK, device_->Present(nullptr, nullptr, nullptr, nullptr));
  zqsim::WindowPicture pic;
  ASSERT_TRUE(zqsim::ReadWindowPicture(window_, &pic));
  for (int i = 0; i < 32 * 16; ++i) ASSERT_EQ(texels[i] & 0xFFFFFF, pic.pixels[i]) << "pixel " << i;
  tex->Release();
}

TEST_F(D3D9StandIn, TwoTrianglesOfAQuadBlendEachPixelOnceAlongTheirSharedEdge) {
  IDirect3DTexture9* tex = Texture(std::vector<uint32_t>(16 * 16, 0xFFFFFFFF), 16, 16);
  CompositorStates();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device_->BeginScene();
  device_->SetTexture(0, tex);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  DrawQuad(0, 0, 16, 16, 0x80FFFFFF);  // a square: its diagonal runs through pixel centres
  device_->EndScene();
  device_->SetTexture(0, nullptr);
  device_->Present(nullptr, nullptr, nullptr, nullptr);
  zqsim::WindowPicture pic;
  ASSERT_TRUE(zqsim::ReadWindowPicture(window_, &pic));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(x < 16 ? 0x808080u : 0u, pic.At(x, y)) << x << "," << y;
  tex->Release();
}

TEST_F(D3D9StandIn, StretchRectConvertsYuvSurfacesWithTheSystemsColourKernels) {
  for (D3DFORMAT format : {D3DFMT_YUY2, D3DFMT_UYVY}) {
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(S_OK, device_->CreateOffscreenPlainSurface(32, 16, format, D3DPOOL_DEFAULT, &s, nullptr));
    auto frame = RandomBytes(64 * 16, 11);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(S_OK, s->LockRect(&lr, nullptr, D3DLOCK_DISCARD));
    for (int y = 0; y < 16; ++y) memcpy((BYTE*)lr.pBits + y * lr.Pitch, &frame[64 * y], 64);
    s->UnlockRect();
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(S_OK, device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb));
    ASSERT_EQ(S_OK, device_->StretchRect(s, nullptr, bb, nullptr, D3DTEXF_NONE));
    device_->Present(nullptr, nullptr, nullptr, nullptr);
    zqsim::WindowPicture pic;
    ASSERT_TRUE(zqsim::ReadWindowPicture(window_, &pic));
    auto want = Converted(format == D3DFMT_YUY2 ? FOURCC_YUY2 : FOURCC_UYVY, frame.data(), 64, 32, 16, false);
    EXPECT_EQ(want, pic.pixels);
    RECT outside = {0, 0, 33, 16};
    EXPECT_EQ(D3DERR_INVALIDCALL, device_->StretchRect(s, &outside, bb, nullptr, D3DTEXF_NONE));
    bb->Release();
    s->Release();
  }
}

TEST_F(D3D9StandIn, FaultsOnRequest) {
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(S_OK, device_->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &s, nullptr));
  D3DLOCKED_RECT lr;
  zqsim::D3D9FailNext(zqsim::D3D9Call::LockRect, D3DERR_WASSTILLDRAWING);
  EXPECT_EQ(D3DERR_WASSTILLDRAWING, s->LockRect(&lr, nullptr, 0));
  EXPECT_EQ(S_OK, s->LockRect(&lr, nullptr, 0));
  EXPECT_EQ(D3DERR_INVALIDCALL, s->LockRect(&lr, nullptr, 0)) << "a locked surface cannot be locked again";
  s->UnlockRect();
  s->Release();

  const uint64_t presents = zqsim::WindowPresentCount(window_);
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
  ASSERT_EQ(S_OK, device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr));
  EXPECT_EQ(D3DERR_INVALIDCALL, t->LockRect(0, &lr, nullptr, 0)) << "a static default-pool texture cannot be locked";
  t->Release();
}

TEST_F(D3D9StandIn, WindowedPresentStretchesTheBackBufferOverTheClientArea) {
  HWND small = zqsim::CreateTestWindow(0, 0, 16, 8);
  IDirect3DSwapChain9* chain = nullptr;
  D3DPRESENT_PARAMETERS pp{};
  FillPresentParameters(32, 16, small, &pp);
  ASSERT_EQ(S_OK, device_->CreateAdditionalSwapChain(&pp, &chain));
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(S_OK, chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb));
  ASSERT_EQ(S_OK, device_->SetRenderTarget(0, bb));
  D3DRECT left = {0, 0, 16, 16};
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  device_->Clear(1, &left, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
  ASSERT_EQ(S_OK, chain->Present(nullptr, nullptr, nullptr, nullptr, 0));
  zqsim::WindowPicture pic;
  ASSERT_TRUE(zqsim::ReadWindowPicture(small, &pic));
  ASSERT_EQ(16, pic.width);
  EXPECT_EQ(0x00FF00u, pic.At(0, 0));
  EXPECT_EQ(0x00FF00u, pic.At(7, 7));
  EXPECT_EQ(0x0000FFu, pic.At(8, 0));
  IDirect3DSurface9* main = nullptr;
  device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &main);
  device_->SetRenderTarget(0, main);
  main->Release();
  bb->Release();
  chain->Release();
  DestroyWindow(small);
}

}  // namespace
