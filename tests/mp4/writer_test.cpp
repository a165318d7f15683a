// The MP4 writer's C interface on its own: failure values, and a recording
// without side file.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <filesystem>

#include "../../core/mp4recovery/MP4Interface.h"
#include "mp4_test_util.h"

using namespace mp4test;

namespace {

// Drives the MP4 writer through its C calls and judges it by the finished file. A recording takes
// the same path in each test: MP4Create, MP4SetTimeScale, MP4AddAudioTrack, perhaps a decoder
// configuration, MP4WriteSample, MP4Close. The file is parsed only after the close, with ReadMp4
// or by walking its raw bytes. Calls with null handles, unknown tracks or bad arguments are mixed
// in; they must report failure by their return value and leave nothing behind in the tracks that
// are read back.
TEST(MP4Writer, InvalidCallsFailWithoutTouchingTheFile) {
  const std::string dir = MakeTempDir();
  const std::u16string name = U16(dir + "/w.mp4");
  EXPECT_EQ(MP4_INVALID_FILE_HANDLE, MP4Create(nullptr, nullptr, 0));
  EXPECT_EQ(MP4_INVALID_FILE_HANDLE, MP4Create(U16(dir + "/missing/x.mp4").c_str(), nullptr, 0));
  // 0xD800 opens a surrogate pair, but u'b' cannot complete it, so the name has no valid reading
  // as UTF-16.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(MP4_INVALID_FILE_HANDLE, MP4Create(lone, nullptr, 0)) << "malformed UTF-16";
  EXPECT_FALSE(MP4SetTimeScale(nullptr, 1000));
  EXPECT_EQ(MP4_INVALID_TRACK_ID, MP4AddAudioTrack(nullptr, 1000, 21, MP4_MPEG4_AUDIO_TYPE));
  EXPECT_FALSE(MP4WriteSample(nullptr, 1, reinterpret_cast<const uint8_t*>("x"), 1, 1, 0, true));
  // Returns nothing to check; the point is that closing a null handle comes back at all.
  MP4Close(nullptr, 0);

  MP4FileHandle f = MP4Create(name.c_str(), nullptr, 0);
  ASSERT_NE(MP4_INVALID_FILE_HANDLE, f);
  // A refused time scale must not spoil the handle: the same handle takes 1000 on the next call
  // and records normally.
  EXPECT_FALSE(MP4SetTimeScale(f, 0));
  EXPECT_TRUE(MP4SetTimeScale(f, 1000));
  const MP4TrackId audio = MP4AddAudioTrack(f, 1000, 21, MP4_MPEG4_AUDIO_TYPE);
  ASSERT_NE(MP4_INVALID_TRACK_ID, audio);
  const uint8_t asc[2] = {0x11, 0x90};
  EXPECT_TRUE(MP4SetTrackESConfiguration(f, audio, asc, 2));
  // The file has a single track, so audio + 1 is an id that was never handed out.
  EXPECT_FALSE(MP4SetTrackESConfiguration(f, audio + 1, asc, 2));
  EXPECT_FALSE(MP4SetTrackIntegerProperty(f, audio, "mdia.minf.stbl.stsd.mp4a.bogus", 2));
  EXPECT_TRUE(MP4SetTrackIntegerProperty(f, audio, "mdia.minf.stbl.stsd.mp4a.channels", 2));
  const uint8_t sample[3] = {0x21, 0x10, 0x04};
  EXPECT_FALSE(MP4WriteSample(f, audio + 1, sample, 3, 21, 0, true)) << "unknown track";
  EXPECT_FALSE(MP4WriteSample(f, audio, nullptr, 3, 21, 0, true)) << "a caller's sample has its bytes";
  // MP4_INVALID_DURATION asks for the default duration given to MP4AddAudioTrack. The sample is
  // therefore read back with 21, and the next one with its own 22.
  EXPECT_TRUE(MP4WriteSample(f, audio, sample, 3, MP4_INVALID_DURATION, 0, true));
  EXPECT_TRUE(MP4WriteSample(f, audio, sample, 3, 22, 0, true));
  MP4AddH264SequenceParameterSet(f, audio, sample, 3);  // not a video track: ignored
  MP4Close(f, 0);

  EXPECT_FALSE(FileExists(dir + "/w.mp4.info"));
  const Mp4Info info = ReadMp4(dir + "/w.mp4");
  ASSERT_TRUE(info.ok) << info.error;
  ASSERT_EQ(1u, info.tracks.size());
  // Two entries for four write calls: the writes to the unknown track and with null data must not
  // add a size or a duration.
  EXPECT_EQ((std::vector<uint32_t>{3, 3}), info.tracks[0].sizes);
  EXPECT_EQ((std::vector<uint32_t>{21, 22}), info.tracks[0].durations);
  EXPECT_EQ((std::vector<uint8_t>{0x11, 0x90}), info.tracks[0].decoderConfig);
  // The finished file is not an unfinished recording.
  EXPECT_FALSE(MP4Close2(name.c_str(), nullptr, 0));
}

// A side file that cannot be opened leaves the recording without one; the
// recording itself goes on.
TEST(MP4Writer, UnusableSideFileNameRecordsWithoutSideFile) {
  const std::string dir = MakeTempDir();
  // 0xDC00 is the second half of a surrogate pair with no first half before it.
  const char16_t lone[] = {u'x', 0xDC00, 0};
  const std::u16string names[] = {u"", lone, U16(dir + "/missing/side.info")};
  for (const std::u16string& side : names) {
    // The path is the same in each round, so from the second round on MP4Create meets an existing
    // file. One track with one sample must still be read back, not the sum of the rounds.
    const std::string path = dir + "/s.mp4";
    MP4FileHandle f = MP4Create(U16(path).c_str(), side.c_str(), MP4_CREATE_64BIT_DATA);
    ASSERT_NE(MP4_INVALID_FILE_HANDLE, f);
    ASSERT_TRUE(MP4SetTimeScale(f, 1000));
    const MP4TrackId audio = MP4AddAudioTrack(f, 1000, 21, MP4_MPEG4_AUDIO_TYPE);
    ASSERT_NE(MP4_INVALID_TRACK_ID, audio);
    const uint8_t sample[3] = {0x21, 0x10, 0x04};
    EXPECT_TRUE(MP4WriteSample(f, audio, sample, 3, 21, 0, true));
    MP4Close(f, 0);
    const Mp4Info info = ReadMp4(path);
    ASSERT_TRUE(info.ok) << info.error;
    ASSERT_EQ(1u, info.tracks.size());
    EXPECT_EQ(std::vector<uint32_t>{3}, info.tracks[0].sizes);
  }
  // Lists the directory after all three rounds. A side file created under some fallback name would
  // show up here as a second entry.
  EXPECT_EQ(std::vector<std::string>{"s.mp4"}, [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }());
}

// Each descriptor of the esds counts exactly its contents, also when a
// length needs the four-byte form.
TEST(MP4Writer, EsDescriptorLengthsHoldForLongConfigurations) {
  const std::string dir = MakeTempDir();
  // The sizes sit around 127, the largest length that fits in one length byte. With 112 bytes the
  // 0x04 descriptor holds 13 + 2 + 112 = 127 bytes when the inner length takes one byte; 113
  // pushes it to 128. The 0x05 descriptor itself crosses between 127 and 128.
  for (size_t configSize : {2, 112, 113, 127, 128, 200, 255}) {
    const std::string path = dir + "/es" + std::to_string(configSize) + ".mp4";
    MP4FileHandle f = MP4Create(U16(path).c_str(), nullptr, 0);
    ASSERT_NE(MP4_INVALID_FILE_HANDLE, f);
    MP4SetTimeScale(f, 1000);
    const MP4TrackId audio = MP4AddAudioTrack(f, 1000, 21, MP4_MPEG4_AUDIO_TYPE);
    std::vector<uint8_t> config(configSize, 0x5A);
    config[0] = 0x11;
    config[1] = 0x90;
    ASSERT_TRUE(MP4SetTrackESConfiguration(f, audio, config.data(), static_cast<uint32_t>(configSize)));
    const uint8_t sample[3] = {0x21, 0x10, 0x04};
    ASSERT_TRUE(MP4WriteSample(f, audio, sample, 3, 21, 0, true));
    MP4Close(f, 0);

    const std::vector<uint8_t> file = ReadFile(path);
    size_t box = 0;
    // A box's type follows its four-byte size, so the search starts at 4 and the box begins four
    // bytes before the match. Zero can mean "not found" because an esds box lies inside other
    // boxes and never at the start of the file.
    for (size_t i = 4; i + 4 <= file.size() && !box; ++i)
      if (memcmp(&file[i], "esds", 4) == 0) box = i - 4;
    ASSERT_NE(0u, box) << configSize;
    // The size is big-endian and counts the box's own header, so adding it to the start gives the
    // first byte after the box.
    const size_t boxEnd = box + ((size_t(file[box]) << 24) | (size_t(file[box + 1]) << 16) |
                                 (size_t(file[box + 2]) << 8) | file[box + 3]);
    ASSERT_LE(boxEnd, file.size());
    // Skips size, type, and the version and flags word, four bytes each, to reach the first
    // descriptor.
    size_t at = box + 12;
    // A descriptor's tag and length; the end of its contents.
    auto open = [&](uint8_t tag) -> size_t {
      EXPECT_EQ(tag, file[at]) << configSize;
      ++at;
      size_t length = 0;
      for (int i = 0; i < 4; ++i) {
        const uint8_t b = file[at++];
        // Each length byte carries seven bits, and its high bit says that another follows: 0x81
        // 0x48 gives (1 << 7) | 0x48 = 200. Leading 0x80 bytes only pad, so the short and the
        // four-byte form decode alike.
        length = (length << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
      }
      // Leaves at on the first content byte and returns the end of the contents, so that nested
      // ends can be compared with each other.
      return at + length;
    };
    const size_t esEnd = open(0x03);
    EXPECT_EQ(boxEnd, esEnd) << configSize;
    // The outer descriptor starts with a two-byte id and one flags byte; the nested descriptors
    // follow.
    at += 3;
    const size_t dcdEnd = open(0x04);
    // Steps over the fixed fields of the decoder description, which come before the configuration
    // bytes.
    at += 13;
    const size_t dsiEnd = open(0x05);
    // Must stop the test on a mismatch, because the comparison below reads configSize bytes
    // starting at this position.
    ASSERT_EQ(configSize, dsiEnd - at) << configSize;
    EXPECT_TRUE(std::equal(config.begin(), config.end(), file.begin() + static_cast<long>(at))) << configSize;
    at = dsiEnd;
    EXPECT_EQ(dcdEnd, at) << configSize;
    const size_t slEnd = open(0x06);
    EXPECT_EQ(2, file[at]);
    // The last descriptor has to end exactly where the outer one ends, which in turn was the end
    // of the box. A length that is off by one at any level breaks one of these equalities.
    EXPECT_EQ(esEnd, slEnd) << configSize;
    EXPECT_EQ(std::vector<uint32_t>{3}, ReadMp4(path).tracks.at(0).sizes) << configSize;
  }
}

}  // namespace
