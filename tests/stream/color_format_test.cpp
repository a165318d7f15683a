/*
 * Checks each format number of a table against the row stride, four-character code and YUV flag
 * that the library reports, then pins the sizes and field offsets of two records. Format numbers
 * below, between and above the known ones are included, so the fallback answers are covered too.
 */
#include <gtest/gtest.h>

#include "ColorFormat.h"

namespace {

std::string FourCC(DWORD f) {
  // The lowest byte becomes the first character: 0x34324752 gives "RG24".
  return std::string{(char)(f & 0xff), (char)((f >> 8) & 0xff), (char)((f >> 16) & 0xff), (char)(f >> 24)};
}

TEST(ColorFormat, StrideFourCCAndFamilyOfEveryFormat) {
  struct Case {
    int format;
    int width;
    // Bytes per row, rounded up to a multiple of four: 1918 pixels of 3 bytes make 5754, so 5756.
    // Unknown formats give 0.
    int stride;
    const char* fourcc;
    int yuv;
  } cases[] = {
      {0, 1920, 0, "UNKN", 0},      {1, 1, 4, "RG24", 0},         {1, 1918, 5756, "RG24", 0},
      {1, 1280, 3840, "RG24", 0},   {2, 1, 4, "RG32", 0},         {2, 1921, 7684, "RG32", 0},
      {3, 1, 4, "YUYV", 1},         {3, 1920, 3840, "YUYV", 1},   {4, 3, 8, "YVYU", 1},
      {5, 5, 12, "UYVY", 1},        {6, 2, 4, "VYUY", 1},         {7, 1922, 1924, "I420", 1},
      {8, 1920, 1920, "NV12", 1},   {8, 1921, 1924, "NV12", 1},   {9, 1920, 0, "UNKN", 0},
      {-1, 1920, 0, "UNKN", 0},     {1000, 8, 0, "UNKN", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " width " << c.width);
    auto f = static_cast<_ZQ_COLOR_FORMAT>(c.format);
    EXPECT_EQ(c.stride, GetColorFormatStride(f, c.width));
    EXPECT_EQ(c.fourcc, FourCC(ColorFormatToFourCC(f)));
    EXPECT_EQ(c.yuv, IsColorFormatYUV(f));
  }
}

TEST(ColorFormat, RecordLayouts) {
  EXPECT_EQ(16u, sizeof(VIDEO_FORMAT_INFO));
  EXPECT_EQ(12u, offsetof(VIDEO_FORMAT_INFO, frameDuration));
  EXPECT_EQ(24u, sizeof(RAW_FRAME_INFO));
  EXPECT_EQ(4u, offsetof(RAW_FRAME_INFO, topDown));
  EXPECT_EQ(8u, offsetof(RAW_FRAME_INFO, rect));
}

}  // namespace
