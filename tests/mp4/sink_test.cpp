// Sample timing of the stream sinks: durations from the frame count, the
// two-second rule against the reference stream, and exact frame rates.
#include <gtest/gtest.h>

#include "EncodedFrame.h"
#include "mux/MP4MuxerModule.h"
#include "mux/MP4StreamSink.h"
#include "mp4_test_util.h"
#include "zqsim/debuglog.h"

using namespace mp4test;

namespace {

// Stands in for the muxer: takes every sample's duration the way the muxer
// does, under its own lock order.
class FakeMuxer : public IMuxerModule {
 public:
  // Null until a test sets it. A sink takes the muxer in its constructor, so the muxer has to
  // exist first and is told about the reference afterwards.
  CStreamSink* reference = nullptr;
  bool accepting = true;
  // One entry for each accepted sample, in the order of arrival. A sample held back by the
  // two-second rule still gets an entry, with the value 0.
  std::vector<uint64_t> videoDurations, audioDurations;
  CStreamSink* GetReferenceStream() override { return reference; }
  // Called by a sink while it handles OnData. The sample's own arguments are ignored; the sink is
  // asked for the duration instead, once per sample, and its dynamic type selects the list.
  int WriteSample(CStreamSink* sink, int, int64_t, int, const BYTE*, int) override {
    if (!accepting) return 0;
    if (auto* a = dynamic_cast<CMP4AudioStreamSink*>(sink)) audioDurations.push_back(a->NextDuration());
    if (auto* v = dynamic_cast<CMP4VideoStreamSink*>(sink)) videoDurations.push_back(v->NextDuration());
    return 1;
  }
};

const uint8_t kFrame[] = {0, 0, 0, 1, 0x65, 0x88};
const ENCODED_FRAME_INFO kKey = {1, 0, 0, 0, {0}};
const ENCODED_FRAME_INFO kDelta = {0, 0, 0, 0, {0}};

// Key and delta frames carry the same payload and differ only in the info record. When a record is
// given, its flag decides and not the bytes: this payload counts as a key frame when it comes
// without a record.
void PushVideo(CStreamSink* sink, int frames, bool key = true) {
  for (int i = 0; i < frames; ++i) sink->OnData(kFrame, sizeof kFrame, key ? &kKey : &kDelta, sizeof kKey);
}

TEST(StreamSink, VideoDurationsFollowTheFrameCount) {
  struct Case {
    uint32_t timeScale;
    double frameDuration;
    // Length of a frame in 100-ns units, possibly fractional; first lists the durations expected
    // for the opening samples in units of timeScale.
    std::vector<uint64_t> first;
  };
  // A duration is the difference between two frame end times, each cut to whole units. At 1000 and
  // 30 frames per second the ends are 33, 66 and 100, giving 33, 33, 34. At 90000 and 7 frames per
  // second the remainders add up to one unit by the seventh frame, hence 12858.
  const Case cases[] = {
      {90000, 10000000.0 / 30, {3000, 3000, 3000, 3000, 3000, 3000}},
      {90000, 10000000.0 / 7, {12857, 12857, 12857, 12857, 12857, 12857, 12858}},
      {1000, 400000, {40, 40, 40, 40}},
      {1000, 10000000.0 / 30, {33, 33, 34, 33, 33, 34}},
      {30000, 10010000.0 / 30, {1001, 1001, 1001, 1001}},
  };
  for (const Case& c : cases) {
    FakeMuxer muxer;
    CMP4VideoStreamSink sink(c.timeScale, &muxer, u"Stream0", 1, c.frameDuration);
    // A sink that is its own reference has no other stream to run ahead of or lag behind, so the
    // two-second rule stays out of these numbers.
    muxer.reference = &sink;
    PushVideo(&sink, static_cast<int>(c.first.size()));
    EXPECT_EQ(c.first, muxer.videoDurations) << c.timeScale << " " << c.frameDuration;
  }
}

TEST(StreamSink, VideoBeforeTheFirstKeyFrameLeavesNoTrace) {
  FakeMuxer muxer;
  CMP4VideoStreamSink sink(1000, &muxer, u"Stream0", 1, 400000);
  muxer.reference = &sink;
  // Five delta frames are refused and do not advance the clock. If they were counted, the first
  // key frame would last 240 units instead of 40.
  PushVideo(&sink, 5, false);
  EXPECT_EQ(0, sink.SampleCount());
  EXPECT_TRUE(muxer.videoDurations.empty());
  PushVideo(&sink, 1, true);
  PushVideo(&sink, 2, false);
  EXPECT_EQ((std::vector<uint64_t>{40, 40, 40}), muxer.videoDurations);
  // Without an info record the key flag comes from the access unit itself.
  CMP4VideoStreamSink bare(1000, &muxer, u"Stream1", 2, 400000);
  const uint8_t nonIdr[] = {0, 0, 0, 1, 0x41, 0x9A};
  bare.OnData(nonIdr, sizeof nonIdr, nullptr, 0);
  EXPECT_EQ(0, bare.SampleCount());
  bare.OnData(kFrame, sizeof kFrame, nullptr, 0);
  EXPECT_EQ(1, bare.SampleCount());
}

TEST(StreamSink, AacDurationsAddUpExactly) {
  FakeMuxer muxer;
  CMP4AudioStreamSink sink(1000, 48000, 1024, &muxer, u"Stream0", 1, 1024 * 10000000.0 / 48000);
  muxer.reference = &sink;
  const uint8_t frame[] = {0x21, 0x10};
  // A frame lasts 21.33 units, so 1000 frames come to 21333. Rounding each one by itself to 21
  // would give 21000 and lose a third of a second in 21 seconds.
  for (int i = 0; i < 1000; ++i) sink.OnData(frame, sizeof frame, nullptr, 0);
  ASSERT_EQ(1000u, muxer.audioDurations.size());
  EXPECT_EQ((std::vector<uint64_t>{21, 21, 22, 21, 21, 22}),
            std::vector<uint64_t>(muxer.audioDurations.begin(), muxer.audioDurations.begin() + 6));
  uint64_t total = 0;
  for (uint64_t d : muxer.audioDurations) total += d;
  EXPECT_EQ(21333u, total);
}

TEST(StreamSink, TwoSecondRuleAgainstTheAudioReference) {
  FakeMuxer muxer;
  const double aacFrame = 1024 * 10000000.0 / 48000;
  CMP4AudioStreamSink audio(1000, 48000, 1024, &muxer, u"Stream1", 2, aacFrame);
  CMP4VideoStreamSink video(1000, &muxer, u"Stream0", 1, 400000);
  muxer.reference = &audio;
  const uint8_t aac[] = {0x21, 0x10};
  zqsim::DebugLogClear();

  // A reference that has not delivered anything paces nothing.
  PushVideo(&video, 75);  // 3 s
  EXPECT_EQ(75, video.SampleCount());
  EXPECT_EQ(std::string::npos, zqsim::DebugLogText().find("ERROR!"));

  // Video more than two seconds ahead: held, written with duration 0.
  audio.OnData(aac, sizeof aac, nullptr, 0);
  // Emptied so that the list holds only the held frames. Video stands at 30,000,000 and audio at
  // about 213,333 in 100-ns units, a lead well above 20,000,000.
  muxer.videoDurations.clear();
  PushVideo(&video, 3);
  EXPECT_EQ((std::vector<uint64_t>{0, 0, 0}), muxer.videoDurations);
  // Held frames reach the muxer but do not advance the frame count, so the jump further down is
  // measured from 75 frames and not from 78.
  EXPECT_EQ(75, video.SampleCount());
  // Counts whole lines equal to the message, which proves one report for each held frame; a text
  // search would only show that there was at least one.
  EXPECT_EQ(3u, [&] {
    size_t n = 0;
    for (const auto& line : zqsim::DebugLogLines()) n += line == "ERROR! llDiff > 20000000LL\n";
    return n;
  }());

  // Audio runs on to 10 s: the lagging video jumps to the reference's time
  // rounded down to a whole frame, then lasts one frame per sample again.
  while (audio.CurrentTime() < 100000000) audio.OnData(aac, sizeof aac, nullptr, 0);
  const int64_t r = audio.CurrentTime();
  muxer.videoDurations.clear();
  zqsim::DebugLogClear();
  PushVideo(&video, 3);
  EXPECT_NE(std::string::npos, zqsim::DebugLogText().find("ERROR! llDiff < -20000000LL\n"));
  // With r just above 100,000,000 the division gives 250 whole frames, an end time of 10000 units.
  // 3000 units are already written, so the first sample lasts 7000 and ends exactly there.
  const uint64_t endAfterJump = static_cast<uint64_t>(r / 400000) * 40;
  EXPECT_EQ(endAfterJump - 75 * 40, muxer.videoDurations[0]);
  EXPECT_EQ(40u, muxer.videoDurations[1]);
  EXPECT_EQ(40u, muxer.videoDurations[2]);
}

// An hour of 29.97 video and 48 kHz audio through the muxer: the frame
// duration reported by the capture (333667) is carried as 30000/1001, every
// video sample lasts exactly 1001 units at a time scale of 30000, and the two
// tracks never leave the two-second window.
TEST(StreamSink, AnHourOfNtscVideoAndAudioStaysInStepAndExact) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/hour.mp4";
  IMP4MuxerModule* muxer = nullptr;
  ASSERT_EQ(1, IMP4MuxerModule::Create(U16(path).c_str(), 30000, muxer));
  const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x95, 0xA0, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
  IVoIPSink *video = nullptr, *audio = nullptr;
  // Taken literally, 333667 would be 1001.001 units per frame, and about one sample in a thousand
  // would last 1002. The check for 1001 on each sample therefore shows that the exact fraction is
  // used.
  muxer->AddH264VideoStream(&video, sps, sizeof sps, 320, 240, 333667, 0);
  WAVEFORMATEX format{};
  format.nChannels = 2;
  format.nSamplesPerSec = 48000;
  muxer->AddAACAudioStream(&audio, &format, 1024);
  ASSERT_TRUE(video && audio);
  muxer->Start();
  zqsim::DebugLogClear();
  const uint8_t aac[] = {0x21, 0x10, 0x04};
  const int64_t hour = 36000000000LL;  // 100-ns units
  int64_t videoFrames = 0, audioFrames = 0;
  for (;;) {
    // Both due times are computed from the frame counts, multiplying before dividing, so no
    // rounding error builds up. The largest product, about 1.7e15, fits easily into 64 bits.
    const int64_t vt = videoFrames * 10010000 / 30, at = audioFrames * 1024 * 10000000 / 48000;
    // Stops when both streams have reached the hour, after 107,893 video and 168,750 audio frames.
    // The stream that is behind is fed next, so neither gets more than about a frame ahead.
    if (vt >= hour && at >= hour) break;
    if (vt <= at) {
      video->OnData(kFrame, sizeof kFrame, &kKey, sizeof kKey);
      ++videoFrames;
    } else {
      audio->OnData(aac, sizeof aac, nullptr, 0);
      ++audioFrames;
    }
  }
  muxer->Destroy();
  EXPECT_EQ(std::string::npos, zqsim::DebugLogText().find("ERROR!"));
  const Mp4Info mp4 = ReadMp4(path);
  ASSERT_TRUE(mp4.ok) << mp4.error;
  const Mp4Track* v = mp4.Find("vide");
  const Mp4Track* a = mp4.Find("soun");
  ASSERT_TRUE(v && a);
  ASSERT_EQ(static_cast<size_t>(videoFrames), v->durations.size());
  ASSERT_EQ(static_cast<size_t>(audioFrames), a->durations.size());
  for (uint32_t d : v->durations) ASSERT_EQ(1001u, d);
  uint64_t audioTotal = 0;
  for (uint32_t d : a->durations) audioTotal += d;
  // At this time scale an AAC frame is exactly 640 units, so the total is 108,000,000. The video
  // comes to 108,000,893, about 0.03 s more, which is within the limit below.
  EXPECT_EQ(static_cast<uint64_t>(audioFrames) * 1024 * 30000 / 48000, audioTotal);
  const double videoSeconds = videoFrames * 1001 / 30000.0, audioSeconds = audioTotal / 30000.0;
  EXPECT_LT(std::abs(videoSeconds - audioSeconds), 0.05);
}

