// The plain Direct3D window renderers: frames drawn from rows of bytes and
// surfaces shown as they are.
#include <cstring>
#include <filesystem>

#include "ZQCompositor.h"
#include "ZQStream.h"
#include "bmpfiles.h"
#include "fixture.h"
#include "render/D3DRenderer.h"
#include "support/files.h"
#include "support/tools.h"
#include "zqsim/clock.h"

using namespace compositor_test;

namespace {

// Draws through the renderers' C interface and compares the pixels that reached a 64 x 32 test
// window with a picture worked out by the tests. A test creates a renderer on the fixture's
// window, draws, and reads the window back through Shown(). SetUp notes how many Direct3D objects
// are live and TearDown expects the same number, so a renderer or surface left unreleased fails
// the test. ExternalBuffers extends the fixture with a simulated camera whose frames arrive as
// Direct3D surfaces, delivered first to a capture subclass and then to a capture handle's
// callback.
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
  // A failed read is recorded without ending the test; the caller then compares whatever the
  // picture holds.
  std::vector<uint32_t> Shown() {
    zqsim::WindowPicture pic;
    EXPECT_TRUE(zqsim::ReadWindowPicture(window_, &pic));
    return pic.pixels;
  }
  int live_ = 0;
  HWND window_ = nullptr;
};

TEST_F(D3DRenderer, FramesOfEveryFormatFillTheWindowInEitherRowOrder) {
  // Each layout under its two names: color creates the renderer, fourcc selects the reference
  // conversion.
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
    // Both passes draw the same bytes, so the second expected picture is the first one upside down
    // and a renderer ignoring the flag would fail. Converted() takes the opposite sense, bottomUp,
    // hence topDown == 0.
    for (int topDown = 0; topDown <= 1; ++topDown) {
      ASSERT_EQ(1, ZQS_D3DRendererDrawImage(r, frame.data(), stride, topDown));
      EXPECT_EQ(Converted(c.fourcc, frame.data(), stride, 64, 32, topDown == 0), Shown())
          << c.color << " topDown " << topDown;
    }
    EXPECT_EQ(1, ZQS_DestroyD3DRenderer(r));
  }
  // The two planar formats are refused at creation. Of the calls on a null handle, destroying
  // counts as success, while drawing and positioning return 0.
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
  // Red holds x * 4 and green y * 8, at most 252 and 248, so every pixel is unique and a misplaced
  // one shows. Pixel (32, 5) is 0x802800.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) frame[y * 64 + x] = (uint32_t)(x * 4) << 16 | (uint32_t)(y * 8) << 8;
  auto draw = [&] { return ZQS_D3DRendererDrawImage(r, (const BYTE*)frame.data(), 256, 1); };
  // The right half of the surface into the left quarter of the window
  // (nearest, 2:1 across).
  RECT src = {32, 0, 64, 32}, dst = {0, 0, 16, 32};
  ASSERT_EQ(1, ZQS_D3DRendererSetPos(r, &src, &dst));
  ASSERT_EQ(1, draw());
  auto pic = Shown();
  // Two surface columns fall on each window column: window column n shows surface column 32 + 2n,
  // so 0 shows 32 and 1 shows 34. Rows stay 1:1.
  EXPECT_EQ(frame[5 * 64 + 32] & 0xFFFFFF, pic[5 * 64 + 0]);
  EXPECT_EQ(frame[5 * 64 + 34] & 0xFFFFFF, pic[5 * 64 + 1]);
  EXPECT_EQ(0u, pic[5 * 64 + 20]) << "the rest is cleared to black";
  // NULL keeps the source; a zero-width destination means the whole window.
  RECT none = {10, 0, 10, 32};
  ASSERT_EQ(1, ZQS_D3DRendererSetPos(r, nullptr, &none));
  ASSERT_EQ(1, draw());
  pic = Shown();
  // The kept source is still the right half, now 32 columns spread over 64. Window column n shows
  // 32 + n / 2: column 2 shows 33 and column 63 shows 63.
  EXPECT_EQ(frame[7 * 64 + 33] & 0xFFFFFF, pic[7 * 64 + 2]);
  EXPECT_EQ(frame[7 * 64 + 63] & 0xFFFFFF, pic[7 * 64 + 63]);
  // A zero-width source is ignored: the whole surface fills the window.
  ASSERT_EQ(1, ZQS_D3DRendererSetPos(r, &none, nullptr));
  ASSERT_EQ(1, draw());
  pic = Shown();
  for (int i = 0; i < 64 * 32; ++i) ASSERT_EQ(frame[i] & 0xFFFFFF, pic[i]);
  // A source outside the surface: presented, but the copy failed.
  RECT outside = {0, 0, 65, 32};
  // The right edge, 65, is one past the surface's width. Only the draw's result is checked, not
  // that of this call.
  ZQS_D3DRendererSetPos(r, &outside, nullptr);
  EXPECT_EQ(0, draw());
  ZQS_DestroyD3DRenderer(r);
}

