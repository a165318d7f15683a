// The plain Direct3D window renderers: frames drawn from rows of bytes and
// surfaces shown as they are.
#include <cstring>

#include "ZQCompositor.h"
#include "fixture.h"
#include "render/D3DRenderer.h"

using namespace compositor_test;

namespace {

class D3DRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    zqsim::D3D9ResetFaults();
    live_ = zqsim::D3D9LiveObjects();
    window_ = zqsim::CreateTestWindow(0, 0, 64, 32);
  }
  void TearDown() override {
    DestroyWindow(window_);
    zqsim::D3D9ResetFaults();
    EXPECT_EQ(live_, zqsim::D3D9LiveObjects());
  }
  std::vector<uint32_t> Shown() {
    zqsim::WindowPicture pic;
    EXPECT_TRUE(zqsim::ReadWindowPicture(window_, &pic));
    return pic.pixels;
  }
  int live_ = 0;
  HWND window_ = nullptr;
};

TEST_F(D3DRenderer, FramesOfEveryFormatFillTheWindowInEitherRowOrder) {
  struct Case {
    _ZQ_COLOR_FORMAT color;
    DWORD fourcc;
  } cases[] = {{ZQ_COLOR_FORMAT_RG24, FOURCC_RG24},
               {ZQ_COLOR_FORMAT_RG32, FOURCC_RG32},
               {ZQ_COLOR_FORMAT_YUYV, FOURCC_YUY2},
               {ZQ_COLOR_FORMAT_UYVY, FOURCC_UYVY}};
  for (const Case& c : cases) {
    void* r = ZQS_CreateD3DRenderer(64, 32, window_, 0, c.color);
    ASSERT_NE(nullptr, r) << c.color;
    const int stride = GetColorFormatStride(c.color, 64);
    auto frame = RandomBytes((size_t)stride * 32, (uint32_t)c.color);
    for (int topDown = 0; topDown <= 1; ++topDown) {
      ASSERT_EQ(1, ZQS_D3DRendererDrawImage(r, frame.data(), stride, topDown));
      EXPECT_EQ(Converted(c.fourcc, frame.data(), stride, 64, 32, topDown == 0), Shown())
          << c.color << " topDown " << topDown;
    }
    EXPECT_EQ(1, ZQS_DestroyD3DRenderer(r));
  }
  EXPECT_EQ(nullptr, ZQS_CreateD3DRenderer(64, 32, window_, 0, ZQ_COLOR_FORMAT_I420));
  EXPECT_EQ(nullptr, ZQS_CreateD3DRenderer(64, 32, window_, 0, ZQ_COLOR_FORMAT_NV12));
  EXPECT_EQ(1, ZQS_DestroyD3DRenderer(nullptr));
  EXPECT_EQ(0, ZQS_D3DRendererDrawImage(nullptr, nullptr, 0, 0));
  EXPECT_EQ(0, ZQS_D3DRendererSetPos(nullptr, nullptr, nullptr));
}

TEST_F(D3DRenderer, SourceAndDestinationRectangles) {
  void* r = ZQS_CreateD3DRenderer(64, 32, window_, 0, ZQ_COLOR_FORMAT_RG32);
  ASSERT_NE(nullptr, r);
  std::vector<uint32_t> frame(64 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) frame[y * 64 + x] = (uint32_t)(x * 4) << 16 | (uint32_t)(y * 8) << 8;
  auto draw = [&] { return ZQS_D3DRendererDrawImage(r, (const BYTE*)frame.data(), 256, 1); };
  // The right half of the surface into the left quarter of the window
  // (nearest, 2:1 across).
  RECT src = {32, 0, 64, 32}, dst = {0, 0, 16, 32};
  ASSERT_EQ(1, ZQS_D3DRendererSetPos(r, &src, &dst));
  ASSERT_EQ(1, draw());
  auto pic = Shown();
  EXPECT_EQ(frame[5 * 64 + 32] & 0xFFFFFF, pic[5 * 64 + 0]);
  EXPECT_EQ(frame[5 * 64 + 34] & 0xFFFFFF, pic[5 * 64 + 1]);
  EXPECT_EQ(0u, pic[5 * 64 + 20]) << "the rest is cleared to black";
  // NULL keeps the source; a zero-width destination means the whole window.
  RECT none = {10, 0, 10, 32};
  ASSERT_EQ(1, ZQS_D3DRendererSetPos(r, nullptr, &none));
  ASSERT_EQ(1, draw());
  pic = Shown();
  EXPECT_EQ(frame[7 * 64 + 33] & 0xFFFFFF, pic[7 * 64 + 2]);
  EXPECT_EQ(frame[7 * 64 + 63] & 0xFFFFFF, pic[7 * 64 + 63]);
  // A zero-width source is ignored: the whole surface fills the window.
  ASSERT_EQ(1, ZQS_D3DRendererSetPos(r, &none, nullptr));
  ASSERT_EQ(1, draw());
  pic = Shown();
  for (int i = 0; i < 64 * 32; ++i) ASSERT_EQ(frame[i] & 0xFFFFFF, pic[i]);
  // A source outside the surface: presented, but the copy failed.
  RECT outside = {0, 0, 65, 32};
  ZQS_D3DRendererSetPos(r, &outside, nullptr);
  EXPECT_EQ(0, draw());
  ZQS_DestroyD3DRenderer(r);
}

