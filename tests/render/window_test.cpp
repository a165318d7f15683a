// Windows of the stand-in: geometry, monitors, the shared handle space with
// dialogs, what was presented into a window and its PNG output.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include <cstring>
#include "zqsim/windows.h"

namespace {

// Fixture for the window tests. Monitors are reset both before and after each test, so a display
// added by one test cannot change what the next one measures.
class Windows : public ::testing::Test {
 protected:
  void SetUp() override { zqsim::ResetMonitors(); }
  // The result of DestroyWindow is ignored because a test may already have destroyed a window in
  // made_, directly or along with its parent.
  void TearDown() override {
    for (HWND w : made_) DestroyWindow(w);
    zqsim::ResetMonitors();
  }
  // Only handles that are not null are remembered for TearDown. A null one still goes back to the
  // caller, so the test has to assert on it.
  HWND Make(int x, int y, int w, int h, HWND parent = nullptr) {
    HWND window = zqsim::CreateTestWindow(x, y, w, h, parent);
    if (window) made_.push_back(window);
    return window;
  }
  std::vector<HWND> made_;
};

// Reads a PNG back with libpng: width, height and 0x00RRGGBB pixels.
bool ReadPng(const std::string& path, zqsim::WindowPicture* out) {
  png_image image;
  memset(&image, 0, sizeof image);
  // libpng's simplified reader wants a zeroed png_image with its version filled in before the
  // first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // The format must be chosen before PNG_IMAGE_SIZE is used, since the size depends on it: three
  // bytes a pixel here.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for rows without gaps, which the indexing by i * 3 below relies on.
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
  out->width = (int)image.width;
  out->height = (int)image.height;
  out->pixels.resize((size_t)out->width * out->height);
  for (size_t i = 0; i < out->pixels.size(); ++i)
    out->pixels[i] = (uint32_t)bytes[i * 3] << 16 | (uint32_t)bytes[i * 3 + 1] << 8 | bytes[i * 3 + 2];
  return true;
}

TEST_F(Windows, GeometryOfTopLevelAndChildWindows) {
  HWND top = Make(100, 50, 640, 360);
  HWND child = Make(10, 20, 100, 80, top);
  ASSERT_TRUE(top && child);
  EXPECT_TRUE(IsWindow(top));
  EXPECT_EQ(GetParent(child), top);
  EXPECT_TRUE(IsWindowVisible(child));

  RECT r;
  ASSERT_TRUE(GetClientRect(top, &r));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 640);
  EXPECT_EQ(r.bottom, 360);
  // A child's position is relative to its parent: 100 + 10 = 110 and 50 + 20 = 70, and the right
  // edge is 110 + 100 = 210.
  ASSERT_TRUE(GetWindowRect(child, &r));
  EXPECT_EQ(r.left, 110);
  EXPECT_EQ(r.top, 70);
  EXPECT_EQ(r.right, 210);
  POINT p = {5, 6};
  // The point goes from the child to the screen as (110 + 5, 70 + 6). From there into the parent
  // it loses the parent's origin (100, 50), which leaves (15, 26).
  ASSERT_TRUE(ClientToScreen(child, &p));
  EXPECT_EQ(p.x, 115);
  EXPECT_EQ(p.y, 76);
  ASSERT_TRUE(ScreenToClient(top, &p));
  EXPECT_EQ(p.x, 15);
  EXPECT_EQ(p.y, 26);

  ASSERT_TRUE(MoveWindow(top, 0, 0, 320, 200, TRUE));
  ASSERT_TRUE(GetClientRect(top, &r));
  EXPECT_EQ(r.right, 320);
  EXPECT_EQ(r.bottom, 200);

  // The child itself is not hidden; its visibility has to follow that of the parent.
  ShowWindow(top, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(child));

  // Text of a plain window.
  ASSERT_TRUE(SetWindowTextW(top, u"Preview"));
  WCHAR text[16];
  // The returned length leaves out the terminator, while the size passed in includes it. Room for
  // 4 therefore gives 3 characters.
  EXPECT_EQ(GetWindowTextW(top, text, 16), 7);
  EXPECT_EQ(std::u16string(text), u"Preview");
  EXPECT_EQ(GetWindowTextW(top, text, 4), 3);  // truncated, terminated
  EXPECT_EQ(std::u16string(text), u"Pre");

  // Destroying a window takes its children; the handles are dead afterwards.
  ASSERT_TRUE(DestroyWindow(top));
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(GetClientRect(child, &r));
  EXPECT_FALSE(ClientToScreen(top, &p));
  // Even the nearest-monitor flag gives null here, because a dead handle has no position to
  // measure from.
  EXPECT_EQ(MonitorFromWindow(top, MONITOR_DEFAULTTONEAREST), nullptr);
  zqsim::WindowPicture pic;
  EXPECT_FALSE(zqsim::ReadWindowPicture(top, &pic));
  EXPECT_FALSE(zqsim::PresentToWindow(child, nullptr, 0, 0, 0));
}

