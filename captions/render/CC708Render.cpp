// CEA-708 window drawing: windows on the 210 x 75 anchor grid, their fills,
// borders and character cells.
#include <cstring>

#include "CaptionPaint.h"
#include "RenderInternal.h"

namespace {

// At most this many windows (those of highest priority) are drawn.
constexpr int kDrawnWindows = 4;

// Takes two bits each for red, green and blue, red highest, and ignores higher bits. For 44
// (binary 10 11 00) the result is red 0xF0, green 0xFF, blue 0x00. Alpha is 255 until WithOpacity
// sets it.
_cc_color CC708ColorToRGBA(int color) {
  static const uint8_t kLevels[4] = {0x00, 0x3F, 0xF0, 0xFF};
  return _cc_color{kLevels[(color >> 4) & 3], kLevels[(color >> 2) & 3], kLevels[color & 3], 255};
}

uint8_t CC708OpacityToAlpha(int opacity) {
  switch (opacity & 3) {
    case 2: return 127;  // translucent
    case 3: return 0;    // transparent
    // Flashing text is drawn steadily, as if solid.
    default: return 255; // solid, flash
  }
}

_cc_color WithOpacity(int color, int opacity) {
  _cc_color c = CC708ColorToRGBA(color);
  c.a = CC708OpacityToAlpha(opacity);
  // A transparent colour becomes all zeros, the same value a cleared pixel has.
  if (c.a == 0) c = _cc_color{0, 0, 0, 0};
  return c;
}

// Where one drawing goes: the target, the part of it the anchor grid spans
// and the cell size.
struct Layout {
  CCTarget target;
  int64_t originX, originY;  // top-left corner of the area
  int64_t unitW, unitH;      // the area's size for the anchor grid units
  int64_t limitW, limitH;    // the area's size within the picture, for cutting windows
  int cellW, cellH;
};

// Without a border the window is one fill. With one, the outermost ring of pixels takes the border
// colour, fully opaque whatever the fill opacity, and each border type other than 0 looks the
// same.
void FillCC708Window(const CCTarget& t, int64_t x, int64_t y, int64_t w, int64_t h, const _cc708_window_attr& a) {
  const _cc_color fill = WithOpacity(a.fill_color, a.fill_opacity);
  if (a.border_type == 0) {
    t.Fill(x, y, w, h, fill);
    return;
  }
  _cc_color border = CC708ColorToRGBA(a.border_color);
  border.a = 255;
  for (int64_t j = 0; j < h; ++j) {
    for (int64_t i = 0; i < w; ++i) {
      const bool edge = i == 0 || j == 0 || i == w - 1 || j == h - 1;
      t.Put(x + i, y + j, edge ? border : fill);
    }
  }
}

void DrawCC708Glyph(uint32_t code, int64_t x, int64_t y, _cc_font* font, const CCTarget& t) {
  if (font->error) return;
  FT_GlyphSlot slot = PrepareGlyph(font, code);
  if (!slot) return;
  const int gw = font->glyph_width;
  const int gh = font->glyph_height;
  int lines = 0;
  if (font->underline) {
    // The underline takes a tenth of the cell height but at least one line: 32 gives 3, and 8
    // gives 0, raised to 1.
    lines = gh / 10;
    if (lines < 1) lines = 1;
  }
  // Background and underline split the cell between them, so the strip at the bottom is painted
  // once. Without underline lines is 0 and the background covers the whole cell.
  t.Fill(x, y, gw, gh - lines, font->current_background);
  t.Fill(x, y + gh - lines, gw, lines, font->current_foreground);
  // The bitmap width is unsigned; the cast lets a glyph wider than its cell give a negative offset
  // and stay centred. Vertically it is placed from a line three quarters down the cell, 24 in a
  // cell of 32.
  PaintGlyphBitmap(t, slot, x + (gw - static_cast<int>(slot->bitmap.width)) / 2, y + gh * 3 / 4,
                   font->current_foreground);
}

// Places the window in coordinates relative to the area, cuts it to whole cells that fit, then
// moves it to the area's origin and draws the fill before the text.
void RenderCC708Windows(const Layout& l, const _cc708_tv_window& w, _cc_font* font) {
  if (w.anchor_point < 0 || w.anchor_point > 8) return;
  // Whole-number units: a width of 720 gives 3 pixels per column, so the grid spans 630 of them.
  const int64_t unitX = l.unitW / CC708_GRID_COLUMNS;
  const int64_t unitY = l.unitH / CC708_GRID_ROWS;
  int64_t vertical = w.anchor_vertical;
  int64_t horizontal = w.anchor_horizontal;
  if (w.relative_positioning) {
    // Relative anchors are percentages of the grid: 50 becomes row 37 and column 105.
    vertical = vertical * CC708_GRID_ROWS / 100;
    horizontal = horizontal * CC708_GRID_COLUMNS / 100;
  }
  int64_t rows = w.row_count > 0 ? w.row_count : 0;
  int64_t cols = w.column_count > 0 ? w.column_count : 0;
  const int64_t height = rows * l.cellH;
  const int64_t width = cols * l.cellW;
  int64_t top = vertical * unitY;
  int64_t left = horizontal * unitX;
  // The anchor point numbers a 3 by 3 pattern. Dividing by 3 gives top, middle or bottom and the
  // remainder gives left, centre or right, so 7 puts the anchor at the window's bottom centre.
  switch (w.anchor_point / 3) {
    case 1: top -= height / 2; break;
    case 2: top -= height; break;
    default: break;
  }
  switch (w.anchor_point % 3) {
    case 1: left -= width / 2; break;
    case 2: left -= width; break;
    default: break;
  }
  if (top < 0) top = 0;
  if (left < 0) left = 0;
  // Only whole rows are kept. With a limit of 480, cells of 32 and top at 400, four rows are cut
  // to 80 / 32 = 2. The test for a positive cell size also prevents a division by zero.
  if (l.cellH > 0 && top + rows * l.cellH > l.limitH) rows = (l.limitH - top) / l.cellH;
  if (l.cellW > 0 && left + cols * l.cellW > l.limitW) cols = (l.limitW - left) / l.cellW;
  // A window that starts beyond the limit gives a negative count, which becomes an empty window.
  if (rows < 0) rows = 0;
  if (cols < 0) cols = 0;
  top += l.originY;
  left += l.originX;

  FillCC708Window(l.target, left, top, cols * l.cellW, rows * l.cellH, w.attributes);

  // A window may have 16 rows while text is stored for 15, so the last row gets the fill but no
  // text.
  const int64_t textRows = rows < CC708_TEXT_ROWS ? rows : CC708_TEXT_ROWS;
  const int64_t textCols = cols < CC708_ROW_CELLS ? cols : CC708_ROW_CELLS;
  for (int64_t r = 0; r < textRows; ++r) {
    const _cc708_cell* text = w.row_text[r];
    if (!text) continue;
    for (int64_t c = 0; c < textCols; ++c) {
      // Unwritten cells are skipped and keep the window's fill.
      if (!text[c].in_use) continue;
      const _cc708_pen_color& pc = w.cell_colors[r][c];
      const _cc708_pen_attr& pa = w.cell_attributes[r][c];
      font->current_background =
          font->user_background_on ? font->user_background : WithOpacity(pc.background_color, pc.background_opacity);
      font->current_foreground =
          font->user_foreground_on ? font->user_foreground : WithOpacity(pc.foreground_color, pc.foreground_opacity);
      font->italic = pa.italics ? 1 : 0;
      font->underline = pa.underline ? 1 : 0;
      DrawCC708Glyph(text[c].code, left + c * l.cellW, top + r * l.cellH, font, l.target);
    }
  }
}

// The whole buffer is cleared first, so a failed font load leaves an empty picture. The glyph size
// is set before the layout reads it, from a screen of 32 by 15 cells: 720 x 480 asks for 22 x 32.
_CC_RESULT Render708(const CCTarget& target, int64_t originX, int64_t originY, int64_t unitW, int64_t unitH,
                     int64_t limitW, int64_t limitH, _cc708_tv_window_screen* screen, _cc_font* font,
                     _cc_render* render, bool loadFace, size_t clearBytes) {
  std::memset(target.pixels, 0, clearBytes);
  SetCCGlyphSize(font, static_cast<int>(limitW / 32), static_cast<int>(limitH / 15));
  if (loadFace && !KRLoadFont(font, render)) return CC_RESULT_FONT_LOAD_FAILED;
  Layout l{target, originX, originY, unitW, unitH, limitW, limitH, font->glyph_width, font->glyph_height};
  // If the font record holds no size, the plain cell size is used for the layout.
  if (l.cellW == 0) l.cellW = static_cast<int>(limitW / 32);
  if (l.cellH == 0) l.cellH = static_cast<int>(limitH / 15);
  // The screen lists its windows highest priority first; drawing the chosen
  // ones from the last to the first leaves the highest priority on top.
  const int drawn = screen->count < kDrawnWindows ? screen->count : kDrawnWindows;
  for (int i = drawn - 1; i >= 0; --i) RenderCC708Windows(l, screen->windows[i], font);
  return CC_RESULT_OK;
}

// A screen without windows is refused, so these functions can't be used just to clear a picture.
bool CountValid(const _cc708_tv_window_screen* screen) {
  return screen->count >= 1 && screen->count <= CC708_WINDOWS;
}

}  // namespace

