// The encoder facade end to end over the MFX layer: what comes out decodes
// cleanly, looks like what went in, and arrives when and where it should.
#include <gtest/gtest.h>

#include <set>

#include "encoder_test_util.h"

using namespace enctest;

namespace {

// The name becomes the readable suffix of the test, and fourcc selects both the encoder's input
// format and the conversion of the pictures.
struct LayoutCase {
  const char* name;
  uint32_t fourcc;
};

// kYV12 matches no branch and returns the picture unchanged, so under that code the tests submit
// planes in the order Y, U, V.
std::vector<uint8_t> InLayout(uint32_t fourcc, const std::vector<uint8_t>& i420, int w, int h) {
  if (fourcc == kNV12) return I420ToNV12(i420, w, h);
  if (fourcc == kYUY2) return I420ToYUY2(i420, w, h);
  if (fourcc == kRGB4) return I420ToBottomUpBGRA(i420, w, h);
  return i420;
}

// An empty fixture; it exists because TEST_P needs a class that carries the parameter.
class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Encodes one second of video per layout, and compares the decoded stream with the pictures that
// went in. The rate works out at 512 kbit/s for this size.
TEST_P(LayoutTest, DecodesCleanlyAndCloseToTheInputAtTheQualityOneRate) {
  const int w = 320, h = 240, frames = 30;
  const std::string dir = MakeTempDir();
  RecordingCallback cb;
  CMfxEncoder encoder;
  const EncoderInputParams params = Params(w, h, GetParam().fourcc, CalcH264Bitrate(1, w, h, 30), 30, 1, 0, 4);
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  std::vector<uint8_t> reference;
  for (int i = 0; i < frames; ++i) {
    const std::vector<uint8_t> i420 = MakeI420(w, h, i);
    const std::vector<uint8_t> frame = InLayout(GetParam().fourcc, i420, w, h);
    // RGB input is compared in the colour space it is encoded in.
    const std::vector<uint8_t> expected = GetParam().fourcc == kRGB4 ? BottomUpBGRAToI420(frame, w, h) : i420;
    // The reference grows in submission order, which is how PSNR later pairs it with the decoded
    // frames.
    reference.insert(reference.end(), expected.begin(), expected.end());
    ASSERT_EQ(1, encoder.EncodeFrame(frame.data(), static_cast<int>(frame.size()))) << i;
  }
  // Some frames are still inside the encoder when the loop ends. Flush hands them to the callback,
  // so the count and the stream are complete only after it.
  encoder.Flush();
  encoder.Close();
  // Fatal, because with a frame missing the later pairs would be misaligned and the PSNR would say
  // nothing about quality.
  ASSERT_EQ(static_cast<size_t>(frames), cb.frames.size());
  WriteFile(dir + "/out.h264", cb.Stream());
  WriteFile(dir + "/ref.yuv", reference);
  EXPECT_EQ("", DecodeErrors(dir + "/out.h264"));
  EXPECT_GE(Psnr(dir + "/out.h264", dir + "/ref.yuv", w, h), 35.0);
}

// The last argument names the instances NV12, I420, YUY2 and RGB4 instead of 0 to 3. gtest
// requires these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest,
                         ::testing::Values(LayoutCase{"NV12", kNV12}, LayoutCase{"I420", kYV12},
                                           LayoutCase{"YUY2", kYUY2}, LayoutCase{"RGB4", kRGB4}),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Encodes `frames` test pictures through an open encoder.
void Feed(CMfxEncoder& encoder, int w, int h, int frames, uint32_t fourcc = kYV12, int first = 0) {
  // The loop counter selects the picture, so a caller passing `first` continues the motion where
  // an earlier call stopped.
  for (int i = first; i < first + frames; ++i) {
    const std::vector<uint8_t> f = InLayout(fourcc, MakeI420(w, h, i), w, h);
    // A failure here leaves this helper but not the calling test, which goes on with its own
    // checks.
    ASSERT_EQ(1, encoder.EncodeFrame(f.data(), static_cast<int>(f.size()))) << i;
  }
}

// Width shrinks by 2 and height by about 2.67, so exchanged scale factors could not go unnoticed.
// The 80x45 chroma planes still have whole-number sizes.
TEST(EncoderScaling, OtherOutputSizeThroughThePreProcessorMatchesTheBicubicScaledInput) {
  const int w = 320, h = 240, ow = 160, oh = 90, frames = 20;
  _H264_ENCODER_PARAM p{};
  p.width = w;
  p.height = h;
  p.frameDuration = 333333;
  // The rate follows the output size, not the input: 160x90 gives about 135, rounded up to 160
  // kbit/s.
  p.bitrate = CalcH264Bitrate(1, ow, oh, 30);
  p.targetUsage = 4;
  p.gopSize = 30;
  p.gopRefDistance = 1;
  p.outputWidth = ow;
  p.outputHeight = oh;
  EncoderInputParams params;
  // Filled directly because Params has no arguments for an output size.
  ASSERT_EQ(1, FillEncoderInputParams(&p, kYV12, 0, 0, &params));
  RecordingCallback cb;
  CMfxEncoder encoder;
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  std::vector<uint8_t> reference;
  for (int i = 0; i < frames; ++i) {
    const std::vector<uint8_t> f = MakeI420(w, h, i);
    // The expected picture is the input after scaling, so the PSNR covers the encoder's scaling as
    // well as its coding loss.
    const std::vector<uint8_t> scaled = ScaleI420(f, w, h, ow, oh);
    reference.insert(reference.end(), scaled.begin(), scaled.end());
    ASSERT_EQ(1, encoder.EncodeFrame(f.data(), static_cast<int>(f.size())));
  }
  encoder.Flush();
  encoder.Close();
  ASSERT_EQ(static_cast<size_t>(frames), cb.frames.size());
  ExpectScaledStream(cb, reference, ow, oh);
}

// Checks that a forced key frame restarts the GOP count. With a GOP of 10 and requests at 15 and
// 33, the key frames are 0, 10, 15, 25, 33 and 43; frames 20, 30 and 40 stay ordinary.
TEST(EncoderKeyFrames, SitExactlyWhereTheGopAndTheForcedRequestsSay) {
  const int w = 176, h = 144, gop = 10, frames = 45;
  const std::set<int> forced = {15, 33};
  RecordingCallback cb;
  CMfxEncoder encoder;
  const EncoderInputParams params = Params(w, h, kYV12, 300, gop, 1);
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  for (int i = 0; i < frames; ++i) {
    if (forced.count(i)) {
      // Must come before the frame is submitted, since the request applies to the next one.
      ASSERT_EQ(1, encoder.ForceKeyFrame());
    }
    Feed(encoder, w, h, 1, kYV12, i);
  }
  encoder.Flush();
  encoder.Close();
  std::vector<int> expected;
  int last = 0;
  for (int i = 0; i < frames; ++i) {
    const bool key = i == 0 || i - last == gop || forced.count(i);
    // Moving `last` for forced frames too is what makes the next regular key frame fall 10 frames
    // after the forced one.
    if (key) last = i;
    expected.push_back(key ? 1 : 0);
  }
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/out.h264", cb.Stream());
  // The flags are checked twice: here as ffprobe reads them from the stream, and below as the
  // callback reported them. Agreement shows that the reported flag matches the coded frame.
  EXPECT_EQ(expected, KeyFrames(dir + "/out.h264"));
  // Guards the indexing in the next loop.
  ASSERT_EQ(static_cast<size_t>(frames), cb.frames.size());
  for (int i = 0; i < frames; ++i) EXPECT_EQ(expected[i], cb.frames[i].info.keyFrame) << i;
}

TEST(EncoderProfiles, ComeOutAsAsked) {
  const struct {
    uint32_t profile;
    const char* name;
  } cases[] = {{66, "Constrained Baseline"}, {77, "Main"}, {100, "High"}};
  for (const auto& c : cases) {
    RecordingCallback cb;
    CMfxEncoder encoder;
    EncoderInputParams params = Params(320, 240, kNV12, 500, 30, 1, 0, 4);
    // Overrides the block that Params filled, and must be done before Open reads it.
    params.codecProfile = c.profile;
    ASSERT_EQ(1, encoder.Open(&params, &cb)) << c.name;
    Feed(encoder, 320, 240, 5, kNV12);
    encoder.Flush();
    encoder.Close();
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/out.h264", cb.Stream());
    EXPECT_EQ(c.name, StreamValue(dir + "/out.h264", "profile"));
    // 320x240 at 30 fps and 500 kbit/s fits level 1.3 (396 macroblocks, 11880 per second).
    EXPECT_EQ("13", StreamValue(dir + "/out.h264", "level")) << c.name;
  }
}

// 900 frames at 30 fps last 30 seconds, long enough for the size of single key frames to average
// out. At 256 kbit/s the target is 960,000 bytes, and 864,000 to 1,056,000 pass.
TEST(EncoderBitRate, ThirtySecondsStayWithinTenPercentOfTheTarget) {
  const int w = 176, h = 144, frames = 900, kbps = 256;
  RecordingCallback cb;
  CMfxEncoder encoder;
  const EncoderInputParams params = Params(w, h, kYV12, kbps, 30, 1, 0, 7);
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  Feed(encoder, w, h, frames);
  encoder.Flush();
  encoder.Close();
  size_t bytes = 0;
  for (const Delivered& d : cb.frames) bytes += d.bytes.size();
  // Bytes to bits, divided by the 30 seconds, then to kbit/s with 1000 and not 1024.
  const double measured = bytes * 8.0 / 30.0 / 1000.0;
  EXPECT_NEAR(kbps, measured, kbps * 0.10) << measured << " kbit/s";
  // A rate within range proves little if frames were dropped, so the count is checked as well.
  EXPECT_EQ(static_cast<size_t>(frames), cb.frames.size());
}

TEST(EncoderDelivery, LowLatencyDeliversEachFrameDuringTheNextCallOnTheOwnersThread) {
  RecordingCallback cb;
  CMfxEncoder encoder;
  // The final 1 turns on low latency; the reference distance of 1 before it means no frames are
  // reordered.
  EncoderInputParams params = Params(176, 144, kNV12, 300, 30, 1, 1);
  params.userValue = 3;
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  for (int i = 0; i < 6; ++i) {
    Feed(encoder, 176, 144, 1, kNV12, i);
    // After submission i + 1 there are i deliveries: none after the first call, one after the
    // second. The sixth frame has no following call and comes out in Flush.
    EXPECT_EQ(static_cast<size_t>(i), cb.frames.size()) << "after submission " << i + 1;
  }
  encoder.Flush();
  EXPECT_EQ(6u, cb.frames.size());
  for (const Delivered& d : cb.frames) {
    // Delivery has to happen inside the test's own calls, not on a worker thread, which is also
    // why the callback can do without a lock.
    EXPECT_EQ(std::this_thread::get_id(), d.thread);
    EXPECT_EQ(32, d.infoSize);
    EXPECT_EQ(3, d.userValue);
    // Presentation and decode times are equal because coding order is display order here.
    EXPECT_EQ(0, static_cast<int64_t>(d.info.timeStamp) - d.info.decodeTimeStamp);
  }
  encoder.Close();
}

TEST(EncoderDelivery, DefaultConfigurationHoldsEightTasksDeliversOneAtATimeAndFlushDrainsTheRest) {
  RecordingCallback cb;
  CMfxEncoder encoder;
  const EncoderInputParams params = Params(176, 144, kYV12, 300);
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  size_t before = 0;
  for (int i = 0; i < 40; ++i) {
    Feed(encoder, 176, 144, 1, kYV12, i);
    EXPECT_LE(cb.frames.size(), before + 1) << "one delivery per call at most";
    // With eight frames held back, the limit is 0 up to the eighth submission, 1 after the ninth
    // and 32 after the fortieth. At least eight are therefore left for Flush.
    EXPECT_LE(cb.frames.size(), static_cast<size_t>(i + 1 >= 8 ? i + 1 - 8 : 0)) << "eight tasks stay busy";
    before = cb.frames.size();
  }
  // The limits in the loop are upper bounds, which an encoder that delivered nothing before Flush
  // would also meet. This rules that out.
  EXPECT_GT(cb.frames.size(), 0u);
  encoder.Flush();
  EXPECT_EQ(40u, cb.frames.size());
  for (const Delivered& d : cb.frames) EXPECT_EQ(std::this_thread::get_id(), d.thread);
  encoder.Close();
}

// Covers a Flush that comes before the eight tasks are full.
TEST(EncoderDelivery, FlushAfterThreeFramesDeliversThreeInOrder) {
  const int w = 176, h = 144;
  RecordingCallback cb;
  CMfxEncoder encoder;
  const EncoderInputParams params = Params(w, h, kYV12, 400, 30, 1, 0, 4);
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  std::vector<uint8_t> reference;
  for (int i = 0; i < 3; ++i) {
    // Pictures far apart, so that a swap would show.
    const std::vector<uint8_t> f = MakeI420(w, h, i * 20);
    reference.insert(reference.end(), f.begin(), f.end());
    ASSERT_EQ(1, encoder.EncodeFrame(f.data(), static_cast<int>(f.size())));
  }
  // Three submissions are fewer than the eight held back, so nothing may have arrived yet.
  EXPECT_EQ(0u, cb.frames.size());
  encoder.Flush();
  ASSERT_EQ(3u, cb.frames.size());
  EXPECT_EQ(1, cb.frames[0].info.keyFrame);
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/out.h264", cb.Stream());
  WriteFile(dir + "/ref.yuv", reference);
  // Order is tested through picture content: a swapped pair would be compared with the wrong
  // pictures and pull the average well below 35 dB.
  EXPECT_GE(Psnr(dir + "/out.h264", dir + "/ref.yuv", w, h), 35.0);
  encoder.Close();
}

// Covers both closed states, before the first Open and after Close. Calls with a result must
// return 0, and Flush must return without a delivery.
TEST(EncoderFacade, ClosedEncoderRefusesEverythingAndCallsNothing) {
  RecordingCallback cb;
  CMfxEncoder encoder;
  const std::vector<uint8_t> f = MakeI420(176, 144, 0);
  BYTE* extra = nullptr;
  EXPECT_EQ(0, encoder.EncodeFrame(f.data(), static_cast<int>(f.size())));
  EXPECT_EQ(0, encoder.GetExtraData(&extra));
  EXPECT_EQ(0, encoder.ForceKeyFrame());
  encoder.Flush();
  const EncoderInputParams params = Params(176, 144, kYV12, 300);
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  encoder.Close();
  // Repeats the refusal after a session in which no frame was submitted, so the callback list must
  // still be empty at the end.
  EXPECT_EQ(0, encoder.EncodeFrame(f.data(), static_cast<int>(f.size())));
  EXPECT_TRUE(cb.frames.empty());
}

TEST(EncoderFacade, ParameterSetsComeBackSpsThenPpsWithLongStartCodes) {
  RecordingCallback cb;
  CMfxEncoder encoder;
  const EncoderInputParams params = Params(176, 144, kYV12, 300);
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  BYTE* extra = nullptr;
  const int n = encoder.GetExtraData(&extra);
  // Fatal, because the checks below read fixed positions in the first bytes.
  ASSERT_GT(n, 10);
  const std::vector<uint8_t> sets(extra, extra + n);
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1}), std::vector<uint8_t>(sets.begin(), sets.begin() + 4));
  // The header byte follows the four-byte start code. Its low five bits hold the NAL type, 7 for a
  // sequence parameter set and 8 for a picture parameter set.
  EXPECT_EQ(7, sets[4] & 0x1F);
  size_t second = 0;
  // Starts at 5 to skip the first start code and keeps the last match; zero means none was found.
  // The bound i + 4 keeps the header byte at second + 4 inside the vector.
  for (size_t i = 5; i + 4 < sets.size(); ++i)
    if (sets[i] == 0 && sets[i + 1] == 0 && sets[i + 2] == 0 && sets[i + 3] == 1) second = i;
  ASSERT_GT(second, 0u);
  EXPECT_EQ(8, sets[second + 4] & 0x1F);
  // Exactly one of each set, so neither a duplicate nor a set behind a three-byte start code slips
  // past the search above.
  EXPECT_EQ(1, CountNal(sets, 7));
  EXPECT_EQ(1, CountNal(sets, 8));
  encoder.Close();
}

