// Drawing CEA-608 grids: cell geometry, glyph placement, colours, underline,
// areas, bottom-up buffers, fonts and errors.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <climits>
#include <cstring>
#include <memory>

#include "render_support.h"

using namespace cctest;

namespace {

// Renders CEA-608 grids into pixel images and compares them with pictures built independently by
// the tests. The fixture holds a renderer, a font record and a grid of blank cells; a test fills
// cells through Put, calls one of the render functions, and checks exact colours, pixel counts or
// a whole expected image. Expected glyphs come from RenderedGlyph, placed by ExpectGlyph with the
// same geometry that the renderer has to follow. The font record carries state from one draw to
// the next, such as the loaded face, glyph size, error and user colours, so the order of calls
// within a test matters.
const _cc_color kTransparent = {0, 0, 0, 0};
const _cc_color kRed = {255, 0, 0, 255};
const _cc_color kGreen = {0, 255, 0, 255};
const _cc_color kBlack = {0, 0, 0, 255};
const _cc_color kYellow = {255, 255, 0, 255};
const _cc_color kWhite = {255, 255, 255, 255};
const _cc_color kBlue = {0, 0, 255, 255};

// Lets unique_ptr release the renderer through the library's own destroy call instead of delete.
// unique_ptr does not invoke it for a null pointer.
struct RenderDeleter {
  void operator()(_cc_render* r) const { KRDestoryRender(r); }
};

class Render608 : public testing::Test {
 protected:
  void SetUp() override {
    render_.reset(KRCreateRender());
    ASSERT_NE(nullptr, render_);
    // Zeroing leaves in_use at 0 for the whole grid. The white-on-black values set below therefore
    // do not show up as black cells until Put marks a cell as used.
    std::memset(&grid_, 0, sizeof(grid_));
    for (auto& row : grid_.rows) {
      for (auto& cell : row.cells) {
        cell.code = 32;
        cell.foreground = CC608_FG_WHITE;
        cell.background = CC608_BG_BLACK;
      }
    }
  }
  void TearDown() override {
    // The font is unloaded while the renderer still exists. render_ is destroyed with the fixture,
    // which happens after TearDown.
    KRUnLoadFont(&font_, render_.get());
  }
  // Overwrites one cell and marks it in use. The fg and bg values are palette indexes, not
  // colours, and are stored unchecked, so a test can pass out-of-range ones. Row must be 0 to 14
  // and col 0 to 31.
  void Put(int row, int col, int32_t code, int fg, int bg, bool italic = false, bool underline = false) {
    _cc608_cell& c = grid_.rows[row].cells[col];
    c.code = code;
    c.foreground = fg;
    c.background = bg;
    c.italic = italic;
    c.underline = underline;
    c.in_use = 1;
  }
  // What a glyph cell looks like: the background over the cell, the glyph's
  // coverage in the foreground at its place, and the underline rows.
  void ExpectGlyph(Image& want, const std::string& fontPath, int cellX, int cellY, int cellW, int cellH, int gw,
                   int gh, uint32_t code, _cc_color fg, _cc_color bg, bool italic) {
    want.FillRect(cellX, cellY, cellW, cellH, bg);
    const GlyphShape shape = RenderedGlyph(fontPath, code, gw, gh, italic);
    // An empty shape would let a glyph that was never drawn pass the comparison. ASSERT leaves
    // only this helper, so the calling test carries on after the failure is recorded.
    ASSERT_GT(shape.CoveredCount(), 0) << "code " << code;
    // The glyph is centred by its own bitmap width, not by gw: a shape 10 pixels wide in a
    // 22-pixel cell starts 6 pixels in.
    const int x0 = cellX + (cellW - shape.width) / 2;
    const int y0 = cellY + (cellH - gh) / 2;
    // The baseline lies three quarters down the glyph box, and bearing counts the rows above it.
    // With gh = 32 and a bearing of 20, the first bitmap row lands on y0 + 24 - 20 = y0 + 4.
    // Covered pixels take the plain foreground, without blending.
    for (int r = 0; r < shape.rows; ++r)
      for (int c = 0; c < shape.width; ++c)
        if (shape.covered[r * shape.width + c]) want.Set(x0 + c, y0 + gh * 3 / 4 + r - shape.bearing, fg);
  }

