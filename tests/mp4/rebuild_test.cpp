// Rebuild of recordings that never closed, from their side file.
#include <gtest/gtest.h>

#include <random>

#include "../../core/mp4recovery/MP4Interface.h"
#include "EncodedFrame.h"
#include "mux/MP4MuxerModule.h"
#include "mp4_test_util.h"

using namespace mp4test;

namespace {

// Result of one Record call. The tests run the rebuild on mp4 and info, then compare the outcome
// with finished, which serves as the expected answer. The two counts are what was handed to the
// muxer, so they also give the number of sample records to expect in the side file.
struct Snapshot {
  std::string dir, mp4, info;               // copies taken while recording
  std::string finished;                     // the same recording, closed
  size_t videoSamples = 0, audioSamples = 0;
};

// Records video (and audio) through the muxer and copies the MP4 file and
// its side file while the recording is still open: what a crash leaves.
Snapshot Record(bool withAudio, int videoFrames, bool use64 = true, int rate = 48000, int channels = 2) {
  // The muxer below is a local, so it goes out of scope only on return, after both copies are
  // taken. The copies therefore show an open recording, while callers see rec.mp4 closed.
  Snapshot s;
  s.dir = MakeTempDir();
  s.finished = s.dir + "/rec.mp4";
  const auto aus = MakeH264(160, 120, 30, 10, 1, "high");
  const auto aac = MakeAac(rate, channels, 80);
  CMP4MuxerModule muxer;
  const std::u16string wide = U16(s.finished);
  EXPECT_EQ(1, muxer.Open(wide.c_str(), 1000, use64 ? 1 : 0, 1));
  IVoIPSink* video = muxer.AddVideoStream(0x34363248, aus[0].bytes.data(), static_cast<int>(aus[0].bytes.size()),
                                          160, 120, 12, 30.0f, 0, 0, 20000, 150, 160, 120);
  WAVEFORMATEX format{};
  format.nChannels = static_cast<WORD>(channels);
  format.nSamplesPerSec = static_cast<DWORD>(rate);
  IVoIPSink* audio = withAudio ? muxer.AddAudioStream(&format, 1024, 20000) : nullptr;
  muxer.Start();
  int v = 0;
  size_t a = 0;
  while (v < videoFrames) {
    // Samples go in by due time, video first on a tie. At 48 kHz an audio frame lasts 21.3 ms and
    // a video frame 33.3 ms, so the order starts video, audio, audio, video. Once the prepared
    // audio runs out, video continues alone up to videoFrames.
    const double vt = v / 30.0, at = a * 1024.0 / rate;
    if (!audio || vt <= at || a >= aac.size()) {
      // The prepared access units repeat from the start when videoFrames exceeds their number, and
      // each keeps its own key flag. That flag is where the sync samples of the finished recording
      // come from.
      const auto& au = aus[static_cast<size_t>(v) % aus.size()];
      ENCODED_FRAME_INFO info{};
      info.keyFrame = au.key;
      video->OnData(au.bytes.data(), static_cast<int>(au.bytes.size()), &info, sizeof info);
      ++v;
    } else {
      audio->OnData(aac[a].data(), static_cast<int>(aac[a].size()), nullptr, 0);
      ++a;
    }
  }
  s.videoSamples = static_cast<size_t>(v);
  s.audioSamples = a;
  s.mp4 = s.dir + "/crash.mp4";
  s.info = s.dir + "/crash.mp4.info";
  // Both files are read while the muxer still has them open, so the copies hold only what has
  // reached the disk. Tests that expect videoSamples + audioSamples records depend on nothing
  // being held back at this point.
  WriteFile(s.mp4, ReadFile(s.finished));
  WriteFile(s.info, ReadFile(s.finished + ".info"));
  return s;
}

// The bytes of a box inside the top-level moov, or nothing.
std::vector<uint8_t> MoovChild(const std::vector<uint8_t>& file, const std::string& type) {
  // Big-endian read without a bounds check: callers make sure four bytes remain. The result is 64
  // bits wide so that the upper half of a long box size can be shifted by 32 without loss.
  auto u32 = [&](size_t at) {
    return (uint64_t(file[at]) << 24) | (uint64_t(file[at + 1]) << 16) | (uint64_t(file[at + 2]) << 8) | file[at + 3];
  };
  size_t at = 0;
  while (at + 8 <= file.size()) {
    uint64_t size = u32(at);
    // A size field of 1 means that the real size follows the type as 64 bits. If those eight bytes
    // are cut off, size stays 1 and the next check ends the search.
    if (size == 1 && at + 16 <= file.size()) size = (u32(at + 8) << 32) | u32(at + 12);
    // Less than a header's 8 bytes would stall the loop or make it crawl, so it counts as
    // malformed; this includes 0. Comparing with the bytes that remain, instead of adding size to
    // at, keeps a huge 64-bit size from wrapping round.
    if (size < 8 || size > file.size() - at) return {};
    if (std::string(reinterpret_cast<const char*>(&file[at + 4]), 4) == "moov") {
      // Children start 8 bytes in, so the moov is taken to have the short 32-bit header. Only
      // direct children are visited, and the copy returned includes the child's own header.
      for (size_t c = at + 8; c + 8 <= at + size;) {
        const uint64_t n = u32(c);
        if (n < 8 || c + n > at + size) return {};
        if (std::string(reinterpret_cast<const char*>(&file[c + 4]), 4) == type)
          return std::vector<uint8_t>(file.begin() + static_cast<long>(c), file.begin() + static_cast<long>(c + n));
        c += n;
      }
      return {};
    }
    at += size;
  }
  return {};
}

// An empty info path is passed on as a null pointer, which is how a test asks for a rebuild
// without any side file. Both wide strings are locals, so the pointers stay valid for the whole
// call.
bool Close2(const std::string& mp4, const std::string& info) {
  const std::u16string m = U16(mp4), i = U16(info);
  return MP4Close2(m.c_str(), info.empty() ? nullptr : i.c_str(), 0);
}

// Runs with both values of the muxer's 64-bit switch. The rebuild works in place on the crash
// copy, and its index is then compared track by track with the one the muxer wrote on closing.
TEST(MP4Rebuild, RebuiltIndexMatchesTheFinishedRecording) {
  for (bool use64 : {true, false}) {
    const Snapshot s = Record(true, 45, use64);
    // Capturing starts after Record, so the text holds only what the rebuild prints. Each capture
    // must be ended by GetCapturedStdout before another one can start.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Close2(s.mp4, s.info));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("mp4v2 load info " + std::to_string(s.videoSamples + s.audioSamples) + " \n", out);
    EXPECT_TRUE(FileExists(s.info)) << "the side file stays";
    const Mp4Info rebuilt = ReadMp4(s.mp4), original = ReadMp4(s.finished);
    ASSERT_TRUE(rebuilt.ok && original.ok) << rebuilt.error << original.error;
    for (const char* handler : {"vide", "soun"}) {
      const Mp4Track* r = rebuilt.Find(handler);
      const Mp4Track* o = original.Find(handler);
      ASSERT_TRUE(r && o) << handler;
      EXPECT_EQ(o->sizes, r->sizes) << handler;
      EXPECT_EQ(o->offsets, r->offsets) << handler;
      EXPECT_EQ(o->sync, r->sync) << handler << ": only IDR pictures are sync samples";
      EXPECT_EQ(o->timeScale, r->timeScale);
    }
    // The recorded AAC timing comes back exactly; its configuration is
    // inferred (48 kHz from 21 units per frame at 1000, stereo from the
    // first frame's channel pair element).
    EXPECT_EQ(original.Find("soun")->durations, rebuilt.Find("soun")->durations);
    EXPECT_EQ(original.Find("soun")->decoderConfig, rebuilt.Find("soun")->decoderConfig);
    EXPECT_EQ(2, rebuilt.Find("soun")->channels);
    // 33 units per frame can be 30 or 29.97 frames per second: the audio
    // beside the video tells, and the frames' own durations come back.
    EXPECT_EQ(original.Find("vide")->durations, rebuilt.Find("vide")->durations);
    EXPECT_EQ("", DecodeErrors(s.mp4));
    // The object descriptor carries the profile levels of the side file.
    const std::vector<uint8_t> iods = MoovChild(ReadFile(s.mp4), "iods");
    ASSERT_FALSE(iods.empty());
    EXPECT_EQ(MoovChild(ReadFile(s.finished), "iods"), iods);
    // These are the two bytes before the last one of the box. The last byte is left to the
    // comparison with the finished recording just above.
    EXPECT_EQ((std::vector<uint8_t>{2, 0x7F}), std::vector<uint8_t>(iods.end() - 3, iods.end() - 1));
    const std::string probe = Probe(s.mp4, "-show_entries stream=codec_name,nb_frames -of csv=p=0");
    // The rebuild adds the audio track first.
    EXPECT_EQ("aac," + std::to_string(s.audioSamples) + "\nh264," + std::to_string(s.videoSamples) + "\n", probe);
  }
}

// The side file keeps no decoder configuration: rate and channels are
// inferred, and ffmpeg decodes the rebuilt audio cleanly.
TEST(MP4Rebuild, AudioConfigurationIsInferred) {
  // Pairs of sample rate and channel count. At a time scale of 1000 a 1024-sample frame lasts
  // 23.2, 32 and 42.7 units, so whole-unit durations alternate between 23 and 24, stay at 32, or
  // alternate between 42 and 43. The rate has to be recognised from such rounded values.
  const int cases[][2] = {{44100, 1}, {32000, 2}, {24000, 1}};
  for (const auto& c : cases) {
    const Snapshot s = Record(true, 20, true, c[0], c[1]);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Close2(s.mp4, s.info));
    testing::internal::GetCapturedStdout();
    const Mp4Info rebuilt = ReadMp4(s.mp4), original = ReadMp4(s.finished);
    ASSERT_TRUE(rebuilt.ok && original.ok);
    ASSERT_TRUE(rebuilt.Find("soun") && original.Find("soun"));
    EXPECT_EQ(original.Find("soun")->decoderConfig, rebuilt.Find("soun")->decoderConfig) << c[0];
    EXPECT_EQ(c[1], rebuilt.Find("soun")->channels) << c[0];
    EXPECT_EQ(original.Find("soun")->durations, rebuilt.Find("soun")->durations) << c[0];
    EXPECT_EQ("", DecodeErrors(s.mp4)) << c[0];
  }
}

