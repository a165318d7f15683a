// Recordings through the muxer module and its sinks, read back by ffprobe,
// ffmpeg and our own index reader.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "../../core/mp4recovery/MP4Interface.h"
#include "EncodedFrame.h"
#include "mux/MP4MuxerModule.h"
#include "mp4_test_util.h"

using namespace mp4test;

namespace {

ENCODED_FRAME_INFO Info(bool key) {
  ENCODED_FRAME_INFO info{};
  info.keyFrame = key ? 1 : 0;
  return info;
}

WAVEFORMATEX AacFormat(int rate, int channels) {
  WAVEFORMATEX f{};
  f.wFormatTag = 0x00FF;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = static_cast<DWORD>(rate);
  return f;
}

// Both inputs last about two seconds: 60 frames at 30 per second, and 94 blocks of 1024 samples at
// 48000 Hz, which is 2.005 s. The file is judged by ffprobe and by a full decode, so neither check
// depends on ReadMp4.
TEST(MP4Recording, VideoAndAudioReadBackWithEverySampleAndSyncFlag) {
  const auto aus = MakeH264(320, 240, 60, 15, 1, "high");
  const auto aac = MakeAac(48000, 2, 94);
  ASSERT_EQ(60u, aus.size());
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/rec.mp4";
  IMP4MuxerModule* muxer = nullptr;
  ASSERT_EQ(1, IMP4MuxerModule::Create(U16(path).c_str(), 1000, muxer));
  IVoIPSink* video = nullptr;
  IVoIPSink* audio = nullptr;
  const auto& first = aus[0].bytes;
  // The first access unit serves as the parameter data because it holds the SPS and PPS. The frame
  // duration counts 100 ns units, so 333333 is 30 frames per second.
  ASSERT_EQ(1, muxer->AddH264VideoStream(&video, first.data(), static_cast<int>(first.size()), 320, 240, 333333, 0));
  const WAVEFORMATEX format = AacFormat(48000, 2);
  ASSERT_EQ(1, muxer->AddAACAudioStream(&audio, &format, 1024));
  ASSERT_NE(nullptr, video);
  ASSERT_NE(nullptr, audio);
  EXPECT_TRUE(FileExists(path + ".info"));
  ASSERT_EQ(1, muxer->Start());
  // Delivered in time order; half of the AAC frames carry an ADTS header.
  size_t v = 0, a = 0;
  while (v < aus.size() || a < aac.size()) {
    // Each stream's next start time in seconds decides who goes next, with video first on a tie.
    // The order begins V0, A0, A1, V1, A2, and once one stream is used up the other drains alone.
    const double vt = v * 1 / 30.0, at = a * 1024 / 48000.0;
    if (v < aus.size() && (a >= aac.size() || vt <= at)) {
      const ENCODED_FRAME_INFO info = Info(aus[v].key);
      video->OnData(aus[v].bytes.data(), static_cast<int>(aus[v].bytes.size()), &info, sizeof info);
      ++v;
    } else {
      // Frames 1, 5, 9 get a header with CRC, 3, 7, 11 one without, and even ones go in raw, so
      // the sink has to tell the three forms apart frame by frame.
      const std::vector<uint8_t> frame = a % 2 ? WithAdts(aac[a], 48000, 2, a % 4 == 1) : aac[a];
      const ENCODED_FRAME_INFO info = Info(false);
      audio->OnData(frame.data(), static_cast<int>(frame.size()), &info, sizeof info);
      ++a;
    }
  }
  // Destroy writes the index, so the file is only readable from here on; the side file goes once
  // that has worked.
  muxer->Destroy();
  EXPECT_FALSE(FileExists(path + ".info"));

  const std::string streams = Probe(path, "-show_entries stream=codec_name,profile,width,height,nb_frames,"
                                          "sample_rate,channels -of default=nw=1");
  const std::string expectVideo[] = {"codec_name=h264", "profile=High", "width=320", "height=240", "nb_frames=60"};
  const std::string expectAudio[] = {"codec_name=aac", "profile=LC", "sample_rate=48000", "channels=2",
                                     "nb_frames=94"};
  // Video was added first and is listed first. Cutting the text at the AAC entry keeps a value of
  // one stream from satisfying a check on the other, and the added line break keeps width=320 from
  // matching a longer number.
  const size_t split = streams.find("codec_name=aac");
  ASSERT_NE(std::string::npos, split) << streams;
  for (const auto& e : expectVideo) EXPECT_NE(std::string::npos, streams.substr(0, split).find(e + "\n")) << e;
  for (const auto& e : expectAudio) EXPECT_NE(std::string::npos, streams.substr(split).find(e + "\n")) << e;
  size_t streamCount = 0;
  for (size_t at = streams.find("codec_name="); at != std::string::npos; at = streams.find("codec_name=", at + 1))
    ++streamCount;
  EXPECT_EQ(2u, streamCount) << streams;

  const auto flags = Lines(Probe(path, "-select_streams v -show_entries packet=flags -of csv=p=0"));
  ASSERT_EQ(aus.size(), flags.size());
  // ffprobe starts the flags of a sync sample with K, which must be set for IDR pictures and for
  // no others.
  for (size_t i = 0; i < aus.size(); ++i) EXPECT_EQ(aus[i].idr, flags[i][0] == 'K') << "frame " << i;
  EXPECT_EQ("", DecodeErrors(path));
}

// Every NAL unit after the leading delimiter, parameter sets and SEI comes
// back as one length-prefixed unit with exactly its bytes.
TEST(MP4Recording, SeveralSlicesAndShortStartCodesBecomeLengthPrefixedUnits) {
  // Four slices per picture put several NAL units in each sample, and a group of 6 in 12 frames
  // gives two IDR pictures with parameter sets in front.
  const auto aus = MakeH264(320, 240, 12, 6, 4, "main");
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/slices.mp4";
  IMP4MuxerModule* muxer = nullptr;
  ASSERT_EQ(1, IMP4MuxerModule::Create(U16(path).c_str(), 90000, muxer));
  IVoIPSink* video = nullptr;
  muxer->AddH264VideoStream(&video, aus[0].bytes.data(), static_cast<int>(aus[0].bytes.size()), 320, 240, 333333, 0);
  ASSERT_NE(nullptr, video);
  muxer->Start();
  bool sawShortCode = false;
  for (const auto& au : aus) {
    // Starts past the leading code, which also keeps i - 1 in range. A non-zero byte before 00 00
    // 01 proves a true 3-byte code rather than the tail of a 4-byte one.
    for (size_t i = 4; i + 3 <= au.bytes.size(); ++i)
      if (au.bytes[i] == 0 && au.bytes[i + 1] == 0 && au.bytes[i + 2] == 1 && au.bytes[i - 1] != 0)
        sawShortCode = true;
    const ENCODED_FRAME_INFO info = Info(au.key);
    video->OnData(au.bytes.data(), static_cast<int>(au.bytes.size()), &info, sizeof info);
  }
  muxer->Destroy();
  EXPECT_TRUE(sawShortCode) << "the encoder's output should hold 3-byte start codes";

  const Mp4Info mp4 = ReadMp4(path);
  ASSERT_TRUE(mp4.ok) << mp4.error;
  const Mp4Track* t = mp4.Find("vide");
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(aus.size(), t->sizes.size());
  const std::vector<uint8_t> file = ReadFile(path);
  for (size_t s = 0; s < aus.size(); ++s) {
    std::vector<std::vector<uint8_t>> expected;
    for (const auto& u : SplitAnnexB(aus[s].bytes)) {
      const int type = aus[s].bytes[u.first] & 0x1F;
      // Types 6 to 9 are SEI, SPS, PPS and delimiter. They are dropped only while nothing has been
      // kept, so one between slices would still be expected in the file.
      if (expected.empty() && type >= 6 && type <= 9) continue;
      expected.emplace_back(aus[s].bytes.begin() + static_cast<long>(u.first),
                            aus[s].bytes.begin() + static_cast<long>(u.first + u.second));
    }
    EXPECT_EQ(4u, expected.size()) << "slices in frame " << s;
    size_t at = t->offsets[s], end = at + t->sizes[s];
    ASSERT_LE(end, file.size());
    for (const auto& unit : expected) {
      ASSERT_LE(at + 4, end);
      const size_t n = (size_t(file[at]) << 24) | (size_t(file[at + 1]) << 16) | (size_t(file[at + 2]) << 8) | file[at + 3];
      ASSERT_EQ(unit.size(), n);
      EXPECT_TRUE(std::equal(unit.begin(), unit.end(), file.begin() + static_cast<long>(at + 4)));
      at += 4 + n;
    }
    EXPECT_EQ(end, at) << "units fill the sample exactly";
  }
  EXPECT_EQ("", DecodeErrors(path));
}

TEST(MP4Muxer, AccessUnitRebuildTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    bool written;
    std::vector<uint8_t> output;
  };
  // In the padding row the five zeros and the 1 after 0x41 5 hold both padding and the next code,
  // and the last 0 is trailing padding, so two units of 2 bytes remain. Rows marked false have no
  // picture data to write, and their output is not compared.
  const Case cases[] = {
      {"leading AUD SPS PPS SEI skipped",
       {0, 0, 0, 1, 9, 0xF0, 0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 0, 1, 0x68, 4, 0, 0, 1, 6, 5, 0, 0, 0, 1, 0x65, 7, 8},
       true, {0, 0, 0, 3, 0x65, 7, 8}},
      {"3-byte start code at offset 0", {0, 0, 1, 0x41, 9, 9}, true, {0, 0, 0, 3, 0x41, 9, 9}},
      {"two slices, the second behind a 3-byte code",
       {0, 0, 0, 1, 0x65, 1, 2, 0, 0, 1, 0x65, 3},
       true, {0, 0, 0, 3, 0x65, 1, 2, 0, 0, 0, 2, 0x65, 3}},
      {"zero padding before the next code is not part of the unit",
       {0, 0, 0, 1, 0x41, 5, 0, 0, 0, 0, 0, 1, 0x41, 6, 0},
       true, {0, 0, 0, 2, 0x41, 5, 0, 0, 0, 2, 0x41, 6}},
      {"parameter sets only", {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 1, 9, 0x10}, false, {}},
      {"no start code", {1, 2, 3, 4, 5}, false, {}},
      {"start code with nothing after it", {0, 0, 0, 1}, false, {}},
  };
  for (const Case& c : cases) {
    // Only the first n bytes of out count as the result, so the comparison below cuts there and
    // not at out.size().
    std::vector<BYTE> out;
    size_t n = 0;
    const bool written =
        CMP4MuxerModule::StartCodesToLengths(c.input.data(), static_cast<int>(c.input.size()), out, n);
    EXPECT_EQ(c.written, written) << c.name;
    if (written) {
      EXPECT_EQ(c.output, std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(n))) << c.name;
    }
  }
}

class MuxerFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempDir(); }
  std::string dir;
};

// The side file's track records, as a recording of 1920 x 1080 at 30 fps
// and 48 kHz AAC on a time scale of 1000 writes them, and one sample record
// per written sample with the size that went into the file.
TEST_F(MuxerFiles, SideFileRecordsTracksAndSamples) {
  const auto aus = MakeH264(320, 240, 2, 2, 1, "high");
  const auto aac = MakeAac(48000, 2, 1);
  const std::string path = dir + "/side.mp4";
  IMP4MuxerModule* muxer = nullptr;
  ASSERT_EQ(1, IMP4MuxerModule::Create(U16(path).c_str(), 1000, muxer));
  IVoIPSink *video = nullptr, *audio = nullptr;
  // The clip is 320 x 240 but is declared as 1920 x 1080, so the sizes in the side file must come
  // from these arguments and not from the SPS.
  muxer->AddH264VideoStream(&video, aus[0].bytes.data(), static_cast<int>(aus[0].bytes.size()), 1920, 1080, 333333, 0);
  const WAVEFORMATEX format = AacFormat(48000, 2);
  muxer->AddAACAudioStream(&audio, &format, 1024);
  ASSERT_TRUE(video && audio);
  muxer->Start();
  const ENCODED_FRAME_INFO key = Info(true);
  video->OnData(aus[0].bytes.data(), static_cast<int>(aus[0].bytes.size()), &key, sizeof key);
  const auto adts = WithAdts(aac[0], 48000, 2);
  audio->OnData(adts.data(), static_cast<int>(adts.size()), &key, sizeof key);

  // Read before Destroy, which removes the side file; the records must therefore reach the disk
  // while the recording is running.
  const std::vector<uint8_t> side = ReadFile(path + ".info");
  std::vector<BYTE> sps, pps;
  ASSERT_TRUE(CMP4MuxerModule::FindParameterSets(aus[0].bytes.data(), static_cast<int>(aus[0].bytes.size()), sps, pps));
  // 0x0780 is 1920 and 0x0438 is 1080. The four bytes ending in 0x21 are the frame duration of 33
  // ticks, 333333 * 1000 / 10000000 cut down. Both parameter sets follow, each behind a 2-byte
  // big-endian length.
  std::vector<uint8_t> expected = {0x76, 0x07, 0x80, 0x04, 0x38, 0, 0, 0, 0x21, 0x03, 0x7F};
  expected.push_back(static_cast<uint8_t>(sps.size() >> 8));
  expected.push_back(static_cast<uint8_t>(sps.size()));
  expected.insert(expected.end(), sps.begin(), sps.end());
  expected.push_back(static_cast<uint8_t>(pps.size() >> 8));
  expected.push_back(static_cast<uint8_t>(pps.size()));
  expected.insert(expected.end(), pps.begin(), pps.end());
  // 0x03E8 is the time scale of 1000 and 0x15 the block duration: 1024 * 1000 / 48000 is 21.33,
  // cut to 21 ticks.
  const uint8_t audioRecord[] = {0x61, 0, 0, 0x03, 0xE8, 0, 0, 0, 0x15, 0x02};
  expected.insert(expected.end(), audioRecord, audioRecord + sizeof audioRecord);
  std::vector<BYTE> sample;
  size_t videoSize = 0;
  // The recorded size is that of the converted sample with its length prefixes, not of the Annex B
  // input.
  ASSERT_TRUE(CMP4MuxerModule::StartCodesToLengths(aus[0].bytes.data(), static_cast<int>(aus[0].bytes.size()),
                                                   sample, videoSize));
  const uint32_t sizes[2] = {static_cast<uint32_t>(videoSize), static_cast<uint32_t>(aac[0].size())};
  for (int i = 0; i < 2; ++i) {
    // Each sample record is 5 bytes: 2 for video or 1 for audio, then the size, highest byte
    // first. A size of 300 gives 0, 0, 1, 0x2C.
    expected.push_back(i == 0 ? 2 : 1);
    for (int k = 3; k >= 0; --k) expected.push_back(static_cast<uint8_t>(sizes[i] >> (8 * k)));
  }
  EXPECT_EQ(expected, side);
  muxer->Destroy();
  EXPECT_FALSE(FileExists(path + ".info"));
  const Mp4Info mp4 = ReadMp4(path);
  ASSERT_TRUE(mp4.ok);
  ASSERT_NE(nullptr, mp4.Find("soun"));
  EXPECT_EQ(std::vector<uint32_t>{sizes[1]}, mp4.Find("soun")->sizes) << "ADTS header stripped";
}