TEST_F(D3DRenderer, ALostDeviceDrawsNothingAndLockFailuresReportTheirText) {
  void* r = ZQS_CreateD3DRenderer(64, 32, window_, 0, ZQ_COLOR_FORMAT_RG32);
  std::vector<uint8_t> frame(64 * 32 * 4, 0x40);
  ASSERT_EQ(1, ZQS_D3DRendererDrawImage(r, frame.data(), 256, 1));
  // Taken after one good draw, so any present made while the device is lost would raise it.
  const uint64_t presents = zqsim::WindowPresentCount(window_);
  zqsim::D3D9SetDeviceLost(true);
  // A lost device still yields 1, so that result alone does not prove that a picture reached the
  // window.
  EXPECT_EQ(1, ZQS_D3DRendererDrawImage(r, frame.data(), 256, 1));
  EXPECT_EQ(presents, zqsim::WindowPresentCount(window_));
  zqsim::D3D9SetDeviceLost(false);
  // Emptied first because the whole log is compared below, not just searched.
  zqsim::DebugLogClear();
  zqsim::D3D9FailNext(zqsim::D3D9Call::LockRect, D3DERR_WASSTILLDRAWING);
  EXPECT_EQ(0, ZQS_D3DRendererDrawImage(r, frame.data(), 256, 1));
  EXPECT_EQ("Lock Ret error : D3DERR_WASSTILLDRAWING\n", zqsim::DebugLogText());
  // Must come before the loop, which compares the live objects with the count from SetUp; this
  // renderer's own would upset it.
  ZQS_DestroyD3DRenderer(r);
  // A failing creation step leaves nothing behind.
  for (zqsim::D3D9Call call : {zqsim::D3D9Call::CreateDevice, zqsim::D3D9Call::ResetEx,
                               zqsim::D3D9Call::CreateDeviceManager, zqsim::D3D9Call::CreateSurface}) {
    zqsim::D3D9FailNext(call, E_FAIL);
    EXPECT_EQ(nullptr, ZQS_CreateD3DRenderer(64, 32, window_, 0, ZQ_COLOR_FORMAT_RG32));
    // Whichever step fails, the objects made by the steps before it must be released by the time
    // creation returns null.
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
  // Direct3D 9 resources belong to the device that made them, so the surface has to come from the
  // renderer's own device to be copied by it.
  ASSERT_EQ(S_OK, ex->GetDevice()->CreateOffscreenPlainSurface(64, 32, D3DFMT_YUY2, D3DPOOL_DEFAULT, &s, nullptr));
  // YUY2 takes two bytes per pixel, so a row of 64 pixels is 128 bytes.
  auto frame = RandomBytes(128 * 32, 9);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(S_OK, s->LockRect(&lr, nullptr, D3DLOCK_DISCARD));
  // Copied row by row because the surface's Pitch may be larger than the 128 bytes of a row.
  for (int y = 0; y < 32; ++y) memcpy((BYTE*)lr.pBits + y * lr.Pitch, &frame[128 * y], 128);
  s->UnlockRect();
  EXPECT_EQ(1, ZQS_D3DRendererDrawImageEx(r, s, 0, 0));
  EXPECT_EQ(Converted(FOURCC_YUY2, frame.data(), 128, 64, 32, false), Shown());
  EXPECT_EQ(0, ZQS_D3DRendererDrawImageEx(r, nullptr, 0, 0));
  EXPECT_EQ(0, ZQS_D3DRendererDrawImageEx(nullptr, s, 0, 0));
  // Released by the test, which created it; the live-object count in TearDown would otherwise be
  // one too high.
  s->Release();
  EXPECT_EQ(1, ZQS_DestroyD3DRendererEx(r));
  EXPECT_EQ(1, ZQS_DestroyD3DRendererEx(nullptr));
}

}  // namespace

