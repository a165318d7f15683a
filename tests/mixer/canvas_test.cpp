// The canvas, channels and alpha images: sizes, the black of each format,
// clipping, no scaling, opacity, row order and refused overlays.
#include <gtest/gtest.h>

#include <vector>

#include "libcolorspace/ColorSpace.h"
#include "libcolorspace/ColorSpaceConverter.h"
#include "mixer/VideoMixer.h"

namespace {

// Small pictures with known bytes are drawn onto a canvas, and single canvas bytes are then
// compared with values worked out by hand. A CVideoMixer owns the canvas; channels and alpha
// images are set up against it first and then draw into its buffer. Rectangles include their right
// and bottom edges, so R(0, 0, 31, 15) covers 32 by 16 pixels. Tests clear or refill the canvas
// between draws wherever an earlier picture could hide a result.
RECT R(int l, int t, int r, int b) { return RECT{l, t, r, b}; }

TEST(MixerCanvas, StridesSizesAndTheBlackOfEachFormat) {
  CVideoMixer rg32, rg24, yuy2, uyvy, i420, nv12;
  ASSERT_EQ(1, rg32.Create(1920, 1080, FOURCC_RG32));
  EXPECT_EQ(7680, rg32.GetStride());
  ASSERT_EQ(1, rg24.Create(1918, 4, FOURCC_RG24));
  // 1918 * 3 = 5754 bytes, padded to 5760; rounding to a multiple of 4 would give only 5756.
  EXPECT_EQ(5760, rg24.GetStride());
  ASSERT_EQ(1, i420.Create(1280, 720, FOURCC_I420));
  EXPECT_EQ(1280, i420.GetStride());
  EXPECT_EQ(1382400, i420.GetImageBytes());
  EXPECT_EQ(0, nv12.Create(64, 48, FOURCC_NV12)) << "NV12 has no canvas";
  // A refused Create leaves the canvas without a format.
  EXPECT_EQ(FOURCC_UNKN, nv12.GetFourCC());
  EXPECT_EQ(0, reinterpret_cast<uintptr_t>(rg32.GetBuffer()) & 15);

  ASSERT_EQ(1, yuy2.Create(720, 576, FOURCC_YUY2));
  // Filled with another value first, so that the black found below must come from Clear.
  memset(yuy2.GetBuffer(), 0xAB, yuy2.GetImageBytes());
  yuy2.Clear();
  const BYTE black[4] = {0x10, 0x80, 0x10, 0x80};
  for (int y : {0, 575}) EXPECT_EQ(0, memcmp(yuy2.GetBuffer() + y * yuy2.GetStride(), black, 4));
  // Byte 1439 is the last of the first 1440-byte row, a chroma byte, so the row is cleared to its
  // end.
  EXPECT_EQ(0x80, yuy2.GetBuffer()[1439]);
  ASSERT_EQ(1, uyvy.Create(64, 2, FOURCC_UYVY));
  uyvy.Clear();
  EXPECT_EQ(0x80, uyvy.GetBuffer()[0]);
  EXPECT_EQ(0x10, uyvy.GetBuffer()[1]);
  memset(i420.GetBuffer(), 0, i420.GetImageBytes());
  i420.Clear();
  // The last luma byte, then the first and the last chroma byte: both sides of the plane border
  // and the end of the buffer.
  EXPECT_EQ(16, i420.GetBuffer()[1280 * 720 - 1]);
  EXPECT_EQ(128, i420.GetBuffer()[1280 * 720]);
  EXPECT_EQ(128, i420.GetBuffer()[1382400 - 1]);
}

// A 64 by 32 black canvas and a 32 by 16 picture whose pixels name their own position, so a canvas
// pixel tells which source pixel reached it. Byte 2 is 200 throughout the picture and 0 on the
// cleared canvas, which shows whether anything was drawn there.
class Rg32Canvas : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, canvas.Create(64, 32, FOURCC_RG32));
    canvas.Clear();
    frame.assign(32 * 16 * 4, 0);
    // Each pixel holds its own row in byte 0 and column in byte 1.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) frame[(y * 32 + x) * 4] = (BYTE)y, frame[(y * 32 + x) * 4 + 1] = (BYTE)x,
                                   frame[(y * 32 + x) * 4 + 2] = 200;
  }
  const BYTE* Px(int x, int y) { return canvas.GetBuffer() + y * canvas.GetStride() + x * 4; }
  CVideoMixer canvas;
  std::vector<BYTE> frame;
};