// The disk fills up as the recording ends: the index cannot be written, so
// the side file stays and the recording can still be rebuilt from it.
TEST_F(MuxerFiles, SideFileStaysWhenTheFileCannotBeFinished) {
  const std::string path = dir + "/full.mp4";
  IMP4MuxerModule* muxer = nullptr;
  ASSERT_EQ(1, IMP4MuxerModule::Create(U16(path).c_str(), 1000, muxer));
  const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x95, 0xA0, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
  IVoIPSink* video = nullptr;
  muxer->AddH264VideoStream(&video, sps, sizeof sps, 320, 240, 400000, 0);
  ASSERT_NE(nullptr, video);
  muxer->Start();
  const uint8_t frame[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  const ENCODED_FRAME_INFO key = Info(true);
  for (int i = 0; i < 50; ++i) video->OnData(frame, sizeof frame, &key, sizeof key);
  // No file may grow past what it holds now: the moov write fails.
  const off_t size = static_cast<off_t>(ReadFile(path).size());
  rlimit old{};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  // Passing the file size limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error that Destroy has to cope with.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit limited = old;
  // Only the soft limit is lowered, so the process may raise it again without privileges.
  limited.rlim_cur = static_cast<rlim_t>(size);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
  testing::internal::CaptureStderr();
  muxer->Destroy();
  testing::internal::GetCapturedStderr();
  // The limit holds for the whole process, so it is lifted before the rebuild, which has to make
  // the file longer.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  ASSERT_TRUE(FileExists(path + ".info"));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(MP4Close2(U16(path).c_str(), U16(path + ".info").c_str(), 0));
  testing::internal::GetCapturedStdout();
  const Mp4Info mp4 = ReadMp4(path);
  ASSERT_TRUE(mp4.ok) << mp4.error;
  ASSERT_NE(nullptr, mp4.Find("vide"));
  EXPECT_EQ(50u, mp4.Find("vide")->sizes.size());
}

// The video track's fixed sample duration, as its side-file record gives
// it: the time scale divided by the frame rate, truncated.
TEST_F(MuxerFiles, VideoTrackSampleDurationIsTimeScaleOverFrameRate) {
  struct Case {
    int timeScale, frameDuration;
    uint32_t expected;
  };
  // In the row 1000, 333333 the rate is 30 frames per second and 1000 / 30 is cut from 33.33 to
  // 33; 30000, 333667 is 29.97 per second and gives 1001.
  const Case cases[] = {{90000, 1111111, 10000}, {90000, 277778, 2500}, {44100, 555556, 2450},
                        {1000, 333333, 33},      {30000, 333667, 1001}, {1000, 400000, 40}};
  const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x95, 0xA0, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir + "/d" + std::to_string(n++) + ".mp4";
    IMP4MuxerModule* muxer = nullptr;
    ASSERT_EQ(1, IMP4MuxerModule::Create(U16(path).c_str(), c.timeScale, muxer));
    IVoIPSink* video = nullptr;
    muxer->AddH264VideoStream(&video, sps, sizeof sps, 320, 240, c.frameDuration, 0);
    ASSERT_NE(nullptr, video);
    // The track record is written when the track is added, so the side file can be read before
    // Start or any sample.
    const std::vector<uint8_t> side = ReadFile(path + ".info");
    ASSERT_GE(side.size(), 11u);
    const uint32_t duration = (uint32_t(side[5]) << 24) | (uint32_t(side[6]) << 16) | (uint32_t(side[7]) << 8) | side[8];
    EXPECT_EQ(c.expected, duration) << c.timeScale << " " << c.frameDuration;
    muxer->Destroy();
  }
}

