// The DirectDraw renderer on the stand-in's DirectDraw: what a window shows
// is read back and compared with the source converted by the library's own
// kernels.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "capi/VideoRendererFunctions.h"
#include "ddraw_support.h"
#include "render/DDrawRendererModule.h"
#include "zqsim/ddraw.h"
#include "zqsim/debuglog.h"
#include "zqsim/modules.h"
#include "zqsim/windows.h"

using ddtest::Frame;

namespace {

const _ZQ_COLOR_FORMAT kAllFormats[] = {ZQ_COLOR_FORMAT_RG24, ZQ_COLOR_FORMAT_RG32, ZQ_COLOR_FORMAT_YUYV,
                                        ZQ_COLOR_FORMAT_YVYU, ZQ_COLOR_FORMAT_UYVY, ZQ_COLOR_FORMAT_VYUY,
                                        ZQ_COLOR_FORMAT_I420, ZQ_COLOR_FORMAT_NV12};

std::string Fourcc(DWORD f) {
  char text[16];
  snprintf(text, sizeof text, "%08X", (unsigned)f);
  return text;
}

class DDrawRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    zqsim::ResetMonitors();
    zqsim::ResetDDraw();
    zqsim::ResetHiddenModules();
    zqsim::DebugLogClear();
  }
  void TearDown() override {
    for (void* h : handles_) ZQS_DestroyVideoRenderer(h);
    for (HWND w : windows_) DestroyWindow(w);
    // Every device and surface went with its renderer.
    EXPECT_EQ(zqsim::DDrawSurfacesAlive(), 0);
    EXPECT_EQ(zqsim::DDrawDevicesAlive(), 0);
    zqsim::ResetHiddenModules();
    zqsim::ResetDDraw();
    zqsim::ResetMonitors();
  }
  HWND Window(int x, int y, int w, int h) {
    HWND window = zqsim::CreateTestWindow(x, y, w, h);
    windows_.push_back(window);
    return window;
  }
  void* Create(HWND window, _ZQ_COLOR_FORMAT format, int w, int h, int overlay = 0, int wait = 0,
               const GUID* monitor = nullptr) {
    void* handle = ZQS_CreateVideoRenderer(monitor, window, format, w, h, overlay, wait);
    if (handle) handles_.push_back(handle);
    return handle;
  }
  void Destroy(void* handle) {
    ZQS_DestroyVideoRenderer(handle);
    handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end());
  }
  static zqsim::WindowPicture Read(HWND window) {
    zqsim::WindowPicture picture;
    EXPECT_TRUE(zqsim::ReadWindowPicture(window, &picture));
    return picture;
  }
  // The window's pixels in the rectangle (x, y, w, h) against a w x h picture.
  static int Mismatches(const zqsim::WindowPicture& shown, int x, int y, int w, int h,
                        const std::vector<uint32_t>& expected) {
    int bad = 0;
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col)
        if (shown.At(x + col, y + row) != expected[(size_t)row * w + col]) ++bad;
    return bad;
  }
  // Mismatches of a stretched picture: the window's (x, y, w, h) shows the
  // source rectangle src of a picture srcWidth wide. Tolerance of a stretch:
  // every shown pixel is one of the source pixels at most one pixel away
  // from where its centre maps to.
  static int StretchMismatches(const zqsim::WindowPicture& shown, int x, int y, int w, int h,
                               const std::vector<uint32_t>& expected, int srcWidth, const RECT& src) {
    int bad = 0;
    int sw = src.right - src.left, sh = src.bottom - src.top;
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) {
        int cx = src.left + (int)((col + 0.5) * sw / w), cy = src.top + (int)((row + 0.5) * sh / h);
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; ++dy)
          for (int dx = -1; dx <= 1 && !found; ++dx) {
            int sx = std::min(std::max(cx + dx, (int)src.left), (int)src.right - 1);
            int sy = std::min(std::max(cy + dy, (int)src.top), (int)src.bottom - 1);
            found = shown.At(x + col, y + row) == expected[(size_t)sy * srcWidth + sx];
          }
        if (!found) ++bad;
      }
    return bad;
  }
  // The surface format the renderer announced in the debug log.
  static std::string ChosenSurface() {
    std::string log = zqsim::DebugLogText();
    size_t at = log.rfind("DDrawRenderer: ColorSapce: ");
    if (at == std::string::npos) return "";
    return log.substr(at + 27 + 12, 8);
  }

  std::vector<void*> handles_;
  std::vector<HWND> windows_;
};

// ---- What is shown equals the converted source

struct FormatCase {
  _ZQ_COLOR_FORMAT format;
  bool rgbOnlyDevice;  // a device without YUV surfaces: the renderer converts to RGB itself
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << ddtest::FormatName(c.format) << (c.rgbOnlyDevice ? " on an RGB-only device" : "");
}

class DDrawEveryFormat : public DDrawRenderer, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(DDrawEveryFormat, ShownPictureIsTheConvertedSourceInBothRowOrders) {
  const FormatCase c = GetParam();
  if (c.rgbOnlyDevice) {
    zqsim::DDrawCaps caps;
    caps.fourccs.clear();
    zqsim::SetDDrawCaps(caps);
  }
  const int w = 64, h = 48;
  HWND window = Window(100, 50, w, h);
  void* r = Create(window, c.format, w, h);
  bool hasRgbTarget = !(c.format == ZQ_COLOR_FORMAT_YVYU || c.format == ZQ_COLOR_FORMAT_VYUY ||
                        c.format == ZQ_COLOR_FORMAT_NV12);
  if (c.rgbOnlyDevice && !hasRgbTarget) {
    // The conversion table offers these sources no RGB format: nothing to show them in.
    EXPECT_EQ(r, nullptr);
    return;
  }
  ASSERT_NE(r, nullptr);
  RECT client = {0, 0, w, h};
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &client), 1);

  Frame frame = ddtest::MakeFrame(c.format, w, h, 7);
  std::vector<uint32_t> expected = ddtest::ExpectedRgb(frame);
  ASSERT_EQ(ZQS_VideoRendererDrawImage(r, frame.bytes.data(), frame.stride, 1), 1);
  EXPECT_EQ(Mismatches(Read(window), 0, 0, w, h, expected), 0) << "top-down, surface " << ChosenSurface();

  // A different picture stored bottom row first shows upright as well.
  Frame second = ddtest::MakeFrame(c.format, w, h, 99);
  std::vector<uint8_t> flipped = ddtest::BottomUp(second);
  ASSERT_EQ(ZQS_VideoRendererDrawImage(r, flipped.data(), second.stride, 0), 1);
  zqsim::WindowPicture shown = Read(window);
  EXPECT_EQ(Mismatches(shown, 0, 0, w, h, ddtest::ExpectedRgb(second)), 0) << "bottom-up";
  if (!c.rgbOnlyDevice) {
    EXPECT_TRUE(zqsim::WritePng(shown, ddtest::ImageDir() + "/ddraw_" + ddtest::FormatName(c.format) + ".png"));
  }
}

