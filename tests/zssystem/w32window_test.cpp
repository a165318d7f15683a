// Window text, menu, window-procedure and drawing helpers on the stand-in's
// windows: what the window holds and shows afterwards.
#include <gtest/gtest.h>

#include <string>

#include "zs/system/text.h"
#include "zs/system/w32assist.h"
#include "zqplatform/gdi.h"
#include "zqplatform/menu.h"
#include "zqplatform/window.h"
#include "zqplatform/winproc.h"
#include "zqsim/windows.h"
#include "zqsim/winproc.h"

namespace {

// Copies the converted text into a std::string, so EXPECT_EQ compares contents rather than
// pointers and prints readable text on failure.
std::string U8(const ZSStringW& s) { return ZSTextWideToUTF8(s).c_str(); }

// Windows made through Window() are destroyed in TearDown, and only then are the device context
// and menu counts compared with those from SetUp. A test that forgets a ReleaseDC or DestroyMenu
// therefore fails even when its own expectations hold.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dcs_ = ZqSimDcCount();
    menus_ = ZqSimMenuCount();
    // The procedure call counters outlive a single test, and the test below expects exact totals,
    // so they start from zero here.
    ZqSimWindowProcReset();
  }
  void TearDown() override {
    // A window the test has already destroyed is still listed here; the result of the second
    // DestroyWindow is ignored.
    for (HWND w : windows_) DestroyWindow(w);
    // The foreground window is shared by all tests in the program; the foreground test relies on
    // finding none at its start.
    ZqSimSetForegroundWindow(nullptr);
    EXPECT_EQ(dcs_, ZqSimDcCount());
    EXPECT_EQ(menus_, ZqSimMenuCount());
  }
  HWND Window(int width = 200, int height = 100) {
    HWND w = zqsim::CreateTestWindow(0, 0, width, height);
    // ASSERT_NE cannot be used in a function that returns a value, so a failed creation is
    // recorded and the null handle is still returned.
    EXPECT_NE(nullptr, w);
    windows_.push_back(w);
    return w;
  }
  std::vector<HWND> windows_;
  int dcs_ = 0, menus_ = 0;
};

TEST_F(WindowTest, TextRoundTripsShortLongAndFormatted) {
  HWND w = Window();
  EXPECT_EQ("", U8(GetWindowTextCompat(w)));  // no text yet
  SetWindowTextCompat(w, u"Capture 1");
  EXPECT_EQ("Capture 1", U8(GetWindowTextCompat(w)));
  // Longer than the 256 characters kept on the stack.
  std::u16string lengths[] = {std::u16string(255, u'a'), std::u16string(256, u'b'), std::u16string(1000, u'c')};
  // With its terminator, 255 characters exactly fill 256 places; 256 is the first length that does
  // not fit, and 1000 is far past it.
  for (const std::u16string& text : lengths) {
    SCOPED_TRACE(text.size());
    SetWindowTextCompat(w, text.c_str());
    EXPECT_EQ(text.size(), GetWindowTextCompat(w).size());
    EXPECT_EQ(U8(ZSStringW(text.c_str())), U8(GetWindowTextCompat(w)));
  }
  SetWindowTextF(w, u"%d frames of %s", 42, u"Camera \u00e9");
  EXPECT_EQ("42 frames of Camera \u00e9", U8(GetWindowTextCompat(w)));
  // Beyond the 512 characters of the short form.
  std::u16string big(700, u'x');
  SetWindowTextF(w, u"[%s]", big.c_str());
  // The 700 characters plus the two brackets.
  EXPECT_EQ(702u, GetWindowTextCompat(w).size());
  // A null text clears the window text, just as an empty one would.
  SetWindowTextCompat(w, nullptr);
  EXPECT_EQ("", U8(GetWindowTextCompat(w)));
  EXPECT_EQ("", U8(GetWindowTextCompat((HWND)(uintptr_t)0xDEAD0)));  // no window
}

