// Rounding, multiply-divide and the 128-bit integers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zs/system/math.h"

namespace {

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
  EXPECT_EQ(~0ull, ZSMulDivU64x32Clamped(1ull << 63, 4, 2));
  EXPECT_EQ(~0ull, ZSMulDivU64x32Clamped(5, 4, 0));
  EXPECT_EQ(10ull, ZSMulDivU64x32Clamped(5, 4, 2));
  struct Case {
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
  EXPECT_EQ(6ull, ZSUInt128::Mul64(1ull << 62, 12).Div64(1ull << 63, &r));
  EXPECT_EQ(0ull, r);
}

}  // namespace