TEST(EncoderFacade, ForcedKeyFrameIsTheNextFrameAndAnIdr) {
  RecordingCallback cb;
  CMfxEncoder encoder;
  // A GOP of 100 puts the next scheduled key frame far beyond these eight frames, so a key frame
  // after the first can come only from the request.
  const EncoderInputParams params = Params(176, 144, kNV12, 300, 100, 1, 1);
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  Feed(encoder, 176, 144, 5, kNV12);
  ASSERT_EQ(1, encoder.ForceKeyFrame());
  // Continues with pictures 5 to 7, so the first frame after the request has index 5.
  Feed(encoder, 176, 144, 3, kNV12, 5);
  encoder.Flush();
  ASSERT_EQ(8u, cb.frames.size());
  // Starts at 1 because frame 0 is a key frame anyway.
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(i == 5 ? 1 : 0, cb.frames[i].info.keyFrame) << i;
    // NAL type 5 is an IDR slice. Exactly one is expected in the forced frame, so the flag is
    // backed by the coded data and the picture is a single slice.
    EXPECT_EQ(i == 5 ? 1 : 0, CountNal(cb.frames[i].bytes, 5)) << i;
  }
  encoder.Close();
}

// Rates are carried exactly: a 29.97 source is 30000/1001, not 29.
TEST(EncoderFacade, TelevisionFrameRateIsCarriedExactly) {
  _H264_ENCODER_PARAM p{};
  p.width = 176;
  p.height = 144;
  // In units of 100 ns. The exact duration of 1001/30000 s is 333666.67 units, so this is a
  // rounded value and the fraction must still come out as 30000/1001.
  p.frameDuration = 333667;
  p.bitrate = 300;
  p.targetUsage = 7;
  EncoderInputParams params;
  ASSERT_EQ(1, FillEncoderInputParams(&p, kYV12, 0, 0, &params));
  RecordingCallback cb;
  CMfxEncoder encoder;
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  Feed(encoder, 176, 144, 3);
  encoder.Flush();
  encoder.Close();
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/out.h264", cb.Stream());
  EXPECT_EQ("30000/1001", StreamValue(dir + "/out.h264", "r_frame_rate"));
}

