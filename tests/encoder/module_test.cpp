// The exported H.264 encoder module as an application drives it: created
// from the core library, frames pushed into its sink on the stand-in's
// virtual clock, access units out to a sink of ours or to an MP4 recording.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "EncoderModule.h"
#include "MP4Interface.h"
#include "MuxerModule.h"
#include "encoder_test_util.h"
#include "zqsim/clock.h"
#include "zqsim/debuglog.h"

using namespace enctest;

namespace {

struct Captured {
  std::vector<uint8_t> bytes;
  ENCODED_FRAME_INFO info;
  int infoSize;
};

class CollectingSink : public IVoIPSink {
 public:
  void OnData(const void* data, int length, const void* info, int infoSize) override {
    Captured c;
    c.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    memset(&c.info, 0, sizeof(c.info));
    if (info && infoSize > 0)
      memcpy(&c.info, info, std::min(sizeof(c.info), static_cast<size_t>(infoSize)));
    c.infoSize = infoSize;
    frames.push_back(std::move(c));
  }
  std::vector<Captured> frames;
};

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

_H264_ENCODER_PARAM Param(int w, int h, int duration, int refDist = 1, int lowLatency = 0) {
  _H264_ENCODER_PARAM p{};
  p.width = w;
  p.height = h;
  p.frameDuration = duration;
  p.bitrate = 400;
  p.targetUsage = 7;
  p.gopSize = 30;
  p.gopRefDistance = refDist;
  p.lowLatency = lowLatency;
  return p;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { ZqSimClockSetVirtual(1, 10000000); }
  void TearDown() override { ZqSimClockSetVirtual(0, 0); }

  // Pushes frames of the I420 pattern through the module's sink, the clock
  // moving stepMs before each one.
  void Push(IH264EncoderModule* m, int w, int h, int frames, uint32_t stepMs, int first = 0) {
    RAW_FRAME_INFO info{w, 1, {0, 0, w, h}};
    for (int i = first; i < first + frames; ++i) {
      ZqSimClockAdvanceMs(stepMs);
      const std::vector<uint8_t> f = MakeI420(w, h, i);
      m->GetSink()->OnData(f.data(), static_cast<int>(f.size()), &info, static_cast<int>(sizeof(info)));
    }
  }
};

TEST_F(ModuleTest, CreateRefusesFormatsAndParametersItCannotEncode) {
  IH264EncoderModule* const untouched = reinterpret_cast<IH264EncoderModule*>(0x1234);
  IH264EncoderModule* m = untouched;
  const _H264_ENCODER_PARAM good = Param(176, 144, 400000);
  zqsim::DebugLogClear();
  EXPECT_EQ(0, IH264EncoderModule::Create(ZQ_COLOR_FORMAT_RG32, &good, m));
  EXPECT_NE(std::string::npos, zqsim::DebugLogText().find("Colorspace is unsupported!\n"));
  zqsim::DebugLogClear();
  EXPECT_EQ(0, IH264EncoderModule::Create(static_cast<_ZQ_COLOR_FORMAT>(99), &good, m));
  EXPECT_NE(std::string::npos, zqsim::DebugLogText().find("Colorspace is unknown!\n"));
  _H264_ENCODER_PARAM p = good;
  p.frameDuration = 0;
  EXPECT_EQ(0, IH264EncoderModule::Create(ZQ_COLOR_FORMAT_I420, &p, m));
  p = good;
  p.width = 0;
  EXPECT_EQ(0, IH264EncoderModule::Create(ZQ_COLOR_FORMAT_I420, &p, m));
  EXPECT_EQ(0, IH264EncoderModule::Create(ZQ_COLOR_FORMAT_I420, nullptr, m));
  EXPECT_EQ(untouched, m);
  for (_ZQ_COLOR_FORMAT f : {ZQ_COLOR_FORMAT_NV12, ZQ_COLOR_FORMAT_I420, ZQ_COLOR_FORMAT_YUYV}) {
    ASSERT_EQ(1, IH264EncoderModule::Create(f, &good, m)) << f;
    m->Destroy();
  }
}

TEST_F(ModuleTest, PacingSubmitsFramesAtTheConfiguredRate) {
  const struct {
    uint32_t stepMs;
    int pushed;
    int low, high;
  } cases[] = {
      {40, 50, 50, 50},
      // Twice as fast: every other frame, plus the few the smoothed interval
      // lets through while it settles from the configured duration.
      {20, 400, 200, 206},
      // Half as fast: every frame twice, less the few while it settles.
      {80, 100, 190, 200},
  };
  for (const auto& c : cases) {
    IH264EncoderModule* m = nullptr;
    const _H264_ENCODER_PARAM p = Param(64, 64, 400000);  // 40 ms
    ASSERT_EQ(1, IH264EncoderModule::Create(ZQ_COLOR_FORMAT_I420, &p, m));
    CollectingSink sink;
    m->SetSink(&sink);
    Push(m, 64, 64, c.pushed, c.stepMs);
    m->Destroy();
    EXPECT_GE(static_cast<int>(sink.frames.size()), c.low) << "every " << c.stepMs << " ms";
    EXPECT_LE(static_cast<int>(sink.frames.size()), c.high) << "every " << c.stepMs << " ms";
  }
}

TEST_F(ModuleTest, ApplicationFramesBadOnesDroppedTimesAndStatisticsAsComputed) {
  IH264EncoderModule* m = nullptr;
  const _H264_ENCODER_PARAM p = Param(176, 144, 400000, 1, 1);
  ASSERT_EQ(1, IH264EncoderModule::Create(ZQ_COLOR_FORMAT_NV12, &p, m));
  CollectingSink sink;
  BYTE* extra = nullptr;
  const int extraLength = m->GetExtraData(&extra);
  ASSERT_GT(extraLength, 8);
  EXPECT_EQ(7, extra[4] & 0x1F);
  EXPECT_EQ(0, m->Reserved1());
  EXPECT_EQ(0, m->Reserved2());
  IVoIPSink* input = m->GetSink();
  ASSERT_NE(nullptr, input);
  RAW_FRAME_INFO info{176, 1, {0, 0, 176, 144}};
  const int size = 176 * 144 * 3 / 2;
  // Before a sink is set, frames are encoded and dropped.
  ZqSimClockAdvanceMs(40);
  std::vector<uint8_t> f = I420ToNV12(MakeI420(176, 144, 0), 176, 144);
  input->OnData(f.data(), size, &info, sizeof(info));
  m->SetSink(&sink);
  int framesOut = -1, bytesOut = -1, bps = -1;
  double fps = -1;
  ASSERT_EQ(1, m->GetStatistics(&framesOut, &bytesOut, &bps, &fps));
  EXPECT_EQ(0, framesOut);
  EXPECT_EQ(400 * 128, bps);
  EXPECT_DOUBLE_EQ(25.0, fps);
  for (int i = 1; i <= 8; ++i) {
    ZqSimClockAdvanceMs(40);
    f = I420ToNV12(MakeI420(176, 144, i), 176, 144);
    if (i == 4) m->ForceKeyFrame();
    // An exactly sized copy, so that a read past a short frame shows.
    std::vector<uint8_t> shortFrame(f.begin(), f.begin() + size - 1);
    input->OnData(shortFrame.data(), static_cast<int>(shortFrame.size()), &info, sizeof(info));
    input->OnData(nullptr, size, &info, sizeof(info));
    input->OnData(f.data(), size, &info, 16);
    input->OnData(f.data(), size, &info, sizeof(info));
  }
  m->Destroy();
  // Nine whole frames reached the encoder. The first one's access unit left
  // during the second push, with the sink set by then: all nine came out.
  ASSERT_EQ(9u, sink.frames.size());
  int64_t bytes = 0;
  for (size_t k = 0; k < sink.frames.size(); ++k) {
    const Captured& c = sink.frames[k];
    EXPECT_EQ(32, c.infoSize);
    // (frames delivered before - 1) x duration x 9 / 1000: -3600, 0, 3600, ...
    EXPECT_EQ((static_cast<int64_t>(k) - 1) * 3600, static_cast<int64_t>(c.info.timeStamp)) << k;
    EXPECT_EQ(0, c.info.decodeTimeStamp);
    EXPECT_EQ(k == 0 || k == 4 ? 1 : 0, c.info.keyFrame) << k;  // the first, and the one pushed after ForceKeyFrame
    bytes += static_cast<int64_t>(c.bytes.size());
  }
  EXPECT_GT(bytes, 0);
}

TEST_F(ModuleTest, StatisticsReflectTheWindowAfterFiveSeconds) {
  IH264EncoderModule* m = nullptr;
  const _H264_ENCODER_PARAM p = Param(64, 64, 400000, 1, 1);
  ASSERT_EQ(1, IH264EncoderModule::Create(ZQ_COLOR_FORMAT_I420, &p, m));
  CollectingSink sink;
  m->SetSink(&sink);
  Push(m, 64, 64, 150, 40);  // six seconds at 25 frames per second
  int framesOut = 0, bytesOut = 0, bps = 0;
  double fps = 0;
  m->GetStatistics(&framesOut, &bytesOut, &bps, &fps);
  EXPECT_EQ(static_cast<int>(sink.frames.size()), framesOut);
  int64_t bytes = 0;
  for (const Captured& c : sink.frames) bytes += static_cast<int64_t>(c.bytes.size());
  EXPECT_EQ(bytes, bytesOut);
  EXPECT_NEAR(25.0, fps, 0.5);
  EXPECT_NE(400 * 128, bps);
  m->Destroy();
}

// 90 kHz times are 64-bit: a 32-bit one would turn negative after 2^31 ticks.
TEST_F(ModuleTest, TimesKeepIncreasingPastThirtyOneBits) {
  IH264EncoderModule* m = nullptr;
  const _H264_ENCODER_PARAM p = Param(64, 64, 1000000000, 1, 1);  // 100 s a frame
  ASSERT_EQ(1, IH264EncoderModule::Create(ZQ_COLOR_FORMAT_I420, &p, m));
  CollectingSink sink;
  m->SetSink(&sink);
  Push(m, 64, 64, 245, 100000);
  m->Destroy();
  ASSERT_EQ(245u, sink.frames.size());
  for (size_t k = 1; k < sink.frames.size(); ++k)
    ASSERT_GT(static_cast<int64_t>(sink.frames[k].info.timeStamp),
              static_cast<int64_t>(sink.frames[k - 1].info.timeStamp))
        << k;
  EXPECT_GT(static_cast<int64_t>(sink.frames.back().info.timeStamp), int64_t{1} << 31);
}

class ModuleRecording : public ModuleTest {
 protected:
  // Records `frames` frames through the module into an MP4 file at 90 kHz.
  std::string Record(int refDist, int duration, int frames, std::vector<uint8_t>* reference) {
    const int w = 176, h = 144;
    const std::string path = MakeTempDir() + "/rec.mp4";
    IMP4MuxerModule* muxer = nullptr;
    EXPECT_EQ(1, IMP4MuxerModule::Create(U16(path).c_str(), 90000, muxer));
    IH264EncoderModule* m = nullptr;
    _H264_ENCODER_PARAM p = Param(w, h, duration, refDist);
    p.targetUsage = 4;
    EXPECT_EQ(1, IH264EncoderModule::Create(ZQ_COLOR_FORMAT_I420, &p, m));
    BYTE* extra = nullptr;
    const int n = m->GetExtraData(&extra);
    IVoIPSink* video = nullptr;
    EXPECT_EQ(1, muxer->AddH264VideoStream(&video, extra, n, w, h, duration, 0));
    EXPECT_NE(nullptr, video);
    EXPECT_EQ(1, muxer->Start());
    m->SetSink(video);
    // The clock moves by the frame duration exactly (in whole ms on average).
    RAW_FRAME_INFO info{w, 1, {0, 0, w, h}};
    int64_t now100ns = 0, movedMs = 0;
    for (int i = 0; i < frames; ++i) {
      now100ns += duration;
      const int64_t targetMs = now100ns / 10000;
      ZqSimClockAdvanceMs(static_cast<uint32_t>(targetMs - movedMs));
      movedMs = targetMs;
      const std::vector<uint8_t> f = MakeI420(w, h, i);
      if (reference) reference->insert(reference->end(), f.begin(), f.end());
      m->GetSink()->OnData(f.data(), static_cast<int>(f.size()), &info, static_cast<int>(sizeof(info)));
    }
    m->Destroy();
    muxer->Stop();
    muxer->Destroy();
    return path;
  }
};

TEST_F(ModuleRecording, PlaysCleanlyWithTheExactFrameDuration) {
  const std::string path = Record(1, 333667, 60, nullptr);
  EXPECT_EQ("", DecodeErrors(path));
  EXPECT_EQ("30000/1001", StreamValue(path, "r_frame_rate"));
  EXPECT_EQ("60", StreamValue(path, "nb_frames"));
  const CommandResult r = enctest::Run("ffprobe -v error -select_streams v:0 -show_entries packet=duration -of csv=p=0 '" +
                              path + "'");
  std::istringstream lines(r.out);
  std::string line;
  int packets = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    EXPECT_EQ("3003", line) << "packet " << packets;
    ++packets;
  }
  EXPECT_EQ(60, packets);
}