// The module object's Release deletes it like Destroy: the file is finished
// and its side file removed.
TEST_F(MuxerFiles, ReleaseOfTheModuleObjectDeletesIt) {
  const std::string path = dir + "/release.mp4";
  IMP4MuxerModule* muxer = nullptr;
  ASSERT_EQ(1, IMP4MuxerModule::Create(U16(path).c_str(), 1000, muxer));
  ASSERT_TRUE(FileExists(path + ".info"));
  // The cast down relies on Create handing out a CMP4MuxerModuleEx; going on to the base reaches
  // the Release of that class. Neither pointer may be used afterwards.
  CMP4MuxerModule* object = static_cast<CMP4MuxerModuleEx*>(muxer);
  object->Release();
  EXPECT_FALSE(FileExists(path + ".info"));
  EXPECT_TRUE(ReadMp4(path).ok);
}

TEST_F(MuxerFiles, WithoutRecoveryNoSideFileIsNamedOrMade) {
  const std::string path = dir + "/plain.mp4";
  const std::u16string wide = U16(path);
  {
    // The last argument of Open switches the side file off. The inner scope ends the muxer, whose
    // destructor finishes the file before the index is read.
    CMP4MuxerModule muxer;
    ASSERT_EQ(1, muxer.Open(reinterpret_cast<const WCHAR*>(wide.c_str()), 1000, 1, 0));
    EXPECT_FALSE(FileExists(path + ".info"));
  }
  EXPECT_FALSE(FileExists(path + ".info"));
  EXPECT_TRUE(ReadMp4(path).ok);
}