// Starts from a block that is accepted and changes one field per case, so a refusal can be traced
// to that field.
TEST(EncoderFacade, ParametersNoEncoderCanTakeAreRefusedWhenFilled) {
  _H264_ENCODER_PARAM good{};
  good.width = 176;
  good.height = 144;
  good.frameDuration = 333333;
  good.bitrate = 300;
  EncoderInputParams params;
  ASSERT_EQ(1, FillEncoderInputParams(&good, kYV12, 0, 0, &params));
  // Takes a plain function pointer, to which lambdas without captures convert. Working on a copy
  // of `good` keeps a change from leaking into the next case.
  auto refused = [&](void (*change)(_H264_ENCODER_PARAM&)) {
    _H264_ENCODER_PARAM p = good;
    change(p);
    return FillEncoderInputParams(&p, kYV12, 0, 0, &params) == 0;
  };
  EXPECT_TRUE(refused([](_H264_ENCODER_PARAM& p) { p.frameDuration = 0; }));
  EXPECT_TRUE(refused([](_H264_ENCODER_PARAM& p) { p.width = 0; }));
  EXPECT_TRUE(refused([](_H264_ENCODER_PARAM& p) { p.height = -144; }));
  // 80,000 kbit/s would wrap to 14,464 in the block's 16 bits.
  EXPECT_TRUE(refused([](_H264_ENCODER_PARAM& p) { p.bitrate = 80000; }));
  EXPECT_TRUE(refused([](_H264_ENCODER_PARAM& p) { p.outputWidth = 5000; }));
  // The largest value that fits in 16 bits is still accepted, which fixes the upper limit from the
  // other side.
  EXPECT_FALSE(refused([](_H264_ENCODER_PARAM& p) { p.bitrate = 65535; }));
}

