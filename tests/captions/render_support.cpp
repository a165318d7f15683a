/*
 * Supports the caption renderer tests by inspecting rendered pixel buffers, building font records
 * and rendering reference glyphs with FreeType alone. A test paints into an Image, then counts
 * colours or asks for the first difference from an expected picture. RenderedGlyph gives coverage
 * to hold a painted glyph against. WritePng is independent of the comparisons and only reads the
 * picture. Nothing is kept between calls: each FreeType or libpng object lives within one
 * function.
 */
#include "render_support.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

#include "support/tools.h"

namespace cctest {

bool operator==(_cc_color a, _cc_color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

std::string Describe(_cc_color c) {
  std::ostringstream s;
  s << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
  return s.str();
}

int Image::Count(_cc_color c) const {
  int n = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) n += At(x, y) == c;
  return n;
}

int Image::CountOpaque() const {
  int n = 0;
  // Starts at byte 3, the alpha of the first B, G, R, A pixel, and steps a whole pixel at a time.
  for (size_t i = 3; i < pixels.size(); i += 4) n += pixels[i] != 0;
  return n;
}

// The loop bounds come from this image and At does not check its range, so `want` must be at least
// as wide and high.
std::string Image::FirstDifference(const Image& want) const {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!(At(x, y) == want.At(x, y))) {
        std::ostringstream s;
        s << x << "," << y << ": have " << Describe(At(x, y)) << " want " << Describe(want.At(x, y));
        return s.str();
      }
    }
  }
  return "";
}

_cc_font MakeFont(const std::string& path, int scale) {
  _cc_font font;
  // Zeroing first leaves every field not set below at 0, including the path when the memory font
  // is chosen.
  std::memset(&font, 0, sizeof(font));
  if (path.empty()) {
    font.use_memory_font = 1;
  } else {
    std::snprintf(font.font_path, sizeof(font.font_path), "%s", path.c_str());
  }
  font.scale = static_cast<int16_t>(scale);
  return font;
}

std::string DejaVuPath() { return zqtest::RunTool("fc-match -f '%{file}' DejaVuSans").out; }

std::string BuiltInFontPath() { return ZQ_CAPTION_FONT_TTF; }

int GlyphShape::CoveredCount() const {
  int n = 0;
  for (uint8_t c : covered) n += c;
  return n;
}

GlyphShape RenderedGlyph(const std::string& fontPath, uint32_t code, int gw, int gh, bool italic) {
  GlyphShape shape;
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return shape;
  FT_Face face;
  if (FT_New_Face(lib, fontPath.c_str(), 0, &face) == 0) {
    // 16.16 fixed point: 0x10000 is 1.0 and 0x8000 is 0.5, so the italic shear moves a point right
    // by half its height.
    FT_Matrix m = {0x10000, italic ? 0x8000 : 0, 0, 0x10000};
    // Integer division truncates: gw = 12 gives a pixel width of 20 upright and 10 italic.
    FT_Set_Pixel_Sizes(face, italic ? gw * 5 / 6 : gw * 5 / 3, gh);
    FT_Set_Transform(face, &m, nullptr);
    // A glyph that loads as a bitmap needs no rendering; any failure here leaves the shape empty.
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_DEFAULT) == 0 &&
        (face->glyph->format == FT_GLYPH_FORMAT_BITMAP ||
         FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0)) {
      const FT_Bitmap& bm = face->glyph->bitmap;
      shape.width = static_cast<int>(bm.width);
      shape.rows = static_cast<int>(bm.rows);
      // FreeType metrics count 64ths of a pixel, so the shift gives whole pixels.
      shape.bearing = static_cast<int>(face->glyph->metrics.horiBearingY >> 6);
      for (int r = 0; r < shape.rows; ++r)
        for (int c = 0; c < shape.width; ++c) shape.covered.push_back(bm.buffer[r * bm.pitch + c] != 0);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return shape;
}

std::string WritePng(const Image& image, const std::string& name) {
  const std::string dir = ZQ_CAPTION_IMAGE_DIR;
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name + ".png";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this branch frees the writer and closes the
  // file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return "";
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are stored B, G, R, A; libpng swaps them while writing and leaves the image unchanged.
  png_set_bgr(png);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(&image.pixels[static_cast<size_t>(y) * image.width * 4]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return path;
}

}  // namespace cctest