TEST_F(MuxerFiles, MissingFoldersAreCreatedWithEitherSeparator) {
  const std::string cases[] = {dir + "/a/b/c/rec.mp4", dir + "\\x\\y\\rec.mp4", dir + "//d//rec.mp4"};
  for (const std::string& path : cases) {
    testing::internal::CaptureStdout();
    IMP4MuxerModule* muxer = nullptr;
    const int created = IMP4MuxerModule::Create(U16(path).c_str(), 1000, muxer);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(1, created) << path;
    // On Linux a backslash is an ordinary character in a name, so the checks look for the files
    // under the path with slashes.
    std::string slashes = path;
    for (char& c : slashes)
      if (c == '\\') c = '/';
    EXPECT_TRUE(FileExists(slashes + ".info")) << path;
    EXPECT_EQ("CMP4MuxerModule: Build Path " + path + " \n", out) << "the path as given";
    muxer->Destroy();
    EXPECT_TRUE(ReadMp4(slashes).ok) << path;
  }
  // A folder that cannot be made: a file stands in its place.
  WriteFile(dir + "/plainfile", {1});
  const std::string blocked = dir + "\\plainfile\\sub\\rec.mp4";
  testing::internal::CaptureStdout();
  IMP4MuxerModule* muxer = nullptr;
  EXPECT_EQ(0, IMP4MuxerModule::Create(U16(blocked).c_str(), 1000, muxer));
  EXPECT_EQ("CMP4MuxerModule: Build Path " + blocked + " \nCMP4MuxerModule: Invalid path " + blocked + "\n",
            testing::internal::GetCapturedStdout());
}