// A full YUY2 picture is 176 * 144 * 2 = 50688 bytes, and the short one has 50687, the smallest
// possible shortfall.
TEST(EncoderFaults, FrameShorterThanItsLayoutIsRefusedAndLaterFramesStillEncode) {
  RecordingCallback cb;
  CMfxEncoder encoder;
  const EncoderInputParams params = Params(176, 144, kYUY2, 300, 30, 1, 1);
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  const std::vector<uint8_t> f = I420ToYUY2(MakeI420(176, 144, 0), 176, 144);
  // Exactly as long as the data is, so that a read past it shows.
  std::vector<uint8_t> shortFrame(f.begin(), f.end() - 1);
  EXPECT_EQ(0, encoder.EncodeFrame(shortFrame.data(), static_cast<int>(shortFrame.size())));
  // The length is right and only the pointer is null, so the size check alone cannot explain this
  // refusal.
  EXPECT_EQ(0, encoder.EncodeFrame(nullptr, static_cast<int>(f.size())));
  EXPECT_EQ(1, encoder.EncodeFrame(f.data(), static_cast<int>(f.size())));
  EXPECT_EQ(1, encoder.EncodeFrame(f.data(), static_cast<int>(f.size())));
  encoder.Flush();
  // The two refused calls leave no frame behind, and the two accepted ones both arrive.
  EXPECT_EQ(2u, cb.frames.size());
  encoder.Close();
}

// Video memory needs the owner's Direct3D 9 device: without a device
// manager an encoder asked for it makes no surface and refuses to open.
TEST(EncoderFacade, VideoMemoryWithoutADeviceManagerIsRefused) {
  RecordingCallback cb;
  CMfxEncoder encoder;
  EncoderInputParams params = Params(176, 144, kRGB4, 300);
  // Changed after Params has filled the block, so the request for video memory is the one
  // difference from an ordinary RGB4 setup.
  params.memoryType = 1;
  EXPECT_EQ(0, encoder.Open(&params, &cb));
  EXPECT_EQ(0, encoder.EncodeSurface(nullptr));
  // Close must be harmless after an Open that failed, and the encoder must go on refusing surfaces
  // afterwards.
  encoder.Close();
  EXPECT_EQ(0, encoder.EncodeSurface(nullptr));
}

}  // namespace
