// The colour-conversion module's size checks at the edges of int: a module
// is created exactly when a whole input and a whole output picture fit an
// int, whatever the width and height, with no wrap-round anywhere.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

#include "ColorSpaceConvertorModule.h"

namespace {

struct Fmt {
  int bytes;  // per pixel of the first plane
  int gx, gy;
  bool planar420;
};

Fmt FmtOf(int f) {
  switch (f) {
    case ZQ_COLOR_FORMAT_RG24: return {3, 1, 1, false};
    case ZQ_COLOR_FORMAT_RG32: return {4, 1, 1, false};
    case ZQ_COLOR_FORMAT_I420:
    case ZQ_COLOR_FORMAT_NV12: return {1, 2, 2, true};
    default: return {2, 2, 1, false};
  }
}

// Exact arithmetic: rows padded to 4 bytes, 4:2:0 pictures half again as
// large as their luma plane.
bool Fits(int f, long long w, long long h) {
  Fmt m = FmtOf(f);
  if (w % m.gx || h % m.gy) return false;
  __int128 row = (__int128)w * m.bytes;
  if (row + 3 > INT_MAX) return false;
  __int128 stride = (row + 3) / 4 * 4;
  __int128 size = stride * h;
  if (m.planar420) size = size * 3 / 2;
  return size <= INT_MAX;
}

bool Expected(int in, int out, long long w, long long h) { return w > 0 && h > 0 && Fits(in, w, h) && Fits(out, w, h); }

// Largest height both pictures of width w fit with (0 when none).
long long MaxHeight(int in, int out, long long w) {
  long long lo = 0, hi = INT_MAX;
  while (lo < hi) {  // largest h with Expected, ignoring the grid
    long long mid = lo + (hi - lo + 1) / 2;
    Fmt a = FmtOf(in), b = FmtOf(out);
    long long g = std::max(a.gy, b.gy);
    long long hm = mid - mid % g;
    if (hm > 0 && Expected(in, out, w, hm))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

const std::vector<std::pair<int, int>>& Pairs() {
  static const std::vector<std::pair<int, int>> pairs = [] {
    const std::vector<std::vector<int>> accepted = {
        {}, {1, 2, 3, 5, 7}, {2, 1, 3, 5, 7}, {3, 5, 8, 7, 1, 2}, {4, 7}, {5, 3, 8, 7, 1, 2}, {6, 7},
        {7, 3, 4, 5, 6, 2, 1}, {8, 5}};
    std::vector<std::pair<int, int>> v;
    for (int in = 1; in <= 8; ++in)
      for (int out : accepted[in]) v.push_back({in, out});
    return v;
  }();
  return pairs;
}

// Create, destroyed again at once; big accepted pictures only reserve
// address space, their buffers are never touched.
int Create(int in, int out, long long w, long long h) {
  IColorSpaceConvertorModule* m = nullptr;
  int ok = IColorSpaceConvertorModule::Create((int)w, (int)h, (_ZQ_COLOR_FORMAT)in, (_ZQ_COLOR_FORMAT)out, 1, m);
  if (ok) m->Destroy();
  return ok;
}

TEST(ColorSpaceModuleSizes, HugeSizesThatWrapRoundAreRefused) {
  // Both pictures need 6.4e18 bytes; the product times 3 passes 2^63.
  EXPECT_EQ(0, Create(ZQ_COLOR_FORMAT_I420, ZQ_COLOR_FORMAT_I420, 1431655766, 2147483646));
  EXPECT_EQ(0, Create(ZQ_COLOR_FORMAT_NV12, ZQ_COLOR_FORMAT_NV12, 1431655766, 2147483646));
  EXPECT_EQ(0, Create(ZQ_COLOR_FORMAT_I420, ZQ_COLOR_FORMAT_RG32, 1431655766, 2147483646));
  EXPECT_EQ(0, Create(ZQ_COLOR_FORMAT_RG32, ZQ_COLOR_FORMAT_RG32, INT_MAX, INT_MAX));
  EXPECT_EQ(0, Create(ZQ_COLOR_FORMAT_YUYV, ZQ_COLOR_FORMAT_NV12, INT_MAX - 1, INT_MAX - 1));
}

// Every pair at the edges: widths where a row just fits an int or just does
// not, and heights just below and above the largest that fits. Refusals
// cost nothing; of the accepted sizes only a few near 2 GiB are created.
TEST(ColorSpaceModuleSizes, CreateAgreesWithExactArithmeticAtTheEdges) {
  int checked = 0, big = 0;
  for (auto [in, out] : Pairs()) {
    SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
    std::set<long long> widths = {1, 2, 3, 4, 5, 6, 7, 8, 64, 1431655764, 1431655766, 1431655768,
                                  INT_MAX - 1, INT_MAX, INT_MIN, -2, 0};
    for (int bpp : {1, 2, 3, 4}) {
      long long edge = (INT_MAX - 3LL) / bpp;
      for (long long d = -2; d <= 2; ++d) widths.insert(edge + d);
    }
    for (long long w : widths) {
      if (w > INT_MAX || w < INT_MIN) continue;
      long long hmax = w > 0 ? MaxHeight(in, out, w) : 0;
      std::set<long long> heights = {1, 2, 3, 4, INT_MAX - 1, INT_MAX, 0, -2, INT_MIN};
      for (long long d = -2; d <= 4; ++d)
        if (hmax + d > 0 && hmax + d <= INT_MAX) heights.insert(hmax + d);
      for (long long h : heights) {
        bool want = Expected(in, out, w, h);
        // A picture of more than 64 MiB is created only at its largest
        // height for the smallest widths, and for a handful of pairs.
        uint64_t bytes = want ? (uint64_t)w * h * 4 : 0;
        if (want && bytes > (64u << 20) && !(w <= 2 && h >= hmax - 1 && big < 12)) continue;
        if (want && bytes > (64u << 20)) ++big;
        EXPECT_EQ(want ? 1 : 0, Create(in, out, w, h)) << w << " x " << h;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 2000);
  EXPECT_GE(big, 12);
}

}  // namespace
