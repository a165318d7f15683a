// Format functions: strides, sizes, families and the DirectDraw mapping.
#include <gtest/gtest.h>

#include "ColorSpace.h"
#include "formats.h"
#include "zqsim/debuglog.h"

using cstest::Code;
using cstest::Name;

namespace {

// Checks the pixel-format helpers against fixed tables, feeding four-character codes through
// Code() and reading them back through Name(). The stride and size tests pin the arithmetic,
// including the debug log entry that odd 4:2:0 dimensions cause. The DirectDraw tests go from
// description to code, then from code to description and back, so the two mappings have to agree.
// The debug log is shared state, which is why the test that reads it clears it first.
TEST(PixelFormat, StrideOfEveryCode) {
  struct Case {
    const char* code;
    int width, stride;
  } cases[] = {{"RG24", 1, 4},  {"RG24", 2, 8},  {"RG24", 5, 16}, {"RG32", 3, 12}, {"ARGB", 3, 12},
               {"RG16", 3, 8},  {"RG15", 1, 4},  {"YUY2", 3, 8},  {"YUYV", 1, 4},  {"YVYU", 2, 4},
               {"UYVY", 5, 12}, {"VYUY", 6, 12}, {"GRAY", 5, 8},  {"I420", 6, 8},  {"IYUV", 640, 640},
               {"YV12", 2, 4},  {"NV12", 1922, 1924}, {"UNKN", 10, 0}, {"H264", 10, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.stride, GetImageStride(Code(c.code), c.width)) << c.code << " " << c.width;
}

// A 4:2:0 code takes stride times height plus half as much again for chroma: I420 with stride 8
// and height 4 gives 32 + 16 = 48. Other codes take plain stride times height, even UNKN, where 7
// by 3 gives 21.
TEST(PixelFormat, ImageSizeCountsBothChromaPlanes) {
  struct Case {
    const char* code;
    int stride, height, size;
  } cases[] = {{"I420", 8, 4, 48},           {"YV12", 640, 480, 460800}, {"NV12", 1920, 1080, 3110400},
               {"IYUV", 2, 2, 6},            {"YUY2", 3840, 1080, 4147200}, {"RG24", 12, 3, 36},
               {"UNKN", 0, 100, 0},          {"UNKN", 7, 3, 21}};
  for (const Case& c : cases) EXPECT_EQ(c.size, GetImageSize(Code(c.code), c.stride, c.height)) << c.code;
}

TEST(PixelFormat, OddSizesOf420CodesAreReportedAndComputed) {
  zqsim::DebugLogClear();
  EXPECT_EQ(4, GetImageStride(Code("I420"), 3));
  // The chroma part halves the height with truncation: 4 * 3 luma bytes plus 2 * 2 * 1 chroma
  // bytes make 16.
  EXPECT_EQ(4 * 3 + 2 * 2 * 1, GetImageSize(Code("NV12"), 4, 3));
  std::string log = zqsim::DebugLogText();
  EXPECT_NE(std::string::npos, log.find("ColorSpace(")) << log;
  // Cleared again so that the empty log below proves odd sizes of RG24 and YUY2 go unreported.
  zqsim::DebugLogClear();
  GetImageStride(Code("RG24"), 3);
  GetImageSize(Code("YUY2"), 6, 3);
  EXPECT_EQ("", zqsim::DebugLogText());
}

TEST(PixelFormat, FamiliesAndBitsPerPixel) {
  struct Case {
    const char* code;
    int rgb, bits;
  } cases[] = {{"RG32", 1, 32}, {"ARGB", 1, 32}, {"RG24", 1, 24}, {"RG16", 1, 16}, {"RG15", 1, 16},
               {"YUY2", 0, 16}, {"YUYV", 0, 16}, {"YVYU", 0, 16}, {"UYVY", 0, 16}, {"VYUY", 0, 16},
               {"I420", 0, 12}, {"IYUV", 0, 12}, {"YV12", 0, 12}, {"NV12", 0, 12}, {"UNKN", 0, 0},
               {"MJPG", 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.rgb, IsRGBFourcc(Code(c.code))) << c.code;
    EXPECT_EQ(c.bits, GetBitsPerPixel(Code(c.code))) << c.code;
  }
  EXPECT_EQ(0, IsRGBFourcc(Code("GRAY")));
  // The first character sits in the lowest byte: Y, U, Y, 2 are 0x59, 0x55, 0x59, 0x32, read from
  // the low end.
  EXPECT_EQ(0x32595559u, Code("YUY2"));
  EXPECT_EQ(0x4E4B4E55u, FOURCC_UNKN);
}

// Builds a description whose dwFourCC is zero and whose dwSize is the full 32 bytes, since a wrong
// size alone turns the result into UNKN.
DDPIXELFORMAT Rgb(DWORD flags, DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a) {
  DDPIXELFORMAT pf;
  memset(&pf, 0, sizeof(pf));
  pf.dwSize = 32;
  pf.dwFlags = flags;
  pf.dwRGBBitCount = bits;
  pf.dwRBitMask = r, pf.dwGBitMask = g, pf.dwBBitMask = b, pf.dwRGBAlphaBitMask = a;
  return pf;
}

// Bit count alone does not choose a code. The masks separate RG16 (0xF800) from RG15 (0x7C00) and
// reject swapped red and blue. An alpha mask counts only with DDPF_ALPHAPIXELS, and that flag
// without the mask gives UNKN.
TEST(PixelFormat, DirectDrawDescriptionsToCodes) {
  struct Case {
    DDPIXELFORMAT pf;
    const char* code;
  } cases[] = {
      {Rgb(DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0), "RG32"},
      {Rgb(DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), "RG32"},
      {Rgb(DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0xFF00, 0xFF, 0), "UNKN"},
      {Rgb(DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), "ARGB"},
      {Rgb(DDPF_RGB, 32, 0xFF, 0xFF00, 0xFF0000, 0), "UNKN"},
      {Rgb(DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0), "RG24"},
      {Rgb(DDPF_RGB, 24, 0xFF, 0xFF00, 0xFF0000, 0), "UNKN"},
      {Rgb(DDPF_RGB, 16, 0xF800, 0x07E0, 0x001F, 0), "RG16"},
      {Rgb(DDPF_RGB, 16, 0x7C00, 0x03E0, 0x001F, 0), "RG15"},
      {Rgb(DDPF_RGB, 16, 0x0F00, 0x00F0, 0x000F, 0), "UNKN"},
      {Rgb(DDPF_RGB, 8, 0, 0, 0, 0), "UNKN"},
      {Rgb(0, 32, 0xFF0000, 0xFF00, 0xFF, 0), "UNKN"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, Name(DDPixelFormatToFourcc(&c.pf)));

  // With DDPF_FOURCC set the code field decides, although the flags and masks would also describe
  // RG32. GRAY has no mapping and does not fall back to those masks.
  DDPIXELFORMAT pf = Rgb(DDPF_FOURCC | DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  pf.dwFourCC = Code("GRAY");
  EXPECT_EQ("UNKN", Name(DDPixelFormatToFourcc(&pf)));
  pf.dwFourCC = Code("UYVY");
  EXPECT_EQ("UYVY", Name(DDPixelFormatToFourcc(&pf)));
  pf.dwSize = 24;
  EXPECT_EQ("UNKN", Name(DDPixelFormatToFourcc(&pf)));
  pf = Rgb(DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  pf.dwSize = 24;
  EXPECT_EQ("UNKN", Name(DDPixelFormatToFourcc(&pf)));
}

TEST(PixelFormat, CodesToDirectDrawAndBack) {
  for (const char* code : {"RG15", "RG16", "RG24", "RG32", "ARGB", "I420", "IYUV", "YV12", "NV12", "YUY2", "YUYV",
                           "YVYU", "UYVY", "VYUY"}) {
    DDPIXELFORMAT pf;
    // The 0xAB fill shows up any field the conversion leaves unwritten.
    memset(&pf, 0xAB, sizeof(pf));
    ASSERT_EQ(1, FourccToDDPixelFormat(Code(code), &pf)) << code;
    EXPECT_EQ(32u, pf.dwSize);
    EXPECT_EQ(code, Name(DDPixelFormatToFourcc(&pf)));
  }
  DDPIXELFORMAT pf;
  ASSERT_EQ(1, FourccToDDPixelFormat(Code("RG15"), &pf));
  EXPECT_EQ((DWORD)DDPF_RGB, pf.dwFlags);
  EXPECT_EQ(0u, pf.dwFourCC);
  EXPECT_EQ(16u, pf.dwRGBBitCount);
  EXPECT_EQ(0x7C00u, pf.dwRBitMask);
  EXPECT_EQ(0u, pf.dwRGBAlphaBitMask);
  ASSERT_EQ(1, FourccToDDPixelFormat(Code("ARGB"), &pf));
  EXPECT_EQ((DWORD)(DDPF_RGB | DDPF_ALPHAPIXELS), pf.dwFlags);
  EXPECT_EQ(0xFF000000u, pf.dwRGBAlphaBitMask);
  ASSERT_EQ(1, FourccToDDPixelFormat(Code("NV12"), &pf));
  EXPECT_EQ((DWORD)DDPF_FOURCC, pf.dwFlags);
  EXPECT_EQ(0u, pf.dwRGBBitCount);

  // A code without a DirectDraw description returns 0 but still overwrites the record: everything
  // is zero except dwSize.
  for (const char* code : {"GRAY", "UNKN", "MJPG"}) {
    memset(&pf, 0xAB, sizeof(pf));
    EXPECT_EQ(0, FourccToDDPixelFormat(Code(code), &pf)) << code;
    DDPIXELFORMAT cleared;
    memset(&cleared, 0, sizeof(cleared));
    cleared.dwSize = 32;
    EXPECT_EQ(0, memcmp(&cleared, &pf, sizeof(pf))) << code;
  }
}

// Eight 4-byte fields make 32 bytes, so the last one, the alpha mask, starts at 28.
TEST(PixelFormat, DirectDrawRecordLayout) {
  EXPECT_EQ(32u, sizeof(DDPIXELFORMAT));
  EXPECT_EQ(8u, offsetof(DDPIXELFORMAT, dwFourCC));
  EXPECT_EQ(12u, offsetof(DDPIXELFORMAT, dwRGBBitCount));
  EXPECT_EQ(16u, offsetof(DDPIXELFORMAT, dwRBitMask));
  EXPECT_EQ(28u, offsetof(DDPIXELFORMAT, dwRGBAlphaBitMask));
}

}  // namespace