std::vector<FormatCase> AllCases() {
  std::vector<FormatCase> cases;
  for (bool rgbOnly : {false, true})
    for (_ZQ_COLOR_FORMAT f : kAllFormats) cases.push_back({f, rgbOnly});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, DDrawEveryFormat, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           return std::string(ddtest::FormatName(info.param.format)) +
                                  (info.param.rgbOnlyDevice ? "_RgbOnlyDevice" : "_YuvDevice");
                         });

TEST_F(DDrawRenderer, SurfaceIsTheFirstFormatOfThePreferenceOrderTheDeviceHolds) {
  struct Case {
    _ZQ_COLOR_FORMAT format;
    std::vector<DWORD> deviceFourccs;
    DWORD refusedVideoFormat;  // refused in video memory (0: none)
    bool refuseAllVideo;
    DWORD expected;
  };
  const DWORD YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2'), UYVY = MAKEFOURCC('U', 'Y', 'V', 'Y'),
              NV12 = MAKEFOURCC('N', 'V', '1', '2'), I420 = MAKEFOURCC('I', '4', '2', '0'),
              RG24 = MAKEFOURCC('R', 'G', '2', '4'), RG32 = MAKEFOURCC('R', 'G', '3', '2');
  const Case cases[] = {
      {ZQ_COLOR_FORMAT_NV12, {YUY2, UYVY, NV12}, 0, false, NV12},
      // NV12 surfaces refused: along the table to the next YUV format the device holds.
      {ZQ_COLOR_FORMAT_NV12, {YUY2, UYVY, NV12}, NV12, false, YUY2},
      {ZQ_COLOR_FORMAT_NV12, {UYVY, NV12}, NV12, false, UYVY},
      {ZQ_COLOR_FORMAT_YUYV, {}, 0, false, RG24},
      // Nothing in video memory: only the primary's own format may live in system memory.
      {ZQ_COLOR_FORMAT_YUYV, {YUY2}, 0, true, RG32},
      {ZQ_COLOR_FORMAT_I420, {}, 0, true, RG32},
  };
  for (const Case& c : cases) {
    zqsim::ResetDDraw();
    zqsim::DebugLogClear();
    zqsim::DDrawCaps caps;
    caps.fourccs = c.deviceFourccs;
    zqsim::SetDDrawCaps(caps);
    if (c.refusedVideoFormat) zqsim::RefuseSurfaces(DDSCAPS_VIDEOMEMORY, 0, c.refusedVideoFormat);
    if (c.refuseAllVideo) zqsim::RefuseSurfaces(DDSCAPS_VIDEOMEMORY, 0, 0);
    HWND window = Window(0, 0, 32, 16);
    void* r = Create(window, c.format, 32, 16);
    ASSERT_NE(r, nullptr) << ddtest::FormatName(c.format);
    std::string text = "DDrawRenderer: ColorSapce: " +
                       Fourcc(c.format == ZQ_COLOR_FORMAT_NV12   ? NV12
                              : c.format == ZQ_COLOR_FORMAT_I420 ? I420
                                                                 : MAKEFOURCC('Y', 'U', 'Y', 'V')) +
                       " to " + Fourcc(c.expected);
    EXPECT_NE(zqsim::DebugLogText().find(text), std::string::npos) << text << "\n" << zqsim::DebugLogText();
    std::vector<zqsim::DDrawSurfaceRecord> made = zqsim::DDrawSurfaceRequests();
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(made.back().made);
    EXPECT_EQ(made.back().fourcc, c.expected);
    if (c.refuseAllVideo) {
      EXPECT_TRUE(made.back().caps & DDSCAPS_SYSTEMMEMORY);
    }

    // Whatever the surface, the picture shows as converted.
    Frame frame = ddtest::MakeFrame(c.format, 32, 16, 3);
    RECT client = {0, 0, 32, 16};
    ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &client), 1);
    ASSERT_EQ(ZQS_VideoRendererDrawImage(r, frame.bytes.data(), frame.stride, 1), 1);
    EXPECT_EQ(Mismatches(Read(window), 0, 0, 32, 16, ddtest::ExpectedRgb(frame)), 0) << Fourcc(c.expected);
    Destroy(r);
  }
  // No format the device holds: creation fails and leaves nothing behind.
  zqsim::ResetDDraw();
  zqsim::RefuseSurfaces(DDSCAPS_VIDEOMEMORY | DDSCAPS_SYSTEMMEMORY, 0, 0);
  EXPECT_EQ(Create(Window(0, 0, 8, 8), ZQ_COLOR_FORMAT_YUYV, 8, 8), nullptr);
  EXPECT_EQ(zqsim::DDrawSurfacesAlive(), 0);
  EXPECT_EQ(Create(Window(0, 0, 8, 8), ZQ_COLOR_FORMAT_UNKNOWN, 8, 8), nullptr);
  EXPECT_EQ(Create(Window(0, 0, 8, 8), (_ZQ_COLOR_FORMAT)9, 8, 8), nullptr);
  EXPECT_EQ(Create(Window(0, 0, 8, 8), ZQ_COLOR_FORMAT_RG32, 0, 8), nullptr);
}

