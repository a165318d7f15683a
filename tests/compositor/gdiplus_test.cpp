// The GDI+ stand-in: codecs, pictures read from files and saved as BMP into
// a memory stream, and files it must refuse.
#include <png.h>

#include <cstring>

#include "bmpfiles.h"
#include "compositor/D9Texture.h"
#include "fixture.h"
#include "support/files.h"
#include "zqplatform/gdiplus.h"

using namespace compositor_test;
using namespace Gdiplus;

namespace {

// Loads picture files through GDI+, saves them as BMP into memory and compares the bytes with what
// went in. Each fixture test writes its files into a fresh directory, which TearDown removes, and
// SavedBmp() does the round trip. Damaged files go straight to the flat load call, so that both
// the status and the image pointer can be checked. The text test needs no files: it draws into
// bitmaps and inspects their pixels.
class GdiPlus : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zqtest::MakeFreshDir("gdiplus"); }
  void TearDown() override { zqtest::RemoveTree(dir_); }

  // The BMP bytes GDI+ saves of a file.
  std::vector<uint8_t> SavedBmp(const std::string& path, Status* load) {
    std::u16string wide = Wide(path);
    Image image(wide.c_str());
    *load = image.GetLastStatus();
    std::vector<uint8_t> out;
    // A refused file gives an empty result, so callers check the status before they index the
    // bytes.
    if (*load != Ok) return out;
    CLSID bmp;
    EXPECT_GE(FindImageEncoderClsid(u"image/bmp", &bmp), 0);
    IStream* stream = nullptr;
    // TRUE ties the memory to the stream: the final Release frees it, so the bytes are copied out
    // first.
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    EXPECT_EQ(Ok, image.Save(stream, &bmp));
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULARGE_INTEGER end;
    // Seeking to the end yields the size. The position then has to return to the start, because
    // Read continues from wherever the stream stands.
    stream->Seek(zero, STREAM_SEEK_END, &end);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    out.resize((size_t)end.QuadPart);
    ULONG read = 0;
    stream->Read(out.data(), (ULONG)out.size(), &read);
    EXPECT_EQ(out.size(), read);
    stream->Release();
    return out;
  }

  std::string dir_;
};

TEST_F(GdiPlus, EncoderListNamesTheBmpCodecByMimeType) {
  CLSID clsid;
  EXPECT_GE(FindImageEncoderClsid(u"image/bmp", &clsid), 0);
  EXPECT_GE(FindImageEncoderClsid(u"image/png", &clsid), 0);
  EXPECT_EQ(-1, FindImageEncoderClsid(u"image/x-none", &clsid));
  UINT count = 0, size = 0;
  ASSERT_EQ(Ok, GdipGetImageEncodersSize(&count, &size));
  // One byte less than the size just reported, which must be refused rather than partly filled.
  std::vector<BYTE> small(size - 1);
  EXPECT_EQ(InvalidParameter, GdipGetImageEncoders(count, size - 1, (ImageCodecInfo*)small.data()));
}