  std::unique_ptr<_cc_render, RenderDeleter> render_;
  _cc_font font_ = MakeFont();
  _cc608_buffer grid_;
};

// Starts from a buffer full of 0x5A, so a pixel that the renderer fails to clear is counted as
// missing. It then checks the glyph sizes that the draw left in the font record.
TEST_F(Render608, EmptyGridClearsTheBufferToTransparent) {
  Image img(720, 480, 0x5A);
  EXPECT_EQ(CC_RESULT_OK, KRRenderCC608Buffer(img.data(), 720, 480, img.size(), &grid_, &font_, render_.get()));
  EXPECT_EQ(720 * 480, img.Count(kTransparent));
  // 720 x 480 at scale 100: 22 x 32 cells and glyphs, pixel sizes 36 x 32.
  EXPECT_EQ(32, font_.glyph_height);
  EXPECT_EQ(22, font_.glyph_width);
  EXPECT_EQ(36u, static_cast<FT_Face>(font_.face)->size->metrics.x_ppem);
  EXPECT_EQ(32u, static_cast<FT_Face>(font_.face)->size->metrics.y_ppem);
  // Glyphs never outgrow their cells, whatever the scale says.
  const std::pair<int, int> scales[] = {{250, 32}, {80, 25}, {-5, 0}};
  // The font is already loaded here, so the draw has to work out the size again from the changed
  // scale. 32 x 80 / 100 = 25.6 is cut to 25, 250 is held at the cell height of 32, and a negative
  // scale gives 0.
  for (const auto& s : scales) {
    font_.scale = static_cast<int16_t>(s.first);
    EXPECT_EQ(CC_RESULT_OK, KRRenderCC608Buffer(img.data(), 720, 480, img.size(), &grid_, &font_, render_.get()));
    EXPECT_EQ(s.second, font_.glyph_height) << "scale " << s.first;
  }
}

TEST_F(Render608, CellsAndGlyphsAreDrawnAtTheirPlacesWithBothFonts) {
  struct FontCase {
    std::string path;  // empty: the built-in font
    std::string shapes;
  };
  const FontCase fonts[] = {{"", BuiltInFontPath()}, {DejaVuPath(), DejaVuPath()}};
  for (const FontCase& f : fonts) {
    SCOPED_TRACE(f.shapes);
    ASSERT_FALSE(f.shapes.empty());
    // The old face must be released before font_ is overwritten, since the assignment drops the
    // only handle to it.
    KRUnLoadFont(&font_, render_.get());
    font_ = MakeFont(f.path);
    Put(2, 3, ' ', CC608_FG_WHITE, 8);                  // red background cell
    Put(14, 1, 'H', CC608_FG_YELLOW, CC608_BG_BLACK);  // yellow on black
    Put(5, 10, 'A', CC608_FG_WHITE, 4, true);          // italic white on blue
    Put(0, 31, 'g', CC608_FG_GREEN, 16);               // transparent background
    Image img(720, 480);
    ASSERT_EQ(CC_RESULT_OK, KRRenderCC608Buffer(img.data(), 720, 480, img.size(), &grid_, &font_, render_.get()));
    EXPECT_EQ(f.path.empty() ? 1 : 0, font_.use_memory_font);

    Image want(720, 480);
    // Cells are 720 / 32 = 22 pixels wide, rounded down, and 480 / 15 = 32 high. Column 3 of row 2
    // therefore starts at 66, 64, and the 16 pixels right of column 31 stay empty.
    want.FillRect(66, 64, 22, 32, kRed);
    ExpectGlyph(want, f.shapes, 22, 448, 22, 32, 22, 32, 'H', kYellow, kBlack, false);
    ExpectGlyph(want, f.shapes, 220, 160, 22, 32, 22, 32, 'A', kWhite, kBlue, true);
    ExpectGlyph(want, f.shapes, 682, 0, 22, 32, 22, 32, 'g', kGreen, kTransparent, false);
    EXPECT_EQ("", img.FirstDifference(want));
    EXPECT_EQ(22 * 32, img.Count(kRed));
    EXPECT_GT(img.Count(kYellow), 0);
  }
}

// Uses spaces, so only the background and the underline can leave pixels. The second cell has the
// same colours without the flag and must show no line. At scale 100 the line would start at row 0
// + 32, already below the cell.
TEST_F(Render608, UnderlineRowsSpanTheCellBelowTheGlyph) {
  font_.scale = 80;  // glyphs of 17 x 25 in 22 x 32 cells: the underline fits
  Put(0, 0, ' ', CC608_FG_GREEN, 8, false, true);
  Put(3, 5, ' ', CC608_FG_GREEN, 8, false, false);
  Image img(720, 480);
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC608Buffer(img.data(), 720, 480, img.size(), &grid_, &font_, render_.get()));
  Image want(720, 480);
  want.FillRect(0, 0, 22, 32, kRed);
  want.FillRect(0, 28, 22, 2, kGreen);  // y0 = 3, glyph height 25, 2 rows thick
  want.FillRect(110, 96, 22, 32, kRed);
  EXPECT_EQ("", img.FirstDifference(want));
}