TEST_F(DDrawRenderer, ScaledPictureTakesTheNearestSourcePixels) {
  const int w = 64, h = 48, dw = 100, dh = 75;
  HWND window = Window(20, 30, 160, 120);
  void* r = Create(window, ZQ_COLOR_FORMAT_I420, w, h);
  ASSERT_NE(r, nullptr);
  RECT dst = {10, 5, 10 + dw, 5 + dh};
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &dst), 1);
  Frame frame = ddtest::MakeFrame(ZQ_COLOR_FORMAT_I420, w, h, 5);
  std::vector<uint32_t> expected = ddtest::ExpectedRgb(frame);
  ASSERT_EQ(ZQS_VideoRendererDrawImage(r, frame.bytes.data(), frame.stride, 1), 1);
  zqsim::WindowPicture shown = Read(window);
  EXPECT_EQ(StretchMismatches(shown, 10, 5, dw, dh, expected, w, RECT{0, 0, w, h}), 0);
  // Outside the destination the window stays black.
  EXPECT_EQ(shown.At(9, 5), 0u);
  EXPECT_EQ(shown.At(10 + dw, 5 + dh - 1), 0u);
  EXPECT_TRUE(zqsim::WritePng(shown, ddtest::ImageDir() + "/ddraw_scaled_I420.png"));
}

// ---- Placement

TEST_F(DDrawRenderer, PlacementClipsToTheMonitorAndNothingShowsBeforeIt) {
  HWND window = Window(0, 0, 1920, 1080);
  void* r = Create(window, ZQ_COLOR_FORMAT_RG32, 1920, 1080);
  ASSERT_NE(r, nullptr);
  Frame frame = ddtest::MakeFrame(ZQ_COLOR_FORMAT_RG32, 1920, 1080, 1);
  // Drawn before any placement: into the surface, but nothing is shown.
  ASSERT_EQ(ZQS_VideoRendererDrawImage(r, frame.bytes.data(), frame.stride, 1), 1);
  EXPECT_EQ(zqsim::WindowPresentCount(window), 0u);
  EXPECT_TRUE(zqsim::DDrawBlts().empty());

  // Half size, starting 100 pixels left of the monitor: the visible part.
  zqsim::ClearDDrawRecords();
  RECT dst = {-100, 0, 860, 540};
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &dst), 1);
  std::vector<zqsim::DDrawBltRecord> blts = zqsim::DDrawBlts();
  ASSERT_FALSE(blts.empty());
  EXPECT_EQ(blts.back().src.left, 200);
  EXPECT_EQ(blts.back().src.right, 1920);
  EXPECT_EQ(blts.back().dst.left, 0);
  EXPECT_EQ(blts.back().dst.right, 860);
  EXPECT_TRUE(blts.back().toPrimary);
  // The frame drawn before the placement is what shows now.
  std::vector<uint32_t> expected = ddtest::ExpectedRgb(frame);
  zqsim::WindowPicture shown = Read(window);
  EXPECT_EQ(StretchMismatches(shown, 0, 0, 860, 540, expected, 1920, RECT{200, 0, 1920, 1080}), 0);
  EXPECT_EQ(shown.At(860, 0), 0u);
  EXPECT_EQ(shown.At(0, 540), 0u);

  // An empty source rectangle is refused; a NULL one shows the whole picture.
  RECT empty = {10, 10, 10, 20};
  EXPECT_EQ(ZQS_SetVideoRendererPosition(r, &empty, &dst), 0);
  RECT outside = {0, 0, 1921, 1080};
  EXPECT_EQ(ZQS_SetVideoRendererPosition(r, &outside, &dst), 0);
  RECT whole = {0, 0, 1920, 1080};
  zqsim::ClearDDrawRecords();
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &whole), 1);
  blts = zqsim::DDrawBlts();
  ASSERT_FALSE(blts.empty());
  EXPECT_EQ(blts.back().src.left, 0);
  EXPECT_EQ(blts.back().src.right, 1920);
  EXPECT_EQ(blts.back().src.bottom, 1080);
  EXPECT_EQ(Mismatches(Read(window), 0, 0, 1920, 1080, expected), 0);

  // A part of the source, shown in a window that is not at the monitor's corner.
  HWND second = Window(300, 200, 200, 100);
  void* r2 = Create(second, ZQ_COLOR_FORMAT_RG32, 1920, 1080);
  ASSERT_NE(r2, nullptr);
  RECT part = {1000, 500, 1200, 600};
  RECT place = {0, 0, 200, 100};
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r2, &part, &place), 1);
  ASSERT_EQ(ZQS_VideoRendererDrawImage(r2, frame.bytes.data(), frame.stride, 1), 1);
  zqsim::WindowPicture small = Read(second);
  EXPECT_EQ(small.At(0, 0), expected[(size_t)500 * 1920 + 1000]);
  EXPECT_EQ(small.At(199, 99), expected[(size_t)599 * 1920 + 1199]);
}