TEST_F(GdiPlus, BmpFilesKeepTheirBitCountAndEveryRow) {
  // The widths give different row padding: 303 bytes padded to 304, 28 with none, 13 to 16, and 10
  // to 12.
  struct Case {
    int bpp;
    int width;
  } cases[] = {{24, 101}, {32, 7}, {8, 13}, {16, 5}};
  for (const Case& c : cases) {
    const int h = 9;
    std::vector<uint32_t> px((size_t)c.width * h);
    auto bytes = RandomBytes(px.size() * 4, (uint32_t)c.bpp);
    memcpy(px.data(), bytes.data(), bytes.size());
    if (c.bpp == 32)
      for (auto& p : px) p |= 0x80000000u;  // some alpha in every pixel
    auto file = MakeBmp(c.width, h, c.bpp, px);
    std::string path = dir_ + "/p" + std::to_string(c.bpp) + ".bmp";
    ASSERT_TRUE(WriteBytes(path, file));
    Status st;
    auto saved = SavedBmp(path, &st);
    ASSERT_EQ(Ok, st) << c.bpp;
    ASSERT_GE(saved.size(), 54u);
    // Byte 28 of a BMP holds the low byte of its bit count: 14 bytes of file header, then 14 into
    // the info header.
    EXPECT_EQ(c.bpp, saved[28]) << c.bpp;
    // The pixel rows are those of the file, bottom-up, padded alike.
    const size_t rowBytes = (((size_t)c.width * c.bpp + 31) / 32) * 4;
    // The offset of the pixels is little-endian at byte 10. Its low two bytes are enough for
    // headers this short.
    const uint32_t off = saved[10] | saved[11] << 8;
    ASSERT_EQ(off + rowBytes * h, saved.size());
    const uint32_t inOff = file[10] | file[11] << 8;
    // Compares the pixel bytes of each row and leaves out the padding, whose values do not matter.
    for (int y = 0; y < h; ++y)
      for (size_t b = 0; b < (size_t)c.width * c.bpp / 8; ++b)
        ASSERT_EQ(file[inOff + y * rowBytes + b], saved[off + y * rowBytes + b]) << c.bpp << " row " << y;
  }
}

TEST_F(GdiPlus, PngWithAlphaBecomesA32BitBmpWithItsAlpha) {
  const int w = 6, h = 4;
  std::vector<uint8_t> rgba((size_t)w * h * 4);
  // Alpha climbs from 0 to 255 over the 24 pixels while green and blue stay constant. Colours
  // multiplied by alpha on the way would show up at once: pixel 0 would lose its 200 and 30.
  for (int i = 0; i < w * h; ++i) {
    rgba[4 * i] = (uint8_t)(10 * i);
    rgba[4 * i + 1] = 200;
    rgba[4 * i + 2] = 30;
    rgba[4 * i + 3] = (uint8_t)(i * 255 / (w * h - 1));
  }
  png_image img;
  // libpng's simplified interface wants the structure zeroed and its version set before use.
  memset(&img, 0, sizeof(img));
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  std::string path = dir_ + "/a.png";
  ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, rgba.data(), 0, nullptr));
  Status st;
  auto saved = SavedBmp(path, &st);
  ASSERT_EQ(Ok, st);
  ASSERT_EQ(32, saved[28]);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // BMP stores the bottom row first, so picture row 0 is stored row 3, at byte 54 + 3 * 24 =
      // 126. Rows of 24 bytes need no padding.
      const uint8_t* p = &saved[54 + ((size_t)(h - 1 - y) * w + x) * 4];
      const uint8_t* s = &rgba[((size_t)y * w + x) * 4];
      // PNG data is red, green, blue, alpha, while BMP puts blue first, so indices 0 and 2 trade
      // places.
      EXPECT_EQ(s[2], p[0]);
      EXPECT_EQ(s[1], p[1]);
      EXPECT_EQ(s[0], p[2]);
      EXPECT_EQ(s[3], p[3]);
    }
}