// Without audio there is nothing beside the video to tell 30 from 29.97 frames per second, so this
// test compares sync samples and decoding, not durations. The key pictures are samples 1, 11 and
// 21, counted from 1.
TEST(MP4Rebuild, VideoOnlyRecording) {
  const Snapshot s = Record(false, 25);
  EXPECT_TRUE(Close2(s.mp4, s.info));
  const Mp4Info rebuilt = ReadMp4(s.mp4);
  ASSERT_TRUE(rebuilt.ok);
  ASSERT_EQ(1u, rebuilt.tracks.size());
  EXPECT_EQ(ReadMp4(s.finished).Find("vide")->sync, rebuilt.tracks[0].sync);
  EXPECT_EQ((std::vector<uint32_t>{1, 11, 21}), rebuilt.tracks[0].sync);
  EXPECT_EQ("", DecodeErrors(s.mp4));
}

TEST(MP4Rebuild, FinishedOrForeignFilesAreLeftUntouched) {
  const Snapshot s = Record(true, 10);
  // The bytes are kept from before the call: a refusal must return false and also leave the file
  // as it was. The same holds for the six-byte text file below; a missing file and a null path are
  // refused too.
  const std::vector<uint8_t> finished = ReadFile(s.finished);
  EXPECT_FALSE(Close2(s.finished, s.info));
  EXPECT_EQ(finished, ReadFile(s.finished));
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
  const std::string foreign = s.dir + "/foreign.mp4";
  WriteFile(foreign, text);
  EXPECT_FALSE(Close2(foreign, s.info));
  EXPECT_EQ(text, ReadFile(foreign));
  EXPECT_FALSE(Close2(s.dir + "/missing.mp4", s.info));
  EXPECT_FALSE(MP4Close2(nullptr, nullptr, 0));
}

