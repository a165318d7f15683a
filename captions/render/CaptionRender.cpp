// The render context, fonts, pixel surfaces and the CEA-608 grid drawing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CaptionPaint.h"
#include "RenderInternal.h"

namespace {

// Turns a CEA-608 caption grid into pixels with FreeType glyphs, and creates and frees the render
// context, faces and surfaces used for it. The drawing entry points check arguments and buffer
// size, let SetCCGlyphSize derive the glyph size from the cell, call KRLoadFont and hand a
// CCTarget to DrawCC608Grid. The grid loop writes the colours and style of each used cell into the
// _cc_font record, which DrawCC608Glyph and PrepareGlyph read back, so a font record can serve
// just one drawing at a time.
const _cc_color kForeground608[CC608_FG_COUNT] = {
    {255, 255, 255, 255}, {0, 255, 0, 255},   {0, 0, 255, 255}, {0, 255, 255, 255}, {255, 0, 0, 255},
    {255, 255, 0, 255},   {255, 0, 255, 255}, {0, 0, 0, 255},   {0, 0, 0, 255},     {0, 0, 0, 0}};

// Looked up by the cell's background index, so the order of the entries has to follow the
// CC608_BG_ values.
const _cc_color kBackground608[CC608_BG_COUNT] = {
    {255, 255, 255, 255}, {255, 255, 255, 122}, {0, 255, 0, 255}, {0, 255, 0, 122}, {0, 0, 255, 255},
    {0, 0, 255, 122},     {0, 255, 255, 255},   {0, 255, 255, 122}, {255, 0, 0, 255}, {255, 0, 0, 122},
    {255, 255, 0, 255},   {255, 255, 0, 122},   {255, 0, 255, 255}, {255, 0, 255, 122}, {0, 0, 0, 255},
    {0, 0, 0, 122},       {0, 0, 0, 0},         {0, 0, 0, 255},     {0, 0, 0, 255}};

// Grids come from the caller; an index outside the palette draws as a
// cleared cell would.
_cc_color Foreground608(int32_t index) {
  return index >= 0 && index < CC608_FG_COUNT ? kForeground608[index] : kForeground608[CC608_FG_WHITE];
}
_cc_color Background608(int32_t index) {
  return index >= 0 && index < CC608_BG_COUNT ? kBackground608[index] : kBackground608[CC608_BG_BLACK];
}

// FT_UInt is unsigned: without this clamp a size of -1 would reach FreeType as 4,294,967,295.
int NonNegative(int v) { return v < 0 ? 0 : v; }

FT_Error SetPixelSizes(FT_Face face, int width, int height) {
  return FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(NonNegative(width)), static_cast<FT_UInt>(NonNegative(height)));
}

void DrawCC608Glyph(uint32_t code, int64_t cellX, int64_t cellY, int cellW, int cellH, _cc_font* font,
                    const CCTarget& target) {
  if (font->error) return;
  FT_GlyphSlot slot = PrepareGlyph(font, code);
  if (!slot) return;
  // Filled only once the glyph is ready, so a cell whose glyph fails keeps the cleared pixels and
  // gets no background box.
  target.Fill(cellX, cellY, cellW, cellH, font->current_background);
  const int gh = font->glyph_height;
  // Centres the bitmap: 21 pixels in a 40-pixel cell start 9 pixels in. A bitmap wider than its
  // cell can reach into the neighbouring cells, since CCTarget clips at the picture and not at the
  // cell.
  const int64_t x0 = cellX + (cellW - static_cast<int>(slot->bitmap.width)) / 2;
  const int64_t y0 = cellY + (cellH - gh) / 2;
  // The baseline lies three quarters down the glyph box, which leaves the last quarter for
  // descenders: with gh 40 it is 30 rows below y0.
  PaintGlyphBitmap(target, slot, x0, y0 + gh * 3 / 4, font->current_foreground);
  if (font->underline) {
    // The line is a tenth of the glyph height, at least one row, and stops at the cell's bottom
    // edge. With a cell of 48 rows and gh 40, y0 is cellY + 4 and the underline fills rows cellY +
    // 44 to cellY + 47.
    int t = gh / 10;
    if (t < 1) t = 1;
    for (int64_t y = y0 + gh; y < y0 + gh + t && y < cellY + cellH; ++y) {
      target.Fill(cellX, y, cellW, 1, font->current_foreground);
    }
  }
}