TEST_F(ModuleRecording, BFramesPlayInPresentationOrder) {
  std::vector<uint8_t> reference;
  const std::string path = Record(3, 400000, 60, &reference);
  EXPECT_EQ("", DecodeErrors(path));
  const std::vector<double> times = FrameTimes(path);
  ASSERT_EQ(60u, times.size());
  for (size_t k = 1; k < times.size(); ++k) EXPECT_NEAR(0.04, times[k] - times[k - 1], 1e-6) << k;
  EXPECT_NEAR(0.0, times[0], 1e-6);
  const std::string dir = path.substr(0, path.rfind('/'));
  WriteFile(dir + "/ref.yuv", reference);
  EXPECT_GE(Psnr(path, dir + "/ref.yuv", 176, 144), 35.0);
}

}  // namespace

namespace {

// A recording that never closed is rebuilt from its side file, which keeps
// no composition offsets: the rebuilt B-frame track has none, so its
// pictures carry decode-order times (each B-frame is stamped after the
// reference shown behind it). The pictures are all there and decode; a
// transcode of the file complains of times that do not increase.
TEST_F(ModuleRecording, RebuiltBFrameRecordingDecodesButCarriesDecodeOrderTimes) {
  const std::string path = MakeTempDir() + "/unfinished.mp4";
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    IMP4MuxerModule* muxer = nullptr;
    if (!IMP4MuxerModule::Create(U16(path).c_str(), 90000, muxer)) _exit(2);
    IH264EncoderModule* m = nullptr;
    const _H264_ENCODER_PARAM p = Param(176, 144, 400000, 3, 0);
    if (!IH264EncoderModule::Create(ZQ_COLOR_FORMAT_I420, &p, m)) _exit(3);
    BYTE* extra = nullptr;
    const int n = m->GetExtraData(&extra);
    IVoIPSink* video = nullptr;
    muxer->AddH264VideoStream(&video, extra, n, 176, 144, 400000, 0);
    if (!video) _exit(4);
    muxer->Start();
    m->SetSink(video);
    Push(m, 176, 144, 60, 40);
    _exit(0);  // neither the module nor the muxer is finished
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  testing::internal::CaptureStdout();
  const std::u16string m = U16(path), i = U16(path + ".info");
  ASSERT_TRUE(MP4Close2(m.c_str(), i.c_str(), 0));
  testing::internal::GetCapturedStdout();
  // Every picture decodes (a transcode of it would meet the disordered times).
  const CommandResult decoded =
      enctest::Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                   "-of default=nw=1:nk=1 '" + path + "'");
  EXPECT_EQ("", decoded.err);
  const std::vector<double> times = FrameTimes(path);
  ASSERT_GE(times.size(), 40u);
  EXPECT_EQ(std::to_string(times.size()) + "\n", decoded.out);
  bool ordered = true;
  for (size_t k = 1; k < times.size(); ++k) ordered = ordered && times[k] > times[k - 1];
  EXPECT_FALSE(ordered) << "the side file would have to carry the offsets";
}

}  // namespace