TEST_F(MuxerFiles, PathsTooLongAreRefusedNotCut) {
  // 259 characters fit a plain recording; with its ".info" the side-file
  // name must fit as well.
  const std::string base = dir + "/";
  // The limit is 259 characters with the 5 of .info included: 255 would need 260 and 259 would
  // need 264, while 300 is too long by itself. Further down, 254 needs exactly 259 and is
  // accepted.
  const size_t lengths[] = {255, 259, 300};
  for (size_t length : lengths) {
    const std::string path = base + std::string(length - base.size(), 'n');
    testing::internal::CaptureStdout();
    IMP4MuxerModule* muxer = nullptr;
    EXPECT_EQ(0, IMP4MuxerModule::Create(U16(path).c_str(), 1000, muxer)) << length;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("CMP4MuxerModule: Invalid path")) << length;
    EXPECT_FALSE(FileExists(path));
    // These are the names a silent cut would have created, at the full length and at the length
    // that leaves room for the suffix.
    EXPECT_FALSE(FileExists(path.substr(0, 259)));
    EXPECT_FALSE(FileExists(path.substr(0, 254)));
  }
  const std::string fits = base + std::string(254 - base.size(), 'f');
  IMP4MuxerModule* muxer = nullptr;
  ASSERT_EQ(1, IMP4MuxerModule::Create(U16(fits).c_str(), 1000, muxer));
  EXPECT_TRUE(FileExists(fits + ".info"));
  muxer->Destroy();
  // A recording without side file may use the full length.
  CMP4MuxerModule plain;
  const std::u16string longest = U16(base + std::string(259 - base.size(), 'p'));
  EXPECT_EQ(1, plain.Open(reinterpret_cast<const WCHAR*>(longest.c_str()), 1000, 1, 0));
}