TEST_F(DDrawRenderer, WindowOnASecondMonitorUsesThatMonitorsDevice) {
  HMONITOR right = zqsim::AddMonitor({1920, 0, 1920 + 1280, 720});
  HWND window = Window(1920 + 40, 30, 64, 32);
  GUID guid = GUID_NULL;
  ASSERT_EQ(ZQS_GetMonitorGUIDFromWindow(window, &guid), 1);
  EXPECT_EQ(guid, zqsim::DDrawDeviceGuid(right));
  GUID first = GUID_NULL;
  ASSERT_EQ(ZQS_GetMonitorGUIDFromWindow(Window(10, 10, 20, 20), &first), 1);
  EXPECT_EQ(first, zqsim::DDrawDeviceGuid(zqsim::PrimaryMonitor()));
  EXPECT_EQ(ZQS_GetMonitorGUIDFromWindow(window, nullptr), 0);

  void* r = Create(window, ZQ_COLOR_FORMAT_UYVY, 64, 32, 0, 0, &guid);
  ASSERT_NE(r, nullptr);
  RECT client = {0, 0, 64, 32};
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &client), 1);
  // Screen rectangles are in the monitor's own coordinates.
  ASSERT_FALSE(zqsim::DDrawBlts().empty());
  EXPECT_EQ(zqsim::DDrawBlts().back().dst.left, 40);
  Frame frame = ddtest::MakeFrame(ZQ_COLOR_FORMAT_UYVY, 64, 32, 11);
  ASSERT_EQ(ZQS_VideoRendererDrawImage(r, frame.bytes.data(), frame.stride, 1), 1);
  EXPECT_EQ(Mismatches(Read(window), 0, 0, 64, 32, ddtest::ExpectedRgb(frame)), 0);

  // The enumeration entry missing: 0 and the GUID left as it was.
  zqsim::HideEntryPoint("DirectDrawEnumerateExA", true);
  GUID untouched = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  GUID g = untouched;
  EXPECT_EQ(ZQS_GetMonitorGUIDFromWindow(window, &g), 0);
  EXPECT_EQ(g, untouched);
  zqsim::HideEntryPoint("DirectDrawEnumerateExA", false);
  // A window that is no window matches no device: 0 with GUID_NULL.
  g = untouched;
  EXPECT_EQ(ZQS_GetMonitorGUIDFromWindow((HWND)0x7777, &g), 0);
  EXPECT_EQ(g, GUID_NULL);
  // Without the library nothing can be made.
  zqsim::HideSystemLibrary("ddraw", true);
  g = untouched;
  EXPECT_EQ(ZQS_GetMonitorGUIDFromWindow(window, &g), 0);
  EXPECT_EQ(g, untouched);
  EXPECT_EQ(Create(window, ZQ_COLOR_FORMAT_UYVY, 64, 32), nullptr);
  zqsim::HideSystemLibrary("ddraw", false);
  zqsim::HideEntryPoint("DirectDrawCreateEx", true);
  EXPECT_EQ(Create(window, ZQ_COLOR_FORMAT_UYVY, 64, 32), nullptr);
}

// ---- Overlay

TEST_F(DDrawRenderer, OverlayShowsBehindTheColourKeyOfTheDisplayFormat) {
  struct Case {
    DWORD display;
    DWORD key;
  };
  const Case cases[] = {{MAKEFOURCC('R', 'G', '1', '6'), 0x843},
                        {MAKEFOURCC('R', 'G', '1', '5'), 0x443},
                        {MAKEFOURCC('R', 'G', '2', '4'), 0x10203},
                        {MAKEFOURCC('R', 'G', '3', '2'), 0x10203}};
  for (const Case& c : cases) {
    zqsim::ResetDDraw();
    zqsim::DDrawCaps caps;
    caps.overlay = true;
    zqsim::SetDDrawCaps(caps);
    zqsim::SetDisplayFormat(zqsim::PrimaryMonitor(), c.display);
    HWND window = Window(40, 20, 64, 48);
    void* r = Create(window, ZQ_COLOR_FORMAT_YUYV, 64, 48, 1);
    ASSERT_NE(r, nullptr);
    RECT client = {0, 0, 64, 48};
    ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &client), 1);
    zqsim::DDrawOverlayRecord o = zqsim::LastOverlay();
    EXPECT_TRUE(o.shown);
    EXPECT_EQ(o.colorKey, c.key) << Fourcc(c.display);
    EXPECT_EQ(o.flags, (DWORD)(DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE));
    EXPECT_EQ(o.dst.left, 40);
    EXPECT_EQ(o.dst.right, 104);
    // The repaint paints the key over the destination.
    std::vector<zqsim::DDrawBltRecord> blts = zqsim::DDrawBlts();
    ASSERT_FALSE(blts.empty());
    EXPECT_TRUE(blts.back().colorFill);
    EXPECT_EQ(blts.back().fillColor, c.key);

    // The picture goes through the flip chain and shows where the key is.
    Frame frame = ddtest::MakeFrame(ZQ_COLOR_FORMAT_YUYV, 64, 48, 21);
    int flips = zqsim::FlipCount();
    ASSERT_EQ(ZQS_VideoRendererDrawImage(r, frame.bytes.data(), frame.stride, 1), 1);
    EXPECT_EQ(zqsim::FlipCount(), flips + 1);
    zqsim::WindowPicture shown = Read(window);
    EXPECT_EQ(Mismatches(shown, 0, 0, 64, 48, ddtest::ExpectedRgb(frame)), 0) << Fourcc(c.display);
    if (c.display == MAKEFOURCC('R', 'G', '1', '6')) {
      EXPECT_TRUE(zqsim::WritePng(shown, ddtest::ImageDir() + "/ddraw_overlay_YUYV.png"));
    }
    Destroy(r);
  }
}