TEST_F(WindowTest, MenuItemsByCommandAlsoInsidePopups) {
  HMENU bar = CreateMenu();
  HMENU popup = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuCompat(bar, MF_STRING, 100, u"&Open"));
  ASSERT_TRUE(AppendMenuCompat(bar, MF_SEPARATOR, 0, nullptr));
  ASSERT_TRUE(AppendMenuCompat(popup, MF_STRING | MF_GRAYED, 200, u"Inner"));
  // From here the bar owns the pop-up menu, so destroying the bar is enough to bring the menu
  // count back for TearDown.
  ASSERT_TRUE(AppendMenuCompat(bar, MF_POPUP, (UINT_PTR)popup, u"&View"));
  EXPECT_FALSE(AppendMenuCompat((HMENU)(uintptr_t)0x1234, MF_STRING, 1, u"x"));

  EXPECT_EQ("&Open", U8(GetMenuItemTextCompat(bar, 100)));
  // Command 200 exists only in the pop-up menu, so finding it from the bar proves that the search
  // goes down into submenus.
  EXPECT_EQ("Inner", U8(GetMenuItemTextCompat(bar, 200)));
  EXPECT_EQ("", U8(GetMenuItemTextCompat(bar, 999)));
  // A text longer than any first guess: the length comes first.
  std::u16string text(600, u'm');
  ASSERT_TRUE(SetMenuItemTextCompat(bar, 200, text.c_str()));
  EXPECT_EQ(600u, GetMenuItemTextCompat(bar, 200).size());
  EXPECT_FALSE(SetMenuItemTextCompat(bar, 999, u"x"));

  CheckMenuItemCompat(bar, 100, true);
  EXPECT_EQ((UINT)MF_CHECKED, GetMenuState(bar, 100, MF_BYCOMMAND) & MF_CHECKED);
  CheckMenuItemCompat(bar, 100, false);
  EXPECT_EQ(0u, GetMenuState(bar, 100, MF_BYCOMMAND) & MF_CHECKED);

  // The radio check changes the checked state only: the item stays greyed.
  RadioCheckMenuItem(bar, 200, true);
  EXPECT_EQ((UINT)(MF_CHECKED | MF_GRAYED), GetMenuState(bar, 200, MF_BYCOMMAND) & (MF_CHECKED | MF_GRAYED));
  RadioCheckMenuItem(bar, 200, false);
  EXPECT_EQ((UINT)MF_GRAYED, GetMenuState(bar, 200, MF_BYCOMMAND) & (MF_CHECKED | MF_GRAYED));

  EnableMenuItemCompat(bar, 200, true);
  // The item was appended greyed; the mask covers both bits, so neither greyed nor disabled may
  // remain.
  EXPECT_EQ(0u, GetMenuState(bar, 200, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED));
  EnableMenuItemCompat(bar, 100, false);
  EXPECT_EQ((UINT)MF_GRAYED, GetMenuState(bar, 100, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED));
  // Helpers on a missing item change nothing and do not fail loudly.
  CheckMenuItemCompat(bar, 999, true);
  RadioCheckMenuItem(bar, 999, true);
  EnableMenuItemCompat(bar, 999, false);
  // Open, the separator and View: the pop-up menu counts as one item, and the calls for command
  // 999 added none.
  EXPECT_EQ(3, GetMenuItemCount(bar));
  EXPECT_TRUE(DestroyMenu(bar));  // takes the pop-up menu with it
  EXPECT_FALSE(IsMenu(popup));
}

// A window procedure is a plain function with no place for test state, so the count is global and
// the test must reset it.
int g_calls = 0;
LRESULT CALLBACK RecordingProc(HWND, UINT message, WPARAM wParam, LPARAM) {
  ++g_calls;
  // The sum shows that both arguments arrived unchanged and that the result came back: 0x10 and 5
  // give 0x15.
  return (LRESULT)(message + wParam);
}