TEST_F(MuxerFiles, TracksAreRefusedWithoutParameterSetsOrWithBadFormats) {
  const std::string path = dir + "/refuse.mp4";
  IMP4MuxerModule* muxer = nullptr;
  ASSERT_EQ(1, IMP4MuxerModule::Create(U16(path).c_str(), 1000, muxer));
  // The marker 1 is no real object: finding null afterwards proves that the call itself cleared
  // the pointer.
  IVoIPSink* sink = reinterpret_cast<IVoIPSink*>(1);
  const uint8_t ppsOnly[] = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
  // The call reports 1 even though no track was made, so callers have to look at the sink and not
  // at the return value.
  EXPECT_EQ(1, muxer->AddH264VideoStream(&sink, ppsOnly, sizeof ppsOnly, 320, 240, 333333, 0));
  EXPECT_EQ(nullptr, sink);
  const uint8_t shortSps[] = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xCE};
  sink = reinterpret_cast<IVoIPSink*>(1);
  muxer->AddH264VideoStream(&sink, shortSps, sizeof shortSps, 320, 240, 333333, 0);
  EXPECT_EQ(nullptr, sink) << "an SPS shorter than its profile and level bytes";
  const auto aus = MakeH264(320, 240, 2, 2, 1, "high");
  sink = reinterpret_cast<IVoIPSink*>(1);
  // The parameter sets are good here, which leaves the duration as the only reason to refuse.
  muxer->AddH264VideoStream(&sink, aus[0].bytes.data(), static_cast<int>(aus[0].bytes.size()), 320, 240, 0, 0);
  EXPECT_EQ(nullptr, sink) << "frame duration 0";
  const WAVEFORMATEX bad[] = {AacFormat(0, 2), AacFormat(48000, 0), AacFormat(48000, 9)};
  for (const auto& f : bad) {
    sink = reinterpret_cast<IVoIPSink*>(1);
    muxer->AddAACAudioStream(&sink, &f, 1024);
    EXPECT_EQ(nullptr, sink);
  }
  // The generic stream calls of the module interface do nothing.
  sink = nullptr;
  EXPECT_EQ(0, muxer->AddVideoStream(&sink, 0, 0, static_cast<_ZQ_COLOR_FORMAT>(7), 320, 240, 333333));
  EXPECT_EQ(0, muxer->AddAudioStream(&sink, 48000, 2, 16));
  EXPECT_EQ(nullptr, sink);
  muxer->Destroy();
}

}  // namespace

namespace {

// Video and audio pushed from their own threads, as the capture delivery and
// the wave mixer do: every sample is written once, none is lost.
TEST(MP4Recording, ProducersOnTwoThreads) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/threads.mp4";
  IMP4MuxerModule* muxer = nullptr;
  ASSERT_EQ(1, IMP4MuxerModule::Create(U16(path).c_str(), 1000, muxer));
  const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x95, 0xA0, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
  IVoIPSink *video = nullptr, *audio = nullptr;
  muxer->AddH264VideoStream(&video, sps, sizeof sps, 320, 240, 400000, 0);
  const WAVEFORMATEX format = AacFormat(48000, 2);
  muxer->AddAACAudioStream(&audio, &format, 1024);
  ASSERT_TRUE(video && audio);
  muxer->Start();
  // Neither thread keeps to real time, so calls on the two sinks can overlap freely; the checks
  // wait until both threads are done.
  std::thread vt([&] {
    const uint8_t frame[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    const ENCODED_FRAME_INFO key = Info(true);
    for (int i = 0; i < 400; ++i) video->OnData(frame, sizeof frame, &key, sizeof key);
  });
  std::thread at([&] {
    const uint8_t aac[] = {0x21, 0x10, 0x04, 0x05};
    // Audio samples come with no frame information at all, which the sink has to accept.
    for (int i = 0; i < 600; ++i) audio->OnData(aac, sizeof aac, nullptr, 0);
  });
  // Both producers must have stopped before Destroy, so that no OnData call is running while the
  // file is finished.
  vt.join();
  at.join();
  muxer->Destroy();
  const Mp4Info info = ReadMp4(path);
  ASSERT_TRUE(info.ok) << info.error;
  ASSERT_TRUE(info.Find("vide") && info.Find("soun"));
  EXPECT_EQ(400u, info.Find("vide")->sizes.size());
  EXPECT_EQ(600u, info.Find("soun")->sizes.size());
  const std::vector<uint8_t> file = ReadFile(path);
  // The first payload byte at each indexed offset shows whether writes from the two threads got
  // mixed: 0x65 behind the 4-byte length for video, 0x21 at once for audio, which has no length
  // prefix.
  for (const char* handler : {"vide", "soun"})
    for (size_t i = 0; i < info.Find(handler)->sizes.size(); ++i)
      ASSERT_EQ(handler[0] == 'v' ? 0x65 : 0x21, file[info.Find(handler)->offsets[i] + (handler[0] == 'v' ? 4 : 0)]);
}

}  // namespace