TEST_F(DDrawRenderer, OverlayRectanglesKeepToTheDevicesAlignment) {
  zqsim::DDrawCaps caps;
  caps.overlay = true;
  caps.alignBoundaryDest = 8;
  caps.alignSizeDest = 16;
  caps.alignBoundarySrc = 4;
  caps.alignSizeSrc = 4;
  zqsim::SetDDrawCaps(caps);
  HWND window = Window(13, 21, 200, 150);
  void* r = Create(window, ZQ_COLOR_FORMAT_UYVY, 160, 120, 1);
  ASSERT_NE(r, nullptr);
  // Shown at (13, 21) of the screen, 1:1, the right part cut off by nothing.
  RECT dst = {0, 0, 160, 120};
  RECT src = {6, 2, 150, 118};
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, &src, &dst), 1);
  zqsim::DDrawOverlayRecord o = zqsim::LastOverlay();
  ASSERT_TRUE(o.shown);
  // Nearest multiples of the boundary: 6 -> 8, 2 -> 4 (ties round up); of
  // the size: width 150 - 8 = 142 -> 144, height 118 - 4 = 114 -> 116.
  EXPECT_EQ(o.src.left, 8);
  EXPECT_EQ(o.src.top, 4);
  EXPECT_EQ(o.src.right, 152);
  EXPECT_EQ(o.src.bottom, 120);
  // Destination 13 -> 16, 21 -> 24; stretched to 13 + 160 = 173 and 21 + 120
  // = 141, so width 157 -> 160 and height 117 -> 112.
  EXPECT_EQ(o.dst.left, 16);
  EXPECT_EQ(o.dst.top, 24);
  EXPECT_EQ(o.dst.right, 176);
  EXPECT_EQ(o.dst.bottom, 136);

  // Out of the stretch range the device allows: the factor is clamped.
  zqsim::ResetDDraw();
  caps = zqsim::DDrawCaps();
  caps.overlay = true;
  caps.minOverlayStretch = 1000;
  caps.maxOverlayStretch = 2000;
  zqsim::SetDDrawCaps(caps);
  Destroy(r);
  r = Create(window, ZQ_COLOR_FORMAT_UYVY, 40, 30, 1);
  ASSERT_NE(r, nullptr);
  RECT big = {0, 0, 200, 150};  // five times
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &big), 1);
  o = zqsim::LastOverlay();
  EXPECT_EQ(o.dst.right - o.dst.left, 80);
  EXPECT_EQ(o.dst.bottom - o.dst.top, 60);
  // No destination: the overlay leaves the screen, nothing is shown.
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, nullptr), 1);
  EXPECT_FALSE(zqsim::LastOverlay().shown);
}

TEST_F(DDrawRenderer, OverlayRefusedByTheDeviceFallsBackToBlits) {
  zqsim::DDrawCaps caps;
  caps.overlay = true;
  caps.currVisibleOverlays = 1;  // the only overlay is in use elsewhere
  zqsim::SetDDrawCaps(caps);
  HWND window = Window(0, 0, 32, 32);
  void* r = Create(window, ZQ_COLOR_FORMAT_YUYV, 32, 32, 1);
  ASSERT_NE(r, nullptr);
  RECT client = {0, 0, 32, 32};
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &client), 1);
  EXPECT_EQ(zqsim::UpdateOverlayCount(), 0);
  ASSERT_FALSE(zqsim::DDrawBlts().empty());
  EXPECT_FALSE(zqsim::DDrawBlts().back().colorFill);
}

// ---- Batches

TEST_F(DDrawRenderer, BatchPlacesPicturesAndRefusesRectanglesOutsideTheSurface) {
  HWND window = Window(0, 0, 640, 480);
  void* r = Create(window, ZQ_COLOR_FORMAT_YUYV, 640, 480);
  ASSERT_NE(r, nullptr);
  RECT client = {0, 0, 640, 480};
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &client), 1);
  EXPECT_EQ(ZQS_VideoRendererEndBatchDraw(r, 1), 0);
  EXPECT_EQ(ZQS_VideoRendererBatchDrawRect(r, nullptr, 2, 2, 4, 1, 0, 0), 0);
  ASSERT_EQ(ZQS_VideoRendererBeginBatchDraw(r), 1);
  EXPECT_EQ(ZQS_VideoRendererBeginBatchDraw(r), 0);

  // A top-down 320 x 240 picture with stride 640 at (10, 20).
  Frame pic = ddtest::MakeFrame(ZQ_COLOR_FORMAT_YUYV, 320, 240, 8);
  std::vector<uint8_t> packed((size_t)640 * 240);
  for (int y = 0; y < 240; ++y) memcpy(&packed[(size_t)y * 640], &pic.bytes[(size_t)y * pic.stride], 640);
  EXPECT_EQ(ZQS_VideoRendererBatchDrawRect(r, packed.data(), 320, 240, 640, 1, 10, 20), 1);
  // Outside the surface, off the pixel-pair grid, or a stride shorter than a row: refused.
  EXPECT_EQ(ZQS_VideoRendererBatchDrawRect(r, packed.data(), 320, 240, 640, 1, 400, 20), 0);
  EXPECT_EQ(ZQS_VideoRendererBatchDrawRect(r, packed.data(), 320, 240, 640, 1, 10, 300), 0);
  EXPECT_EQ(ZQS_VideoRendererBatchDrawRect(r, packed.data(), 320, 240, 640, 1, -2, 0), 0);
  EXPECT_EQ(ZQS_VideoRendererBatchDrawRect(r, packed.data(), 320, 240, 640, 1, 11, 0), 0);
  EXPECT_EQ(ZQS_VideoRendererBatchDrawRect(r, packed.data(), 320, 240, 600, 1, 0, 0), 0);
  EXPECT_EQ(ZQS_VideoRendererBatchDrawRect(r, packed.data(), 0x40000000, 2, 640, 1, 0, 0), 0);
  EXPECT_EQ(ZQS_VideoRendererDrawImage(r, packed.data(), 1280, 1), 0);  // the batch holds the surface
  uint64_t presents = zqsim::WindowPresentCount(window);
  ASSERT_EQ(ZQS_VideoRendererEndBatchDraw(r, 1), 1);
  EXPECT_GT(zqsim::WindowPresentCount(window), presents);

  zqsim::WindowPicture shown = Read(window);
  std::vector<uint32_t> expected = ddtest::ExpectedRgb(pic);
  EXPECT_EQ(Mismatches(shown, 10, 20, 320, 240, expected), 0);
  // Around it the cleared surface's black: Y 16 shows as 0.
  EXPECT_EQ(shown.At(9, 20), 0u);
  EXPECT_EQ(shown.At(330, 20), 0u);
  EXPECT_EQ(shown.At(10, 260), 0u);
  EXPECT_EQ(shown.At(500, 100), 0u);

  // A batch ended without presenting shows nothing new until presented.
  ASSERT_EQ(ZQS_VideoRendererBeginBatchDraw(r), 1);
  Frame other = ddtest::MakeFrame(ZQ_COLOR_FORMAT_YUYV, 64, 64, 9);
  ASSERT_EQ(ZQS_VideoRendererBatchDrawRect(r, other.bytes.data(), 64, 64, other.stride, 0, 400, 300), 1);
  presents = zqsim::WindowPresentCount(window);
  ASSERT_EQ(ZQS_VideoRendererEndBatchDraw(r, 0), 1);
  EXPECT_EQ(zqsim::WindowPresentCount(window), presents);
  ASSERT_EQ(ZQS_VideoRendererRepaintRect(r, nullptr), 1);
  // The picture was stored bottom-up: its last stored row is its top.
  std::vector<uint32_t> flipped = ddtest::ExpectedRgb(other);
  std::vector<uint32_t> upright(flipped.size());
  for (int y = 0; y < 64; ++y) memcpy(&upright[(size_t)y * 64], &flipped[(size_t)(63 - y) * 64], 64 * 4);
  EXPECT_EQ(Mismatches(Read(window), 400, 300, 64, 64, upright), 0);

  // Clearing makes the whole picture black again.
  ASSERT_EQ(ZQS_VideoRendererClearImage(r), 1);
  shown = Read(window);
  EXPECT_EQ(shown.At(100, 100), 0u);
  EXPECT_EQ(shown.At(420, 320), 0u);
}