TEST_F(Windows, MonitorsAndTheirWindows) {
  HMONITOR primary = zqsim::PrimaryMonitor();
  // The second display adjoins the first on the right, so the virtual screen is 1920 + 1280 = 3200
  // wide.
  HMONITOR right = zqsim::AddMonitor({1920, 0, 1920 + 1280, 1024});
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);

  struct Case {
    RECT rect;
    DWORD flags;
    HMONITOR expected;
  };
  // The larger overlap decides. The window from 1800 to 2200 has 120 columns on the primary and
  // 280 on the right display; the one from 1700 to 2000 has 220 against 80. The flags matter only
  // for windows that touch no display.
  const Case cases[] = {
      {{100, 100, 500, 400}, MONITOR_DEFAULTTONEAREST, primary},
      {{1800, 0, 2200, 300}, MONITOR_DEFAULTTONEAREST, right},  // most of it on the right display
      {{1700, 0, 2000, 300}, MONITOR_DEFAULTTONEAREST, primary},
      {{4000, 100, 4100, 200}, MONITOR_DEFAULTTONEAREST, right},  // off screen: the nearest
      {{4000, 100, 4100, 200}, MONITOR_DEFAULTTONULL, nullptr},
      {{4000, 100, 4100, 200}, MONITOR_DEFAULTTOPRIMARY, primary},
      {{-300, 2000, -200, 2100}, MONITOR_DEFAULTTONEAREST, primary},
  };
  for (const Case& c : cases) {
    HWND w = Make(c.rect.left, c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top);
    EXPECT_EQ(MonitorFromWindow(w, c.flags), c.expected) << c.rect.left << "," << c.rect.top;
  }

  MONITORINFOEXW info;
  // cbSize tells the call which structure it was given, so it is set first. The larger one also
  // receives the device name.
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(right, &info));
  EXPECT_EQ(info.rcMonitor.left, 1920);
  EXPECT_EQ(info.rcMonitor.bottom, 1024);
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(std::u16string(info.szDevice), u"\\\\.\\DISPLAY2");
  MONITORINFO small;
  small.cbSize = sizeof small;
  ASSERT_TRUE(GetMonitorInfoW(primary, &small));
  EXPECT_EQ(small.dwFlags, (DWORD)MONITORINFOF_PRIMARY);
  // 12 is the size of neither structure, so the call must refuse it.
  small.cbSize = 12;
  EXPECT_FALSE(GetMonitorInfoW(primary, &small));

  zqsim::ResetMonitors();
  // The size is valid for the pointer passed, so the failure can only come from the handle, which
  // died with the reset.
  info.cbSize = sizeof(MONITORINFO);
  EXPECT_FALSE(GetMonitorInfoW(right, (MONITORINFO*)&info));
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
}