_CC_RESULT KRRenderCC708Screen(_cc_screen* surface, _cc708_tv_window_screen* screen, _cc_font* font,
                               _cc_render* render) {
  if (!surface || !surface->pixels || !screen || !font) return CC_RESULT_NULL_ARGUMENT;
  int width = 0, height = 0;
  if (surface->width < 0 || surface->height < 0 ||
      !CheckBufferSize(surface->width, surface->height, surface->size, &width, &height)) {
    return CC_RESULT_SIZE_MISMATCH;
  }
  if (!CountValid(screen)) return CC_RESULT_WINDOW_COUNT;
  const CCTarget target{surface->pixels, width, height, false};
  // The face is not loaded here, so the caller must have loaded it into font beforehand.
  return Render708(target, 0, 0, width, height, width, height, screen, font, render, false,
                   static_cast<size_t>(surface->size));
}

_CC_RESULT KRRenderCC708Buffer(uint8_t* pixels, int width, int height, int size, _cc708_tv_window_screen* screen,
                               _cc_font* font, _cc_render* render) {
  if (!pixels || !screen || !font) return CC_RESULT_NULL_ARGUMENT;
  int w = 0, h = 0;
  if (!CheckBufferSize(width, height, size, &w, &h)) return CC_RESULT_SIZE_MISMATCH;
  if (!CountValid(screen)) return CC_RESULT_WINDOW_COUNT;
  const CCTarget target{pixels, w, h, false};
  return Render708(target, 0, 0, w, h, w, h, screen, font, render, false, static_cast<size_t>(size));
}

