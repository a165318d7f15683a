// The converter object, row orders and crops, and the colour values that
// the arithmetic fixes (a wrong coefficient does not show on grey images).
#include <gtest/gtest.h>

#include <thread>

#include "ColorSpaceConverter.h"
#include "formats.h"
#include "zqsim/debuglog.h"

using namespace cstest;

namespace {

// Feeds small images with known results to the converter and compares exact bytes, then tests the
// object around the routines. Colour tests go through ConvertWhole, which derives tight pitches,
// binds a fresh converter to the two codes and returns the destination as a plain byte vector.
// Other tests call Convert directly where they need crops, odd arguments or failures. SetFormats
// has to succeed before Convert does any work, and a later SetFormats that fails leaves the
// earlier pair in force.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// Converts a whole top-down image with tight pitches.
std::vector<uint8_t> ConvertWhole(const char* from, const char* to, int w, int h, const std::vector<uint8_t>& src,
                                  int flags = 0) {
  Format sf = FormatOf(Code(from)), df = FormatOf(Code(to));
  int sp = sf.kind == kPacked ? 2 * w : w * sf.bpp;
  int dp = df.kind == kPacked ? 2 * w : w * df.bpp;
  Image d(df, w, h, dp, false);
  std::vector<uint8_t> s = src;
  // Trims or zero-fills the input to the exact image size, so a test may pass more pixels than it
  // uses: four RG32 pixels given for a 2x1 image shrink from 16 bytes to 8.
  s.resize(Image(sf, w, h, sp, false).Bytes());
  CColorSpaceConverter c;
  EXPECT_EQ(1, c.SetFormats(Code(from), Code(to)));
  EXPECT_EQ(1, c.Convert(s.data(), sp, w, h, 0, 0, d.Base(), dp, w, h, 0, 0, w, h, flags));
  return std::vector<uint8_t>(d.Base(), d.Base() + d.Bytes());
}

std::vector<uint8_t> Block(std::initializer_list<int> px, int times) {
  std::vector<uint8_t> v;
  for (int i = 0; i < times; ++i) v.insert(v.end(), px.begin(), px.end());
  return v;
}

TEST(ColourValues, RgbToYuvOfFixedPointsAndSaturatedColours) {
  struct Case {
    const char* name;
    int b, g, r, y, u, v;
  } cases[] = {{"black", 0, 0, 0, 16, 128, 128},     {"white", 255, 255, 255, 235, 128, 128},
               {"grey", 128, 128, 128, 126, 128, 128}, {"red", 0, 0, 255, 81, 90, 239},
               {"green", 0, 255, 0, 144, 54, 34},    {"blue", 255, 0, 0, 40, 239, 110}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0x5A sits in the fourth byte of the 32-bit pixel and must not affect the result.
    auto px = Block({c.b, c.g, c.r, 0x5A}, 4);
    // Red gives 81 four times, then U 90 and V 239; YV12 holds the same two chroma bytes in
    // reverse order.
    EXPECT_EQ(Bytes({c.y, c.y, c.y, c.y, c.u, c.v}), ConvertWhole("RG32", "I420", 2, 2, px));
    EXPECT_EQ(Bytes({c.y, c.y, c.y, c.y, c.v, c.u}), ConvertWhole("RG32", "YV12", 2, 2, px));
    EXPECT_EQ(Bytes({c.y, c.u, c.y, c.v}), ConvertWhole("RG24", "YUY2", 2, 1, Block({c.b, c.g, c.r}, 2)));
    EXPECT_EQ(Bytes({c.u, c.y, c.v, c.y}), ConvertWhole("RG32", "UYVY", 2, 1, px));
    EXPECT_EQ(Bytes({c.y}), ConvertWhole("RG24", "GRAY", 1, 1, Bytes({c.b, c.g, c.r})));
  }
}

TEST(ColourValues, RgbToYuvAveragesAndSixteenBitSources) {
  // The averages 0 and 254 are truncated before the coefficients apply.
  EXPECT_EQ(Bytes({145, 143, 143, 143, 54, 34}),
            ConvertWhole("RG32", "I420", 2, 2, Bytes({0, 255, 3, 0, 0, 254, 0, 0, 0, 254, 0, 0, 0, 254, 0, 0})));
  // Short channels are widened with zero bits, so 565 white is 248, 252, 248 and lands on 231
  // rather than 235. The second pixel, 0x001F, is pure blue.
  EXPECT_EQ(Bytes({231, 40}), ConvertWhole("RG16", "GRAY", 2, 1, Bytes({0xFF, 0xFF, 0x1F, 0x00})));
  // 0x7FFF and 0xFFFF both give 229, so the top bit of a 555 pixel is ignored.
  EXPECT_EQ(Bytes({229, 229}), ConvertWhole("RG15", "GRAY", 2, 1, Bytes({0xFF, 0x7F, 0xFF, 0xFF})));
}

TEST(ColourValues, YuvToRgbOfFixedPointsAndSaturatedColours) {
  struct Case {
    int y, u, v, r, g, b;
  } cases[] = {{16, 128, 128, 0, 0, 0},       {235, 128, 128, 253, 253, 253}, {255, 128, 128, 255, 255, 255},
               {126, 128, 128, 127, 127, 127}, {81, 90, 240, 253, 0, 0},      {255, 255, 128, 255, 226, 255},
               {0, 0, 0, 0, 135, 0}};
  // Luma 235 gives 253, not 255, and results are clamped: luma 255 stops at 255, and with Y, U and
  // V at 0, red and blue stop at 0 while green reaches 135. The cases list r, g, b, but pixels in
  // memory run b, g, r.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "," << c.u << "," << c.v);
    auto i420 = Bytes({c.y, c.y, c.y, c.y, c.u, c.v});
    EXPECT_EQ(Block({c.b, c.g, c.r, 0}, 4), ConvertWhole("I420", "RG32", 2, 2, i420));
    EXPECT_EQ(Block({c.b, c.g, c.r}, 2), ConvertWhole("YUY2", "RG24", 2, 1, Bytes({c.y, c.u, c.y, c.v})));
    EXPECT_EQ(Block({c.b, c.g, c.r, 0}, 2), ConvertWhole("UYVY", "RG32", 2, 1, Bytes({c.u, c.y, c.v, c.y})));
  }
  auto red = Bytes({81, 81, 81, 81, 90, 240});
  // Red 253 keeps its top five bits, 31. Shifted by 11 that is 0xF800, shifted by 10 it is 0x7C00,
  // stored low byte first.
  EXPECT_EQ(Block({0x00, 0xF8}, 4), ConvertWhole("I420", "RG16", 2, 2, red));
  EXPECT_EQ(Block({0x00, 0x7C}, 4), ConvertWhole("I420", "RG15", 2, 2, red));
}