TEST_F(Rg32Canvas, ChannelsClipNeverScaleAndKeepTheirRowOrder) {
  CVideoMixerChannel ch;
  ASSERT_EQ(1, ch.Configure(&canvas, 32, 16, FOURCC_RG32));
  // Both are 32 by 16. Canvas column 0 shows picture column 0 + 10 = 10, and canvas row 31 shows
  // picture row 31 - 20 = 11.
  RECT src = R(0, 0, 31, 15), dst = R(-10, 20, 21, 35);
  ch.Draw(frame.data(), 128, 1, &src, &dst, 255);
  // The first 10 columns fall left of the canvas, the last 4 rows below.
  EXPECT_EQ(10, Px(0, 20)[1]);
  EXPECT_EQ(0, Px(0, 20)[0]);
  EXPECT_EQ(11, Px(0, 31)[0]);
  EXPECT_EQ(0, Px(22, 20)[2]) << "nothing right of the rectangle";
  canvas.Clear();
  // Columns -100 to -69 are 32 wide but lie wholly left of the canvas, so nothing may be drawn.
  RECT left = R(-100, 0, -69, 15);
  RECT s2 = R(0, 0, 31, 15);
  ch.Draw(frame.data(), 128, 1, &s2, &left, 255);
  for (int i = 0; i < canvas.GetImageBytes(); ++i) ASSERT_EQ(0, canvas.GetBuffer()[i]);
  // The target is twice the source in both directions; with unequal sizes Draw leaves the canvas
  // alone.
  RECT big = R(0, 0, 63, 31);
  ch.Draw(frame.data(), 128, 1, &s2, &big, 255);
  for (int i = 0; i < canvas.GetImageBytes(); ++i) ASSERT_EQ(0, canvas.GetBuffer()[i]) << "no scaling";
  // A source rectangle past the picture is cut to it, not read beyond.
  RECT wide = R(16, 8, 47, 23), at = R(0, 0, 31, 15);
  ch.Draw(frame.data(), 128, 1, &wide, &at, 255);
  // Only columns 16 to 31 and rows 8 to 15 exist in the picture, so a 16 by 8 piece is drawn and
  // column 16 of the canvas stays black.
  EXPECT_EQ(16, Px(0, 0)[1]);
  EXPECT_EQ(8, Px(0, 0)[0]);
  EXPECT_EQ(0, Px(16, 0)[2]);
  // Bottom-up: memory row 15 is the top row and lands at the top.
  canvas.Clear();
  ch.Draw(frame.data(), 128, 0, &s2, &at, 255);
  EXPECT_EQ(15, Px(0, 0)[0]);
  EXPECT_EQ(0, Px(0, 15)[0]);
}

TEST_F(Rg32Canvas, OpacityZeroHalfAndFull) {
  CVideoMixerChannel ch;
  ASSERT_EQ(1, ch.Configure(&canvas, 32, 16, FOURCC_RG32));
  RECT s = R(0, 0, 31, 15), d = R(0, 0, 31, 15);
  memset(canvas.GetBuffer(), 100, canvas.GetImageBytes());
  ch.Draw(frame.data(), 128, 1, &s, &d, 0);
  EXPECT_EQ(100, Px(3, 3)[2]);
  ch.Draw(frame.data(), 128, 1, &s, &d, 128);
  // (12700 + 25600) >> 8 = 149. The weights add up to 255, not 256, so the formula loses a little:
  // at opacity 255 it would give 199 and at 0 it would give 99. The exact 200 and 100 expected
  // here need both ends handled apart from it.
  EXPECT_EQ((100 * 127 + 200 * 128) >> 8, Px(3, 3)[2]);
  ch.Draw(frame.data(), 128, 1, &s, &d, 255);
  EXPECT_EQ(200, Px(3, 3)[2]);
}

