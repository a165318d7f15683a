// Rounding, multiply-divide and the 128-bit integers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zs/system/math.h"

namespace {

// Checks the rounding and wide-integer helpers against known answers, with weight on the edges:
// halves, overflow, a zero divisor, full-width shifts and non-finite floats. The last test feeds
// made-up CPUID values to a function that turns them into an extension word, then detects and
// enables the running processor's extensions. The enabled word is shared by the program, so that
// test expects 0 at its start and sets it back to 0.
TEST(ZSMath, RoundsHalvesUp) {
  struct Case {
    double x;
    int64_t r;
  } cases[] = {{0.5, 1}, {-0.5, 0}, {2.4999, 2}, {-1.5, -1}, {2.5, 3}, {-2.5, -2}};
  for (auto& c : cases) {
    EXPECT_EQ(c.r, ZSRoundHalfUpToInt64(c.x)) << c.x;
    EXPECT_EQ((int32_t)c.r, ZSRoundHalfUpToInt32(c.x)) << c.x;
  }
}

TEST(ZSMath, MulDiv) {
  uint32_t rem = 99;
  EXPECT_EQ(366503875925333ull, ZSMulDivU64x32(1ull << 40, 1000, 3, &rem));
  EXPECT_EQ(1u, rem);
  // 2^63 * 4 / 2 is 2^64, one more than fits, so the largest value is returned; a zero divisor
  // gives the same.
  EXPECT_EQ(~0ull, ZSMulDivU64x32Clamped(1ull << 63, 4, 2));
  EXPECT_EQ(~0ull, ZSMulDivU64x32Clamped(5, 4, 0));
  EXPECT_EQ(10ull, ZSMulDivU64x32Clamped(5, 4, 2));
  struct Case {
    // Halves go away from zero here: 3.5 gives 4 and -3.5 gives -4. INT64_MAX * 3 needs an
    // intermediate wider than 64 bits.
    int64_t a, b, c, r;
  } cases[] = {{7, 1, 2, 4}, {-7, 1, 2, -4}, {5, 1, 3, 2}, {-5, -1, 3, 2}, {INT64_MAX, 3, 3, INT64_MAX}};
  for (auto& c : cases) EXPECT_EQ(c.r, ZSMulDivRoundI64(c.a, c.b, c.c)) << c.a << "*" << c.b << "/" << c.c;
}

TEST(ZSMath, FloatsFinite) {
  float ok[] = {1.0f, std::numeric_limits<float>::max(), -0.0f};
  EXPECT_TRUE(ZSAreFloatsFinite(ok, 3));
  EXPECT_TRUE(ZSAreFloatsFinite(nullptr, 0));
  float bad[] = {1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
  EXPECT_FALSE(ZSAreFloatsFinite(bad, 3));
  bad[2] = -std::numeric_limits<float>::infinity();
  EXPECT_FALSE(ZSAreFloatsFinite(bad, 3));
}

TEST(ZSMath, Int128Shifts) {
  ZSUInt128 top = ZSUInt128(1) << 127;
  EXPECT_EQ(1u, (top >> 127).v[0]);
  EXPECT_EQ(0u, (top >> 128).v[0]);
  ZSInt128 neg(-5);
  ZSInt128 all = neg >> 127;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0xFFFFFFFFu, all.v[i]);
  ZSInt128 sq = ZSInt128::Square(-3000000000ll);
  EXPECT_DOUBLE_EQ(9e18, sq.ToDouble());
  EXPECT_DOUBLE_EQ(-15.0, (neg * ZSInt128(3)).ToDouble());
  EXPECT_DOUBLE_EQ(3.0, (ZSInt128(10) / 3).ToDouble());
  uint64_t r;
  // 2^62 * 12 is 6 * 2^63, a 66-bit product, so the quotient is 6 with nothing left over.
  EXPECT_EQ(6ull, ZSUInt128::Mul64(1ull << 62, 12).Div64(1ull << 63, &r));
  EXPECT_EQ(0ull, r);
}

}  // namespace

#include "zs/system/cpuaccel.h"

namespace {

TEST(ProcessorExtensions, WordFromCpuidLeaves) {
  const uint32_t mmx = 1u << 23, sse = 1u << 25, sse2 = 1u << 26;
  // A leaf counts only if the maximum leaf reaches it: the first row ignores its mmx and sse bits,
  // the second its all-ones extended word.
  struct Case {
    uint32_t maxLeaf, edx1, ecx1, maxExt, edxExt, word;
  } cases[] = {
      {0, mmx | sse, 0, 0, 0, 0x003},                                   // no standard leaf 1
      {1, mmx | sse | sse2, 1 | (1 << 9) | (1 << 19), 0x80000000u, 0xFFFFFFFFu, 0x73F},  // no extended leaf
      {1, mmx, 0, 0x80000001u, (1u << 31) | (1u << 30) | (1u << 22), 0x0CF},
  };
  for (auto& c : cases)
    EXPECT_EQ(c.word, ZSExtensionsFromCpuid(c.maxLeaf, c.edx1, c.ecx1, c.maxExt, c.edxExt)) << std::hex << c.word;
  EXPECT_EQ(0u, ZSGetEnabledExtensions());
  ZSClearExtensionState();  // nothing enabled: executes nothing
  uint32_t detected = ZSDetectProcessorExtensions();
  EXPECT_EQ(detected, ZSGetDetectedExtensions());
  EXPECT_EQ(0x03Fu, detected & 0x03Fu);  // every x86-64 processor has these
  EXPECT_EQ(detected, ZSEnableProcessorExtensions(detected));
  EXPECT_TRUE(g_ZSEnabledSSE2);
  ZSClearExtensionState();
  ZSEnableProcessorExtensions(0);
}

}  // namespace
