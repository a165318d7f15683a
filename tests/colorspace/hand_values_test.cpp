// Pixel values worked out by hand from the colour arithmetic, with colours
// whose sums go negative (the shift rounds towards minus infinity), that
// saturate, and whose components differ from pixel to pixel; and byte
// offsets worked out by hand for crops of bottom-up planar images. None of
// the expected bytes comes from the test's reference conversion.
#include <gtest/gtest.h>

#include <cstring>

#include "ColorSpaceConverter.h"

namespace {

DWORD Code(const char* s) { return MAKEFOURCC(s[0], s[1], s[2], s[3]); }
using Bytes = std::vector<uint8_t>;

// Converts a whole top-down image held in tight rows.
Bytes Whole(const char* from, const char* to, int w, int h, Bytes src, int srcPitch, int dstPitch, size_t dstBytes) {
  Bytes dst(dstBytes, 0xEE);
  CColorSpaceConverter c;
  EXPECT_EQ(1, c.SetFormats(Code(from), Code(to)));
  EXPECT_EQ(1, c.Convert(src.data(), srcPitch, w, h, 0, 0, dst.data(), dstPitch, w, h, 0, 0, w, h, 0));
  return dst;
}

TEST(HandValues, RgbToYuvOfDistinctPixels) {
  // A 2 x 2 block (R, G, B): (200, 30, 90) (17, 250, 3) over (91, 92, 255) (0, 1, 129).
  // Y 91 146 110 29; the block average (77, 93, 119) gives U 141 and
  // V ((8624 - 8742 - 2142) >> 8) + 128 = -9 + 128 = 119.
  Bytes rg24 = {90, 30, 200, 3, 250, 17, 255, 92, 91, 129, 1, 0};
  EXPECT_EQ(Bytes({91, 146, 110, 29, 141, 119}), Whole("RG24", "I420", 2, 2, rg24, 6, 2, 6));
  Bytes rg32 = {90, 30, 200, 7, 3, 250, 17, 7, 255, 92, 91, 7, 129, 1, 0, 7};
  EXPECT_EQ(Bytes({91, 146, 110, 29, 119, 141}), Whole("RG32", "YV12", 2, 2, rg32, 8, 2, 6));
  EXPECT_EQ(Bytes({91, 146, 110, 29}), Whole("RG32", "GRAY", 2, 2, rg32, 8, 2, 4));

  // A pair (255, 10, 77) (0, 201, 30): Y 94 and 120; the average (127, 105, 53)
  // gives U ((5936 - 4826 - 7770) >> 8) + 128 = -27 + 128 = 101 and V 141.
  Bytes pair32 = {77, 10, 255, 0, 30, 201, 0, 0};
  EXPECT_EQ(Bytes({94, 101, 120, 141}), Whole("RG32", "YUY2", 2, 1, pair32, 8, 4, 4));
  EXPECT_EQ(Bytes({101, 94, 141, 120}), Whole("RG24", "UYVY", 2, 1, {77, 10, 255, 30, 201, 0}, 6, 4, 4));

  // 16-bit sources widen with zero low bits: RG16 0xA5C3 is (160, 184, 24),
  // Y 152; 0x1234 is (16, 68, 160), Y 70. As RG15 0xA5C3 is (72, 112, 24),
  // Y 93 (bit 15 ignored), and 0x8001 is (0, 0, 8), Y 16.
  EXPECT_EQ(Bytes({152, 70}), Whole("RG16", "GRAY", 2, 1, {0xC3, 0xA5, 0x34, 0x12}, 4, 2, 2));
  EXPECT_EQ(Bytes({93, 16}), Whole("RG15", "GRAY", 2, 1, {0xC3, 0xA5, 0x01, 0x80}, 4, 2, 2));
}

TEST(HandValues, YuvToRgbOfSaturatingChroma) {
  // Y 100, U 50, V 200: R (6216 + 7344) >> 6 = 211, G (6216 - 1794) >> 6 = 69,
  // B below 0.
  Bytes i420 = {100, 100, 100, 100, 50, 200};
  EXPECT_EQ(Bytes({0, 69, 211, 0, 69, 211, 0, 69, 211, 0, 69, 211}), Whole("I420", "RG24", 2, 2, i420, 2, 6, 12));
  EXPECT_EQ(Bytes({0x20, 0xD2, 0x20, 0xD2, 0x20, 0xD2, 0x20, 0xD2}), Whole("I420", "RG16", 2, 2, i420, 2, 4, 8));
  EXPECT_EQ(Bytes({0x00, 0x69, 0x00, 0x69, 0x00, 0x69, 0x00, 0x69}), Whole("I420", "RG15", 2, 2, i420, 2, 4, 8));
  // YV12 holds V before U: the same bytes in plane order give the same colour.
  EXPECT_EQ(Bytes({0, 69, 211, 0, 69, 211, 0, 69, 211, 0, 69, 211}),
            Whole("YV12", "RG24", 2, 2, {100, 100, 100, 100, 200, 50}, 2, 6, 12));

  // U 16, V 240 with Y 235 gives (255, 205, 27) and with Y 16 (178, 0, 0);
  // each row of the pair keeps its own luma.
  Bytes block = {235, 16, 16, 235, 16, 240};
  EXPECT_EQ(Bytes({27, 205, 255, 0, 0, 0, 178, 0, 0, 0, 178, 0, 27, 205, 255, 0}),
            Whole("I420", "RG32", 2, 2, block, 2, 8, 16));

  // Y0 30, U 220, Y1 200, V 30: (0, 59, 201) and (56, 255, 255), green of the
  // second past 16384.
  EXPECT_EQ(Bytes({201, 59, 0, 0, 255, 255, 56, 0}), Whole("YUY2", "RG32", 2, 1, {30, 220, 200, 30}, 4, 8, 8));
  // U 60, Y 120, V 70: (27, 193, 0).
  EXPECT_EQ(Bytes({0, 193, 27, 0, 193, 27}), Whole("UYVY", "RG24", 2, 1, {60, 120, 70, 120}, 4, 6, 6));
}

TEST(HandValues, SixteenBitLayouts) {
  // (R, G, B) = (0xAB, 0xCD, 0xEF): RG16 21 << 11 | 51 << 5 | 29 = 0xAE7D,
  // RG15 21 << 10 | 25 << 5 | 29 = 0x573D.
  EXPECT_EQ(Bytes({0x7D, 0xAE}), Whole("RG24", "RG16", 1, 1, {0xEF, 0xCD, 0xAB}, 4, 4, 2));
  EXPECT_EQ(Bytes({0x3D, 0x57}), Whole("RG32", "RG15", 1, 1, {0xEF, 0xCD, 0xAB, 0xFF}, 4, 4, 2));
  EXPECT_EQ(Bytes({232, 204, 168}), Whole("RG16", "RG24", 1, 1, {0x7D, 0xAE}, 4, 4, 3));
  EXPECT_EQ(Bytes({0x5D, 0xAE}), Whole("RG15", "RG16", 1, 1, {0x3D, 0x57}, 4, 4, 2));
  EXPECT_EQ(Bytes({0x3D, 0x57}), Whole("RG16", "RG15", 1, 1, {0x7D, 0xAE}, 4, 4, 2));
}

// Two YUY2 rows of four pixels: luma 10..13 over 20..23; U 100, 110 over
// 103, 111 and V 200, 210 over 201, 214 give the rounded means U 102, 111
// and V 201, 212.
const Bytes kYuy2 = {10, 100, 11, 200, 12, 110, 13, 210, 20, 103, 21, 201, 22, 111, 23, 214};

TEST(HandValues, PackedIntoACropOfABottomUpPlanarImage) {
  // Destination 8 x 6, pitch 8, stored bottom-up; rectangle (2, 2) of 4 x 2.
  // Its rows lie at memory rows 6 - 2 - 2 = 2 and 3, picture row 2 (the
  // source's first row) at memory row 3. Chroma planes of pitch 4 start at
  // 48 (first) and 60 (second); the rectangle's chroma row is memory row 1,
  // column 1.
  for (const char* target : {"I420", "YV12"}) {
    SCOPED_TRACE(target);
    Bytes dst(72, 0xEE), want(72, 0xEE);
    CColorSpaceConverter c;
    ASSERT_EQ(1, c.SetFormats(Code("YUY2"), Code(target)));
    ASSERT_EQ(1, c.Convert(kYuy2.data(), 8, 4, 2, 0, 0, dst.data(), 8, 8, 6, 2, 2, 4, 2, 2));
    for (int i = 0; i < 4; ++i) want[2 * 8 + 2 + i] = (uint8_t)(20 + i), want[3 * 8 + 2 + i] = (uint8_t)(10 + i);
    size_t u = strcmp(target, "I420") == 0 ? 48 : 60, v = 108 - u;
    want[u + 5] = 102, want[u + 6] = 111;
    want[v + 5] = 201, want[v + 6] = 212;
    EXPECT_EQ(want, dst);
  }
  // NV12 8 x 4, top-down, rectangle (2, 2): UV row 1 from byte 32 + 8, column 2.
  Bytes dst(48, 0xEE), want(48, 0xEE);
  CColorSpaceConverter c;
  ASSERT_EQ(1, c.SetFormats(Code("YUY2"), Code("NV12")));
  ASSERT_EQ(1, c.Convert(kYuy2.data(), 8, 4, 2, 0, 0, dst.data(), 8, 8, 4, 2, 2, 4, 2, 0));
  for (int i = 0; i < 4; ++i) want[2 * 8 + 2 + i] = (uint8_t)(10 + i), want[3 * 8 + 2 + i] = (uint8_t)(20 + i);
  want[42] = 102, want[43] = 201, want[44] = 111, want[45] = 212;
  EXPECT_EQ(want, dst);
}

TEST(HandValues, CropOfABottomUpPlanarSource) {
  // I420 4 x 4, pitch 4, stored bottom-up; the 2 x 2 rectangle at (2, 0) is
  // the picture's top right. Its luma is memory rows 2 and 3, columns 2 and
  // 3; its chroma is memory row 1, column 1 of the planes at 16 and 20.
  Bytes src(24, 50);
  for (int i = 16; i < 24; ++i) src[i] = 128;
  src[10] = 235, src[11] = 16;  // picture row 1
  src[14] = 16, src[15] = 235;  // picture row 0
  src[19] = 16, src[23] = 240;
  Bytes dst(12, 0xEE);
  CColorSpaceConverter c;
  ASSERT_EQ(1, c.SetFormats(Code("I420"), Code("RG24")));
  ASSERT_EQ(1, c.Convert(src.data(), 4, 4, 4, 2, 0, dst.data(), 6, 2, 2, 0, 0, 2, 2, 1));
  EXPECT_EQ(Bytes({0, 0, 178, 27, 205, 255, 27, 205, 255, 0, 0, 178}), dst);
}

TEST(HandValues, ChromaPlaneAndPairOrders) {
  // NV12 carries U before V; YV12 stores V before U.
  Bytes nv12 = {1, 2, 3, 4, 5, 6, 7, 8, 40, 80, 41, 81};
  EXPECT_EQ(Bytes({1, 40, 2, 80, 3, 41, 4, 81, 5, 40, 6, 80, 7, 41, 8, 81}), Whole("NV12", "YUY2", 4, 2, nv12, 4, 8, 16));
  Bytes yv12 = {1, 2, 3, 4, 5, 6, 7, 8, 80, 81, 40, 41};
  EXPECT_EQ(Bytes({40, 1, 80, 2, 41, 3, 81, 4, 40, 5, 80, 6, 41, 7, 81, 8}), Whole("YV12", "UYVY", 4, 2, yv12, 4, 8, 16));
  EXPECT_EQ(Bytes({1, 80, 2, 40, 3, 81, 4, 41, 5, 80, 6, 40, 7, 81, 8, 41}), Whole("YV12", "YVYU", 4, 2, yv12, 4, 8, 16));
  EXPECT_EQ(Bytes({80, 1, 40, 2, 81, 3, 41, 4, 80, 5, 40, 6, 81, 7, 41, 8}), Whole("YV12", "VYUY", 4, 2, yv12, 4, 8, 16));
  // VYUY to I420: V, Y0, U, Y1 pairs; the chroma means of the two rows.
  Bytes vyuy = {200, 10, 100, 11, 201, 20, 102, 21};
  EXPECT_EQ(Bytes({10, 11, 20, 21, 101, 201}), Whole("VYUY", "I420", 2, 2, vyuy, 4, 2, 6));
  EXPECT_EQ(Bytes({10, 11, 20, 21}), Whole("VYUY", "GRAY", 2, 2, vyuy, 4, 2, 4));
  EXPECT_EQ(Bytes({10, 11, 12, 13}), Whole("YVYU", "GRAY", 2, 2, {10, 200, 11, 100, 12, 201, 13, 101}, 4, 2, 4));
}

}  // namespace