TEST(MixerChannel, ABottomUpRgbCaptureIsUprightOnAPackedYuvCanvas) {
  CVideoMixer canvas;
  ASSERT_EQ(1, canvas.Create(32, 16, FOURCC_YUY2));
  canvas.Clear();
  std::vector<BYTE> frame(32 * 16 * 4, 0);
  // White top row (stored last, bottom-up), black elsewhere.
  memset(&frame[15 * 128], 255, 128);
  CVideoMixerChannel ch;
  ASSERT_EQ(1, ch.Configure(&canvas, 32, 16, FOURCC_RG32));
  RECT r = R(0, 0, 31, 15);
  // 255 replaces the canvas and 254 blends with it; the row order must come out the same either
  // way.
  for (BYTE alpha : {(BYTE)255, (BYTE)254}) {
    canvas.Clear();
    ch.Draw(frame.data(), 128, 0, &r, &r, alpha);
    EXPECT_GT(canvas.GetBuffer()[0], 200) << "top row bright, alpha " << (int)alpha;
    EXPECT_LT(canvas.GetBuffer()[15 * canvas.GetStride()], 40);
  }
}

TEST(MixerAlphaImage, OverlaysBlendThroughTheirAlphaAndNeedARgb32OrPacked422Canvas) {
  std::vector<BYTE> argb(8 * 2 * 4, 0);
  // Only the first of the two rows is filled; the second stays wholly transparent.
  for (int x = 0; x < 8; ++x) {
    BYTE* p = &argb[x * 4];
    p[0] = 0, p[1] = 0, p[2] = 255, p[3] = x < 4 ? 255 : 0;  // red, left half opaque
  }
  for (DWORD bad : {FOURCC_RG24, FOURCC_I420}) {
    CVideoMixer c;
    ASSERT_EQ(1, c.Create(16, 4, bad));
    CVideoMixerAlphaImage img;
    EXPECT_EQ(0, img.SetImage(&c, 8, 2, argb.data(), 32, 1));
  }
  CVideoMixer rgb;
  ASSERT_EQ(1, rgb.Create(16, 4, FOURCC_RG32));
  rgb.Clear();
  CVideoMixerAlphaImage img;
  ASSERT_EQ(1, img.SetImage(&rgb, 8, 2, argb.data(), 32, 1));
  // Two columns are cut off at the left, so canvas pixels 0 and 1 show the opaque columns 2 and 3,
  // and pixel 2 shows the transparent column 4.
  img.Blend(-2, 1);
  const BYTE* row = rgb.GetBuffer() + rgb.GetStride();
  EXPECT_EQ(255, row[2]) << "opaque pixel exact";
  EXPECT_EQ(255, row[1 * 4 + 2]);
  EXPECT_EQ(0, row[2 * 4 + 2]) << "transparent pixel leaves the canvas exactly";
  EXPECT_EQ(0, rgb.GetBuffer()[2]) << "row 0 untouched";

  CVideoMixer yuy;
  ASSERT_EQ(1, yuy.Create(16, 4, FOURCC_YUY2));
  yuy.Clear();
  CVideoMixerAlphaImage y2;
  ASSERT_EQ(1, y2.SetImage(&yuy, 8, 2, argb.data(), 32, 1));
  y2.Blend(4, 0);
  const BYTE* p = yuy.GetBuffer();
  EXPECT_EQ(0x10, p[0]) << "left of the overlay: still black";
  // Two bytes per pixel put the overlay's left edge at byte 4 * 2 = 8 and its transparent half
  // four pixels on, at byte 16.
  EXPECT_NE(0x10, p[8]) << "opaque red luma";
  EXPECT_EQ(0x10, p[8 + 8]) << "transparent half: video black stays 16";
  EXPECT_EQ(0x80, p[8 + 9]);
}

}  // namespace