// Draws into a rectangle that may reach outside the picture. The anchor grid uses the full w and
// h, while cell size and cutting use the visible part: x 400 and w 420 in a picture 720 wide give
// a grid unit of 2 and a visible width of 320. The font face is loaded on each call.
_CC_RESULT KRRenderCC708BufferArea(uint8_t* pixels, int width, int height, int size, int x, int y, int w, int h,
                                   _cc708_tv_window_screen* screen, _cc_font* font, _cc_render* render) {
  if (!pixels || !screen || !font) return CC_RESULT_NULL_ARGUMENT;
  int W = 0, H = 0;
  if (!CheckBufferSize(width, height, size, &W, &H)) return CC_RESULT_SIZE_MISMATCH;
  if (!CountValid(screen)) return CC_RESULT_WINDOW_COUNT;
  const int64_t top = y > 0 ? y : 0;
  const int64_t left = x > 0 ? x : 0;
  // Widened before adding, so a large position plus size can't overflow an int.
  int64_t bottom = static_cast<int64_t>(y) + h;
  int64_t right = static_cast<int64_t>(x) + w;
  if (bottom > H) bottom = H;
  if (right > W) right = W;
  // An area wholly outside the picture gets size 0 rather than a negative one.
  const int64_t areaH = bottom > top ? bottom - top : 0;
  const int64_t areaW = right > left ? right - left : 0;
  const CCTarget target{pixels, W, H, height > 0};
  return Render708(target, x, y, w > 0 ? w : 0, h > 0 ? h : 0, areaW, areaH, screen, font, render, true,
                   static_cast<size_t>(size));
}