// ---- Device loss

TEST_F(DDrawRenderer, ExclusiveModeLostSurfacesAndModeChangesAreRecovered) {
  HWND window = Window(10, 10, 48, 32);
  void* r = Create(window, ZQ_COLOR_FORMAT_I420, 48, 32);
  ASSERT_NE(r, nullptr);
  RECT client = {0, 0, 48, 32};
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &client), 1);
  Frame a = ddtest::MakeFrame(ZQ_COLOR_FORMAT_I420, 48, 32, 1);
  Frame b = ddtest::MakeFrame(ZQ_COLOR_FORMAT_I420, 48, 32, 2);
  Frame c = ddtest::MakeFrame(ZQ_COLOR_FORMAT_I420, 48, 32, 3);
  ASSERT_EQ(ZQS_VideoRendererDrawImage(r, a.bytes.data(), a.stride, 1), 1);

  // Another program holds the display: drawing fails and shows nothing.
  zqsim::SetExclusiveModeElsewhere(true);
  uint64_t presents = zqsim::WindowPresentCount(window);
  EXPECT_EQ(ZQS_VideoRendererDrawImage(r, b.bytes.data(), b.stride, 1), 0);
  EXPECT_EQ(ZQS_VideoRendererRepaintRect(r, nullptr), 0);
  EXPECT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &client), 0);
  EXPECT_EQ(zqsim::WindowPresentCount(window), presents);
  // Once it left, the surfaces are restored on the next drawing call.
  zqsim::SetExclusiveModeElsewhere(false);
  int restores = zqsim::RestoreAllSurfacesCount();
  ASSERT_EQ(ZQS_VideoRendererDrawImage(r, b.bytes.data(), b.stride, 1), 1);
  EXPECT_EQ(zqsim::RestoreAllSurfacesCount(), restores + 1);
  EXPECT_EQ(Mismatches(Read(window), 0, 0, 48, 32, ddtest::ExpectedRgb(b)), 0);

  // Lost surfaces alone: restored on the next draw.
  zqsim::LoseAllSurfaces();
  restores = zqsim::RestoreAllSurfacesCount();
  ASSERT_EQ(ZQS_VideoRendererDrawImage(r, c.bytes.data(), c.stride, 1), 1);
  EXPECT_EQ(zqsim::RestoreAllSurfacesCount(), restores + 1);
  EXPECT_EQ(Mismatches(Read(window), 0, 0, 48, 32, ddtest::ExpectedRgb(c)), 0);

  // The display mode changes to 16 bits: the surfaces are made anew for it.
  zqsim::ClearDDrawRecords();
  zqsim::ChangeDisplayMode(zqsim::PrimaryMonitor(), MAKEFOURCC('R', 'G', '1', '6'));
  ASSERT_EQ(ZQS_VideoRendererDrawImage(r, a.bytes.data(), a.stride, 1), 1);
  std::vector<zqsim::DDrawSurfaceRecord> made = zqsim::DDrawSurfaceRequests();
  ASSERT_GE(made.size(), 2u);
  EXPECT_TRUE(made[0].caps & DDSCAPS_PRIMARYSURFACE);
  EXPECT_EQ(made[0].fourcc, MAKEFOURCC('R', 'G', '1', '6'));
  EXPECT_EQ(zqsim::DDrawDevicesAlive(), 1);
  // The picture shows in 5-6-5: each channel within the lost low bits.
  zqsim::WindowPicture shown = Read(window);
  std::vector<uint32_t> expected = ddtest::ExpectedRgb(a);
  int bad = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      uint32_t s = shown.At(x, y), e = expected[(size_t)y * 48 + x];
      for (int shift : {16, 8, 0})
        if (std::abs((int)((s >> shift) & 255) - (int)((e >> shift) & 255)) > 7) ++bad;
    }
  EXPECT_EQ(bad, 0);

  // A mode change whose rebuild fails leaves no device: drawing fails until
  // the application resets the renderer.
  zqsim::RefuseSurfaces(DDSCAPS_VIDEOMEMORY | DDSCAPS_SYSTEMMEMORY, 0, 0);
  zqsim::ChangeDisplayMode(zqsim::PrimaryMonitor(), MAKEFOURCC('R', 'G', '3', '2'));
  EXPECT_EQ(ZQS_VideoRendererDrawImage(r, b.bytes.data(), b.stride, 1), 0);
  EXPECT_EQ(zqsim::DDrawSurfacesAlive(), 0);
  EXPECT_EQ(zqsim::DDrawDevicesAlive(), 0);
  EXPECT_EQ(ZQS_VideoRendererDrawImage(r, b.bytes.data(), b.stride, 1), 0);
  EXPECT_EQ(ZQS_VideoRendererBeginBatchDraw(r), 0);
  EXPECT_EQ(ZQS_VideoRendererClearImage(r), 0);
  zqsim::ResetDDraw();  // the memory is back
  ASSERT_EQ(ZQS_ResetVideoRenderer(r, nullptr, window, ZQ_COLOR_FORMAT_I420, 48, 32, 0, 0), 1);
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &client), 1);
  ASSERT_EQ(ZQS_VideoRendererDrawImage(r, b.bytes.data(), b.stride, 1), 1);
  EXPECT_EQ(Mismatches(Read(window), 0, 0, 48, 32, ddtest::ExpectedRgb(b)), 0);
}

