// Composition offsets in the MP4 writer: a table of signed offsets (version
// 1) as soon as one is below 0, unsigned (version 0) otherwise, none at all
// when every offset is 0.
#include <gtest/gtest.h>

#include "MP4Interface.h"
#include "encoder_test_util.h"

using namespace enctest;

namespace {

// The tests write a one-track MP4 through the library, read the file back and check the ctts box
// by byte position. WriteWithOffsets supplies the bytes, FindCtts finds the box's type field, and
// Be32 reads the big-endian numbers behind it: version at +4, entry count at +8, then 8-byte
// entries from +12. The last test skips the file and looks only at which offsets MP4WriteSample
// accepts.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// Writes one video track with these offsets (time-scale units) and returns
// the file's bytes.
std::vector<uint8_t> WriteWithOffsets(const std::vector<int64_t>& offsets) {
  const std::string path = MakeTempDir() + "/offsets.mp4";
  const std::u16string wide(path.begin(), path.end());
  MP4FileHandle f = MP4Create(wide.c_str(), nullptr, 0);
  EXPECT_NE(nullptr, f);
  MP4SetTimeScale(f, 1000);
  const MP4TrackId t = MP4AddH264VideoTrack(f, 1000, 40, 64, 64, 100, 0, 30, 3);
  const uint8_t sps[] = {0x67, 0x64, 0x00, 0x1e, 0xac}, pps[] = {0x68, 0xee, 0x3c, 0x80};
  MP4AddH264SequenceParameterSet(f, t, sps, sizeof(sps));
  MP4AddH264PictureParameterSet(f, t, pps, sizeof(pps));
  // A 4-byte big-endian length of 2, then the two bytes of the NAL unit it counts.
  const uint8_t sample[] = {0, 0, 0, 2, 0x65, 0x88};
  for (int64_t o : offsets)
    EXPECT_TRUE(MP4WriteSample(f, t, sample, sizeof(sample), 40, static_cast<MP4Duration>(o), true));
  // Closing comes before reading, since the index holding the ctts box is complete only once the
  // file is finished.
  MP4Close(f, 0);
  return ReadFile(path);
}

// Offset of the ctts box's type field, or 0.
size_t FindCtts(const std::vector<uint8_t>& b) {
  // Starting at 4 leaves room for the size field in front of the type, so 0 can't be a real hit
  // and can mean "not found".
  for (size_t i = 4; i + 4 <= b.size(); ++i)
    if (b[i] == 'c' && b[i + 1] == 't' && b[i + 2] == 't' && b[i + 3] == 's') return i;
  return 0;
}

TEST(CompositionOffsets, NegativeOffsetsGiveASignedTable) {
  // Equal neighbours share one entry as a count and an offset, so these seven samples make five
  // entries.
  const std::vector<uint8_t> b = WriteWithOffsets({40, 120, -40, -40, 120, -40, -40});
  const size_t at = FindCtts(b);
  ASSERT_GT(at, 0u);
  EXPECT_EQ(1, b[at + 4]) << "version";
  ASSERT_EQ(5u, Be32(b, at + 8)) << "entries";
  const int32_t expected[5][2] = {{1, 40}, {1, 120}, {2, -40}, {1, 120}, {2, -40}};
  for (int e = 0; e < 5; ++e) {
    EXPECT_EQ(static_cast<uint32_t>(expected[e][0]), Be32(b, at + 12 + 8 * e)) << e;
    // -40 is stored as 0xFFFFFFD8; the cast gives the sign back.
    EXPECT_EQ(expected[e][1], static_cast<int32_t>(Be32(b, at + 16 + 8 * e))) << e;
  }
}

TEST(CompositionOffsets, NonNegativeOffsetsKeepTheUnsignedTableAndZeroWritesNone) {
  const std::vector<uint8_t> b = WriteWithOffsets({0, 80, 0, 0});
  const size_t at = FindCtts(b);
  ASSERT_GT(at, 0u);
  EXPECT_EQ(0, b[at + 4]);
  EXPECT_EQ(0u, FindCtts(WriteWithOffsets({0, 0, 0})));
}

TEST(CompositionOffsets, OffsetsBeyondThirtyTwoSignedBitsAreRefused) {
  const std::string path = MakeTempDir() + "/big.mp4";
  const std::u16string wide(path.begin(), path.end());
  MP4FileHandle f = MP4Create(wide.c_str(), nullptr, 0);
  ASSERT_NE(nullptr, f);
  const MP4TrackId t = MP4AddH264VideoTrack(f, 1000, 40, 64, 64, 100, 0, 30, 3);
  const uint8_t sample[] = {0, 0, 0, 2, 0x65, 0x88};
  // 2^31 is one above the largest signed 32-bit value; the next call goes one below the smallest,
  // and the third is exactly the smallest and still fits.
  EXPECT_FALSE(MP4WriteSample(f, t, sample, sizeof(sample), 40, MP4Duration{1} << 31, true));
  EXPECT_FALSE(MP4WriteSample(f, t, sample, sizeof(sample), 40, static_cast<MP4Duration>(INT64_C(-2147483649)), true));
  EXPECT_TRUE(MP4WriteSample(f, t, sample, sizeof(sample), 40, static_cast<MP4Duration>(INT64_C(-2147483648)), true));
  MP4Close(f, 0);
}

}  // namespace
