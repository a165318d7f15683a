// Whole caption sequences from packets to pixels: the decoder's announced
// screens drawn by the renderer. Each test writes its picture as a PNG into
// the build folder (tests/captions/images) for a person to look at.
#include <gtest/gtest.h>

#include <memory>

#include "caption_packets.h"
#include "render_support.h"

using namespace cctest;

namespace {

struct RenderDeleter {
  void operator()(_cc_render* r) const { KRDestoryRender(r); }
};

Bytes Ctl(uint8_t marker, uint8_t b1, uint8_t b2) { return Triplets608(marker, {{b1, b2}, {b1, b2}}); }

// Opaque pixels outside the given cells of a grid of cellW x cellH.
int OpaqueOutsideRows(const Image& img, int cellH, std::initializer_list<int> rows) {
  int n = 0;
  for (int y = 0; y < img.height; ++y) {
    bool inside = false;
    for (int r : rows) inside |= y >= r * cellH && y < (r + 1) * cellH;
    if (inside) continue;
    for (int x = 0; x < img.width; ++x) n += img.At(x, y).a != 0;
  }
  return n;
}

TEST(CaptionScreens, PopOnCaptionWithColoursDrawnWithTheBuiltInFont) {
  Recorder rec;
  rec.Feed(Cat({Ctl(kField1, 0x14, 0x20), Ctl(kField1, 0x14, 0x2E),
                Ctl(kField1, 0x13, 0x72),  // row 12, indent 4
                TextTriplets(kField1, "Closed captions "), Ctl(kField1, 0x11, 0x2E), TextTriplets(kField1, "in"),
                Ctl(kField1, 0x11, 0x20), Ctl(kField1, 0x11, 0x37),
                Ctl(kField1, 0x14, 0x72),  // row 14, indent 4
                Ctl(kField1, 0x10, 0x2C),  // (a background for later preambles)
                TextTriplets(kField1, "yellow "), Ctl(kField1, 0x11, 0x2A), TextTriplets(kField1, "yellow"),
                Ctl(kField1, 0x11, 0x21), TextTriplets(kField1, " underlined"), Ctl(kField1, 0x14, 0x2F)}));
  ASSERT_EQ(std::vector<int>{-1}, rec.Ids());
  _cc608_buffer grid = rec.calls()[0].grid;
  EXPECT_EQ("    Closed captions  in ♪", RowText(grid, 12));
  EXPECT_EQ("    yellow  yellow  underlined", RowText(grid, 14));

  std::unique_ptr<_cc_render, RenderDeleter> render(KRCreateRender());
  _cc_font font = MakeFont("", 90);
  Image img(720, 480);
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC608Buffer(img.data(), 720, 480, img.size(), &grid, &font, render.get()));
  WritePng(img, "cc608_popon_builtin");
  EXPECT_EQ(0, OpaqueOutsideRows(img, 32, {12, 14}));
  // Every used cell is filled: black backgrounds with glyphs in them.
  int cells = 0;
  for (int r : {12, 14})
    for (const auto& cell : grid.rows[r].cells) cells += cell.in_use;
  const int black = img.Count({0, 0, 0, 255});
  EXPECT_GT(black, cells * 22 * 32 / 2);
  EXPECT_GT(img.Count({255, 255, 0, 255}), 0) << "yellow text";
  EXPECT_GT(img.Count({255, 255, 255, 255}), 0) << "white text";
  EXPECT_LE(black + img.Count({255, 255, 0, 255}) + img.Count({255, 255, 255, 255}), cells * 22 * 32);
  KRUnLoadFont(&font, render.get());
}

TEST(CaptionScreens, RollUpCaptionsOnTwoChannelsDrawnWithAFontFile) {
  Recorder rec;
  Bytes in = Cat({Ctl(kField1, 0x14, 0x26), Ctl(kField1, 0x14, 0x70)});
  const char* lines[] = {"first line of CC1", "second line", "third line rolls up"};
  for (const char* l : lines) in = Cat({in, TextTriplets(kField1, l), Ctl(kField1, 0x14, 0x2D)});
  // CC3 on field 2 in between must not show on CC1.
  in = Cat({in, Ctl(kField2, 0x14, 0x25), Ctl(kField2, 0x14, 0x70), TextTriplets(kField2, "CC3 only")});
  in = Cat({in, TextTriplets(kField1, "fourth")});
  rec.Feed(in);
  const Announcement* cc1 = nullptr;
  for (const Announcement& a : rec.calls())
    if (a.id == -1) cc1 = &a;
  ASSERT_NE(nullptr, cc1);
  EXPECT_EQ("second line", RowText(cc1->grid, 12));
  EXPECT_EQ("third line rolls up", RowText(cc1->grid, 13));
  EXPECT_EQ("fourth", RowText(cc1->grid, 14));

  const std::string dejavu = DejaVuPath();
  ASSERT_FALSE(dejavu.empty());
  std::unique_ptr<_cc_render, RenderDeleter> render(KRCreateRender());
  _cc_font font = MakeFont(dejavu, 100);
  KRRenderCCSetBackgroundColor(&font, true, {0, 0, 96, 200});
  Image img(720, 480);
  _cc608_buffer grid = cc1->grid;
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC608BufferArea(img.data(), 720, -480, img.size(), 0, 0, 720, 480, &grid,
                                                  &font, render.get()));
  EXPECT_EQ(0, font.use_memory_font) << "the file was used";
  WritePng(img, "cc608_rollup_dejavu");
  EXPECT_EQ(0, OpaqueOutsideRows(img, 32, {12, 13, 14}));
  EXPECT_GT(img.Count({0, 0, 96, 200}), 0);
  KRUnLoadFont(&font, render.get());
}