TEST_F(DDrawRenderer, OverlayLostAndRestoredShowsTheNextFrame) {
  zqsim::DDrawCaps caps;
  caps.overlay = true;
  zqsim::SetDDrawCaps(caps);
  HWND window = Window(0, 0, 32, 32);
  void* r = Create(window, ZQ_COLOR_FORMAT_NV12, 32, 32, 1);
  ASSERT_NE(r, nullptr);
  RECT client = {0, 0, 32, 32};
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &client), 1);
  zqsim::LoseAllSurfaces();
  int updates = zqsim::UpdateOverlayCount();
  Frame f = ddtest::MakeFrame(ZQ_COLOR_FORMAT_NV12, 32, 32, 4);
  ASSERT_EQ(ZQS_VideoRendererDrawImage(r, f.bytes.data(), f.stride, 1), 1);
  // The overlay was placed again and the key repainted after the restore.
  EXPECT_GT(zqsim::UpdateOverlayCount(), updates);
  EXPECT_EQ(Mismatches(Read(window), 0, 0, 32, 32, ddtest::ExpectedRgb(f)), 0);
}

// ---- Scan lines

TEST_F(DDrawRenderer, BlitWaitsWhileTheRasterSweepsTheDestination) {
  HWND window = Window(0, 300, 400, 300);
  void* r = Create(window, ZQ_COLOR_FORMAT_RG32, 40, 30, 0, 1);
  ASSERT_NE(r, nullptr);
  RECT client = {0, 0, 400, 300};
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &client), 1);
  Frame f = ddtest::MakeFrame(ZQ_COLOR_FORMAT_RG32, 40, 30, 4);
  // Destination rows 300 to 600 on a 1080-row monitor: the wait covers
  // raster lines 30 (300 - 270) up to 600.
  struct Case {
    std::vector<DWORD> lines;
    int reads;
  };
  const Case cases[] = {
      {{100, 200, 400, 650, 700}, 4},  // leaves at 650 (past the picture)
      {{10, 200}, 1},                  // above the area: no wait
      {{500, 400, 300}, 2},            // went back: a new refresh began
      {{}, 1},                         // in the vertical blank
  };
  for (const Case& c : cases) {
    zqsim::SetScanLines(c.lines);
    ASSERT_EQ(ZQS_VideoRendererDrawImage(r, f.bytes.data(), f.stride, 1), 1);
    EXPECT_EQ(zqsim::ScanLineReadCount(), c.reads);
  }
  // Without the wait flag the scan line is never read.
  ASSERT_EQ(ZQS_ResetVideoRenderer(r, nullptr, window, ZQ_COLOR_FORMAT_RG32, 40, 30, 0, 0), 1);
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &client), 1);
  zqsim::SetScanLines({100, 200});
  ASSERT_EQ(ZQS_VideoRendererDrawImage(r, f.bytes.data(), f.stride, 1), 1);
  EXPECT_EQ(zqsim::ScanLineReadCount(), 0);
  // Nor on a device that cannot read it.
  zqsim::DDrawCaps caps;
  caps.readScanLine = false;
  zqsim::SetDDrawCaps(caps);
  ASSERT_EQ(ZQS_ResetVideoRenderer(r, nullptr, window, ZQ_COLOR_FORMAT_RG32, 40, 30, 0, 1), 1);
  ASSERT_EQ(ZQS_SetVideoRendererPosition(r, nullptr, &client), 1);
  zqsim::SetScanLines({100, 200});
  ASSERT_EQ(ZQS_VideoRendererDrawImage(r, f.bytes.data(), f.stride, 1), 1);
  EXPECT_EQ(zqsim::ScanLineReadCount(), 0);
}

// ---- Module face, reset and the C interface's handle rules