// Draws every background index as a blank cell and every foreground index as a glyph on a
// transparent background, then samples the picture. At 640 x 480 a cell is 20 x 32, and the
// entries stand three columns, or 60 pixels, apart.
TEST_F(Render608, PalettesGiveTheColoursOfEachIndex) {
  const _cc_color backgrounds[CC608_BG_COUNT] = {
      {255, 255, 255, 255}, {255, 255, 255, 122}, {0, 255, 0, 255},   {0, 255, 0, 122},   {0, 0, 255, 255},
      {0, 0, 255, 122},     {0, 255, 255, 255},   {0, 255, 255, 122}, {255, 0, 0, 255},   {255, 0, 0, 122},
      {255, 255, 0, 255},   {255, 255, 0, 122},   {255, 0, 255, 255}, {255, 0, 255, 122}, {0, 0, 0, 255},
      {0, 0, 0, 122},       {0, 0, 0, 0},         {0, 0, 0, 255},     {0, 0, 0, 255}};
  const _cc_color foregrounds[CC608_FG_COUNT] = {
      {255, 255, 255, 255}, {0, 255, 0, 255},   {0, 0, 255, 255}, {0, 255, 255, 255}, {255, 0, 0, 255},
      {255, 255, 0, 255},   {255, 0, 255, 255}, {0, 0, 0, 255},   {0, 0, 0, 255},     {0, 0, 0, 0}};
  for (int i = 0; i < CC608_BG_COUNT; ++i) Put(i / 10, (i % 10) * 3, ' ', 0, i);
  for (int i = 0; i < CC608_FG_COUNT; ++i) Put(5, i * 3, '#', i, 16);
  Put(7, 0, ' ', 0, 99);   // out-of-range indexes draw as a cleared cell
  Put(7, 3, '#', -4, 16);
  Image img(640, 480);
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC608Buffer(img.data(), 640, 480, img.size(), &grid_, &font_, render_.get()));
  for (int i = 0; i < CC608_BG_COUNT; ++i) {
    // The sample is the middle of the cell. Index 13, for example, sits in row 1, column 9, and is
    // read at 190, 48.
    EXPECT_EQ(Describe(backgrounds[i]), Describe(img.At((i % 10) * 60 + 10, (i / 10) * 32 + 16))) << i;
  }
  EXPECT_EQ(Describe(kBlack), Describe(img.At(10, 7 * 32 + 16)));
  // Returns the first pixel with any alpha in one 20 x 32 cell, scanning row by row. That is the
  // glyph's colour only because the cell's background is transparent; with nothing drawn it
  // returns kTransparent.
  auto colourOfGlyph = [&](int x0, int row = 5) {
    for (int y = row * 32; y < (row + 1) * 32; ++y) {
      for (int x = x0; x < x0 + 20; ++x) {
        if (img.At(x, y).a) return img.At(x, y);
      }
    }
    return kTransparent;
  };
  // Index 9 is left out because its own colour is transparent, so there is no visible pixel to
  // find; the next line expects exactly that.
  for (int i = 0; i < CC608_FG_COUNT - 1; ++i) EXPECT_EQ(Describe(foregrounds[i]), Describe(colourOfGlyph(i * 60))) << i;
  EXPECT_EQ(Describe(kTransparent), Describe(colourOfGlyph(9 * 60))) << "foreground 9 is transparent";
  // Foreground -4 comes out as white, the colour of a cleared cell, just as background 99 came out
  // as black above.
  EXPECT_EQ(Describe(kWhite), Describe(colourOfGlyph(60, 7)));
}