TEST_F(Windows, PresentedPicturesAreReadBackClippedAndWrittenAsPng) {
  HWND w = Make(0, 0, 8, 4);
  zqsim::WindowPicture pic;
  ASSERT_TRUE(zqsim::ReadWindowPicture(w, &pic));
  ASSERT_EQ(pic.width, 8);
  ASSERT_EQ(pic.height, 4);
  for (uint32_t v : pic.pixels) EXPECT_EQ(v, 0u);
  EXPECT_EQ(zqsim::WindowPresentCount(w), 0u);

  // A 3 x 3 picture with a pitch wider than its rows, placed so that it
  // hangs over the right and bottom edges.
  const int pitch = 16;
  // A row uses 12 of its 16 bytes. The filler would show up in the window if the pitch were
  // ignored, and it also stays in each pixel's fourth byte, which must not reach the result.
  std::vector<uint8_t> src(pitch * 3, 0xEE);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      uint8_t* p = &src[y * pitch + x * 4];
      p[0] = (uint8_t)(x * 10);       // blue
      p[1] = (uint8_t)(y * 10);       // green
      p[2] = (uint8_t)(100 + x + y);  // red
    }
  // In a window of 8 x 4, a picture at (6, 2) keeps only columns 6 and 7 of rows 2 and 3.
  ASSERT_TRUE(zqsim::PresentToWindow(w, src.data(), pitch, 3, 3, 6, 2));
  // And one hanging over the top-left corner.
  ASSERT_TRUE(zqsim::PresentToWindow(w, src.data(), pitch, 3, 3, -2, -2));
  // Pictures that were partly clipped count as presented too.
  EXPECT_EQ(zqsim::WindowPresentCount(w), 2u);
  ASSERT_TRUE(zqsim::ReadWindowPicture(w, &pic));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      uint32_t want = 0;
      // Pixel (7, 3) shows source pixel (1, 1): red 102, green 10, blue 10.
      if (x >= 6 && y >= 2) want = (uint32_t)(100 + (x - 6) + (y - 2)) << 16 | (uint32_t)((y - 2) * 10) << 8 | (x - 6) * 10;
      // At (-2, -2) only source pixel (2, 2) lands inside: red 100 + 2 + 2, green 20, blue 20.
      if (x == 0 && y == 0) want = 104u << 16 | 20u << 8 | 20u;
      EXPECT_EQ(pic.At(x, y), want) << x << "," << y;
    }
  EXPECT_FALSE(zqsim::PresentToWindow(w, src.data(), 8, 3, 3));  // pitch shorter than a row
  EXPECT_FALSE(zqsim::PresentToWindow(w, nullptr, pitch, 3, 3));

  // The PNG holds the same pixels.
  std::string dir = ZQ_RENDER_IMAGE_DIR;
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  std::string path = dir + "/window_readback.png";
  ASSERT_TRUE(zqsim::WriteWindowPng(w, path));
  zqsim::WindowPicture back;
  ASSERT_TRUE(ReadPng(path, &back));
  EXPECT_EQ(back.width, 8);
  EXPECT_EQ(back.height, 4);
  // PNG is lossless, so the pixels can be compared exactly.
  EXPECT_EQ(back.pixels, pic.pixels);
  EXPECT_FALSE(zqsim::WritePng(pic, dir + "/no-such-folder/x.png"));

  // A smaller window keeps what still fits.
  ASSERT_TRUE(MoveWindow(w, 0, 0, 2, 2, TRUE));
  ASSERT_TRUE(zqsim::ReadWindowPicture(w, &pic));
  // 2 x 2 pixels are left, and the one from the top-left picture is among them.
  ASSERT_EQ(pic.pixels.size(), 4u);
  EXPECT_EQ(pic.At(0, 0), 104u << 16 | 20u << 8 | 20u);
}

}  // namespace

namespace {

// A dialog of this program, to show that dialogs, their controls and plain
// windows live in one handle space and answer the same window calls.
const ZQ_DLGITEM kItems[] = {{7, "EDIT", u"", WS_VISIBLE, 0, 0, 50, 12}};
// A plain callback cannot carry state of its own, so the count is a global that the test zeroes.
int g_changes = 0;
// For WM_COMMAND the high word of wParam holds the notification code. Returning 0 leaves the
// message to the default handling.
INT_PTR CALLBACK CountChanges(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_COMMAND && HIWORD(wParam) == EN_CHANGE) ++g_changes;
  return 0;
}

}  // namespace

ZQ_DIALOG_RESOURCE(4711) = {WS_VISIBLE, u"MS Shell Dlg", 8, 100, 50, 1, kItems};

namespace {

TEST_F(Windows, DialogsAndWindowsShareOneHandleSpace) {
  HWND owner = Make(0, 0, 200, 100);
  // The dialog does not go through Make, so the test destroys it itself.
  HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(4711), owner, CountChanges, 0);
  ASSERT_NE(dialog, nullptr);
  HWND edit = GetDlgItem(dialog, 7);
  ASSERT_NE(edit, nullptr);
  EXPECT_NE(dialog, owner);
  EXPECT_NE(edit, owner);
  EXPECT_TRUE(IsWindow(owner) && IsWindow(dialog) && IsWindow(edit));
  EXPECT_EQ(GetParent(dialog), owner);

  // The dialog's text is its title; the edit hears of its new text.
  g_changes = 0;
  // The count was zeroed after creation, so anything sent while the dialog was being built is left
  // out.
  ASSERT_TRUE(SetWindowTextW(dialog, u"Settings"));
  EXPECT_EQ(g_changes, 0);
  // The edit reports EN_CHANGE to its parent, the dialog, which is how it reaches CountChanges.
  ASSERT_TRUE(SetWindowTextW(edit, u"42"));
  EXPECT_EQ(g_changes, 1);
  WCHAR text[16];
  EXPECT_EQ(GetWindowTextW(dialog, text, 16), 8);
  EXPECT_EQ(GetDlgItemInt(dialog, 7, nullptr, FALSE), 42u);
  EXPECT_EQ(GetWindowTextLengthW(edit), 2);

  ASSERT_TRUE(DestroyWindow(dialog));
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_TRUE(IsWindow(owner));
}

}  // namespace