// Draws every cell in use of a grid whose cells are cellW x cellH pixels,
// the first at (left, top).
void DrawCC608Grid(const CCTarget& target, int64_t left, int64_t top, int cellW, int cellH,
                   const _cc608_buffer* grid, _cc_font* font) {
  for (int r = 0; r < CC608_ROWS; ++r) {
    for (int c = 0; c < CC608_COLUMNS; ++c) {
      const _cc608_cell& cell = grid->rows[r].cells[c];
      if (!cell.in_use) continue;
      // A colour the user switched on replaces the cell's own in the whole grid. These record
      // fields are the only way the style reaches the glyph functions, so they are set anew for
      // each cell before the call.
      font->current_foreground = font->user_foreground_on ? font->user_foreground : Foreground608(cell.foreground);
      font->current_background = font->user_background_on ? font->user_background : Background608(cell.background);
      font->italic = cell.italic;
      font->underline = cell.underline;
      DrawCC608Glyph(static_cast<uint32_t>(cell.code), left + static_cast<int64_t>(c) * cellW,
                     top + static_cast<int64_t>(r) * cellH, cellW, cellH, font, target);
    }
  }
}

_CC_RESULT Render608Whole(uint8_t* pixels, int width, int height, int size, _cc608_buffer* grid, _cc_font* font,
                          _cc_render* render) {
  // The size comes first because KRLoadFont applies it to the new face. The picture is cleared
  // only after the font has loaded, so a font failure here leaves the caller's pixels as they
  // were.
  SetCCGlyphSize(font, width / CC608_COLUMNS, height / CC608_ROWS);
  if (!KRLoadFont(font, render)) return CC_RESULT_FONT_LOAD_FAILED;
  std::memset(pixels, 0, static_cast<size_t>(size));
  // Whole pictures are drawn top-down whatever the sign of the caller's height; only the area
  // function looks at that sign.
  const CCTarget target{pixels, width, height, false};
  DrawCC608Grid(target, 0, 0, width / CC608_COLUMNS, height / CC608_ROWS, grid, font);
  return CC_RESULT_OK;
}

}  // namespace

// The scale is a percentage of the cell: a glyph never grows past its cell,
// so a wild scale cannot make one glyph cover (and cost) a whole picture.
static int16_t Scaled(int cell, int scale) {
  if (scale > 100) scale = 100;
  if (scale < 0) scale = 0;
  // Multiplied in 64 bits, then rounded down: a cell of 54 at scale 80 gives 4320 / 100 = 43. The
  // cap matters for very wide pictures, whose cells can exceed the record's 16-bit size fields.
  const int64_t v = static_cast<int64_t>(cell) * scale / 100;
  return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v);
}

void SetCCGlyphSize(_cc_font* font, int cellW, int cellH) {
  font->glyph_height = Scaled(cellH, font->scale);
  font->glyph_width = Scaled(cellW, font->scale);
}

void WritePixel(uint8_t* address, _cc_color color, int order) {
  switch (order) {
    case 0:
      address[0] = color.r, address[1] = color.g, address[2] = color.b, address[3] = color.a;
      break;
    case 1:
      address[0] = color.b, address[1] = color.g, address[2] = color.r, address[3] = color.a;
      break;
    case 2:
      address[0] = color.a, address[1] = color.r, address[2] = color.g, address[3] = color.b;
      break;
    // Takes order 3 and every value not listed above.
    default:
      address[0] = color.a, address[1] = color.b, address[2] = color.g, address[3] = color.r;
      break;
  }
}

FT_GlyphSlot PrepareGlyph(_cc_font* font, uint32_t code) {
  FT_Face face = static_cast<FT_Face>(font->face);
  if (!face) return nullptr;
  // A code the font lacks gives index 0, which loads the font's missing-glyph shape instead of
  // failing.
  const FT_UInt index = FT_Get_Char_Index(face, code);
  FT_Error err;
  if (font->italic) {
    // 16.16 fixed point: 0x8000 is one half, so a point 20 pixels above the baseline moves 10
    // pixels to the right.
    FT_Matrix shear = {0x10000, 0x8000, 0, 0x10000};
    err = SetPixelSizes(face, font->glyph_width * 5 / 6, font->glyph_height);
    if (!err) FT_Set_Transform(face, &shear, nullptr);
  } else {
    FT_Matrix identity = {0x10000, 0, 0, 0x10000};
    // Upright glyphs get twice the nominal width of italic ones: glyph_width 24 asks for 40 here
    // and 20 above. Size and transform stay on the face between calls, so both branches must set
    // both, or an upright glyph after an italic one would be slanted.
    err = SetPixelSizes(face, font->glyph_width * 5 / 3, font->glyph_height);
    if (!err) FT_Set_Transform(face, &identity, nullptr);
  }
  if (err) return nullptr;
  if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT)) return nullptr;
  FT_GlyphSlot slot = face->glyph;
  // A font may supply a ready bitmap, which needs no rendering. The slot belongs to the face and
  // is overwritten by the next load, so it has to be painted before another glyph is prepared.
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) return nullptr;
  return slot;
}

