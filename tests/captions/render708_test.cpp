// Drawing CEA-708 screens: window placement on the anchor grid, fills,
// borders, opacity, cutting, window order, text cells and areas.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "render_support.h"

using namespace cctest;

namespace {

// Renders CEA-708 window lists and compares the result with rectangles and glyphs computed by the
// tests. Add appends windows to the screen record, Text gives a window characters and pens, and
// Draw renders the screen into an image with the font that SetUp has loaded. Positions come from a
// grid of anchor units and sizes from character cells, so each expected rectangle can be worked
// out by hand. Windows stay in their slots when a test sets count back to 0, and fields that Add
// does not write keep their earlier values.
const _cc_color kTransparent = {0, 0, 0, 0};
const _cc_color kRed = {255, 0, 0, 255};
const _cc_color kGreen = {0, 255, 0, 255};
const _cc_color kBlue = {0, 0, 255, 255};
const _cc_color kWhite = {255, 255, 255, 255};
const _cc_color kBlack = {0, 0, 0, 255};

// 840 x 600: anchor units of 4 x 8 pixels, glyph cells of 26 x 40.
constexpr int kW = 840, kH = 600, kCellW = 26, kCellH = 40;

struct RenderDeleter {
  void operator()(_cc_render* r) const { KRDestoryRender(r); }
};

class Render708 : public testing::Test {
 protected:
  void SetUp() override {
    render_.reset(KRCreateRender());
    ASSERT_NE(nullptr, render_);
    // The record is over a megabyte, which is why it lives on the heap. Zeroing it sets the window
    // count to 0 and leaves the row pointers null, which Text relies on to see that a row has no
    // storage yet.
    screen_.reset(new _cc708_tv_window_screen());
    std::memset(screen_.get(), 0, sizeof(*screen_));
    ASSERT_TRUE(KRLoadFont(&font_, render_.get()));
  }
  void TearDown() override { KRUnLoadFont(&font_, render_.get()); }

  // A window of rows x cols cells with a solid fill and no border.
  _cc708_tv_window& Add(int priority, int vertical, int horizontal, int anchorPoint, int rows, int cols,
                        int fillColor, int fillOpacity = 0) {
    _cc708_tv_window& w = screen_->windows[screen_->count++];
    w.defined = w.visible = 1;
    w.window_id = static_cast<int16_t>(screen_->count - 1);
    w.priority = static_cast<int16_t>(priority);
    w.anchor_vertical = static_cast<int16_t>(vertical);
    w.anchor_horizontal = static_cast<int16_t>(horizontal);
    w.anchor_point = anchorPoint;
    w.row_count = static_cast<int16_t>(rows);
    w.column_count = static_cast<int16_t>(cols);
    w.attributes.fill_color = static_cast<int16_t>(fillColor);
    w.attributes.fill_opacity = fillOpacity;
    return w;
  }
  // Puts a character with its pen into a window, giving the window row storage.
  void Text(_cc708_tv_window& w, int row, int col, uint16_t code, int fg, int bg, bool italic = false,
            bool underline = false, int fgOpacity = 0, int bgOpacity = 0) {
    // A block is allocated on each call, but used only when the row has none yet. Growing rows_
    // moves the inner vectors without moving their cells, so pointers already stored in row_text
    // stay valid for the life of the fixture.
    auto& block = rows_.emplace_back(CC708_ROW_CELLS);
    if (!w.row_text[row]) w.row_text[row] = block.data();
    w.row_text[row][col] = {code, 1};
    w.cell_colors[row][col] = {fg, fgOpacity, bg, bgOpacity, 0};
    w.cell_attributes[row][col] = {1, 0, 0, 0, 0, underline ? int16_t(1) : int16_t(0), italic ? int16_t(1) : int16_t(0)};
  }
  // Passes a positive height, which in the whole-buffer form puts the top row first.
  _CC_RESULT Draw(Image& img) {
    return KRRenderCC708Buffer(img.data(), img.width, img.height, img.size(), screen_.get(), &font_, render_.get());
  }

