// The compositor through its C interface: what the main window, child
// windows and mapped windows show, layer order and blending, live captures
// from simulated devices, pictures, device loss and the lifetime rules.
#include <cstring>
#include <memory>

#include "ZQCompositor.h"
#include "bmpfiles.h"
#include "compositor/D9Core.h"
#include "fixture.h"
#include "support/files.h"
#include "zqsim/video_devices.h"

using namespace compositor_test;

namespace {

// Runs the compositor against simulated Direct3D 9, windows and capture devices, and judges it by
// the pixels that reach each window. The fixture creates the core and a main renderer; a test then
// makes textures, places them on renderers, starts drawing, waits for presents, stops and reads
// the picture. Two activities are started separately: ZD9_Start lets captures take in samples,
// ZD9_StartRenderer draws and presents. Positions link a texture to a renderer and are tracked by
// the fixture, which releases everything in order and compares the count of live Direct3D objects
// with the one taken at the start.
constexpr int kPeriod = 100000;  // 10 ms

// One format under the names each side uses: color goes to the compositor, fourcc to the reference
// conversion, and subtype, compression and bits describe it to the simulated device.
struct FormatCase {
  _ZQ_COLOR_FORMAT color;
  DWORD fourcc;
  GUID subtype;
  DWORD compression;
  WORD bits;
};
// Tests pick entries by index (0 is RG24, 1 is RG32, 2 is YUYV), so new formats belong at the end.
// The compositor's YUYV pairs with the YUY2 code and subtype.
const FormatCase kFormats[] = {
    {ZQ_COLOR_FORMAT_RG24, FOURCC_RG24, MEDIASUBTYPE_RGB24, BI_RGB, 24},
    {ZQ_COLOR_FORMAT_RG32, FOURCC_RG32, MEDIASUBTYPE_RGB32, BI_RGB, 32},
    {ZQ_COLOR_FORMAT_YUYV, FOURCC_YUY2, MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
    {ZQ_COLOR_FORMAT_UYVY, FOURCC_UYVY, MEDIASUBTYPE_UYVY, MAKEFOURCC('U', 'Y', 'V', 'Y'), 16},
};

// The number is the only part that varies, so each device of a test gets a path of its own.
std::u16string PathOf(int n) { return u"\\\\?\\usb#vid_5a51&pid_0d39#cmp" + Wide(std::to_string(n)) + u"#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global"; }

// Holds the core, one main renderer and one window for each test. The default 64 x 48 is a
// multiple of 16 both ways, so the back buffer is exactly as large as the window and unscaled
// layers can be compared pixel by pixel.
class Compositor : public ::testing::Test {
 protected:
  void SetUp() override { Begin(64, 48); }

  void Begin(int w, int h) {
    CoInitialize(nullptr);
    zqsim::D3D9ResetFaults();
    zqsim::DebugLogClear();
    // Counted before the core exists, so TearDown can expect exactly this number once the core is
    // gone.
    live_ = zqsim::D3D9LiveObjects();
    ASSERT_EQ(1, ZD9_Init());
    window_ = zqsim::CreateTestWindow(0, 0, w, h);
    main_ = ZD9_CreateMainRenderer(w, h, 0, kPeriod, window_, nullptr, nullptr);
    ASSERT_NE(nullptr, main_);
  }

  // Drawing stops first, then positions, main renderer and core go, and windows only after the
  // renderers that present into them. Captures, pictures and child renderers that a test leaves
  // behind are not destroyed one by one: ZD9_Exit has to free them, or the object count at the end
  // differs.
  void TearDown() override {
    ZD9_StopRenderer();
    for (void* p : positions_) ZD9_DestroyPosition(p);
    ZD9_DestroyRenderer(main_);
    ZD9_Exit();
    zqsim::RemoveAllVideoDevices();
    for (HWND w : windows_) DestroyWindow(w);
    DestroyWindow(window_);
    zqsim::D3D9ResetFaults();
    EXPECT_EQ(live_, zqsim::D3D9LiveObjects()) << "Direct3D objects left behind";
    CoUninitialize();
  }

  // The window stays until TearDown, so a child renderer or mapping using it cannot outlive it.
  HWND Window(int w, int h) {
    HWND wnd = zqsim::CreateTestWindow(0, 0, w, h);
    windows_.push_back(wnd);
    return wnd;
  }

  // A simulated device offering one format; fill (optional) writes frames.
  std::u16string AddDevice(const FormatCase& f, int w, int h, void (*fill)(BYTE*, LONG, int64_t, void*) = nullptr,
                           void* user = nullptr, LONGLONG firstDelay = -1) {
    zqsim::VideoDevice d;
    d.friendlyName = u"Compositor Cam";
    d.devicePath = PathOf(++devices_);
    zqsim::VideoFormat vf;
    vf.subtype = f.subtype;
    vf.compression = f.compression;
    vf.bitCount = f.bits;
    vf.width = w;
    vf.height = h;
    // In units of 100 ns, about 33.3 ms or 30 frames a second; the tests pass the same value to
    // ZD9_CreateCapture.
    vf.frameDuration = 333333;
    d.formats.push_back(vf);
    d.fillFrame = fill;
    d.fillUser = user;
    d.firstFrameDelay = firstDelay;
    // Captures open a device by its moniker's display name.
    lastDevice_ = zqsim::AddVideoDevice(d);
    return zqsim::VideoDeviceDisplayName(lastDevice_);
  }

  // Makes a capture whose picture is under the test's control: the first device frame is due after
  // 3600 * 10000000 units of 100 ns, one hour, so no live sample replaces what the test uploads.
  void* Capture(const FormatCase& f, int w, int h, LONGLONG firstDelay = 3600LL * 10000000) {
    std::u16string path = AddDevice(f, w, h, nullptr, nullptr, firstDelay);
    return ZD9_CreateCapture(path.c_str(), w, h, f.color, 333333);
  }

  // Creates a visible position and records it for TearDown. A lower z is drawn in front. A test
  // that destroys the position itself must do so through Forget.
  void* Place(void* renderer, void* texture, int x, int y, int w, int h, int z, int alpha) {
    void* p = ZD9_CreatePosition(renderer, texture);
    EXPECT_NE(nullptr, p);
    EXPECT_EQ(1, ZD9_SetPosition(p, x, y, w, h, z, alpha, 1));
    positions_.push_back(p);
    return p;
  }
  // Destroys a position in mid-test and drops it from the list, since TearDown would otherwise
  // destroy it a second time. The pointer must be in positions_, because erase needs a valid
  // element.
  void Forget(void* position) {
    ZD9_DestroyPosition(position);
    positions_.erase(std::find(positions_.begin(), positions_.end(), position));
  }

  // A frame of one colour in the layer's own format (RGB formats as BGR(A),
  // YUV as a uniform Y, U, V).
  static std::vector<uint8_t> Uniform(const FormatCase& f, int w, int h, uint8_t a, uint8_t b, uint8_t c) {
    std::vector<uint8_t> v;
    const int stride = GetColorFormatStride(f.color, w);
    v.assign((size_t)stride * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Rows start at multiples of the stride, which can be larger than the pixels need.
        uint8_t* p = &v[(size_t)y * stride];
        if (f.bits == 24) p[3 * x] = a, p[3 * x + 1] = b, p[3 * x + 2] = c;
        // Bytes are stored blue first, so a = 255 with b and c zero is blue. The fourth byte is
        // 255 to keep the pixel opaque.
        if (f.bits == 32) p[4 * x] = a, p[4 * x + 1] = b, p[4 * x + 2] = c, p[4 * x + 3] = 255;
      }
    return v;
  }

  // Null stands for the main window. Pixels read as 0xRRGGBB.
  zqsim::WindowPicture Shown(HWND w = nullptr) {
    zqsim::WindowPicture pic;
    EXPECT_TRUE(zqsim::ReadWindowPicture(w ? w : window_, &pic));
    return pic;
  }
  // The assertion returns only from this helper: a failed wait marks the test as failed, but the
  // calling test carries on.
  void Frames(HWND w = nullptr, int n = 2) { ASSERT_TRUE(WaitPresents(w ? w : window_, (uint64_t)n)); }

  int live_ = 0;
  int devices_ = 0;
  // Kept so that a test can change the behaviour of the device it has just added.
  int lastDevice_ = 0;
  HWND window_ = nullptr;
  void* main_ = nullptr;
  std::vector<void*> positions_;
  std::vector<HWND> windows_;
};

// Uses no fixture, so no core is created for it. The address of a local stands for an object the
// compositor has never heard of; calls must answer 0 or null without treating it as one of their
// own.
TEST(CompositorApi, EveryFunctionWithoutACoreDoesNothing) {
  ZD9_Exit();
  HWND w = zqsim::CreateTestWindow(0, 0, 16, 16);
  int dummy = 0;
  EXPECT_EQ(0, ZD9_Start(kPeriod));
  ZD9_Stop();
  EXPECT_EQ(nullptr, ZD9_CreateMainRenderer(16, 16, 0, kPeriod, w, nullptr, nullptr));
  EXPECT_EQ(nullptr, ZD9_CreateChildRenderer(16, 16, w, nullptr, nullptr));
  EXPECT_EQ(0, ZD9_MapChildRenderer(&dummy, w));
  EXPECT_EQ(0, ZD9_UnmapChildRenderer(&dummy, w));
  EXPECT_EQ(nullptr, ZD9_GetInstance());
  ZD9_DestroyRenderer(&dummy);
  EXPECT_EQ(0, ZD9_StartRenderer());
  ZD9_StopRenderer();
  EXPECT_EQ(nullptr, ZD9_CreateCapture(u"x", 16, 16, ZQ_COLOR_FORMAT_YUYV, 333333));
  ZD9_DestroyCapture(&dummy);
  EXPECT_EQ(nullptr, ZD9_CreateImage(u"x.bmp"));
  ZD9_DestroyImage(&dummy);
  EXPECT_EQ(nullptr, ZD9_CreatePosition(&dummy, &dummy));
  ZD9_DestroyPosition(&dummy);
  EXPECT_EQ(0, ZD9_SetPosition(nullptr, 0, 0, 1, 1, 0, 255, 1));
  EXPECT_EQ(0, ZQS_StartD9Renderer(nullptr));
  ZQS_StopD9Renderer(nullptr);
  EXPECT_EQ(0, ZD9_OpenH264Encoder(nullptr, nullptr, nullptr, nullptr));
  ZD9_CloseH264Encoder(nullptr);
  // None of the refused calls may have drawn into the window.
  EXPECT_EQ(0u, zqsim::WindowPresentCount(w));

  // With a core but no main renderer nothing can be made on its device.
  ASSERT_EQ(1, ZD9_Init());
  EXPECT_EQ(1, ZD9_Init()) << "a second init keeps the core";
  EXPECT_EQ(nullptr, ZD9_CreateChildRenderer(16, 16, w, nullptr, nullptr));
  EXPECT_EQ(nullptr, ZD9_CreateImage(u"x.bmp"));
  EXPECT_EQ(nullptr, ZD9_GetInstance());
  EXPECT_EQ(0, ZD9_StartRenderer());
  // The first call removes the core, the second finds none and must do nothing.
  ZD9_Exit();
  ZD9_Exit();
  DestroyWindow(w);
}

TEST_F(Compositor, BackBufferSizesAndTheRedOfUncoveredWindows) {
  // The main renderer rounds its size up to multiples of 16, a child keeps
  // its own.
  ZD9_DestroyRenderer(main_);
  main_ = ZD9_CreateMainRenderer(1920, 1080, 0, kPeriod, window_, nullptr, nullptr);
  ASSERT_NE(nullptr, main_);
  // The refused call must leave the existing renderer usable, as the rest of the test draws with
  // it.
  EXPECT_EQ(nullptr, ZD9_CreateMainRenderer(64, 48, 0, kPeriod, window_, nullptr, nullptr)) << "one main renderer";
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(S_OK, ZD9_GetInstance()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb));
  D3DSURFACE_DESC desc;
  bb->GetDesc(&desc);
  // GetBackBuffer adds a reference; keeping it would leave an object alive for the count in
  // TearDown.
  bb->Release();
  EXPECT_EQ(1920u, desc.Width);
  // 1080 is not a multiple of 16 and goes up to 68 * 16 = 1088, while 1920 is 120 * 16 and stays.
  EXPECT_EQ(1088u, desc.Height);
  EXPECT_EQ(0x6u, zqsim::D3D9LastCreateFlags() & 0x6) << "multithreaded, FPU preserved";
  // The mask 0x60 covers the software (0x20) and hardware (0x40) vertex processing bits, so the
  // comparison also rules out software processing.
  EXPECT_EQ((DWORD)D3DCREATE_HARDWARE_VERTEXPROCESSING, zqsim::D3D9LastCreateFlags() & 0x60);

  HWND childWnd = Window(96, 64), mapA = Window(96, 64), mapB = Window(48, 32);
  void* child = ZD9_CreateChildRenderer(96, 64, childWnd, nullptr, nullptr);
  ASSERT_NE(nullptr, child);
  EXPECT_EQ(1, ZD9_MapChildRenderer(child, mapA));
  EXPECT_EQ(1, ZD9_MapChildRenderer(child, mapB));
  EXPECT_EQ(1, ZD9_UnmapChildRenderer(child, Window(8, 8))) << "a window never mapped is ignored";
  int unknown = 0;
  EXPECT_EQ(0, ZD9_MapChildRenderer(&unknown, mapA));

  ASSERT_EQ(1, ZD9_StartRenderer());
  // Starting a running renderer succeeds again, just as the second stop below has no effect.
  EXPECT_EQ(1, ZD9_StartRenderer());
  Frames(mapB);
  for (HWND w : {window_, childWnd, mapA, mapB}) {
    auto pic = Shown(w);
    // With no layers placed, each window shows only the red the frame is cleared to, whether it
    // belongs to the main renderer, the child or a mapping.
    for (uint32_t p : pic.pixels) ASSERT_EQ(0xFF0000u, p);
  }
  ZD9_StopRenderer();
  ZD9_StopRenderer();
  const uint64_t presents = zqsim::WindowPresentCount(window_);
  ZD9_DestroyRenderer(child);
  EXPECT_EQ(presents, zqsim::WindowPresentCount(window_)) << "a stopped renderer presents nothing";
}

// Source, layer and window are all 64 x 48, so each pixel shows one texel and the result can be
// compared exactly with the reference conversion.
TEST_F(Compositor, UnscaledLayersShowTheConvertedSourceExactlyInEitherRowOrder) {
  for (const FormatCase& f : kFormats) {
    for (int topDown = 0; topDown <= 1; ++topDown) {
      SCOPED_TRACE(testing::Message() << "format " << f.color << " topDown " << topDown);
      void* capture = Capture(f, 64, 48);
      ASSERT_NE(nullptr, capture);
      const int stride = GetColorFormatStride(f.color, 64);
      // The seed differs for each format and row order, so a picture left over from an earlier
      // round cannot pass.
      auto frame = RandomBytes((size_t)stride * 48, (uint32_t)(f.color * 2 + topDown));
      // Random alpha must play no part in the comparison, so the fourth byte of every pixel is
      // made opaque.
      if (f.bits == 32)
        for (size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
      ASSERT_EQ(1, static_cast<CD9TextureModule*>(capture)->Upload(frame.data(), stride, topDown));
      void* p = Place(main_, capture, 0, 0, 64, 48, 0, 255);
      ASSERT_EQ(1, ZD9_StartRenderer());
      Frames();
      ZD9_StopRenderer();
      // The last argument asks the reference to flip the rows, which is needed when the frame was
      // uploaded bottom-up.
      EXPECT_EQ(Converted(f.fourcc, frame.data(), stride, 64, 48, topDown == 0), Shown().pixels);
      // Removes this round's layer and then its texture, so that the next round draws only its
      // own.
      Forget(p);
      ZD9_DestroyCapture(capture);
    }
  }
}

TEST_F(Compositor, ScaledLayersStayWithinTheirBilinearNeighbourhood) {
  // Tolerance: each shown channel lies within the range of the 2 x 2 texels
  // the filter reads, widened by 1 for rounding.
  ZD9_DestroyRenderer(main_);
  // The fixture's window is too small for this test. The renderer goes before the window it
  // presents to, and the new size is again a multiple of 16.
  DestroyWindow(window_);
  window_ = zqsim::CreateTestWindow(0, 0, 96, 64);
  main_ = ZD9_CreateMainRenderer(96, 64, 0, kPeriod, window_, nullptr, nullptr);
  const FormatCase& f = kFormats[1];
  void* capture = Capture(f, 32, 16);
  auto frame = RandomBytes(32 * 16 * 4, 5);
  for (size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
  static_cast<CD9TextureModule*>(capture)->Upload(frame.data(), 128, 1);
  auto src = Converted(FOURCC_RG32, frame.data(), 128, 32, 16, false);
  Place(main_, capture, 0, 0, 96, 64, 0, 255);  // 3x across, 4x down
  ASSERT_EQ(1, ZD9_StartRenderer());
  Frames();
  ZD9_StopRenderer();
  auto pic = Shown();
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      // Maps the pixel centre back to texel coordinates. For x = 5 this is 5.5 / 96 * 32 - 0.5 =
      // 1.33, so texels 1 and 2 are read; at x = 0 the result is -0.33, which the next line clamps
      // to texel 0.
      const float u = (x + 0.5f) / 96 * 32 - 0.5f, v = (y + 0.5f) / 64 * 16 - 0.5f;
      const int x0 = std::max(0, (int)std::floor(u)), y0 = std::max(0, (int)std::floor(v));
      const int x1 = std::min(31, x0 + 1), y1 = std::min(15, y0 + 1);
      // Blue, green and red are at shifts 0, 8 and 16, and each must fit its own range.
      for (int shift = 0; shift < 24; shift += 8) {
        int lo = 255, hi = 0;
        for (uint32_t t : {src[y0 * 32 + x0], src[y0 * 32 + x1], src[y1 * 32 + x0], src[y1 * 32 + x1]})
          lo = std::min(lo, Channel(t, shift)), hi = std::max(hi, Channel(t, shift));
        const int got = Channel(pic.At(x, y), shift);
        ASSERT_TRUE(got >= lo - 1 && got <= hi + 1) << x << "," << y << " got " << got << " in " << lo << ".." << hi;
      }
    }
}

// Each position covers its own region of the window, and one sample point per region tells the
// rules apart. All green layers share one texture, which also shows that several positions of a
// texture are drawn independently.
TEST_F(Compositor, ZOrderAlphaAndVisibilityOfPositions) {
  const FormatCase& f = kFormats[1];
  void* blue = Capture(f, 16, 16);
  void* green = Capture(f, 16, 16);
  auto b = Uniform(f, 16, 16, 255, 0, 0), g = Uniform(f, 16, 16, 0, 255, 0);
  static_cast<CD9TextureModule*>(blue)->Upload(b.data(), 64, 1);
  static_cast<CD9TextureModule*>(green)->Upload(g.data(), 64, 1);
  Place(main_, blue, 0, 0, 32, 48, 1, 255);     // behind
  Place(main_, green, 16, 0, 32, 16, 0, 255);   // in front, overlapping
  Place(main_, green, 16, 16, 32, 16, 0, 128);  // half opaque over blue and red
  Place(main_, green, 16, 32, 32, 16, 0, 256);  // only the low 8 bits count: transparent
  Place(main_, green, 48, 0, 16, 16, 300, 255);  // never drawn
  Place(main_, green, 48, 16, 16, 16, -2, 255);  // never drawn
  void* hidden = Place(main_, green, 48, 32, 16, 16, 0, 255);
  // In each argument -1 means keep the current value, so this call changes nothing but the
  // visibility.
  EXPECT_EQ(1, ZD9_SetPosition(hidden, -1, -1, -1, -1, -1, -1, 0));
  int unknown = 0;
  // The position is still created, although it belongs to no known renderer. Shown at full window
  // size, it would cover every sample point if it were drawn.
  void* stray = ZD9_CreatePosition(&unknown, green);  // placed on no renderer
  positions_.push_back(stray);
  ZD9_SetPosition(stray, 0, 0, 64, 48, 0, 255, 1);
  ASSERT_EQ(1, ZD9_StartRenderer());
  Frames();
  ZD9_StopRenderer();
  auto pic = Shown();
  EXPECT_EQ(0x0000FFu, pic.At(8, 8));
  EXPECT_EQ(0x00FF00u, pic.At(20, 8)) << "z-order 0 is drawn over 1";
  EXPECT_EQ(0x00FF00u, pic.At(40, 8));
  // 128/255 of green over blue, and over red; each pixel blended once even
  // though the texture has several positions on this renderer.
  EXPECT_EQ(0x00807Fu, pic.At(20, 20));
  // Green contributes 128 (0x80) and the red behind keeps 127/255, which is 127 (0x7F). Blending
  // twice would raise green to about 192.
  EXPECT_EQ(0x7F8000u, pic.At(40, 20));
  EXPECT_EQ(0x0000FFu, pic.At(20, 40)) << "alpha 256 draws as 0";
  EXPECT_EQ(0xFF0000u, pic.At(40, 40));
  EXPECT_EQ(0xFF0000u, pic.At(56, 8)) << "z-order 300";
  EXPECT_EQ(0xFF0000u, pic.At(56, 24)) << "z-order -2";
  EXPECT_EQ(0xFF0000u, pic.At(56, 40)) << "hidden";
  // All -1 keeps every value: the hidden position stays hidden, a shown
  // one stays where it was.
  EXPECT_EQ(1, ZD9_SetPosition(hidden, -1, -1, -1, -1, -1, -1, -1));
  // A new position starts hidden, opaque, at 0,0 with no size.
  void* fresh = ZD9_CreatePosition(main_, green);
  positions_.push_back(fresh);
  // Only the size changes. Visibility stays at its initial hidden state, so the next picture must
  // equal the previous one.
  EXPECT_EQ(1, ZD9_SetPosition(fresh, -1, -1, 16, 16, -1, -1, -1));
  ASSERT_EQ(1, ZD9_StartRenderer());
  Frames();
  ZD9_StopRenderer();
  EXPECT_EQ(pic.pixels, Shown().pixels);
  EXPECT_EQ(1, ZD9_SetPosition(fresh, -1, -1, -1, -1, -1, -1, 1));
  ASSERT_EQ(1, ZD9_StartRenderer());
  Frames();
  ZD9_StopRenderer();
  EXPECT_EQ(0x00FF00u, Shown().At(8, 8)) << "made visible: opaque at 0,0, front layer";
}

// One texture is placed on both renderers at different corners. Each window must show blue at its
// own corner and red at the other's.
TEST_F(Compositor, PositionsOnTwoRenderersAreDrawnOnlyByTheirOwn) {
  HWND childWnd = Window(64, 48);
  void* child = ZD9_CreateChildRenderer(64, 48, childWnd, nullptr, nullptr);
  const FormatCase& f = kFormats[1];
  void* blue = Capture(f, 16, 16);
  auto b = Uniform(f, 16, 16, 255, 0, 0);
  static_cast<CD9TextureModule*>(blue)->Upload(b.data(), 64, 1);
  Place(main_, blue, 0, 0, 16, 16, 0, 255);
  Place(child, blue, 32, 32, 16, 16, 0, 255);
  ASSERT_EQ(1, ZD9_StartRenderer());
  Frames(childWnd);
  ZD9_StopRenderer();
  auto m = Shown(), c = Shown(childWnd);
  EXPECT_EQ(0x0000FFu, m.At(4, 4));
  EXPECT_EQ(0xFF0000u, m.At(40, 40));
  EXPECT_EQ(0xFF0000u, c.At(4, 4));
  EXPECT_EQ(0x0000FFu, c.At(40, 40));
}

// The count is atomic because the device may fill frames while the test reads it.
struct RowFill {
  std::atomic<int> frames{0};
};
// Bottom-up 24-bit frames: memory row r holds value 4 * r (+ the frame's low
// bits in blue), so the top row on screen is the last row in memory.
void FillRowsRgb24(BYTE* data, LONG length, int64_t frame, void* user) {
  const int w = 32, h = 16, stride = 96;
  // Stops at the last whole row that fits in length, so a short buffer is never overrun.
  for (int r = 0; r < h && (r + 1) * stride <= length; ++r)
    for (int x = 0; x < w; ++x) {
      BYTE* p = data + r * stride + 3 * x;
      // The last row, 15, gets green 60 and red 120, row 0 gets zero in both. Blue repeats after
      // 128 frames.
      p[0] = (BYTE)(frame & 0x7F), p[1] = (BYTE)(4 * r), p[2] = (BYTE)(8 * r);
    }
  ++static_cast<RowFill*>(user)->frames;
}

TEST_F(Compositor, LiveCaptureShowsTheCreationFillThenUprightFramesAndResumesAfterRestart) {
  RowFill fill;
  std::u16string path = AddDevice(kFormats[0], 32, 16, FillRowsRgb24, &fill, 100000);
  void* capture = ZD9_CreateCapture(path.c_str(), 32, 16, ZQ_COLOR_FORMAT_RG24, 333333);
  ASSERT_NE(nullptr, capture);
  Place(main_, capture, 0, 0, 32, 16, 0, 255);
  ASSERT_EQ(1, ZD9_StartRenderer());
  // Drawing already runs here, but no sample has been taken in, because the core has not been
  // started.
  Frames();
  // Before the core ticks, the creation fill: 30 in every byte.
  EXPECT_EQ(0x1E1E1Eu, Shown().At(5, 5));
  ASSERT_EQ(1, ZD9_Start(kPeriod));
  // Rows carry their memory row in green and red, the frame in blue.
  auto upright = [&](int notBlue) {
    // Polls up to 500 times for an upright picture: memory row 15 on top (0x78 red, 0x3C green)
    // and row 0 at the bottom. Equal blue in both rows shows that they come from the same frame.
    // Returns that blue value, or -1 if no such picture appears.
    for (int i = 0; i < 500; ++i) {
      Frames();
      auto pic = Shown();
      const uint32_t top = pic.At(3, 0), bottom = pic.At(3, 15);
      if ((top & 0xFFFF00) == ((8u * 15) << 16 | (4u * 15) << 8) && (bottom & 0xFFFF00) == 0 &&
          (int)(top & 0xFF) != notBlue && (top & 0xFF) == (bottom & 0xFF))
        return (int)(top & 0xFF);
    }
    return -1;
  };
  const int first = upright(-1);
  EXPECT_GE(first, 0) << "top row on screen is the last row in memory";
  ZD9_Stop();
  Frames();
  // Blue identifies the frame on which the capture stopped; the search after the restart rejects
  // this value, so the old picture cannot count as a new one.
  const int stopped = (int)(Shown().At(3, 0) & 0xFF);
  EXPECT_EQ(stopped, (int)(Shown().At(3, 15) & 0xFF)) << "a stopped capture keeps its last frame";
  // Read after the stop, so that the difference below counts the frames filled since then.
  const int before = fill.frames;
  ASSERT_EQ(1, ZD9_Start(kPeriod));
  EXPECT_GE(upright(stopped), 0) << "new frames after the restart";
  EXPECT_GE(fill.frames - before, 2) << "the picture returns after two new samples";
  ZD9_Stop();
}

TEST_F(Compositor, ATickWithoutASampleOrWithAShortOneKeepsThePreviousPicture) {
  // The device's first frame is an hour away: every tick finds nothing.
  void* capture = Capture(kFormats[2], 32, 16);
  Place(main_, capture, 0, 0, 32, 16, 0, 255);
  ASSERT_EQ(1, ZD9_Start(kPeriod));
  ASSERT_EQ(1, ZD9_StartRenderer());
  Frames(nullptr, 5);
  // The creation fill (30 in every byte) as a YUY2 picture.
  const uint32_t fill = Converted(FOURCC_YUY2, std::vector<uint8_t>(64, 30).data(), 64, 2, 1, false)[0];
  auto pic = Shown();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(fill, pic.At(x, y)) << "a discarded, unwritten texture was shown";
  ZD9_Stop();
  ZD9_StopRenderer();

  // A device whose frames arrive empty: the copy is skipped, not read past.
  std::u16string path = AddDevice(kFormats[2], 32, 16, nullptr, nullptr, 0);
  // Set before the capture is created, so that it does not receive a full frame first.
  zqsim::SetVideoDeviceZeroLengthFrames(lastDevice_, 1000000);
  void* empty = ZD9_CreateCapture(path.c_str(), 32, 16, ZQ_COLOR_FORMAT_YUYV, 333333);
  ASSERT_NE(nullptr, empty);
  Place(main_, empty, 32, 0, 32, 16, 0, 255);
  ASSERT_EQ(1, ZD9_Start(kPeriod));
  ASSERT_EQ(1, ZD9_StartRenderer());
  Frames(nullptr, 10);
  // The second layer covers x from 32 to 63, so this point belongs to the capture with empty
  // samples and must still show its creation fill.
  EXPECT_EQ(fill, Shown().At(40, 8));
  ZD9_Stop();
}

// Each device does offer the format that is asked for, so the refusal comes from the compositor
// and not from a missing device format.
TEST_F(Compositor, CapturesOfFormatsWithoutATextureFormatCannotBeCreated) {
  const GUID subtypes[] = {MEDIASUBTYPE_YVYU, MEDIASUBTYPE_I420, MEDIASUBTYPE_NV12};
  const _ZQ_COLOR_FORMAT colors[] = {ZQ_COLOR_FORMAT_YVYU, ZQ_COLOR_FORMAT_I420, ZQ_COLOR_FORMAT_NV12};
  for (int i = 0; i < 3; ++i) {
    FormatCase f{colors[i], 0, subtypes[i], 0, 16};
    std::u16string path = AddDevice(f, 32, 16);
    EXPECT_EQ(nullptr, ZD9_CreateCapture(path.c_str(), 32, 16, colors[i], 333333)) << colors[i];
  }
  EXPECT_EQ(nullptr, ZD9_CreateCapture(u"\\\\?\\usb#none", 32, 16, ZQ_COLOR_FORMAT_YUYV, 333333));
  // This device offers 32 x 16 only; the request for a width of 64 must fail and not settle for
  // the offered size.
  std::u16string path = AddDevice(kFormats[2], 32, 16);
  EXPECT_EQ(nullptr, ZD9_CreateCapture(path.c_str(), 64, 16, ZQ_COLOR_FORMAT_YUYV, 333333)) << "size not offered";
}

// Each round makes the next LockRect fail with one code. The log is cleared before each upload
// because the whole text is compared, so extra lines would fail as well.
TEST_F(Compositor, LockFailuresWriteTheirTextAndTheUploadFails) {
  void* capture = Capture(kFormats[1], 16, 16);
  ASSERT_NE(nullptr, capture);
  auto frame = Uniform(kFormats[1], 16, 16, 1, 2, 3);
  struct {
    HRESULT hr;
    const char* text;
  } cases[] = {{D3DERR_INVALIDCALL, "Lock Ret error : D3DERR_INVALIDCALL\n"},
               {D3DERR_WASSTILLDRAWING, "Lock Ret error : D3DERR_WASSTILLDRAWING\n"},
               {E_FAIL, "Lock Ret error : unknown\n"}};
  for (auto& c : cases) {
    zqsim::DebugLogClear();
    zqsim::D3D9FailNext(zqsim::D3D9Call::LockRect, c.hr);
    EXPECT_EQ(0, static_cast<CD9TextureModule*>(capture)->Upload(frame.data(), 64, 1));
    EXPECT_EQ(c.text, zqsim::DebugLogText());
  }
  // The injected failures are used up, and the same texture must accept an upload again.
  EXPECT_EQ(1, static_cast<CD9TextureModule*>(capture)->Upload(frame.data(), 64, 1));
}

TEST_F(Compositor, ALostDeviceIsReportedEachPeriodAndDrawingResumesAfterIt) {
  ASSERT_EQ(1, ZD9_StartRenderer());
  Frames();
  zqsim::DebugLogClear();
  zqsim::D3D9SetDeviceLost(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let a frame that was drawing end
  // Taken after the pause, so that a frame already under way when the device was lost is included.
  const uint64_t presents = zqsim::WindowPresentCount(window_);
  // Waits at most about 2 s (1000 * 2 ms) for three reports; with a period of 10 ms they should
  // take some 30 ms.
  for (int i = 0; i < 1000 && zqsim::DebugLogLines().size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(presents, zqsim::WindowPresentCount(window_)) << "nothing is presented while lost";
  auto lines = zqsim::DebugLogLines();
  ASSERT_GE(lines.size(), 3u);
  for (auto& l : lines) EXPECT_EQ("CD9MainRendererModule::OnTimedTask : device lost!!!\n", l);
  // The test does not restart the renderer: it has to go on drawing by itself once the device is
  // back.
  zqsim::D3D9SetDeviceLost(false);
  Frames();
  EXPECT_EQ(0xFF0000u, Shown().At(0, 0));
}

// Covers an opaque padded picture, one with its own alpha, and three files that must be refused:
// an 8-bit bitmap, random bytes and a missing file.
TEST_F(Compositor, PicturesWithAlphaAndTheirFailures) {
  std::string dir = zqtest::MakeFreshDir("d9image");
  // A 24-bit picture 101 wide (rows padded) and an 8-bit one.
  std::vector<uint32_t> px(101 * 7);
  auto bytes = RandomBytes(px.size() * 4, 21);
  memcpy(px.data(), bytes.data(), bytes.size());
  ASSERT_TRUE(WriteBytes(dir + "/p24.bmp", MakeBmp(101, 7, 24, px)));
  ASSERT_TRUE(WriteBytes(dir + "/p8.bmp", MakeBmp(101, 7, 8, px)));
  ASSERT_TRUE(WriteBytes(dir + "/bad.bmp", RandomBytes(100, 1)));
  // A 32-bit picture whose alpha runs from 0 on the left to 255 on the right.
  std::vector<uint32_t> ramp(64 * 8);
  // Alpha rises with x and is cut to whole numbers: x = 0 gives 0, x = 32 gives 129, x = 63 gives
  // 255. The colour is pure blue throughout.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x) ramp[y * 64 + x] = (uint32_t)(x * 255 / 63) << 24 | 0x0000FF;
  ASSERT_TRUE(WriteBytes(dir + "/ramp.bmp", MakeBmp(64, 8, 32, ramp)));
  // Baseline for the failed loads alone, separate from the fixture's count, which is only checked
  // at the end.
  const int live = zqsim::D3D9LiveObjects();
  EXPECT_EQ(nullptr, ZD9_CreateImage(Wide(dir + "/p8.bmp").c_str()));
  EXPECT_EQ(nullptr, ZD9_CreateImage(Wide(dir + "/bad.bmp").c_str()));
  EXPECT_EQ(nullptr, ZD9_CreateImage(Wide(dir + "/none.bmp").c_str()));
  EXPECT_EQ(live, zqsim::D3D9LiveObjects()) << "a failed load leaves nothing";

  ZD9_DestroyRenderer(main_);
  DestroyWindow(window_);
  // Wide enough for the 101-pixel picture unscaled, and a multiple of 16 both ways, so its pixels
  // can be compared exactly.
  window_ = zqsim::CreateTestWindow(0, 0, 112, 16);
  main_ = ZD9_CreateMainRenderer(112, 16, 0, kPeriod, window_, nullptr, nullptr);
  void* p24 = ZD9_CreateImage(Wide(dir + "/p24.bmp").c_str());
  void* alpha = ZD9_CreateImage(Wide(dir + "/ramp.bmp").c_str());
  ASSERT_NE(nullptr, p24);
  ASSERT_NE(nullptr, alpha);
  Place(main_, p24, 0, 0, 101, 7, 1, 255);
  Place(main_, alpha, 0, 8, 64, 8, 0, 255);
  ASSERT_EQ(1, ZD9_StartRenderer());
  Frames();
  ZD9_StopRenderer();
  auto pic = Shown();
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 101; ++x) ASSERT_EQ(px[y * 101 + x] & 0xFFFFFF, pic.At(x, y)) << x << "," << y;
  // Blue over red with the picture's own alpha.
  EXPECT_EQ(0xFF0000u, pic.At(0, 10));
  EXPECT_EQ(0x0000FFu, pic.At(63, 10));
  const uint32_t mid = pic.At(32, 10);
  // At x = 32 alpha is 129, so red should be 255 - 129 = 126 and blue 129, each within 1 for
  // rounding.
  EXPECT_NEAR(255 - (int)(32 * 255 / 63), Channel(mid, 16), 1);
  EXPECT_NEAR((int)(32 * 255 / 63), Channel(mid, 0), 1);
  zqtest::RemoveTree(dir);
}

// Texture a is on both renderers when it is destroyed, and b is still alive at exit, so both ways
// a texture can end are covered in one run.
TEST_F(Compositor, TexturesDestroyedUnderTheirPositionsAndExitWithALiveRenderer) {
  const FormatCase& f = kFormats[1];
  HWND childWnd = Window(64, 48);
  void* child = ZD9_CreateChildRenderer(64, 48, childWnd, nullptr, nullptr);
  void* a = Capture(f, 16, 16);
  void* b = Capture(f, 16, 16);
  auto blue = Uniform(f, 16, 16, 255, 0, 0);
  static_cast<CD9TextureModule*>(a)->Upload(blue.data(), 64, 1);
  void* pa = Place(main_, a, 0, 0, 16, 16, 0, 255);
  void* pc = Place(child, a, 0, 0, 16, 16, 0, 255);
  void* pb = Place(main_, b, 16, 0, 16, 16, 0, 255);
  ASSERT_EQ(1, ZD9_StartRenderer());
  ASSERT_EQ(1, ZD9_Start(kPeriod));
  Frames(childWnd);
  // The texture goes while both renderers draw it; its positions remain.
  ZD9_DestroyCapture(a);
  ZD9_DestroyCapture(a);  // no longer known: ignored
  // Three more child frames must come out after the texture is gone; where it was, both windows
  // return to the red background.
  Frames(childWnd, 3);
  EXPECT_EQ(0xFF0000u, Shown().At(4, 4));
  EXPECT_EQ(0xFF0000u, Shown(childWnd).At(4, 4));
  EXPECT_EQ(1, ZD9_SetPosition(pa, 1, 1, -1, -1, -1, -1, 1)) << "a detached position can still be moved";
  // The positions have to go while the core still exists. Left in the list, they would be
  // destroyed by TearDown after ZD9_Exit.
  Forget(pa);
  Forget(pc);
  Forget(pb);
  // Exit with the main renderer running: the renderer stops and goes first.
  ZD9_Exit();
  EXPECT_EQ(nullptr, ZD9_GetInstance());
  // Exit has already destroyed this renderer, so the pointer is cleared before TearDown passes it
  // on.
  main_ = nullptr;
  const uint64_t presents = zqsim::WindowPresentCount(window_);
  // Three periods of 10 ms, in which a renderer that was still running would have presented.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(presents, zqsim::WindowPresentCount(window_));
}

TEST_F(Compositor, AChildFrameWhoseMainBackBufferFailsGivesBackItsOwn) {
  HWND childWnd = Window(32, 32);
  void* child = ZD9_CreateChildRenderer(32, 32, childWnd, nullptr, nullptr);
  ASSERT_NE(nullptr, child);
  // The next three requests to the device for its back buffer fail. Frames are then awaited on
  // both windows, showing that drawing recovers without a restart.
  zqsim::D3D9FailNext(zqsim::D3D9Call::DeviceGetBackBuffer, D3DERR_INVALIDCALL, 3);
  ASSERT_EQ(1, ZD9_StartRenderer());
  Frames(nullptr, 6);
  Frames(childWnd, 2);
  ZD9_StopRenderer();
  ZD9_DestroyRenderer(child);
  // TearDown checks that every Direct3D object, the child's back buffer
  // included, is gone.
}

}  // namespace

namespace {

// Moving colour bars in YUY2: eight bars of distinct colours shifted by
// the frame number.
void FillBarsYuy2(BYTE* data, LONG length, int64_t frame, void*) {
  const int w = 320, h = 180, stride = 640;
  static const BYTE bars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                  {106, 202, 222}, {81, 90, 240}, {41, 240, 110}, {16, 128, 128}};
  for (int y = 0; y < h && (y + 1) * stride <= length; ++y)
    for (int x = 0; x < w; x += 2) {
      // Eight bars of 40 pixels fill the 320-pixel width, and each frame shifts them by 4. At
      // frame 10, x = 0 gives 40 / 40 = 1, the second bar; after 80 frames the pattern repeats.
      const BYTE* b = bars[((x + (int)frame * 4) / 40) % 8];
      BYTE* p = data + y * stride + 2 * x;
      // YUY2 stores two pixels as Y, U, Y, V. The pair shares its chroma, hence the step of 2 in
      // x.
      p[0] = b[0], p[1] = b[1], p[2] = b[0], p[3] = b[2];
    }
}

// A bottom-up RGB32 checkerboard, opaque.
void FillCheckerRgb32(BYTE* data, LONG length, int64_t frame, void*) {
  const int w = 240, h = 160, stride = 960;
  for (int r = 0; r < h && (r + 1) * stride <= length; ++r)
    for (int x = 0; x < w; ++x) {
      // Squares are 20 pixels wide and move one pixel per frame.
      const bool on = (((x + (int)frame) / 20) + (r / 20)) & 1;
      BYTE* p = data + r * stride + 4 * x;
      // Written as B, G, R, A, the squares appear on screen as 0x28A028 and 0xE6E6E6, the two
      // values the screen test accepts.
      p[0] = on ? 40 : 230, p[1] = on ? 160 : 230, p[2] = on ? 40 : 230, p[3] = 255;
    }
}

}  // namespace

// Puts scaling, overlap, translucency, live captures and a child window together in one scene and
// writes both windows as images. The captures are moving, so the checks use points whose colour
// does not depend on the frame or lies within a known range.
TEST_F(Compositor, ComposedScreenOfTwoCapturesAndAPictureWithAlphaIsWrittenAsPng) {
  ZD9_DestroyRenderer(main_);
  DestroyWindow(window_);
  window_ = zqsim::CreateTestWindow(0, 0, 640, 360);
  main_ = ZD9_CreateMainRenderer(640, 360, 0, kPeriod, window_, nullptr, nullptr);
  HWND childWnd = Window(320, 180);
  void* child = ZD9_CreateChildRenderer(320, 180, childWnd, nullptr, nullptr);
  std::u16string bars = AddDevice(kFormats[2], 320, 180, FillBarsYuy2, nullptr, 100000);
  std::u16string checker = AddDevice(kFormats[1], 240, 160, FillCheckerRgb32, nullptr, 100000);
  void* a = ZD9_CreateCapture(bars.c_str(), 320, 180, ZQ_COLOR_FORMAT_YUYV, 333333);
  void* b = ZD9_CreateCapture(checker.c_str(), 240, 160, ZQ_COLOR_FORMAT_RG32, 333333);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  // A round badge: opaque yellow inside, fading out over its rim.
  std::string dir = zqtest::MakeFreshDir("d9screen");
  std::vector<uint32_t> badge(128 * 128);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      // Distance from the centre of the 128 x 128 picture, which lies between pixels 63 and 64.
      // Alpha falls from 255 at 48 to 0 at 64; halfway, at 56, it is 255 * 8 / 16 = 127.
      const double d = std::hypot(x - 63.5, y - 63.5);
      const int alpha = d < 48 ? 255 : d > 64 ? 0 : (int)(255 * (64 - d) / 16);
      badge[y * 128 + x] = (uint32_t)alpha << 24 | 0xFFD020;
    }
  ASSERT_TRUE(WriteBytes(dir + "/badge.bmp", MakeBmp(128, 128, 32, badge)));
  void* image = ZD9_CreateImage(Wide(dir + "/badge.bmp").c_str());
  ASSERT_NE(nullptr, image);
  Place(main_, a, 0, 0, 640, 360, 2, 255);      // full screen, at the back, scaled 2x
  Place(main_, b, 360, 160, 240, 160, 1, 255);  // picture in picture
  Place(main_, image, 300, 100, 128, 128, 0, 255);  // badge over both
  Place(main_, b, 20, 200, 120, 80, 1, 160);    // a translucent small copy
  Place(child, a, 0, 0, 320, 180, 1, 255);
  Place(child, image, 96, 26, 128, 128, 0, 200);
  ASSERT_EQ(1, ZD9_Start(kPeriod));
  ASSERT_EQ(1, ZD9_StartRenderer());
  Frames(childWnd, 4);
  ZD9_StopRenderer();
  ZD9_Stop();
  const std::string mainPng = ImagePath("composed_main.png"), childPng = ImagePath("composed_child.png");
  ASSERT_TRUE(zqsim::WriteWindowPng(window_, mainPng));
  ASSERT_TRUE(zqsim::WriteWindowPng(childWnd, childPng));
  auto pic = Shown();
  // The badge starts at 300, 100, so this is its pixel 64, 64, well inside the opaque part.
  EXPECT_EQ(0xFFD020u, pic.At(364, 164)) << "the badge's opaque middle is in front";
  // The point lies in the 240 x 160 layer that starts at 360, 160 and outside the badge, which
  // ends before x = 428.
  const uint32_t pip = pic.At(590, 310);  // the checker, not the bars behind it
  EXPECT_TRUE(pip == 0x28A028u || pip == 0xE6E6E6u) << std::hex << pip;
  // The badge at alpha 200 over the child's bars: 200/255 of yellow plus at
  // most 55/255 of what is behind.
  const uint32_t over = Shown(childWnd).At(160, 90);
  for (int shift = 0; shift < 24; shift += 8) {
    // For 0xFFD020 the shares are 200 in red, 163 in green and 25 in blue. The background can add
    // up to 55, and 1 more is allowed for rounding on either side.
    const int badgeShare = Channel(0xFFD020u, shift) * 200 / 255;
    EXPECT_GE(Channel(over, shift), badgeShare - 1) << shift;
    EXPECT_LE(Channel(over, shift), badgeShare + 56) << shift;
  }
  EXPECT_GT(zqtest::ReadFile(mainPng).size(), 1000u);
  zqtest::RemoveTree(dir);
}