void PaintGlyphBitmap(const CCTarget& target, FT_GlyphSlot slot, int64_t x0, int64_t baseRow, _cc_color color) {
  const FT_Bitmap& bm = slot->bitmap;
  // Glyphs without ink, such as a space, may have no buffer; their cell background is already
  // painted.
  if (!bm.buffer) return;
  // Metrics are in 1/64 pixel: 1920 >> 6 is 30, so with baseRow 70 the bitmap's first row lands on
  // row 40.
  const int64_t bearing = slot->metrics.horiBearingY >> 6;
  const bool mono = bm.pixel_mode == FT_PIXEL_MODE_MONO;
  for (unsigned r = 0; r < bm.rows; ++r) {
    // pitch is signed and may be negative; the 64-bit cast keeps the product signed, where
    // unsigned r would turn it into a huge offset.
    const uint8_t* line = bm.buffer + static_cast<int64_t>(r) * bm.pitch;
    for (unsigned c = 0; c < bm.width; ++c) {
      // Mono bitmaps hold eight pixels a byte, leftmost in the high bit: column 10 is byte 1, mask
      // 0x20. In other modes any nonzero coverage paints the full colour, without blending.
      const bool covered = mono ? (line[c >> 3] & (0x80 >> (c & 7))) != 0 : line[c] != 0;
      if (covered) target.Put(x0 + c, baseRow + r - bearing, color);
    }
  }
}

bool CheckBufferSize(int width, int height, int size, int* absWidth, int* absHeight) {
  // Widened before negating, because -INT32_MIN does not fit in an int; that value becomes
  // 2,147,483,648 and fails the range check below.
  const int64_t w = width < 0 ? -static_cast<int64_t>(width) : width;
  const int64_t h = height < 0 ? -static_cast<int64_t>(height) : height;
  // A picture without pixels has nothing to draw into; 64-bit arithmetic
  // keeps a huge picture from passing the check by overflow.
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX || w * h * 4 != size) return false;
  *absWidth = static_cast<int>(w);
  *absHeight = static_cast<int>(h);
  return true;
}

// The font pointers refer to the built-in array, not to a copy, so the context owns only itself
// and the FreeType library. Either failure returns null with nothing left allocated.
_cc_render* KRCreateRender() {
  auto* render = static_cast<_cc_render*>(std::calloc(1, sizeof(_cc_render)));
  if (!render) return nullptr;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library)) {
    std::free(render);
    return nullptr;
  }
  render->library = library;
  render->resource = kCaptionFont;
  render->font = kCaptionFont;
  render->font_size = kCaptionFontSize;
  return render;
}

// Closing the library also destroys the faces opened from it, so call KRUnLoadFont for each font
// first; afterwards its face pointer would be stale.
void KRDestoryRender(_cc_render* render) {
  if (!render) return;
  if (render->library) FT_Done_FreeType(static_cast<FT_Library>(render->library));
  std::free(render);
}

bool KRLoadFont(_cc_font* font, _cc_render* render) {
  if (!font || !render || !render->library) return false;
  FT_Library library = static_cast<FT_Library>(render->library);
  font->library = library;
  // The context's font replaces the record's own memory font. FreeType reads it in place, so the
  // bytes must outlive the face.
  if (render->font) {
    font->memory_font = render->font;
    font->memory_font_size = render->font_size;
  }
  auto openMemory = [&](FT_Face* face) -> FT_Error {
    if (!font->memory_font) return FT_Err_Invalid_Argument;
    return FT_New_Memory_Face(library, font->memory_font, font->memory_font_size, 0, face);
  };
  FT_Face face = nullptr;
  FT_Error err;
  if (font->use_memory_font) {
    err = openMemory(&face);
  } else {
    // The path field need not hold a terminator; never read past it.
    char path[CC_FONT_PATH_SIZE + 1];
    std::memcpy(path, font->font_path, CC_FONT_PATH_SIZE);
    path[CC_FONT_PATH_SIZE] = 0;
    err = FT_New_Face(library, path, 0, &face);
    if (err) {
      // Stays set in the record, so after one failed path later loads go straight to the memory
      // font.
      font->use_memory_font = 1;
      err = openMemory(&face);
    }
  }
  if (err) {
    font->error = static_cast<int16_t>(err);
    return false;
  }
  // The old face is released only after the new one has opened, so a failed open leaves the
  // previous face in place.
  if (font->face) FT_Done_Face(static_cast<FT_Face>(font->face));
  font->face = face;
  err = SetPixelSizes(face, font->glyph_width * 5 / 3, font->glyph_height);
  if (err) {
    font->error = static_cast<int16_t>(err);
    return false;
  }
  return true;
}

// Clearing the pointer makes a second call harmless and lets KRLoadFont start afresh.
void KRUnLoadFont(_cc_font* font, _cc_render* render) {
  if (!font || !render || !render->library || !font->face) return;
  FT_Done_Face(static_cast<FT_Face>(font->face));
  font->face = nullptr;
}