TEST_F(GdiPlus, DamagedOrForeignFilesAreRefusedWithoutReadingPastThem) {
  std::vector<uint32_t> px(16 * 16, 0xFF102030);
  auto good = MakeBmp(16, 16, 24, px);
  std::vector<std::vector<uint8_t>> bad;
  // The picture needs 16 rows of 48 bytes, 768 in all, which 60 bytes cannot hold.
  bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 60));  // rows cut off
  auto huge = good;
  // Bytes 18 and 22 are width and height. At 24 bits this claims 90000 * 30000 = 2.7 billion
  // bytes, more than a signed 32-bit size can express.
  Put32(huge, 18, 30000);
  Put32(huge, 22, 30000);  // claims far more rows than it holds
  bad.push_back(huge);
  auto offset = good;
  // Adding the 768 bytes of rows to this offset in 32 bits wraps to 752, so a bounds check done
  // that way would pass.
  Put32(offset, 10, 0xFFFFFFF0u);  // pixel data beyond the end
  bad.push_back(offset);
  bad.push_back(RandomBytes(200, 3));
  bad.push_back({'B', 'M'});
  for (size_t i = 0; i < bad.size(); ++i) {
    std::string path = dir_ + "/bad" + std::to_string(i);
    ASSERT_TRUE(WriteBytes(path, bad[i]));
    std::u16string wide = Wide(path);
    GpImage* image = nullptr;
    EXPECT_NE(Ok, GdipLoadImageFromFile(reinterpret_cast<const WCHAR*>(wide.c_str()), &image)) << i;
    EXPECT_EQ(nullptr, image);
  }
  GpImage* image = nullptr;
  // A missing file has a status of its own, apart from files that exist but cannot be read as
  // pictures.
  EXPECT_EQ(FileNotFound, GdipLoadImageFromFile(u"/no/such/file.png", &image));
}

}  // namespace

namespace {

TEST(GdiPlusText, StringsAreDrawnWithTheBrushInsideTheirLayoutOnly) {
  Bitmap bitmap(120, 40, PixelFormat32bppARGB);
  ASSERT_EQ(Ok, bitmap.GetLastStatus());
  Graphics g(&bitmap);
  ASSERT_EQ(Ok, g.GetLastStatus());
  // Starts fully transparent, so any pixel with alpha afterwards was touched by the text.
  ASSERT_EQ(Ok, g.Clear(Color(0, 0, 0, 0)));
  FontFamily family(u"DejaVu Sans");
  ASSERT_EQ(Ok, family.GetLastStatus());
  Font font(&family, 20, FontStyleBold, UnitPixel);
  ASSERT_EQ(Ok, font.GetLastStatus());
  SolidBrush brush(Color(255, 250, 200, 20));
  // The text would run past x = 60: it is clipped there.
  ASSERT_EQ(Ok, g.DrawString(u"HHHHHHHHHH", -1, &font, RectF(10, 5, 50, 30), nullptr, &brush));
  int covered = 0, outside = 0, solid = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) {
      Color c;
      ASSERT_EQ(Ok, bitmap.GetPixel(x, y, &c));
      const ARGB v = c.GetValue();
      if ((v >> 24) == 0) continue;
      ++covered;
      // RectF takes x, y, width and height, so the layout covers columns 10 to 59 and rows 5 to
      // 34.
      if (x < 10 || x >= 60 || y < 5 || y >= 35) ++outside;
      if ((v >> 24) == 255) {
        ++solid;
        // 250, 200 and 20 are FA, C8 and 14. Partly covered edge pixels are not held to this
        // colour.
        EXPECT_EQ(0xFFFAC814u, v) << "a fully covered pixel has the brush's colour";
      }
    }
  // Without these minimums, a call that drew nothing would pass the check for stray pixels.
  EXPECT_GT(covered, 200);
  EXPECT_GT(solid, 50);
  EXPECT_EQ(0, outside);

  // A bitmap over the caller's memory draws there.
  std::vector<uint32_t> memory(32 * 32, 0xFF000000u);
  // The stride of 128 is 32 pixels of 4 bytes. The bitmap uses this memory in place, so the vector
  // is declared first and outlives it.
  Bitmap over(32, 32, 128, PixelFormat32bppRGB, reinterpret_cast<BYTE*>(memory.data()));
  Graphics g2(&over);
  ASSERT_EQ(Ok, g2.DrawString(u"W", 1, &font, RectF(0, 0, 32, 32), nullptr, &brush));
  // The memory began as opaque black, so the mask drops alpha and counts only pixels that gained
  // colour.
  EXPECT_GT(std::count_if(memory.begin(), memory.end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; }), 20);
  EXPECT_EQ(InvalidParameter, g2.DrawString(u"W", 1, nullptr, RectF(0, 0, 32, 32), nullptr, &brush));
}

}  // namespace