TEST_F(DDrawRenderer, ModuleSinkResetAndNullHandles) {
  HWND window = Window(0, 0, 64, 64);
  IDDrawRendererModule* module = nullptr;
  EXPECT_EQ(IDDrawRendererModule::Create(nullptr, window, ZQ_COLOR_FORMAT_UNKNOWN, 8, 8, 0, 0, module), 0);
  EXPECT_EQ(module, nullptr);
  ASSERT_EQ(IDDrawRendererModule::Create(nullptr, window, ZQ_COLOR_FORMAT_RG24, 32, 32, 0, 0, module), 1);
  ASSERT_NE(module, nullptr);
  RECT client = {0, 0, 32, 32};
  ASSERT_EQ(module->SetPosition(nullptr, &client), 1);
  IVoIPSink* sink = module->GetSink();
  ASSERT_NE(sink, nullptr);
  Frame f = ddtest::MakeFrame(ZQ_COLOR_FORMAT_RG24, 32, 32, 6);
  RAW_FRAME_INFO info = {f.stride, 1, {0, 0, 32, 32}};
  sink->OnData(f.bytes.data(), (int)f.bytes.size(), &info, sizeof info);
  EXPECT_EQ(Mismatches(Read(window), 0, 0, 32, 32, ddtest::ExpectedRgb(f)), 0);
  // A frame shorter than its layout, or without its info, is not read.
  uint64_t presents = zqsim::WindowPresentCount(window);
  sink->OnData(f.bytes.data(), (int)f.bytes.size() - 1, &info, sizeof info);
  sink->OnData(f.bytes.data(), (int)f.bytes.size(), nullptr, 0);
  sink->OnData(f.bytes.data(), (int)f.bytes.size(), &info, 8);
  EXPECT_EQ(zqsim::WindowPresentCount(window), presents);

  // Reset to another format and size.
  EXPECT_EQ(module->Reset(nullptr, window, (_ZQ_COLOR_FORMAT)42, 16, 16, 0, 0), 0);
  ASSERT_EQ(module->Reset(nullptr, window, ZQ_COLOR_FORMAT_VYUY, 64, 64, 0, 0), 1);
  RECT whole = {0, 0, 64, 64};
  ASSERT_EQ(module->SetPosition(nullptr, &whole), 1);
  Frame v = ddtest::MakeFrame(ZQ_COLOR_FORMAT_VYUY, 64, 64, 7);
  RAW_FRAME_INFO vinfo = {v.stride, 1, {0, 0, 64, 64}};
  sink->OnData(v.bytes.data(), (int)v.bytes.size(), &vinfo, sizeof vinfo);
  EXPECT_EQ(Mismatches(Read(window), 0, 0, 64, 64, ddtest::ExpectedRgb(v)), 0);
  module->Destroy();

  // A NULL handle: 0, or nothing.
  RECT rc = {0, 0, 1, 1};
  uint8_t byte = 0;
  ZQS_DestroyVideoRenderer(nullptr);
  EXPECT_EQ(ZQS_ResetVideoRenderer(nullptr, nullptr, window, ZQ_COLOR_FORMAT_RG32, 8, 8, 0, 0), 0);
  EXPECT_EQ(ZQS_SetVideoRendererPosition(nullptr, &rc, &rc), 0);
  EXPECT_EQ(ZQS_VideoRendererDrawImage(nullptr, &byte, 4, 1), 0);
  EXPECT_EQ(ZQS_VideoRendererClearImage(nullptr), 0);
  EXPECT_EQ(ZQS_VideoRendererBeginBatchDraw(nullptr), 0);
  EXPECT_EQ(ZQS_VideoRendererBatchDrawRect(nullptr, &byte, 1, 1, 4, 1, 0, 0), 0);
  EXPECT_EQ(ZQS_VideoRendererEndBatchDraw(nullptr, 1), 0);
  EXPECT_EQ(ZQS_VideoRendererRepaintRect(nullptr, &rc), 0);
  // A NULL picture is refused.
  void* h = Create(window, ZQ_COLOR_FORMAT_RG32, 8, 8);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZQS_VideoRendererDrawImage(h, nullptr, 32, 1), 0);
}

TEST_F(DDrawRenderer, ResetDuringAnOpenBatchEndsTheBatch) {
  HWND window = Window(0, 0, 32, 32);
  void* r = Create(window, ZQ_COLOR_FORMAT_RG32, 32, 32);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(ZQS_VideoRendererBeginBatchDraw(r), 1);
  // The window moved to another monitor while a producer was in a batch.
  ASSERT_EQ(ZQS_ResetVideoRenderer(r, nullptr, window, ZQ_COLOR_FORMAT_RG32, 16, 16, 0, 0), 1);
  Frame f = ddtest::MakeFrame(ZQ_COLOR_FORMAT_RG32, 16, 16, 1);
  // The old batch's lock is gone with its surface: nothing is written through it.
  EXPECT_EQ(ZQS_VideoRendererBatchDrawRect(r, f.bytes.data(), 16, 16, f.stride, 1, 0, 0), 0);
  EXPECT_EQ(ZQS_VideoRendererEndBatchDraw(r, 1), 0);
  ASSERT_EQ(ZQS_VideoRendererBeginBatchDraw(r), 1);
  EXPECT_EQ(ZQS_VideoRendererBatchDrawRect(r, f.bytes.data(), 16, 16, f.stride, 1, 0, 0), 1);
  EXPECT_EQ(ZQS_VideoRendererEndBatchDraw(r, 1), 1);
}

TEST_F(DDrawRenderer, ProducerAndWindowThreadShareTheRendererSafely) {
  HWND window = Window(0, 0, 64, 48);
  IDDrawRendererModule* module = nullptr;
  ASSERT_EQ(IDDrawRendererModule::Create(nullptr, window, ZQ_COLOR_FORMAT_YUYV, 64, 48, 0, 1, module), 1);
  RECT client = {0, 0, 64, 48};
  ASSERT_EQ(module->SetPosition(nullptr, &client), 1);
  Frame f = ddtest::MakeFrame(ZQ_COLOR_FORMAT_YUYV, 64, 48, 12);
  RAW_FRAME_INFO info = {f.stride, 1, {0, 0, 64, 48}};
  std::atomic<bool> stop{false};
  // The producer feeds frames through the sink; the window thread moves,
  // repaints and batches at the same time.
  // A producer delivers at a frame rate; one that hands frames on without
  // a pause would hold the renderer's lock nearly all the time and starve
  // the window thread on an unfair lock.
  std::thread producer([&] {
    while (!stop) {
      module->GetSink()->OnData(f.bytes.data(), (int)f.bytes.size(), &info, sizeof info);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  int batches = 0;
  for (int i = 0; i < 200; ++i) {
    RECT place = {i % 8, 0, 64 - i % 8, 48};
    module->SetPosition(nullptr, &place);
    module->RepaintRect(nullptr);
    if (i % 10 == 0) zqsim::LoseAllSurfaces();
    if (module->BeginBatchDraw()) {
      ++batches;
      module->BatchDrawRect(f.bytes.data(), f.stride, 32, 16, 2, 2, 1);
      module->EndBatchDraw(1);
    }
  }
  stop = true;
  producer.join();
  EXPECT_GT(batches, 0);
  ASSERT_EQ(module->SetPosition(nullptr, &client), 1);
  module->GetSink()->OnData(f.bytes.data(), (int)f.bytes.size(), &info, sizeof info);
  EXPECT_EQ(Mismatches(Read(window), 0, 0, 64, 48, ddtest::ExpectedRgb(f)), 0);
  module->Destroy();
}

}  // namespace