TEST_F(Render608, UserColoursReplaceThePaletteWhileSwitchedOn) {
  Put(1, 1, ' ', 0, 8);
  const _cc_color magenta = {200, 0, 200, 255};
  KRRenderCCSetBackgroundColor(&font_, true, magenta);
  Image img(640, 480);
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC608Buffer(img.data(), 640, 480, img.size(), &grid_, &font_, render_.get()));
  EXPECT_EQ(20 * 32, img.Count(magenta));
  // The colour passed along with false must not be stored. The palette's red then has to return on
  // the next draw.
  KRRenderCCSetBackgroundColor(&font_, false, kBlue);
  EXPECT_EQ(Describe(magenta), Describe(font_.user_background)) << "switching off keeps the colour";
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC608Buffer(img.data(), 640, 480, img.size(), &grid_, &font_, render_.get()));
  EXPECT_EQ(20 * 32, img.Count(kRed));
  KRRenderCCSetFontColor(nullptr, true, kBlue);  // ignored
  KRRenderCCSetFontColor(&font_, true, kBlue);
  // The cell still asks for palette white. With the user foreground on, blue must take its place,
  // so not a single white pixel may remain.
  Put(1, 1, 'W', 0, 8);
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC608Buffer(img.data(), 640, 480, img.size(), &grid_, &font_, render_.get()));
  EXPECT_GT(img.Count(kBlue), 0);
  EXPECT_EQ(0, img.Count(kWhite));
}

TEST_F(Render608, AreasAreDrawnInsideTheirRectangleAndBottomUpBuffersFlip) {
  Put(0, 0, ' ', 0, 8);
  Put(14, 31, ' ', 0, 2);
  Put(7, 9, 'Q', 5, 14);
  Image down(720, 480), up(720, 480);
  // In the area form the sign of the height sets the row order: -480 stores the top row first, 480
  // the bottom row first. The whole-buffer form used by the other tests puts the top row first
  // with a positive height.
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC608BufferArea(down.data(), 720, -480, down.size(), 100, 50, 320, 150, &grid_,
                                                  &font_, render_.get()));
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC608BufferArea(up.data(), 720, 480, up.size(), 100, 50, 320, 150, &grid_,
                                                  &font_, render_.get()));
  Image want(720, 480);
  // The area gives cells of 320 / 32 = 10 by 150 / 15 = 10 pixels. Cell 14, 31 therefore starts at
  // 100 + 310 = 410 and 50 + 140 = 190.
  want.FillRect(100, 50, 10, 10, kRed);
  want.FillRect(410, 190, 10, 10, kGreen);
  EXPECT_EQ(100, down.Count(kRed));
  EXPECT_EQ(100, down.Count(kGreen));
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 720; ++x) {
      ASSERT_TRUE(down.At(x, y) == up.At(x, 479 - y)) << x << "," << y;
      const bool inArea = x >= 100 && x < 420 && y >= 50 && y < 200;
      if (!inArea) {
        ASSERT_EQ(0, down.At(x, y).a) << "outside the area: " << x << "," << y;
      }
      // Only the two filled cells are in the expected picture. The 'Q' is covered by the mirror
      // check and by the check that nothing lands outside the area.
      if (want.At(x, y).a) {
        ASSERT_TRUE(down.At(x, y) == want.At(x, y)) << x << "," << y;
      }
    }
  }
  // The whole picture as the area: the first caption row starts in the last buffer row.
  Image full(720, 480);
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC608BufferArea(full.data(), 720, 480, full.size(), 0, 0, 720, 480, &grid_,
                                                  &font_, render_.get()));
  for (int x = 0; x < 22; ++x) EXPECT_TRUE(full.At(x, 479) == kRed) << x;
  EXPECT_TRUE(full.At(22, 479) == kTransparent);
  EXPECT_TRUE(full.At(0, 479 - 32) == kTransparent);
  // An area reaching past the picture is cut to it.
  Image edge(720, 480);
  // The area is cut to 720 - 656 = 64 by 480 - 450 = 30 pixels before the cells are measured, so
  // the whole grid shrinks to fit instead of being cropped. The last cell starts at 656 + 62 = 718
  // and 450 + 28 = 478.
  EXPECT_EQ(CC_RESULT_OK, KRRenderCC608BufferArea(edge.data(), 720, -480, edge.size(), 656, 450, 640, 480, &grid_,
                                                  &font_, render_.get()));
  EXPECT_TRUE(edge.At(656, 450) == kRed);
  EXPECT_TRUE(edge.At(657, 450) == kRed) << "cells of 2 x 2 pixels";
  EXPECT_TRUE(edge.At(658, 450) == kTransparent);
  EXPECT_TRUE(edge.At(718, 478) == kGreen);
  EXPECT_TRUE(edge.At(719, 479) == kGreen) << "the picture's last pixel can be drawn";
}