TEST_F(WindowTest, ProceduresAreCalledWideOrNarrowByTheWindow) {
  HWND wide = Window(), narrow = Window();
  ZqSimWindowSetUnicode(narrow, 0);
  g_calls = 0;
  EXPECT_EQ(0x10 + 5, CallWindowProcCompat(RecordingProc, wide, 0x10, 5, 0));
  EXPECT_EQ(0x20 + 1, CallWindowProcCompat(RecordingProc, narrow, 0x20, 1, 0));
  EXPECT_EQ(2, g_calls);
  int a = 0, w = 0, da = 0, dw = 0;
  ZqSimWindowProcCalls(&a, &w, &da, &dw);
  EXPECT_EQ(1, a);
  EXPECT_EQ(1, w);

  // The default procedure reads the text the way the window takes it.
  EXPECT_TRUE(DefWindowProcCompat(wide, WM_SETTEXT, 0, (LPARAM)u"wide \u00e9"));
  EXPECT_EQ("wide \u00e9", U8(GetWindowTextCompat(wide)));
  EXPECT_TRUE(DefWindowProcCompat(narrow, WM_SETTEXT, 0, (LPARAM) "narrow \xc3\xa9"));
  EXPECT_EQ("narrow \u00e9", U8(GetWindowTextCompat(narrow)));
  // Counted in UTF-16 units, the accented letter is one: five characters before it make 6. In the
  // narrow window it takes two UTF-8 bytes after seven others, which makes 9.
  EXPECT_EQ(6, DefWindowProcCompat(wide, WM_GETTEXTLENGTH, 0, 0));
  EXPECT_EQ(9, DefWindowProcCompat(narrow, WM_GETTEXTLENGTH, 0, 0));  // bytes
  char buffer[16];
  EXPECT_EQ(9, DefWindowProcCompat(narrow, WM_GETTEXT, sizeof buffer, (LPARAM)buffer));
  EXPECT_STREQ("narrow \xc3\xa9", buffer);
  ZqSimWindowProcCalls(&a, &w, &da, &dw);
  // Three default calls went to the narrow window (set text, length, get text) and two to the wide
  // one. Reading the text back with GetWindowTextCompat adds to neither count.
  EXPECT_EQ(3, da);
  EXPECT_EQ(2, dw);
}

// Picture pixels are 0xRRGGBB, while RGB() puts red in the lowest byte, so RGB(255, 0, 0) drawn on
// a window reads back as 0xFF0000.
constexpr uint32_t kRed = 0xFF0000, kBlack = 0x000000, kWhite = 0xFFFFFF, kGrey = 0x808080;

// The first inked row and column of the picture (ink: red), or -1.
void FirstInk(const zqsim::WindowPicture& p, int* x, int* y) {
  *x = *y = -1;
  // Two scans are needed because the topmost and the leftmost inked pixels may be different ones.
  // The inner break leaves only one loop; the test on *y ends the outer one.
  for (int yy = 0; yy < p.height && *y < 0; ++yy)
    for (int xx = 0; xx < p.width; ++xx)
      if (p.At(xx, yy) == kRed) {
        *y = yy;
        break;
      }
  for (int xx = 0; xx < p.width && *x < 0; ++xx)
    for (int yy = 0; yy < p.height; ++yy)
      if (p.At(xx, yy) == kRed) {
        *x = xx;
        break;
      }
}