_cc_screen* KRCreateCCScreen(int width, int height) {
  // The surface keeps its size in 16 and 32 bits.
  if (width <= 0 || height <= 0 || width > INT16_MAX || height > INT16_MAX) return nullptr;
  // Both sides can pass the 16-bit check and still be too large together: 32767 x 32767 x 4 is
  // 4,294,705,156, beyond the 32-bit size field.
  const int64_t size = static_cast<int64_t>(width) * height * 4;
  if (size > INT32_MAX) return nullptr;
  auto* screen = static_cast<_cc_screen*>(std::calloc(1, sizeof(_cc_screen)));
  if (!screen) return nullptr;
  screen->pixels = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
  if (!screen->pixels) {
    std::free(screen);
    return nullptr;
  }
  screen->width = static_cast<int16_t>(width);
  screen->height = static_cast<int16_t>(height);
  screen->size = static_cast<int32_t>(size);
  return screen;
}

void KRDestoryCCScreen(_cc_screen* screen) {
  if (!screen) return;
  std::free(screen->pixels);
  std::free(screen);
}

// Takes effect at the next drawing, when DrawCC608Grid reads the flag; switching off brings back
// the cells' own colours.
void KRRenderCCSetBackgroundColor(_cc_font* font, bool on, _cc_color color) {
  if (!font) return;
  if (on) font->user_background = color;
  font->user_background_on = on ? 1 : 0;
}

void KRRenderCCSetFontColor(_cc_font* font, bool on, _cc_color color) {
  if (!font) return;
  if (on) font->user_foreground = color;
  font->user_foreground_on = on ? 1 : 0;
}

_CC_RESULT KRRenderCC608Screen(_cc_screen* screen, _cc608_buffer* grid, _cc_font* font, _cc_render* render) {
  if (!screen || !screen->pixels || !grid || !font || !render) return CC_RESULT_NULL_ARGUMENT;
  int width = 0, height = 0;
  // CheckBufferSize works on absolute values, so a surface with negative sides has to be refused
  // separately.
  if (!CheckBufferSize(screen->width, screen->height, screen->size, &width, &height) || screen->width < 0 ||
      screen->height < 0) {
    return CC_RESULT_SIZE_MISMATCH;
  }
  return Render608Whole(screen->pixels, width, height, screen->size, grid, font, render);
}

_CC_RESULT KRRenderCC608Buffer(uint8_t* pixels, int width, int height, int size, _cc608_buffer* grid,
                               _cc_font* font, _cc_render* render) {
  if (!pixels || !grid || !font || !render) return CC_RESULT_NULL_ARGUMENT;
  int w = 0, h = 0;
  if (!CheckBufferSize(width, height, size, &w, &h)) {
    std::fputs("NOTEQUAL\n", stdout);
    return CC_RESULT_SIZE_MISMATCH;
  }
  return Render608Whole(pixels, w, h, size, grid, font, render);
}

_CC_RESULT KRRenderCC608BufferArea(uint8_t* pixels, int width, int height, int size, int x, int y, int w, int h,
                                   _cc608_buffer* grid, _cc_font* font, _cc_render* render) {
  if (!pixels || !grid || !font || !render) return CC_RESULT_NULL_ARGUMENT;
  int W = 0, H = 0;
  if (!CheckBufferSize(width, height, size, &W, &H)) {
    std::fputs("NOTEQUAL\n", stdout);
    return CC_RESULT_SIZE_MISMATCH;
  }
  // The whole picture is cleared, not just the area, and before the font is loaded: a font failure
  // here returns a blank picture.
  std::memset(pixels, 0, static_cast<size_t>(size));
  const int64_t top = y > 0 ? y : 0;
  const int64_t left = x > 0 ? x : 0;
  // Added in 64 bits so that large arguments cannot overflow. Clipping shrinks the grid instead of
  // cropping it: y 400 and h 200 in a picture of 480 rows leave 80 rows, which all caption rows
  // then share.
  int64_t bottom = static_cast<int64_t>(y) + h;
  int64_t right = static_cast<int64_t>(x) + w;
  if (bottom > H) bottom = H;
  if (right > W) right = W;
  // An area outside the picture has no cells.
  const int cellH = bottom > top ? static_cast<int>((bottom - top) / CC608_ROWS) : 0;
  const int cellW = right > left ? static_cast<int>((right - left) / CC608_COLUMNS) : 0;
  SetCCGlyphSize(font, cellW, cellH);
  if (!KRLoadFont(font, render)) return CC_RESULT_FONT_LOAD_FAILED;
  const CCTarget target{pixels, W, H, height > 0};
  DrawCC608Grid(target, left, top, cellW, cellH, grid, font);
  return CC_RESULT_OK;
}