// Whatever the side file holds, the rebuild indexes only samples whose bytes
// are in the file and whose length prefixes add up, and the result reads.
TEST(MP4Rebuild, DamagedSideFilesNeverIndexPastTheData) {
  const Snapshot s = Record(true, 20);
  const std::vector<uint8_t> mp4 = ReadFile(s.mp4);
  const std::vector<uint8_t> info = ReadFile(s.info);
  const size_t total = s.videoSamples + s.audioSamples;
  // A sample record takes five bytes, a type byte and a big-endian 32-bit size. The number of
  // samples is known, so whatever is left over at the front is the track header part, whatever its
  // length.
  const size_t headerBytes = info.size() - 5 * total;

  // Both files are written afresh for every case because the rebuild changes the MP4 file in
  // place. The call has to succeed even when the side file is useless; the return value is the
  // number of samples indexed over all tracks.
  auto rebuild = [&](const std::vector<uint8_t>& side, const std::string& what) {
    const std::string m = s.dir + "/case.mp4", i = s.dir + "/case.mp4.info";
    WriteFile(m, mp4);
    WriteFile(i, side);
    testing::internal::CaptureStdout();
    const bool ok = Close2(m, i);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << what;
    const Mp4Info r = ReadMp4(m);
    EXPECT_TRUE(r.ok) << what << ": " << r.error;
    const uint64_t size = ReadFile(m).size();
    size_t samples = 0;
    for (const auto& t : r.tracks) {
      samples += t.sizes.size();
      // The limit is the size before the rebuild. The index is added to the file, so measuring
      // against the new size would let a sample reach into the index unnoticed.
      for (size_t k = 0; k < t.sizes.size(); ++k) EXPECT_LE(t.offsets[k] + t.sizes[k], mp4.size()) << what;
    }
    // A size believed without a check could push the index far beyond the data and leave a gap in
    // front of it. The 64 KiB allowance is room for the index itself.
    EXPECT_LT(size, mp4.size() + 65536) << what << ": no hole before the index";
    return samples;
  };

  // Every truncation: exactly the complete sample records count.
  for (size_t cut = 0; cut <= info.size(); ++cut) {
    const size_t n = rebuild(std::vector<uint8_t>(info.begin(), info.begin() + static_cast<long>(cut)),
                             "cut at " + std::to_string(cut));
    // Integer division drops a record that is cut short: 9 bytes after the header hold one
    // complete record, 10 hold two. A cut inside the header, or right at its end, leaves no
    // samples.
    const size_t complete = cut <= headerBytes ? 0 : (cut - headerBytes) / 5;
    ASSERT_EQ(complete, n) << "cut at " << cut;
  }

  // Records describing more data than the file holds.
  std::vector<uint8_t> more = info;
  // Each extra record claims 0x1000 = 4096 bytes, about 4 MB for the thousand. The count must stay
  // at total, so even the first of them must not be indexed.
  for (int k = 0; k < 1000; ++k) more.insert(more.end(), {2, 0, 0, 0x10, 0});
  EXPECT_EQ(total, rebuild(more, "extra records"));
  std::vector<uint8_t> huge = info;
  // With a size of 0xFFFFFFFF, offset plus size in 32 bits would wrap to offset - 1 and seem to
  // lie inside the file. The sum has to be formed in a wider type.
  huge.insert(huge.end(), {2, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(total, rebuild(huge, "huge sizes"));

  // A size that does not match the sample's length prefixes ends the index.
  for (int delta : {-1, 1}) {
    std::vector<uint8_t> shifted = info;
    // Moves record by record to the first one of type 2, the kind whose sample carries length
    // prefixes. The records in front of it stay intact, and exactly those are expected in the
    // index.
    size_t at = headerBytes;
    while (shifted[at] != 2) at += 5;
    uint32_t size = (uint32_t(shifted[at + 1]) << 24) | (uint32_t(shifted[at + 2]) << 16) |
                    (uint32_t(shifted[at + 3]) << 8) | shifted[at + 4];
    // The detour through a signed 64-bit value lets delta be -1 without mixing signed and unsigned
    // arithmetic. The loop below stores the result big-endian again, highest byte first.
    size = static_cast<uint32_t>(static_cast<int64_t>(size) + delta);
    for (int k = 0; k < 4; ++k) shifted[at + 1 + static_cast<size_t>(k)] = static_cast<uint8_t>(size >> (24 - 8 * k));
    EXPECT_EQ((at - headerBytes) / 5, rebuild(shifted, "size off by " + std::to_string(delta)));
  }

  // A parameter set longer than 1024 bytes ends the reading: no samples.
  std::vector<uint8_t> longSet = {0x76, 0, 160, 0, 120, 0, 0, 0, 33, 3, 0x7F, 0x04, 0x01};
  // The last two header bytes, 0x04 0x01, read as 1025, and exactly that many filler bytes follow.
  // The stated length is thus true, and the set is refused for its length, not for missing data.
  longSet.resize(longSet.size() + 1025, 0x42);
  EXPECT_EQ(0u, rebuild(longSet, "long SPS"));

  // Random bytes after the track records.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> noise(info.begin(), info.begin() + static_cast<long>(headerBytes));
    for (int k = 0; k < 200; ++k) noise.push_back(static_cast<uint8_t>(random()));
    // The returned count is ignored, as noise may happen to form a valid record. The checks inside
    // rebuild still apply: success, a readable file, and no sample past the data.
    rebuild(noise, "noise " + std::to_string(round));
  }
}

TEST(MP4Rebuild, WithoutSideFileTheFileGetsAnEmptyIndex) {
  const Snapshot s = Record(true, 5);
  for (const std::string& side : {std::string(), s.dir + "/none.info"}) {
    // A fresh copy is needed for each round, because the first rebuild gives the file an index and
    // a file that has one is refused. The rounds cover a null side path and a path where no file
    // exists.
    WriteFile(s.dir + "/a.mp4", ReadFile(s.mp4));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Close2(s.dir + "/a.mp4", side));
    EXPECT_EQ("mp4v2 load info 0 \n", testing::internal::GetCapturedStdout());
    const Mp4Info r = ReadMp4(s.dir + "/a.mp4");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.tracks.empty());
  }
}

}  // namespace