TEST(StreamSink, FirstSampleAfterAPauseLastsThePause) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/pause.mp4";
  IMP4MuxerModule* muxer = nullptr;
  ASSERT_EQ(1, IMP4MuxerModule::Create(U16(path).c_str(), 1000, muxer));
  const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x95, 0xA0, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
  IVoIPSink* video = nullptr;
  muxer->AddH264VideoStream(&video, sps, sizeof sps, 320, 240, 400000, 0);
  ASSERT_NE(nullptr, video);
  // The cast relies on the muxer handing out sinks derived from CStreamSink, which PushVideo
  // takes.
  PushVideo(static_cast<CStreamSink*>(video), 2);  // before Start: dropped, but counted
  muxer->Start();
  PushVideo(static_cast<CStreamSink*>(video), 3);
  muxer->Stop();
  PushVideo(static_cast<CStreamSink*>(video), 10);
  muxer->Start();
  PushVideo(static_cast<CStreamSink*>(video), 2);
  muxer->Destroy();
  const Mp4Info mp4 = ReadMp4(path);
  ASSERT_TRUE(mp4.ok);
  ASSERT_NE(nullptr, mp4.Find("vide"));
  // Dropped frames go into the duration of the next written one: (2 + 1) * 40 = 120 after the
  // first Start and (10 + 1) * 40 = 440 after the pause. The total of 680 equals all 17 frames
  // pushed, so the track keeps real time.
  EXPECT_EQ((std::vector<uint32_t>{120, 40, 40, 440, 40}), mp4.Find("vide")->durations);
}

}  // namespace