TEST(ColourValues, RgbToRgbTruncatesAndWidensWithZeroBits) {
  EXPECT_EQ(Bytes({0xF8, 0xFC, 0xF8, 0x00}), ConvertWhole("RG16", "RG32", 1, 1, Bytes({0xFF, 0xFF})));
  EXPECT_EQ(Bytes({0xF8, 0xFC, 0xF8}), ConvertWhole("RG16", "RG24", 1, 1, Bytes({0xFF, 0xFF})));
  EXPECT_EQ(Bytes({0xFF, 0x7F}), ConvertWhole("RG16", "RG15", 1, 1, Bytes({0xFF, 0xFF})));
  // Five-bit green 31 becomes 62 in six bits, its new low bit being zero, so white turns into
  // 0xFFDF.
  EXPECT_EQ(Bytes({0xDF, 0xFF}), ConvertWhole("RG15", "RG16", 1, 1, Bytes({0xFF, 0xFF})));
  EXPECT_EQ(Bytes({0xF8, 0xF8, 0xF8}), ConvertWhole("RG15", "RG24", 1, 1, Bytes({0xFF, 0xFF})));
  // 7, 3 and 7 lie just below the lowest bit that survives, so they become 0; rounding would have
  // raised them.
  EXPECT_EQ(Bytes({0x00, 0x00}), ConvertWhole("RG32", "RG16", 1, 1, Bytes({7, 3, 7, 0xFF})));
  EXPECT_EQ(Bytes({1, 2, 3, 0}), ConvertWhole("RG24", "RG32", 1, 1, Bytes({1, 2, 3})));
  // A copy keeps the fourth byte: ARGB keeps its alpha.
  EXPECT_EQ(Bytes({1, 2, 3, 0x80}), ConvertWhole("ARGB", "ARGB", 1, 1, Bytes({1, 2, 3, 0x80})));
}

