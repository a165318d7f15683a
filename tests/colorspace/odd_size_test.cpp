// What the kernels write when a size breaks the sample grid: whole pairs
// only, and never a chroma row beyond height / 2.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <random>

#include "ColorSpaceConverter.h"
#include "Kernels.h"

namespace {

// Larger than any expected area (at most 16 bytes by 3 rows), so a write a little too far right or
// down still lands inside the buffer and is reported as an extra position.
constexpr int kPitch = 32, kRows = 6;

struct Planes {
  std::vector<uint8_t> y, u, v;
  explicit Planes(uint8_t fill) : y(kPitch * kRows, fill), u(kPitch * kRows, fill), v(kPitch * kRows, fill) {}
  // The descriptor points into the vectors, so it is usable only as long as this Planes object
  // lives.
  YUV_PLANES Desc() { return {y.data(), kPitch, u.data(), kPitch, v.data(), kPitch}; }
};

// Positions (row * kPitch + column) that a run writes, seen as the bytes that
// differ from the fill under two different fills.
using Writer = std::function<void(Planes&)>;
// One fill would miss bytes that happen to be written with the fill value. A written 0x00 is
// invisible in a but differs from 0xFF in b, and no value can equal both fills. The run must
// therefore write the same positions each time.
std::vector<std::set<int>> Written(const Writer& run) {
  Planes a(0x00), b(0xFF);
  run(a);
  run(b);
  std::vector<std::set<int>> w(3);
  std::vector<uint8_t>* pa[3] = {&a.y, &a.u, &a.v};
  std::vector<uint8_t>* pb[3] = {&b.y, &b.u, &b.v};
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < kPitch * kRows; ++i)
      if ((*pa[p])[i] != 0x00 || (*pb[p])[i] != 0xFF) w[p].insert(i);
  return w;
}

// Gives the positions of a block at the top left of a plane: Rect(2, 4) is 0 to 3 and 32 to 35.
std::set<int> Rect(int rows, int bytes) {
  std::set<int> s;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < bytes; ++c) s.insert(r * kPitch + c);
  return s;
}

TEST(OddSizes, KernelsWriteWholePairsAndRowPairsOnly) {
  CColorSpaceConverter init;  // fills the kernel pointers and tables
  std::vector<uint8_t> src(kPitch * 4 * kRows);
  std::mt19937 rng(9);
  for (auto& b : src) b = (uint8_t)rng();
  const uint8_t* s = src.data();
  const int sp = kPitch * 4;
  struct Case {
    const char* name;
    Writer run;
    std::set<int> y, u, v;
  };
  std::vector<Case> cases;
  for (int flip : {0, 1}) {
    // From 5 x 3 pixels only 4 x 2 form whole blocks: two luma rows of 4 bytes, and one row of 2
    // samples in each chroma plane. Column 4 and the third row must stay untouched.
    cases.push_back({"RG32ToYUV420 5x3", [=](Planes& p) { YUV_PLANES d = p.Desc(); g_RGBToYUV.RG32ToYUV420(s, sp, &d, 5, 3, flip); },
                     Rect(2, 4), Rect(1, 2), Rect(1, 2)});
    cases.push_back({"RG32ToYUV420_C 5x3", [=](Planes& p) { YUV_PLANES d = p.Desc(); RG32ToYUV420_C(s, sp, &d, 5, 3, flip); },
                     Rect(2, 4), Rect(1, 2), Rect(1, 2)});
    cases.push_back({"YUY2ToYUV420 5x3", [=](Planes& p) { YUV_PLANES d = p.Desc(); g_YUVToYUV.YUY2ToYUV420(s, sp, &d, 5, 3, flip); },
                     Rect(2, 4), Rect(1, 2), Rect(1, 2)});
    // NV12 interleaves U and V, so the two chroma pairs take 4 bytes in one plane, held here in
    // p.u; p.v must stay untouched.
    cases.push_back({"UYVYToNV12_C 5x3", [=](Planes& p) {
                       NV12_PLANES d{p.y.data(), kPitch, p.u.data(), kPitch};
                       UYVYToNV12_C(s, sp, &d, 5, 3, flip);
                     },
                     Rect(2, 4), Rect(1, 4), {}});
    // Grey output has no chroma to share between rows, so all three rows are written despite the
    // odd height.
    cases.push_back({"YUY2ToGRAY 4x3", [=](Planes& p) { g_YUVToYUV.YUY2ToGRAY(s, sp, p.y.data(), kPitch, 4, 3, flip); },
                     Rect(3, 4), {}, {}});
    cases.push_back({"RG24ToGRAY 5x3", [=](Planes& p) { g_RGBToYUV.RG24ToGRAY(s, sp, p.y.data(), kPitch, 5, 3, flip); },
                     Rect(3, 5), {}, {}});
    cases.push_back({"YUY2ToUYVY 4x3", [=](Planes& p) { g_YUVToYUV.YUY2ToUYVY(s, sp, p.y.data(), kPitch, 4, 3, flip); },
                     Rect(3, 8), {}, {}});
    // Planar sources: read from the test's random bytes, write one plane.
    YUV_PLANES in{src.data(), kPitch, src.data() + 8 * kPitch, kPitch, src.data() + 16 * kPitch, kPitch};
    std::set<int> last = flip ? Rect(3, 8) : Rect(2, 8);
    // With flip set, the two written rows are memory rows 1 and 2. Erasing everything below
    // position 32 from Rect(3, 8) leaves 32 to 39 and 64 to 71.
    if (flip) last.erase(last.begin(), last.lower_bound(kPitch));  // the first row in memory is the odd one
    // The lambda copies the in descriptor, which goes out of scope before the case runs; the src
    // bytes it points to live until the end of the test.
    cases.push_back({"YUV420ToYUY2 4x3", [=](Planes& p) { g_YUVToYUV.YUV420ToYUY2(&in, p.y.data(), kPitch, 4, 3, flip); },
                     last, {}, {}});
    // Of 5 pixels only 4 are whole pairs, at 4 bytes each: 16 bytes per row.
    std::set<int> rgb = flip ? Rect(3, 16) : Rect(2, 16);
    if (flip) rgb.erase(rgb.begin(), rgb.lower_bound(kPitch));
    cases.push_back({"YUV420ToRG32 5x3", [=](Planes& p) { g_YUVToRGB.YUV420ToRG32(&in, p.y.data(), kPitch, 5, 3, flip); },
                     rgb, {}, {}});
  }
  for (const Case& c : cases) {
    auto w = Written(c.run);
    EXPECT_EQ(c.y, w[0]) << c.name;
    EXPECT_EQ(c.u, w[1]) << c.name;
    EXPECT_EQ(c.v, w[2]) << c.name;
  }
}

}  // namespace