#include "capture/DShowCapture.h"
#include "zqsim/video_devices.h"

namespace {

// Frames of YUY2 bytes that depend on the row and the frame.
void FillYuy2(BYTE* data, LONG length, int64_t frame, void*) {
  // Byte 130 of frame 1 is in row 1, column 2, and gets 7 + 2 + 1 = 10. The cast wraps at 256, so
  // frames k and k + 256 are identical and 256 candidates cover every possible frame.
  for (LONG i = 0; i < length; ++i) data[i] = (BYTE)((i / 128) * 7 + (i % 128) + frame);
}

// A capture with direct delivery whose frames go straight to the renderer.
class SurfaceCapture : public CDShowCapture {
 public:
  explicit SurfaceCapture(void* renderer, bool direct) : renderer_(renderer) { m_bDirectDelivery = direct ? 1 : 0; }
  // With external buffers, data is not pixels but the surface pointer itself, so it is cast and
  // never read as bytes. Empty samples, and surfaces whose description fails or is not YUY2, are
  // dropped uncounted; only a draw that returns 1 raises shown.
  void OnSample(BYTE* data, int length, const REFERENCE_TIME*) override {
    if (length <= 0) return;
    IDirect3DSurface9* surface = reinterpret_cast<IDirect3DSurface9*>(data);
    D3DSURFACE_DESC desc;
    if (FAILED(surface->GetDesc(&desc)) || desc.Format != D3DFMT_YUY2) return;
    if (ZQS_D3DRendererDrawImageEx(renderer_, surface, 0, 0) == 1) ++shown;
  }
  // Atomic because the test polls it while the capture is running.
  std::atomic<int> shown{0};