TEST(ColourValues, ChromaMeansRoundUpAndRepeat) {
  // Rows 0 and 1 carry U 100 and 101: the 4:2:0 sample is 101.
  auto yuy2 = Bytes({10, 100, 11, 50, 12, 101, 13, 50});
  // (100 + 101 + 1) / 2 is 101, where truncation would give 100. V is 50 in both rows and stays
  // so.
  EXPECT_EQ(Bytes({10, 11, 12, 13, 101, 50}), ConvertWhole("YUY2", "I420", 2, 2, yuy2));
  EXPECT_EQ(Bytes({10, 11, 12, 13, 101, 50}), ConvertWhole("YUY2", "NV12", 2, 2, yuy2));
  // Read as YVYU, the same bytes put V first, so U and V change places.
  EXPECT_EQ(Bytes({10, 11, 12, 13, 50, 101}), ConvertWhole("YVYU", "I420", 2, 2, yuy2));
  // 4:2:0 to packed repeats the chroma row for both rows of the pair.
  EXPECT_EQ(Bytes({10, 7, 11, 9, 12, 7, 13, 9}), ConvertWhole("I420", "YUY2", 2, 2, Bytes({10, 11, 12, 13, 7, 9})));
  EXPECT_EQ(Bytes({7, 10, 9, 11, 7, 12, 9, 13}), ConvertWhole("NV12", "UYVY", 2, 2, Bytes({10, 11, 12, 13, 7, 9})));
}

TEST(RowOrder, FlagsCombineIntoOneFlip) {
  std::mt19937 rng(5);
  std::vector<uint8_t> src(6 * 4 * 3);
  for (auto& b : src) b = (uint8_t)rng();
  auto f0 = ConvertWhole("RG24", "RG32", 6, 4, src, 0);
  // Flipping both sides cancels out, and flipping either one gives the same picture, so flags 0
  // and 3 agree, as do 1 and 2.
  EXPECT_EQ(f0, ConvertWhole("RG24", "RG32", 6, 4, src, 3));
  auto f1 = ConvertWhole("RG24", "RG32", 6, 4, src, 1);
  EXPECT_EQ(f1, ConvertWhole("RG24", "RG32", 6, 4, src, 2));
  for (int row = 0; row < 4; ++row)
    EXPECT_TRUE(std::equal(f0.begin() + row * 24, f0.begin() + row * 24 + 24, f1.begin() + (3 - row) * 24));
}

TEST(RowOrder, CropOfBottomUpSourceReadsFromTheEnd) {
  // Rows 6 and 7 in memory hold picture rows 3 and 2 of a 10-row image.
  const int W = 8, H = 10, P = W * 3;
  std::vector<uint8_t> src(P * H);
  // A byte holds its row in the high four bits and its column modulo 16 in the low four. The
  // largest, 9 * 16 + 15 = 159, still fits.
  for (int r = 0; r < H; ++r)
    for (int i = 0; i < P; ++i) src[r * P + i] = (uint8_t)(r * 16 + i % 16);
  std::vector<uint8_t> dst(4 * 3 * 2, 0xEE);
  CColorSpaceConverter c;
  ASSERT_EQ(1, c.SetFormats(Code("RG24"), Code("RG24")));
  // Picture row y of the 10 lies in memory row 9 - y, so crop rows 2 and 3 come from 7 and 6. The
  // target is bottom-up too, so its first memory row takes the lower picture row, from row 6. Two
  // pixels of three bytes give the column offset of 6.
  ASSERT_EQ(1, c.Convert(src.data(), P, W, H, 2, 2, dst.data(), 12, 4, 2, 0, 0, 4, 2, 1 | 2));
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < 12; ++i) EXPECT_EQ(src[(6 + r) * P + 6 + i], dst[r * 12 + i]);
}

TEST(RowOrder, ImageWidthsAreNotRead) {
  std::vector<uint8_t> src(16 * 4), a(8 * 4, 0), b(8 * 4, 0);
  for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i * 5);
  CColorSpaceConverter c;
  ASSERT_EQ(1, c.SetFormats(Code("YUY2"), Code("GRAY")));
  ASSERT_EQ(1, c.Convert(src.data(), 16, 8, 4, 2, 1, a.data(), 8, 8, 4, 0, 0, 6, 3, 1));
  // Widths of -7 and 0 change nothing, but the height must be right, since a flipped source counts
  // its rows back from the end.
  ASSERT_EQ(1, c.Convert(src.data(), 16, -7, 4, 2, 1, b.data(), 8, 0, 4, 0, 0, 6, 3, 1));
  EXPECT_EQ(a, b);
}