TEST_F(WindowTest, TextCentredVerticallyOverSeveralLines) {
  // Several lines with DT_VCENTER are centred both ways: in 200 x 100 the block starts at (200 -
  // 16) / 2 = 92 and (100 - 32) / 2 = 34. A 15 x 31 box at 10, 10 leaves -1 each way, which rounds
  // down to -1 and gives 9. A single line is only 16 high, so it starts at row 42 and stays at the
  // left edge.
  struct Case {
    const char* what;
    RECT rect;
    UINT format;
    int inkX, inkY;  // first inked column and row
  };
  // "ab\ncd" measures 16 x 32; ink starts one column and two rows into a cell.
  const Case cases[] = {
      {"centred in a large box", {0, 0, 200, 100}, DT_VCENTER, 92 + 1, 34 + 2},
      {"odd differences round down", {0, 0, 201, 101}, DT_VCENTER, 92 + 1, 34 + 2},
      // A box smaller than the text: half of -1 is -1, not 0.
      {"a box one pixel short", {10, 10, 25, 41}, DT_VCENTER, 9 + 1, 9 + 2},
      {"no vertical centring asked", {0, 0, 200, 100}, 0, 1, 2},
      // Single lines are centred by the platform itself.
      {"single line", {0, 0, 200, 100}, DT_VCENTER | DT_SINGLELINE, 1, 42 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new window for each case, so that ink from the previous one cannot be found first.
    HWND w = Window();
    HDC dc = GetDC(w);
    ASSERT_NE(nullptr, dc);
    SetTextColor(dc, RGB(255, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    RECT r = c.rect;
    const WCHAR* text = (c.format & DT_SINGLELINE) ? u"abcd" : u"ab\ncd";
    EXPECT_TRUE(DrawTextCompat(dc, text, -1, &r, c.format));
    ReleaseDC(w, dc);
    zqsim::WindowPicture p;
    ASSERT_TRUE(zqsim::ReadWindowPicture(w, &p));
    int x, y;
    FirstInk(p, &x, &y);
    EXPECT_EQ(c.inkX, x);
    EXPECT_EQ(c.inkY, y);
  }
  EXPECT_FALSE(DrawTextCompat(nullptr, u"x", -1, nullptr, 0));
}

TEST_F(WindowTest, ThreeDimensionalFrameEdgesAndCorners) {
  for (bool sunken : {true, false}) {
    SCOPED_TRACE(sunken ? "sunken" : "raised");
    HWND w = Window(20, 20);
    std::vector<uint32_t> grey(20 * 20, kGrey);
    // Grey is neither of the two edge colours, so a pixel the frame did not touch can be told
    // apart. The row pitch is in bytes, four to a pixel.
    ASSERT_TRUE(zqsim::PresentToWindow(w, grey.data(), 20 * 4, 20, 20));
    HDC dc = GetDC(w);
    HGDIOBJ none = GetStockObject(NULL_PEN);
    // Selects a known pen first, so the check after drawing can tell whether it was put back.
    SelectObject(dc, none);
    // The frame covers columns 2 to 11 and rows 3 to 8: 2 + 10 - 1 = 11 and 3 + 6 - 1 = 8.
    Draw3DRect(dc, 2, 3, 10, 6, sunken);
    // The pen selected before is selected again.
    EXPECT_EQ(none, SelectObject(dc, GetStockObject(BLACK_PEN)));
    ReleaseDC(w, dc);
    zqsim::WindowPicture p;
    ASSERT_TRUE(zqsim::ReadWindowPicture(w, &p));
    const uint32_t topLeft = sunken ? kBlack : kWhite, bottomRight = sunken ? kWhite : kBlack;
    for (int x = 2; x <= 10; ++x) EXPECT_EQ(topLeft, p.At(x, 3)) << "top " << x;
    // The bottom-left corner at 2, 8 has the top-left colour, which is why the bottom edge is
    // checked from column 3.
    for (int y = 3; y <= 8; ++y) EXPECT_EQ(topLeft, p.At(2, y)) << "left " << y;
    for (int x = 3; x <= 10; ++x) EXPECT_EQ(bottomRight, p.At(x, 8)) << "bottom " << x;
    for (int y = 4; y <= 8; ++y) EXPECT_EQ(bottomRight, p.At(11, y)) << "right " << y;
    // The lines end short of their last point: the top-right corner stays.
    EXPECT_EQ(kGrey, p.At(11, 3));
    EXPECT_EQ(kGrey, p.At(5, 5));   // inside
    EXPECT_EQ(kGrey, p.At(12, 8));  // outside
    EXPECT_EQ(kGrey, p.At(2, 9));
  }
}

TEST_F(WindowTest, ForegroundWindowOfThisProcessOrAnother) {
  EXPECT_FALSE(IsForegroundWindowOurs());  // none
  HWND ours = Window(), theirs = Window();
  // Any process id other than our own will do.
  ZqSimWindowSetProcess(theirs, GetCurrentProcessId() + 100);
  ASSERT_TRUE(SetForegroundWindow(ours));
  EXPECT_TRUE(IsForegroundWindowOurs());
  ZqSimSetForegroundWindow(theirs);
  EXPECT_FALSE(IsForegroundWindowOurs());
  ZqSimSetForegroundWindow(ours);
  DestroyWindow(ours);
  EXPECT_FALSE(IsForegroundWindowOurs());  // it went away
}

}  // namespace