TEST_F(Render608, ScreenSurfacesMatchBufferRendering) {
  EXPECT_EQ(nullptr, KRCreateCCScreen(0, 10));
  EXPECT_EQ(nullptr, KRCreateCCScreen(10, -1));
  // 40000 is more than a signed 16-bit value can hold, although 40000 x 10 x 4 bytes would be a
  // modest size. The next call has sides below that limit, but needs 3600000000 bytes, more than
  // an int holds.
  EXPECT_EQ(nullptr, KRCreateCCScreen(40000, 10));
  EXPECT_EQ(nullptr, KRCreateCCScreen(30000, 30000)) << "its byte size would not fit";
  _cc_screen* screen = KRCreateCCScreen(720, 480);
  ASSERT_NE(nullptr, screen);
  EXPECT_EQ(720, screen->width);
  EXPECT_EQ(480, screen->height);
  EXPECT_EQ(720 * 480 * 4, screen->size);
  Put(3, 3, 'S', 1, 0);
  // Old contents must not show through: the surface starts dirty, while the image it is compared
  // with is a new one.
  std::memset(screen->pixels, 0x77, screen->size);
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC608Screen(screen, &grid_, &font_, render_.get()));
  Image img(720, 480);
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC608Buffer(img.data(), 720, -480, img.size(), &grid_, &font_, render_.get()));
  EXPECT_EQ(0, std::memcmp(img.data(), screen->pixels, img.size()));
  EXPECT_GT(img.CountOpaque(), 0);
  KRDestoryCCScreen(screen);
  KRDestoryCCScreen(nullptr);
}