  std::unique_ptr<_cc_render, RenderDeleter> render_;
  std::unique_ptr<_cc708_tv_window_screen> screen_;
  std::vector<std::vector<_cc708_cell>> rows_;
  _cc_font font_ = MakeFont();
};

// The anchor point tells which spot of the window sits on the grid position, counted from 0 at the
// top left, row by row, to 8 at the bottom right. For the centre case, 105 x 4 - 78 / 2 = 381 and
// 37 x 8 - 80 / 2 = 256.
TEST_F(Render708, WindowsArePlacedByAnchorPointOnTheGrid) {
  struct Case {
    const char* what;
    int vertical, horizontal, anchorPoint, rows, cols;
    bool relative;
    int x, y, w, h;  // expected rectangle; w = 0: nothing drawn
  };
  const Case cases[] = {
      {"top left", 10, 20, 0, 2, 3, false, 80, 80, 78, 80},
      {"centre", 37, 105, 4, 2, 3, false, 381, 256, 78, 80},
      {"bottom right at the last grid point", 74, 209, 8, 2, 3, false, 758, 512, 78, 80},
      {"top right, pushed into the picture", 0, 10, 2, 2, 3, false, 0, 0, 78, 80},
      {"bottom centre", 20, 100, 7, 1, 4, false, 348, 120, 104, 40},
      {"relative centre", 50, 50, 4, 2, 3, true, 381, 256, 78, 80},
      {"cut to the rows that fit", 70, 0, 0, 3, 3, false, 0, 560, 78, 40},
      {"cut to the columns that fit", 0, 200, 0, 1, 3, false, 800, 0, 26, 40},
      {"anchor point 9 is not drawn", 10, 10, 9, 1, 1, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    screen_->count = 0;
    _cc708_tv_window& w = Add(0, c.vertical, c.horizontal, c.anchorPoint, c.rows, c.cols, 0x30);
    // Set for every case, because slot 0 is used again and would otherwise keep the flag from the
    // case before.
    w.relative_positioning = c.relative;
    Image img(kW, kH, 0x11);
    ASSERT_EQ(CC_RESULT_OK, Draw(img));
    Image want(kW, kH);
    want.FillRect(c.x, c.y, c.w, c.h, kRed);
    EXPECT_EQ("", img.FirstDifference(want));
    EXPECT_EQ(c.w * c.h, img.Count(kRed));
  }
}

// Colours hold two bits per channel with red highest, and the levels 0 to 3 become 0, 0x3F, 0xF0
// and 0xFF. 0x2A is binary 10 10 10, hence 0xF0 in each channel. Opacity 2 gives an alpha of 127,
// and 3 leaves the fill out.
TEST_F(Render708, FillsBordersOpacityAndColourLevels) {
  struct Case {
    const char* what;
    int fill, opacity, borderType, borderColor;
    _cc_color inside, edge;
  };
  const Case cases[] = {
      {"solid", 0x30, 0, 0, 0, kRed, kRed},
      {"flash draws solid", 0x0C, 1, 0, 0, kGreen, kGreen},
      {"translucent", 0x03, 2, 0, 0, {0, 0, 255, 127}, {0, 0, 255, 127}},
      {"transparent", 0x3F, 3, 0, 0, kTransparent, kTransparent},
      {"colour levels", 0x2A, 0, 0, 0, {0xF0, 0xF0, 0xF0, 255}, {0xF0, 0xF0, 0xF0, 255}},
      {"low levels", 0x15, 0, 0, 0, {0x3F, 0x3F, 0x3F, 255}, {0x3F, 0x3F, 0x3F, 255}},
      {"border", 0x03, 2, 1, 0x0C, {0, 0, 255, 127}, kGreen},
      {"border on a transparent fill", 0x00, 3, 5, 0x30, kTransparent, kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    screen_->count = 0;
    _cc708_tv_window& w = Add(0, 10, 20, 0, 2, 3, c.fill, c.opacity);
    w.attributes.border_type = static_cast<uint32_t>(c.borderType);
    w.attributes.border_color = static_cast<int16_t>(c.borderColor);
    Image img(kW, kH);
    ASSERT_EQ(CC_RESULT_OK, Draw(img));
    Image want(kW, kH);
    // The outer rectangle is laid down first and the inner one replaces all but a one-pixel frame.
    // The border stays opaque even where the fill is translucent or absent.
    want.FillRect(80, 80, 78, 80, c.edge);
    want.FillRect(81, 81, 76, 78, c.inside);
    EXPECT_EQ("", img.FirstDifference(want));
  }
}

TEST_F(Render708, OnlyTheFourHighestPriorityWindowsAreDrawnAndTheFirstIsOnTop) {
  // A lower priority number ranks higher. The windows stand 30 x 4 = 120 pixels apart and are 26
  // wide, so none hides another and the red count equals the number drawn.
  for (int i = 0; i < 6; ++i) Add(i, 10, 30 * i, 0, 1, 1, 0x30);
  Image img(kW, kH);
  ASSERT_EQ(CC_RESULT_OK, Draw(img));
  EXPECT_EQ(4 * kCellW * kCellH, img.Count(kRed));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(i < 4, img.At(120 * i + 1, 81) == kRed) << "window " << i;

  screen_->count = 0;
  Add(0, 10, 20, 0, 2, 3, 0x30);  // red, highest priority
  Add(1, 15, 25, 0, 2, 3, 0x03);  // blue, under it
  Image overlap(kW, kH);
  ASSERT_EQ(CC_RESULT_OK, Draw(overlap));
  // Red covers 80 to 157 across and 80 to 159 down, while blue starts at 100, 120. This is red's
  // last pixel, inside both windows; the next check is one step diagonally beyond it, where only
  // blue remains.
  EXPECT_TRUE(overlap.At(157, 159) == kRed);
  EXPECT_TRUE(overlap.At(158, 160) == kBlue);
  EXPECT_EQ(78 * 80, overlap.Count(kRed));
}

TEST_F(Render708, WindowCountOutsideOneToEightLeavesTheTargetAlone) {
  Image img(kW, kH, 0xAB);
  for (int count : {0, 9, -1}) {
    screen_->count = static_cast<int16_t>(count);
    EXPECT_EQ(CC_RESULT_WINDOW_COUNT, Draw(img)) << count;
    EXPECT_EQ(CC_RESULT_WINDOW_COUNT,
              KRRenderCC708BufferArea(img.data(), kW, kH, img.size(), 0, 0, kW, kH, screen_.get(), &font_,
                                      render_.get()));
  }
  for (uint8_t b : img.pixels) ASSERT_EQ(0xAB, b);
  // A valid count of one is needed from here on, so that the calls below fail for their own reason
  // and not for the window count.
  screen_->count = 0;
  Add(0, 0, 0, 0, 1, 1, 0x30);
  EXPECT_EQ(CC_RESULT_NULL_ARGUMENT, KRRenderCC708Buffer(nullptr, kW, kH, img.size(), screen_.get(), &font_, nullptr));
  EXPECT_EQ(CC_RESULT_NULL_ARGUMENT, KRRenderCC708Buffer(img.data(), kW, kH, img.size(), nullptr, &font_, nullptr));
  EXPECT_EQ(CC_RESULT_NULL_ARGUMENT, KRRenderCC708Buffer(img.data(), kW, kH, img.size(), screen_.get(), nullptr, nullptr));
  EXPECT_EQ(CC_RESULT_NULL_ARGUMENT, KRRenderCC708Screen(nullptr, screen_.get(), &font_, nullptr));
  // The renderer is null as well, yet the size mismatch is what must be reported.
  EXPECT_EQ(CC_RESULT_SIZE_MISMATCH, KRRenderCC708Buffer(img.data(), kW, kH, img.size() - 1, screen_.get(), &font_, nullptr));
  EXPECT_EQ(CC_RESULT_SIZE_MISMATCH,
            KRRenderCC708BufferArea(img.data(), kW, -kH, 8, 0, 0, kW, kH, screen_.get(), &font_, nullptr));
  EXPECT_EQ(CC_RESULT_SIZE_MISMATCH, KRRenderCC708Buffer(img.data(), 0, 0, 0, screen_.get(), &font_, nullptr));
  for (uint8_t b : img.pixels) ASSERT_EQ(0xAB, b);
}

// Builds the expected cells one by one over an empty image. The blank cell with the transparent
// background has no entry, since it must leave nothing behind.
TEST_F(Render708, TextCellsUseTheirPenColoursAndAttributes) {
  _cc708_tv_window& w = Add(0, 10, 20, 0, 2, 6, 0x00, 3);  // transparent fill
  Text(w, 0, 1, 'H', 0x3F, 0x00);                           // white on black
  Text(w, 1, 0, 'u', 0x30, 0x03, false, true);              // red on blue, underlined
  Text(w, 1, 4, 'I', 0x3F, 0x00, true, false, 0, 2);        // italic on translucent black
  Text(w, 0, 5, ' ', 0x3F, 0x0C, false, false, 0, 3);       // transparent background
  Image img(kW, kH);
  ASSERT_EQ(CC_RESULT_OK, Draw(img));

  Image want(kW, kH);
  auto glyph = [&](int x, int y, uint32_t code, _cc_color fg, _cc_color bg, bool italic, bool underline) {
    // The underline takes the bottom tenth of the cell, 40 / 10 = 4 rows, in the foreground colour
    // and across the full width. The glyph is set last, so it lies over both.
    const int lines = underline ? kCellH / 10 : 0;
    want.FillRect(x, y, kCellW, kCellH - lines, bg);
    want.FillRect(x, y + kCellH - lines, kCellW, lines, fg);
    const GlyphShape s = RenderedGlyph(BuiltInFontPath(), code, kCellW, kCellH, italic);
    ASSERT_GT(s.CoveredCount(), 0);
    for (int r = 0; r < s.rows; ++r)
      for (int c = 0; c < s.width; ++c)
        if (s.covered[r * s.width + c]) want.Set(x + (kCellW - s.width) / 2 + c, y + kCellH * 3 / 4 + r - s.bearing, fg);
  };
  glyph(80 + kCellW, 80, 'H', kWhite, kBlack, false, false);
  glyph(80, 80 + kCellH, 'u', kRed, kBlue, false, true);
  glyph(80 + 4 * kCellW, 80 + kCellH, 'I', kWhite, {0, 0, 0, 127}, true, false);
  EXPECT_EQ("", img.FirstDifference(want));

  // User colours replace the pens while switched on.
  const _cc_color orange = {255, 128, 0, 255};
  KRRenderCCSetFontColor(&font_, true, orange);
  KRRenderCCSetBackgroundColor(&font_, true, kGreen);
  ASSERT_EQ(CC_RESULT_OK, Draw(img));
  EXPECT_EQ(0, img.Count(kWhite));
  EXPECT_EQ(0, img.Count(kBlue));
  EXPECT_GT(img.Count(orange), 0);
  // All four cells must be covered entirely by the two user colours, including those whose pens
  // asked for a translucent or transparent background.
  EXPECT_EQ(4 * kCellW * kCellH, img.Count(kGreen) + img.Count(orange));
}

TEST_F(Render708, TextOutsideTheWindowOrItsStorageIsNotDrawn) {
  _cc708_tv_window& w = Add(0, 0, 0, 0, 16, 64, 0x00, 3);
  // Foreground and background are both red, so a drawn cell becomes a solid block and can be
  // counted as 26 x 40 pixels without knowing the glyph's shape.
  Text(w, 0, 63, '#', 0x30, 0x30);  // within the storage, but the picture holds 32 columns
  Text(w, 14, 0, '#', 0x30, 0x30);  // last stored row
  w.row_count = 2;                  // now outside the window
  w.column_count = 64;
  Image img(kW, kH);
  ASSERT_EQ(CC_RESULT_OK, Draw(img));
  EXPECT_EQ(0, img.CountOpaque());
  // 16 rows is one more than the 15 that have storage. Row 14 is then back inside the window and
  // ends exactly at the picture's edge, 15 x 40 = 600.
  w.row_count = 16;
  ASSERT_EQ(CC_RESULT_OK, Draw(img));
  EXPECT_EQ(kCellW * kCellH, img.Count(kRed)) << "row 14 only: column 63 is past the picture";
  EXPECT_TRUE(img.At(0, 14 * kCellH) == kRed);
}

TEST_F(Render708, AreasOffsetTheGridAndBottomUpBuffersFlip) {
  Add(0, 10, 20, 0, 2, 3, 0x30);
  Image down(kW, kH), up(kW, kH);
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC708BufferArea(down.data(), kW, -kH, down.size(), 100, 60, 420, 300,
                                                  screen_.get(), &font_, render_.get()));
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC708BufferArea(up.data(), kW, kH, up.size(), 100, 60, 420, 300, screen_.get(),
                                                  &font_, render_.get()));
  // Units of 2 x 4 pixels and cells of 13 x 20 in the area.
  Image want(kW, kH);
  // The area starts at 100, 60, so the window lands at 100 + 20 x 2 = 140 and 60 + 10 x 4 = 100,
  // with 3 x 13 = 39 by 2 x 20 = 40 pixels.
  want.FillRect(140, 100, 39, 40, kRed);
  EXPECT_EQ("", down.FirstDifference(want));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_TRUE(down.At(x, y) == up.At(x, kH - 1 - y)) << x << "," << y;

  // The surface form draws as the buffer form does.
  _cc_screen* surface = KRCreateCCScreen(kW, kH);
  ASSERT_NE(nullptr, surface);
  Image img(kW, kH);
  ASSERT_EQ(CC_RESULT_OK, Draw(img));
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC708Screen(surface, screen_.get(), &font_, render_.get()));
  EXPECT_EQ(0, std::memcmp(surface->pixels, img.data(), img.size()));
  KRDestoryCCScreen(surface);
}

TEST_F(Render708, FontErrorLeavesCellsUndrawnButFillsWindows) {
  _cc708_tv_window& w = Add(0, 10, 20, 0, 1, 2, 0x30);
  Text(w, 0, 0, 'X', 0x3F, 0x03);
  // Set by hand after a successful load. The window's fill needs no font and must still cover both
  // cells, while the text cell with its blue background is skipped.
  font_.error = 7;
  Image img(kW, kH);
  ASSERT_EQ(CC_RESULT_OK, Draw(img));
  EXPECT_EQ(2 * kCellW * kCellH, img.Count(kRed));
  font_.error = 0;
  ASSERT_EQ(CC_RESULT_OK, Draw(img));
  // With the error cleared, the first cell's blue and white replace the fill there, so red remains
  // only in the second cell.
  EXPECT_EQ(kCellW * kCellH, img.Count(kRed));
  EXPECT_GT(img.Count(kBlue), 0);
  EXPECT_GT(img.Count(kWhite), 0);
}

}  // namespace