namespace {

// Position of a virtual operation in its interface table (Itanium C++ ABI:
// a pointer to a virtual member holds 1 + the byte offset of its slot).
template <typename F>
long Slot(F f) {
  static_assert(sizeof(F) == 2 * sizeof(long), "pointer to member of the Itanium ABI");
  long raw[2];
  memcpy(raw, &f, sizeof(raw));
  return (raw[0] - 1) / static_cast<long>(sizeof(void*));
}

TEST(ModuleInterface, OperationsSitInTheirSlots) {
  EXPECT_EQ(0, Slot(&IH264EncoderModule::Destroy));
  EXPECT_EQ(1, Slot(&IH264EncoderModule::Reserved1));
  EXPECT_EQ(2, Slot(&IH264EncoderModule::GetExtraData));
  EXPECT_EQ(3, Slot(&IH264EncoderModule::Reserved2));
  EXPECT_EQ(4, Slot(&IH264EncoderModule::ForceKeyFrame));
  EXPECT_EQ(5, Slot(&IH264EncoderModule::GetSink));
  EXPECT_EQ(6, Slot(&IH264EncoderModule::SetSink));
  EXPECT_EQ(7, Slot(&IH264EncoderModule::GetStatistics));
  EXPECT_EQ(0, Slot(&IMfxEncoderCallback::OnEncodedFrame));
  EXPECT_EQ(0, Slot(&IVoIPSink::OnData));
}

}  // namespace