namespace {

TEST(MP4Muxer, ReferenceStreamAndAudioConfiguration) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/ref.mp4";
  const std::u16string wide = U16(path);
  struct AudioCase {
    int rate, channels;
    std::vector<uint8_t> config;
  };
  // The configuration packs 5 bits of object type 2, 4 bits of rate index and 4 bits of channel
  // count. 48000 Hz stereo is 00010 0011 0010 000, so 0x11 0x90. 50000 Hz is not in the rate table
  // and is expected under index 4, the one for 44100 Hz.
  const AudioCase audioCases[] = {{48000, 2, {0x11, 0x90}}, {44100, 1, {0x12, 0x08}}, {50000, 2, {0x12, 0x10}}};
  {
    CMP4MuxerModule muxer;
    ASSERT_EQ(1, muxer.Open(wide.c_str(), 1000, 1, 1));
    EXPECT_EQ(nullptr, muxer.GetReferenceStream());
    const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x95, 0xA0, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    // The first value is the text H264 read as a little-endian number; the refused call below
    // differs from it by 1.
    IVoIPSink* first = muxer.AddVideoStream(0x34363248, sps, sizeof sps, 320, 240, 12, 25.0f, 0, 0, 20000, 125, 320, 240);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, muxer.GetReferenceStream());
    EXPECT_EQ(nullptr, muxer.AddVideoStream(0x34363249, sps, sizeof sps, 320, 240, 12, 25.0f, 0, 0, 0, 0, 0, 0))
        << "only H264";
    IVoIPSink* second = muxer.AddVideoStream(0x34363248, sps, sizeof sps, 320, 240, 12, 25.0f, 0, 0, 0, 0, 0, 0);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(first, muxer.GetReferenceStream()) << "equal priority keeps the first";
    for (const AudioCase& c : audioCases) {
      WAVEFORMATEX f{};
      f.nChannels = static_cast<WORD>(c.channels);
      f.nSamplesPerSec = static_cast<DWORD>(c.rate);
      IVoIPSink* audio = muxer.AddAudioStream(&f, 1024, 20000);
      ASSERT_NE(nullptr, audio);
      // c is a reference into audioCases, so comparing addresses singles out the first pass, the
      // one where the reference moves from video to audio.
      if (&c == &audioCases[0]) {
        EXPECT_EQ(audio, muxer.GetReferenceStream()) << "audio outranks video";
      }
    }
    EXPECT_EQ(1, static_cast<CStreamSink*>(muxer.GetReferenceStream())->IsAudio());
  }
  const Mp4Info info = ReadMp4(path);
  ASSERT_TRUE(info.ok);
  // Two video and three audio tracks; the refused stream left none. Tracks keep the order in which
  // they were added, so audio starts at index 2.
  ASSERT_EQ(5u, info.tracks.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(audioCases[i].config, info.tracks[2 + i].decoderConfig) << audioCases[i].rate;
    EXPECT_EQ(audioCases[i].channels, info.tracks[2 + i].channels);
  }
}

}  // namespace