TEST(Converter, FreshConverterConvertsNothing) {
  CColorSpaceConverter c;
  EXPECT_EQ(FOURCC_UNKN, c.GetSourceFormat());
  EXPECT_EQ(FOURCC_UNKN, c.GetTargetFormat());
  zqsim::DebugLogClear();
  uint8_t src[16] = {1, 2, 3}, dst[16];
  // The marker shows that a refused conversion leaves the target unwritten.
  memset(dst, 0xEE, sizeof(dst));
  EXPECT_EQ(0, c.Convert(src, 4, 1, 1, 0, 0, dst, 4, 1, 1, 0, 0, 1, 1, 0));
  EXPECT_EQ(0xEE, dst[0]);
  EXPECT_NE(std::string::npos, zqsim::DebugLogText().find("ColorSpaceConverter("));
  EXPECT_EQ(0, c.SetFormats(FOURCC_UNKN, FOURCC_UNKN));
  EXPECT_EQ(0, c.Convert(src, 4, 1, 1, 0, 0, dst, 4, 1, 1, 0, 0, 1, 1, 0));
}

TEST(Converter, FailedSetFormatsKeepsThePreviousPair) {
  CColorSpaceConverter c;
  ASSERT_EQ(1, c.SetFormats(Code("RG24"), Code("YUY2")));
  ColorSpaceRoutine yuy2 = c.GetRoutine();
  EXPECT_EQ(1, c.SetFormats(Code("RG24"), Code("YUY2")));
  EXPECT_EQ(yuy2, c.GetRoutine());
  ASSERT_EQ(1, c.SetFormats(Code("RG24"), Code("GRAY")));
  EXPECT_NE(yuy2, c.GetRoutine());
  // Three refusals: a target RG24 lacks, a target NV12 lacks, and a source with no entry. RG24 to
  // GRAY must survive them, and the conversion below shows that its routine did too, since red
  // still gives 81.
  EXPECT_EQ(0, c.SetFormats(Code("RG24"), Code("ARGB")));
  EXPECT_EQ(0, c.SetFormats(Code("NV12"), Code("YV12")));
  EXPECT_EQ(0, c.SetFormats(Code("GRAY"), Code("GRAY")));
  EXPECT_EQ(Code("RG24"), c.GetSourceFormat());
  EXPECT_EQ(Code("GRAY"), c.GetTargetFormat());
  uint8_t px[3] = {0, 0, 255}, y = 0;
  EXPECT_EQ(1, c.Convert(px, 4, 1, 1, 0, 0, &y, 4, 1, 1, 0, 0, 1, 1, 0));
  EXPECT_EQ(81, y);
}

TEST(Converter, AliasesBindTheSharedRoutineAndKeepTheCallersCode) {
  CColorSpaceConverter a, b;
  ASSERT_EQ(1, a.SetFormats(Code("YUYV"), Code("YUY2")));
  ASSERT_EQ(1, b.SetFormats(Code("YUY2"), Code("YUYV")));
  // One routine serves both spellings, yet the getter returns the code the caller passed, YUYV and
  // not YUY2.
  EXPECT_EQ(a.GetRoutine(), b.GetRoutine());
  EXPECT_EQ(Code("YUYV"), a.GetSourceFormat());
  ASSERT_EQ(1, a.SetFormats(Code("NV12"), Code("UYVY")));
}

TEST(Converter, ConcurrentFirstConstructionsAllConvert) {
  std::vector<std::thread> threads;
  // An int per thread keeps the writes apart; vector<bool> would pack neighbouring flags into one
  // word and race.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&ok, t] {
      CColorSpaceConverter c;
      if (!c.SetFormats(Code("I420"), Code("RG32"))) return;
      uint8_t src[6] = {235, 235, 235, 235, 128, 128}, dst[16];
      c.Convert(src, 2, 2, 2, 0, 0, dst, 8, 2, 2, 0, 0, 2, 2, 0);
      // White luma 235 gives 253. Byte 13 is the green of the last pixel and byte 15 its zero
      // fourth byte, so both ends of the image are checked.
      ok[t] = dst[0] == 253 && dst[13] == 253 && dst[15] == 0;
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(1, ok[t]) << t;
}

}  // namespace
