// Every entry of the conversion table against the per-pixel reference:
// random images, crops, every row-order combination, guard bytes around and
// between the destination rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ColorSpaceConverter.h"
#include "reference.h"

using namespace cstest;

namespace {

// Checks the converter from one hand-written table in two ways: random crops of its source and
// target pairs are converted and compared with a reference, and the library's own target lists are
// compared with the same rows. In the pixel tests the destination is filled with noise and copied,
// the reference writes into the copy and the converter into the original, and the two must then
// agree byte for byte. Because whole buffers are compared, a stray write outside the rectangle
// fails just as a wrong colour does.
struct TableRow {
  const char* source;
  std::vector<const char*> targets;
};

// The conversion table, sources with their aliases, targets in preference order.
const std::vector<TableRow> kTable = {
    {"ARGB", {"ARGB"}},
    {"RG32", {"RG32", "RG24", "RG16", "RG15", "YUY2", "YUYV", "UYVY", "YV12", "I420", "IYUV", "GRAY"}},
    {"RG24", {"RG24", "RG32", "RG16", "RG15", "YUY2", "YUYV", "UYVY", "YV12", "I420", "IYUV", "GRAY"}},
    {"RG16", {"RG16", "RG15", "RG24", "RG32", "YV12", "I420", "IYUV", "GRAY"}},
    {"RG15", {"RG15", "RG16", "RG24", "RG32", "YV12", "I420", "IYUV", "GRAY"}},
    {"YUY2", {"YUY2", "YUYV", "UYVY", "NV12", "YV12", "I420", "IYUV", "GRAY", "RG24", "RG32"}},
    {"YUYV", {"YUY2", "YUYV", "UYVY", "NV12", "YV12", "I420", "IYUV", "GRAY", "RG24", "RG32"}},
    {"YVYU", {"YVYU", "YV12", "I420", "IYUV", "GRAY"}},
    {"UYVY", {"UYVY", "YUY2", "YUYV", "NV12", "YV12", "I420", "IYUV", "GRAY", "RG24", "RG32"}},
    {"VYUY", {"VYUY", "YV12", "I420", "IYUV", "GRAY"}},
    {"YV12", {"YV12", "I420", "IYUV", "YUY2", "YUYV", "YVYU", "UYVY", "VYUY", "RG32", "RG24", "RG16", "RG15", "GRAY"}},
    {"I420", {"I420", "IYUV", "YV12", "YUY2", "YUYV", "YVYU", "UYVY", "VYUY", "RG32", "RG24", "RG16", "RG15", "GRAY"}},
    {"IYUV", {"I420", "IYUV", "YV12", "YUY2", "YUYV", "YVYU", "UYVY", "VYUY", "RG32", "RG24", "RG16", "RG15", "GRAY"}},
    {"NV12", {"NV12", "YUY2", "UYVY"}},
};

// Alias rows are kept, so YUYV and IYUV also run as sources in their own right, which makes 121
// pairs.
std::vector<std::pair<uint32_t, uint32_t>> AllPairs() {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (const TableRow& r : kTable)
    for (const char* t : r.targets) pairs.push_back({Code(r.source), Code(t)});
  return pairs;
}

// The smallest pitch for a width, before padding is added: 10 pixels of a packed format need 20
// bytes.
int RowBytes(const Format& f, int w) { return f.kind == kPacked ? 2 * w : w * f.bpp; }
bool Planar(const Format& f) { return f.kind == kPlanar || f.kind == kSemi; }

// First differing byte, described by its place in the image.
std::string Difference(const Image& want, const Image& got) {
  // The walk covers the guards too, so a byte in front of the image gets a negative offset. With a
  // pitch of 100, offset 205 is reported as row 2 col 5.
  for (size_t i = 0; i < want.buf.size(); ++i) {
    if (want.buf[i] == got.buf[i]) continue;
    long off = (long)i - Image::kGuard;
    return testing::PrintToString(off) + " (row " + std::to_string(off / want.pitch) + " col " +
           std::to_string(off % want.pitch) + ") want " + std::to_string(want.buf[i]) + " got " +
           std::to_string(got.buf[i]);
  }
  return "";
}

class TableEntry : public testing::TestWithParam<std::pair<uint32_t, uint32_t>> {};

TEST_P(TableEntry, MatchesReferenceForCropsRowOrdersAndGuards) {
  uint32_t sc = GetParam().first, dc = GetParam().second;
  Format sf = FormatOf(sc), df = FormatOf(dc);
  CColorSpaceConverter conv;
  ASSERT_EQ(1, conv.SetFormats(sc, dc));
  // The seed depends on the pair alone, so a failing trial comes back with the same numbers on the
  // next run.
  std::mt19937 rng(sc * 31 + dc);
  // The rectangle is shared, so it takes the coarser step of the two formats, while the offsets
  // below use each format's own step. With a step of 2, w is an even number from 2 to 72 and h is
  // 2, 4 or 6.
  int gx = std::max(sf.gx, df.gx), gy = std::max(sf.gy, df.gy);
  for (int trial = 0; trial < 48; ++trial) {
    // 48 trials give each of the four flag values twelve runs.
    int flags = trial % 4;
    // Widths up to 72 reach past every SIMD step; heights stay small.
    int w = gx * (1 + (int)(rng() % (72 / gx)));
    int h = gy * (1 + (int)(rng() % (6 / gy)));
    int sx = sf.gx * (int)(rng() % 3), sy = sf.gy * (int)(rng() % 3);
    int dx = df.gx * (int)(rng() % 3), dy = df.gy * (int)(rng() % 3);
    // Planar images get even sides, 7 becoming 8, so that chroma at half size still has whole
    // samples.
    auto dim = [&](const Format& f, int need) { return Planar(f) ? (need + 1) & ~1 : need; };
    int sw = dim(sf, sx + w + (int)(rng() % 3)), sh = dim(sf, sy + h + (int)(rng() % 3));
    int dw = dim(df, dx + w + (int)(rng() % 3)), dh = dim(df, dy + h + (int)(rng() % 3));
    // Pitches wider than the row, odd where the layout allows it.
    int spad = (int)(rng() % 9), dpad = (int)(rng() % 9);
    // An even pad keeps a planar pitch even, so half of it is a whole number of bytes.
    if (Planar(sf)) spad &= ~1;
    if (Planar(df)) dpad &= ~1;
    int sp = RowBytes(sf, sw) + spad, dp = RowBytes(df, dw) + dpad;
    SCOPED_TRACE(testing::Message() << Name(sc) << "->" << Name(dc) << " flags " << flags << " rect " << w << "x"
                                    << h << " src (" << sx << "," << sy << ") of " << sw << "x" << sh << " pitch "
                                    << sp << " dst (" << dx << "," << dy << ") of " << dw << "x" << dh
                                    << " pitch " << dp);
    // Bit 0 makes the source bottom-up and bit 1 the destination, matching the flags handed to
    // Convert.
    Image s(sf, sw, sh, sp, flags & 1);
    s.Randomise(rng);
    Image got(df, dw, dh, dp, (flags & 2) != 0);
    got.Randomise(rng);
    // The copy is taken once the noise is in, so bytes the conversion must leave alone are equal
    // in both from the start.
    Image want = got;
    Reference(s, sx, sy, want, dx, dy, w, h);
    ASSERT_EQ(1, conv.Convert(s.Base(), sp, sw, sh, sx, sy, got.Base(), dp, dw, dh, dx, dy, w, h, flags));
    ASSERT_EQ("", Difference(want, got));
  }
}

// Test names may hold letters, digits and underscores, hence "RG24_to_GRAY" and not an arrow.
std::string PairName(const testing::TestParamInfo<std::pair<uint32_t, uint32_t>>& info) {
  return Name(info.param.first) + "_to_" + Name(info.param.second);
}

INSTANTIATE_TEST_SUITE_P(AllPairs, TableEntry, testing::ValuesIn(AllPairs()), PairName);

TEST(ConversionTable, TargetsInPreferenceOrderForEverySource) {
  for (const TableRow& r : kTable) {
    SCOPED_TRACE(r.source);
    DWORD count = 0;
    const DWORD* targets = nullptr;
    ASSERT_EQ(1, GetOutputColorSpaces(Code(r.source), &count, &targets));
    // The sizes must match before the loop indexes the row. Order counts as well as membership:
    // the YUYV row starts with YUY2 because the alias gets that code's list.
    ASSERT_EQ(r.targets.size(), count);
    for (DWORD i = 0; i < count; ++i) EXPECT_EQ(r.targets[i], Name(targets[i]));
  }
}

TEST(ConversionTable, SourcesWithoutEntryLeaveOutputsAlone) {
  for (const char* code : {"GRAY", "UNKN", "RGBA", "NV21"}) {
    // Odd starting values tell an untouched output from one reset to zero. The two made-up
    // pointers are compared and never followed.
    DWORD count = 77;
    const DWORD* targets = reinterpret_cast<const DWORD*>(0x10);
    const ColorSpaceRoutine* routines = reinterpret_cast<const ColorSpaceRoutine*>(0x20);
    EXPECT_EQ(0, GetColorSpaceRoutines(Code(code), &count, &targets, &routines)) << code;
    EXPECT_EQ(77u, count);
    EXPECT_EQ(reinterpret_cast<const DWORD*>(0x10), targets);
    EXPECT_EQ(reinterpret_cast<const ColorSpaceRoutine*>(0x20), routines);
  }
}

TEST(ConversionTable, AliasesShareEntriesAndRoutinesAreCountedOnce) {
  std::set<ColorSpaceRoutine> distinct;
  size_t entries = 0;
  // YUYV and IYUV are left out because their shared entries would count twice: 121 pairs less 10
  // and 13 makes 98. The set ends up smaller, at 78, since one routine can serve several entries.
  for (const char* src : {"ARGB", "RG32", "RG24", "RG16", "RG15", "YUY2", "YVYU", "UYVY", "VYUY", "YV12", "I420", "NV12"}) {
    DWORD count = 0;
    const DWORD* targets = nullptr;
    const ColorSpaceRoutine* routines = nullptr;
    ASSERT_EQ(1, GetColorSpaceRoutines(Code(src), &count, &targets, &routines));
    entries += count;
    distinct.insert(routines, routines + count);
  }
  EXPECT_EQ(98u, entries);
  EXPECT_EQ(78u, distinct.size());
  const DWORD *a, *b;
  DWORD n;
  ASSERT_EQ(1, GetOutputColorSpaces(Code("YUYV"), &n, &a));
  ASSERT_EQ(1, GetOutputColorSpaces(Code("YUY2"), &n, &b));
  // Equal addresses prove one shared array, which equal contents would not.
  EXPECT_EQ(a, b);
  ASSERT_EQ(1, GetOutputColorSpaces(Code("IYUV"), &n, &a));
  ASSERT_EQ(1, GetOutputColorSpaces(Code("I420"), &n, &b));
  EXPECT_EQ(a, b);
}

}  // namespace
