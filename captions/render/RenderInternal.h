// Shared pieces of the caption renderer: the pixel target, the pixel writer
// and glyph preparation with FreeType.
#ifndef ZQ_CAPTION_RENDER_INTERNAL_H
#define ZQ_CAPTION_RENDER_INTERNAL_H

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>

#include "CaptionRecords.h"

extern const uint8_t kCaptionFont[];
extern const int32_t kCaptionFontSize;

// Byte orders of WritePixel: 0 R,G,B,A; 1 B,G,R,A (what every drawing uses);
// 2 A,R,G,B; 3 A,B,G,R.
void WritePixel(uint8_t* address, _cc_color color, int order);

// A picture of width x height pixels in a buffer. Picture row y (from the
// top) is stored in buffer row height - 1 - y when the buffer is bottom-up.
// Every write is checked against the picture, so no drawing can leave it.
struct CCTarget {
  uint8_t* pixels;
  int width;
  int height;
  bool bottom_up;

  void Put(int64_t x, int64_t y, _cc_color color) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const int64_t row = bottom_up ? height - 1 - y : y;
    WritePixel(pixels + (row * width + x) * 4, color, 1);
  }
  void Fill(int64_t x, int64_t y, int64_t w, int64_t h, _cc_color color) const {
    for (int64_t j = 0; j < h; ++j) {
      for (int64_t i = 0; i < w; ++i) Put(x + i, y + j, color);
    }
  }
};

// Loads and renders the glyph of a code into the face's slot with the font
// record's glyph size, italic shear and all; false on any FreeType failure
// or without a usable face.
FT_GlyphSlot PrepareGlyph(_cc_font* font, uint32_t code);

// Sets every covered pixel of the rendered glyph to the current foreground.
void PaintGlyphBitmap(const CCTarget& target, FT_GlyphSlot slot, int64_t x0, int64_t baseRow,
                      _cc_color color);

// Glyph size of the font record: the cell size scaled by the record's
// percentage.
void SetCCGlyphSize(_cc_font* font, int cellW, int cellH);

// Checks a buffer's size against its picture: width x height x 4 bytes, with
// width and height taken as absolute values. On success gives them.
bool CheckBufferSize(int width, int height, int size, int* absWidth, int* absHeight);

#endif  // ZQ_CAPTION_RENDER_INTERNAL_H