 private:
  // Borrowed from the fixture, which destroys it in TearDown, after the test's local captures are
  // gone.
  void* renderer_;
};

class ExternalBuffers : public D3DRenderer {
 protected:
  void SetUp() override {
    D3DRenderer::SetUp();
    CoInitialize(nullptr);
    zqsim::VideoDevice d;
    d.friendlyName = u"Surface Cam";
    d.devicePath = u"\\\\?\\usb#vid_5a51&pid_0d3e#s1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
    zqsim::VideoFormat f;
    // The first format fits the 64 x 32 renderer below; the second, 128 x 64, exists to be
    // refused. Both last 100000 units of 100 ns, which is 10 ms.
    f.width = 64;
    f.height = 32;
    f.frameDuration = 100000;
    d.formats.push_back(f);
    f.width = 128;
    f.height = 64;
    d.formats.push_back(f);
    d.fillFrame = FillYuy2;
    d.firstFrameDelay = 0;
    name_ = zqsim::VideoDeviceDisplayName(zqsim::AddVideoDevice(d));
    renderer_ = ZQS_CreateD3DRendererEx(64, 32, window_, 0, ZQ_COLOR_FORMAT_YUYV);
    // A fatal failure here skips the test body but TearDown still runs, and destroying a null
    // renderer is accepted.
    ASSERT_NE(nullptr, renderer_);
  }
  void TearDown() override {
    // The renderer goes before the base TearDown, which destroys its window and counts the live
    // objects.
    ZQS_DestroyD3DRendererEx(renderer_);
    zqsim::RemoveAllVideoDevices();
    CoUninitialize();
    D3DRenderer::TearDown();
  }
  // The buffers take the renderer's size, not w and h, so a larger format can be set here and the
  // mismatch shows only at Start.
  bool Open(SurfaceCapture& c, int w, int h) {
    CD3DRendererEx* ex = static_cast<CD3DRendererEx*>(renderer_);
    c.SetExternalBuffers(ex->GetWidth(), ex->GetHeight(), ex->GetFormat(), ex->GetDevice());
    VIDEO_FORMAT_INFO fmt = {w, h, ZQ_COLOR_FORMAT_YUYV, 100000};
    return c.Open(name_.c_str()) && c.SetFormat(&fmt);
  }
  std::u16string name_;
  void* renderer_ = nullptr;
};

TEST_F(ExternalBuffers, CapturedSurfacesReachTheWindowWithoutACopy) {
  SurfaceCapture capture(renderer_, true);
  ASSERT_TRUE(Open(capture, 64, 32));
  ASSERT_EQ(1, capture.Start(0));
  // Waits in real time, for at least five seconds if frames do not come.
  for (int i = 0; i < 5000 && capture.shown < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Stopped before the window is read, so that the picture stays still while it is matched.
  capture.Stop();
  ASSERT_GE(capture.shown, 3);
  // The last frame shown is one of the device's frames, converted: its
  // rows differ by 7 from one to the next in every byte.
  zqsim::WindowPicture pic;
  ASSERT_TRUE(zqsim::ReadWindowPicture(window_, &pic));
  std::vector<uint8_t> frame(128 * 32);
  bool matched = false;
  // Which frame came last is unknown, so every distinct one is tried.
  for (int k = 0; k < 256 && !matched; ++k) {
    FillYuy2(frame.data(), (LONG)frame.size(), k, nullptr);
    matched = Converted(FOURCC_YUY2, frame.data(), 128, 64, 32, false) == pic.pixels;
  }
  EXPECT_TRUE(matched);
  capture.Close();
}

TEST_F(ExternalBuffers, SurfacesAreRefusedForQueuedDeliveryAndForAnotherFrameSize) {
  {
    SurfaceCapture queued(renderer_, false);
    ASSERT_TRUE(Open(queued, 64, 32));
    EXPECT_EQ(0, queued.Start(0)) << "surfaces would stay locked in the queue";
    queued.Close();
  }
  {
    // Delivery is direct here, leaving the frame size as the reason for refusal. The block above
    // has already ended the first capture of this device.
    SurfaceCapture larger(renderer_, true);
    ASSERT_TRUE(Open(larger, 128, 64));
    EXPECT_EQ(0, larger.Start(0)) << "a larger frame would overrun the surface";
    larger.Close();
  }
}

// What the handle's callback saw: every frame must be one of the renderer's
// surfaces in its format, drawn at once.
struct Delivered {
  void* renderer = nullptr;
  std::atomic<int> frames{0};
  std::atomic<int> shown{0};
  std::atomic<int> notSurfaces{0};
};

void DrawDelivered(const BYTE* frame, int, void* user, int64_t) {
  Delivered* d = static_cast<Delivered*>(user);
  // Counted before the checks, so StepUntilShown notices a rejected delivery too.
  ++d->frames;
  IDirect3DSurface9* surface = reinterpret_cast<IDirect3DSurface9*>(const_cast<BYTE*>(frame));
  D3DSURFACE_DESC desc;
  // The null test comes first, keeping GetDesc from being called on a null surface.
  if (!frame || FAILED(surface->GetDesc(&desc)) || desc.Format != D3DFMT_YUY2 || desc.Width != 64 ||
      desc.Height != 32) {
    ++d->notSurfaces;
    return;
  }
  if (ZQS_D3DRendererDrawImageEx(d->renderer, surface, 0, 0) == 1) ++d->shown;
}

// The capture runs on the virtual clock: each step of one frame period lets
// the device deliver; false when `target` frames were not shown.
bool StepUntilShown(const Delivered& d, int target) {
  // At most 400 steps of 10 ms, four seconds on the virtual clock.
  for (int step = 0; step < 400 && d.shown < target; ++step) {
    ZqSimClockAdvanceMs(10);
    const int before = d.frames;
    // Gives the delivering thread real time to run: until another frame is counted, or for 200
    // sleeps of 250 microseconds, about 50 ms.
    for (int i = 0; i < 200 && d.frames == before; ++i) std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  return d.shown >= target;
}

TEST_F(ExternalBuffers, TheCaptureHandleDeliversTheRenderersSurfacesAndSkipsWhatNeedsPixels) {
  EXPECT_EQ(nullptr, ZQS_OpenVideoCaptureEx(name_.c_str(), nullptr));
  EXPECT_EQ(nullptr, ZQS_OpenVideoCaptureEx(nullptr, renderer_));
  EXPECT_EQ(nullptr, ZQS_OpenVideoCaptureEx(u"\\\\?\\usb#vid_0000&pid_0000#none#{x}\\global", renderer_));

  // Set before the capture opens, so that its whole run is on the virtual clock; real time returns
  // once it has stopped.
  ZqSimClockSetVirtual(1, 1000000000LL);
  void* capture = ZQS_OpenVideoCaptureEx(name_.c_str(), renderer_);
  ASSERT_NE(nullptr, capture);
  Delivered d;
  // Filled in before the callback is registered. The callback holds a pointer to this local, so
  // the capture must be closed before the test returns.
  d.renderer = renderer_;
  ASSERT_EQ(1, ZQS_SetVideoCaptureFormat(capture, ZQ_COLOR_FORMAT_YUYV, 64, 32, 100000));
  ASSERT_EQ(1, ZQS_SetVideoCaptureCallbackEx(capture, DrawDelivered, &d, 1));

  // Snapshots, AVI recordings and encoders read pixels, which surfaces do not
  // hold: each is refused, and a recorder bound all the same gets no frame.
  std::string dir = zqtest::MakeFreshDir("d3dsurfacecapture");
  const std::u16string still = Wide(dir + "/still.jpg");
  EXPECT_EQ(0, ZQS_VideoCaptureCreateSnapShot(capture, still.c_str(), 90));
  EXPECT_EQ(0, ZQS_VideoCaptureCreateSnapShotEx(capture, still.c_str(), 3, 90));
  _H264_ENCODER_PARAM param = {64, 32, 100000, 300, 7, 0, 30, 1, 0, 0, 1};
  EXPECT_EQ(0, ZQS_OpenVideoH264Encoder(capture, 0, &param, nullptr, nullptr));
  void* avi = ZQS_CreateAVIMuxer(Wide(dir + "/surfaces.avi").c_str(), capture, nullptr);
  ASSERT_NE(nullptr, avi);
  // Started ahead of the capture, so the recorder is running for every frame delivered.
  ZQS_StartAVIMuxer(avi);

  ASSERT_EQ(1, ZQS_StartVideoCapture(capture));
  EXPECT_TRUE(StepUntilShown(d, 5)) << d.frames << " frames, " << d.shown << " shown";
  EXPECT_EQ(0, d.notSurfaces.load());
  ASSERT_EQ(1, ZQS_StopVideoCapture(capture));
  ZqSimClockSetVirtual(0, 0);

  // The last frame shown is one of the device's frames, converted by the
  // device's StretchRect: its rows differ by 7 in every byte.
  zqsim::WindowPicture pic;
  ASSERT_TRUE(zqsim::ReadWindowPicture(window_, &pic));
  std::vector<uint8_t> frame(128 * 32);
  bool matched = false;
  for (int k = 0; k < 256 && !matched; ++k) {
    FillYuy2(frame.data(), (LONG)frame.size(), k, nullptr);
    matched = Converted(FOURCC_YUY2, frame.data(), 128, 64, 32, false) == pic.pixels;
  }
  EXPECT_TRUE(matched);

  ZQS_StopAVIMuxer(avi);
  ZQS_DestroyAVIMuxer(avi);
  ZQS_CloseVideoCapture(capture);
  int pictures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".jpg") ++pictures;
  EXPECT_EQ(0, pictures);
  // Whatever the recorder left holds no video frame.
  if (std::filesystem::exists(dir + "/surfaces.avi")) {
    // ffprobe prints one count per selected stream, so empty output means that there is no video
    // stream at all.
    EXPECT_EQ("", zqtest::Probe(dir + "/surfaces.avi", "-select_streams v -count_packets -show_entries "
                                                      "stream=nb_read_packets -of csv=p=0"));
  }
  zqtest::RemoveTree(dir);
}

}  // namespace