TEST_F(Render608, BadArgumentsSizesAndFontsAreRefused) {
  Image img(64, 30);
  uint8_t* p = img.data();
  const int n = img.size();
  _cc_render* r = render_.get();
  struct Case {
    const char* what;
    _CC_RESULT result;
    _CC_RESULT expect;
  };
  // The render calls run as the array below is initialised, in the order written, so their output
  // is caught here. The results are checked only after the capture ends, which keeps failure
  // messages out of the captured text.
  testing::internal::CaptureStdout();
  const Case cases[] = {
      {"NULL pixels", KRRenderCC608Buffer(nullptr, 64, 30, n, &grid_, &font_, r), CC_RESULT_NULL_ARGUMENT},
      {"NULL grid", KRRenderCC608Buffer(p, 64, 30, n, nullptr, &font_, r), CC_RESULT_NULL_ARGUMENT},
      {"NULL font", KRRenderCC608Buffer(p, 64, 30, n, &grid_, nullptr, r), CC_RESULT_NULL_ARGUMENT},
      {"NULL render", KRRenderCC608Buffer(p, 64, 30, n, &grid_, &font_, nullptr), CC_RESULT_NULL_ARGUMENT},
      {"NULL surface", KRRenderCC608Screen(nullptr, &grid_, &font_, r), CC_RESULT_NULL_ARGUMENT},
      {"NULL area grid", KRRenderCC608BufferArea(p, 64, 30, n, 0, 0, 64, 30, nullptr, &font_, r),
       CC_RESULT_NULL_ARGUMENT},
      {"size", KRRenderCC608Buffer(p, 64, 30, n - 4, &grid_, &font_, r), CC_RESULT_SIZE_MISMATCH},
      {"area size", KRRenderCC608BufferArea(p, 64, 30, n + 4, 0, 0, 64, 30, &grid_, &font_, r),
       CC_RESULT_SIZE_MISMATCH},
      {"width 0", KRRenderCC608Buffer(p, 0, 30, 0, &grid_, &font_, r), CC_RESULT_SIZE_MISMATCH},
      {"overflowing size", KRRenderCC608Buffer(p, 65536, 8192, 0, &grid_, &font_, r), CC_RESULT_SIZE_MISMATCH},
      {"INT_MIN width", KRRenderCC608Buffer(p, INT_MIN, 1, 0, &grid_, &font_, r), CC_RESULT_SIZE_MISMATCH},
      {"negative sizes", KRRenderCC608Buffer(p, -64, -30, n, &grid_, &font_, r), CC_RESULT_OK},
  };
  const std::string out = testing::internal::GetCapturedStdout();
  for (const Case& c : cases) EXPECT_EQ(c.expect, c.result) << c.what;
  EXPECT_EQ("NOTEQUAL\nNOTEQUAL\nNOTEQUAL\nNOTEQUAL\nNOTEQUAL\n", out) << "once for each size mismatch";

  // A missing font file falls back to the built-in font.
  _cc_font missing = MakeFont("/nonexistent/font.ttf");
  EXPECT_TRUE(KRLoadFont(&missing, r));
  EXPECT_EQ(1, missing.use_memory_font);
  EXPECT_EQ(0, missing.error);
  KRUnLoadFont(&missing, r);
  EXPECT_EQ(nullptr, missing.face);

  // Font bytes that are no font: the load fails and keeps the error.
  Put(0, 0, 'X', 0, 8);
  const uint8_t junk[64] = {1, 2, 3};
  // Works on a local copy, so render_ keeps its real font bytes for the later checks. Only render_
  // is ever passed to the destroy call.
  _cc_render bad = *r;
  bad.font = junk;
  bad.font_size = sizeof(junk);
  _cc_font broken = MakeFont();
  EXPECT_FALSE(KRLoadFont(&broken, &bad));
  EXPECT_NE(0, broken.error);
  // The fill is written again before the area call's result can be judged, and only that form is
  // expected to leave the image without opaque pixels.
  std::memset(p, 0x33, n);
  EXPECT_EQ(CC_RESULT_FONT_LOAD_FAILED, KRRenderCC608Buffer(p, 64, 30, n, &grid_, &broken, &bad));
  EXPECT_EQ(CC_RESULT_FONT_LOAD_FAILED,
            KRRenderCC608BufferArea(p, 64, 30, n, 0, 0, 64, 30, &grid_, &broken, &bad));
  EXPECT_EQ(0, img.CountOpaque()) << "the area form clears before it loads the font";
  EXPECT_FALSE(KRLoadFont(nullptr, r));
  _cc_render empty = {};
  EXPECT_FALSE(KRLoadFont(&font_, &empty));

  // A stored font error silences every glyph until the caller clears it.
  _cc_font silenced = MakeFont();
  // The draw still reports OK, yet not even the red background of the cell appears: a font error
  // skips the whole cell here.
  silenced.error = 1;
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC608Buffer(p, 64, 30, n, &grid_, &silenced, r));
  EXPECT_EQ(0, img.CountOpaque());
  silenced.error = 0;
  ASSERT_EQ(CC_RESULT_OK, KRRenderCC608Buffer(p, 64, 30, n, &grid_, &silenced, r));
  EXPECT_GT(img.CountOpaque(), 0);
  KRUnLoadFont(&silenced, r);

  // A path that fills the whole field without a terminator is not read past.
  _cc_font longPath = MakeFont();
  // Switching the built-in font off makes the loader try the path first. The flag turning back to
  // 1 shows that it fell back.
  longPath.use_memory_font = 0;
  std::memset(longPath.font_path, 'a', sizeof(longPath.font_path));
  EXPECT_TRUE(KRLoadFont(&longPath, r));
  EXPECT_EQ(1, longPath.use_memory_font);
  KRUnLoadFont(&longPath, r);
}

}  // namespace