TEST(CaptionScreens, TwoWindowsWithBordersPensAndPriorities) {
  Recorder rec;
  // Window 0: bottom centre (anchor point 7 at 72, 105), 2 rows of 30
  // columns, translucent black fill, white border; priority 1.
  rec.Feed708({0x98, 0x21, 0x48, 0x69, 0x71, 0x1D, 0x00, 0x97, 0x80, 0xFF, 0x80, 0x00, 'W', 'i', 'n', 'd', 'o', 'w',
               ' ', '0', ',', ' ', 0x90, 0x00, 0x40});
  rec.Feed708({'u', 'n', 'd', 'e', 'r', 0x90, 0x00, 0x00, 0x0D, 0x91, 0x30, 0x00, 0x00, 'r', 'e', 'd', ' ', 0x91,
               0x3F, 0x00, 0x00, 0x90, 0x00, 0x80, 'i', 't', 'a', 'l', 'i', 'c'});
  // Window 1: top left (anchor point 0 at 5, 10), 1 row of 12 columns, solid
  // blue fill, priority 0; shown with the other by a toggle.
  rec.Feed708({0x99, 0x00, 0x05, 0x0A, 0x00, 0x0B, 0x00, 0x97, 0x03, 0x00, 0x00, 0x00, 0x91, 0x3C, 0x02, 0x00, 'T',
               'o', 'p', ' ', 'w', 'i', 'n', 'd', 'o', 'w', 0x8B, 0x02});
  ASSERT_FALSE(rec.calls().empty());
  const Announcement& last = rec.calls().back();
  ASSERT_EQ(2, last.count708);
  EXPECT_EQ(1, last.records[0].window_id) << "priority 0 first";
  EXPECT_EQ("Top window", last.windows[0]);
  EXPECT_EQ("Window 0, under|red italic", last.windows[1]);

  std::unique_ptr<_cc_render, RenderDeleter> render(KRCreateRender());
  _cc_font font = MakeFont("", 100);
  Image img(1280, 720);
  _cc708_decoder* d = rec.object();
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC708BufferArea(img.data(), 1280, -720, img.size(), 0, 0, 1280, 720,
                                                  &d->output708, &font, render.get()));
  WritePng(img, "cc708_windows_builtin");
  // Cells of 40 x 48; units of 6 x 9. Window 1 at (60, 45), 480 x 48, with
  // its blue fill right of its text.
  const _cc_color none = {0, 0, 0, 0};
  EXPECT_TRUE(img.At(460, 45) == _cc_color({0, 0, 255, 255}));
  EXPECT_TRUE(img.At(539, 92) == _cc_color({0, 0, 255, 255}));
  EXPECT_TRUE(img.At(540, 45) == none);
  EXPECT_TRUE(img.At(59, 45) == none);
  EXPECT_TRUE(img.At(60, 44) == none);
  EXPECT_TRUE(img.At(60, 93) == none);
  // Window 0: 30 columns (1200 px) centred at 630 with its bottom at 648; a
  // white border round a translucent black fill.
  const _cc_color white = {255, 255, 255, 255};
  EXPECT_TRUE(img.At(1229, 552) == white);
  EXPECT_TRUE(img.At(1229, 647) == white);
  EXPECT_TRUE(img.At(700, 647) == white);
  EXPECT_TRUE(img.At(1230, 647) == none);
  EXPECT_TRUE(img.At(700, 648) == none);
  EXPECT_TRUE(img.At(29, 600) == none);
  EXPECT_TRUE(img.At(1228, 646) == _cc_color({0, 0, 0, 127}));
  EXPECT_GT(img.Count({255, 0, 0, 255}), 0) << "red pen";
  KRUnLoadFont(&font, render.get());
}

}  // namespace