namespace {

// Ten minutes of 30 and of 29.97 frames per second, both 33 units per frame
// at a time scale of 1000: the rebuilt video keeps its exact timing and
// stays in step with its audio.
TEST(MP4Rebuild, LongRecordingsKeepTheirFrameRate) {
  // Frame durations in 100-ns units. The two rates differ by 1/30 ms per frame, which over 18000
  // frames adds up to 600 ms. Mistaking one for the other would therefore break the limit of 100
  // units at the end.
  for (int frameDuration : {333333, 333667}) {
    const std::string dir = MakeTempDir();
    const std::string path = dir + "/long.mp4";
    IMP4MuxerModule* muxer = nullptr;
    ASSERT_EQ(1, IMP4MuxerModule::Create(U16(path).c_str(), 1000, muxer));
    const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x95, 0xA0, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    IVoIPSink *video = nullptr, *audio = nullptr;
    muxer->AddH264VideoStream(&video, sps, sizeof sps, 320, 240, frameDuration, 0);
    WAVEFORMATEX format{};
    format.nChannels = 2;
    format.nSamplesPerSec = 48000;
    muxer->AddAACAudioStream(&audio, &format, 1024);
    ASSERT_TRUE(video && audio);
    muxer->Start();
    // The same few bytes serve for every sample, and each video frame is marked as a key frame.
    // Nothing in this test decodes the streams; only durations are compared.
    const uint8_t frame[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    const uint8_t aac[] = {0x21, 0x10, 0x04};
    const ENCODED_FRAME_INFO key = {1, 0, 0, 0, {0}};
    const double fps = frameDuration == 333333 ? 30.0 : 30000.0 / 1001;
    int64_t v = 0, a = 0;
    while (v < 600 * fps) {
      if (v / fps <= a * 1024 / 48000.0) {
        video->OnData(frame, sizeof frame, &key, sizeof key);
        ++v;
      } else {
        audio->OnData(aac, sizeof aac, nullptr, 0);
        ++a;
      }
    }
    const std::string copy = dir + "/copy.mp4";
    // The copies must be made before Destroy, which closes the recording. Afterwards path is the
    // finished file to compare with, and copy is still the interrupted one.
    WriteFile(copy, ReadFile(path));
    WriteFile(copy + ".info", ReadFile(path + ".info"));
    muxer->Destroy();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Close2(copy, copy + ".info"));
    testing::internal::GetCapturedStdout();
    const Mp4Info original = ReadMp4(path), rebuilt = ReadMp4(copy);
    ASSERT_TRUE(original.ok && rebuilt.ok);
    ASSERT_TRUE(rebuilt.Find("vide") && rebuilt.Find("soun"));
    EXPECT_EQ(original.Find("vide")->durations, rebuilt.Find("vide")->durations) << frameDuration;
    EXPECT_EQ(original.Find("soun")->durations, rebuilt.Find("soun")->durations) << frameDuration;
    uint64_t videoTotal = 0, audioTotal = 0;
    for (uint32_t d : rebuilt.Find("vide")->durations) videoTotal += d;
    for (uint32_t d : rebuilt.Find("soun")->durations) audioTotal += d;
    // Both totals are made signed before the subtraction, since an unsigned difference would wrap
    // to a huge value whenever the audio is the longer track.
    EXPECT_LT(std::llabs(static_cast<long long>(videoTotal) - static_cast<long long>(audioTotal)), 100)
        << frameDuration;
  }
}

}  // namespace