TEST_F(D3DRenderer, ALostDeviceDrawsNothingAndLockFailuresReportTheirText) {
  void* r = ZQS_CreateD3DRenderer(64, 32, window_, 0, ZQ_COLOR_FORMAT_RG32);
  std::vector<uint8_t> frame(64 * 32 * 4, 0x40);
  ASSERT_EQ(1, ZQS_D3DRendererDrawImage(r, frame.data(), 256, 1));
  const uint64_t presents = zqsim::WindowPresentCount(window_);
  zqsim::D3D9SetDeviceLost(true);
  EXPECT_EQ(1, ZQS_D3DRendererDrawImage(r, frame.data(), 256, 1));
  EXPECT_EQ(presents, zqsim::WindowPresentCount(window_));
  zqsim::D3D9SetDeviceLost(false);
  zqsim::DebugLogClear();
  zqsim::D3D9FailNext(zqsim::D3D9Call::LockRect, D3DERR_WASSTILLDRAWING);
  EXPECT_EQ(0, ZQS_D3DRendererDrawImage(r, frame.data(), 256, 1));
  EXPECT_EQ("Lock Ret error : D3DERR_WASSTILLDRAWING\n", zqsim::DebugLogText());
  ZQS_DestroyD3DRenderer(r);
  // A failing creation step leaves nothing behind.
  for (zqsim::D3D9Call call : {zqsim::D3D9Call::CreateDevice, zqsim::D3D9Call::ResetEx,
                               zqsim::D3D9Call::CreateDeviceManager, zqsim::D3D9Call::CreateSurface}) {
    zqsim::D3D9FailNext(call, E_FAIL);
    EXPECT_EQ(nullptr, ZQS_CreateD3DRenderer(64, 32, window_, 0, ZQ_COLOR_FORMAT_RG32));
    EXPECT_EQ(live_, zqsim::D3D9LiveObjects());
  }
}

TEST_F(D3DRenderer, SurfacesOfItsDeviceAreShownConverted) {
  void* r = ZQS_CreateD3DRendererEx(64, 32, window_, 0, ZQ_COLOR_FORMAT_YUYV);
  ASSERT_NE(nullptr, r);
  CD3DRendererEx* ex = static_cast<CD3DRendererEx*>(r);
  EXPECT_EQ(64, ex->GetWidth());
  EXPECT_EQ(D3DFMT_YUY2, ex->GetFormat());
  // The kind of surface an external-buffer capture fills, on the renderer's
  // device.
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(S_OK, ex->GetDevice()->CreateOffscreenPlainSurface(64, 32, D3DFMT_YUY2, D3DPOOL_DEFAULT, &s, nullptr));
  auto frame = RandomBytes(128 * 32, 9);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(S_OK, s->LockRect(&lr, nullptr, D3DLOCK_DISCARD));
  for (int y = 0; y < 32; ++y) memcpy((BYTE*)lr.pBits + y * lr.Pitch, &frame[128 * y], 128);
  s->UnlockRect();
  EXPECT_EQ(1, ZQS_D3DRendererDrawImageEx(r, s, 0, 0));
  EXPECT_EQ(Converted(FOURCC_YUY2, frame.data(), 128, 64, 32, false), Shown());
  EXPECT_EQ(0, ZQS_D3DRendererDrawImageEx(r, nullptr, 0, 0));
  EXPECT_EQ(0, ZQS_D3DRendererDrawImageEx(nullptr, s, 0, 0));
  s->Release();
  EXPECT_EQ(1, ZQS_DestroyD3DRendererEx(r));
  EXPECT_EQ(1, ZQS_DestroyD3DRendererEx(nullptr));
}

}  // namespace
