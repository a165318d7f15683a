// The encoder facade end to end over the MFX layer: what comes out decodes
// cleanly, looks like what went in, and arrives when and where it should.
#include <gtest/gtest.h>

#include "encoder_test_util.h"

using namespace enctest;

namespace {

struct LayoutCase {
  const char* name;
  uint32_t fourcc;
};

std::vector<uint8_t> InLayout(uint32_t fourcc, const std::vector<uint8_t>& i420, int w, int h) {
  if (fourcc == kNV12) return I420ToNV12(i420, w, h);
  if (fourcc == kYUY2) return I420ToYUY2(i420, w, h);
  if (fourcc == kRGB4) return I420ToBottomUpBGRA(i420, w, h);
  return i420;
}

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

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
    reference.insert(reference.end(), i420.begin(), i420.end());
    const std::vector<uint8_t> frame = InLayout(GetParam().fourcc, i420, w, h);
    ASSERT_EQ(1, encoder.EncodeFrame(frame.data(), static_cast<int>(frame.size()))) << i;
  }
  encoder.Flush();
  encoder.Close();
  ASSERT_EQ(static_cast<size_t>(frames), cb.frames.size());
  WriteFile(dir + "/out.h264", cb.Stream());
  WriteFile(dir + "/ref.yuv", reference);
  EXPECT_EQ("", DecodeErrors(dir + "/out.h264"));
  EXPECT_GE(Psnr(dir + "/out.h264", dir + "/ref.yuv", w, h), 35.0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest,
                         ::testing::Values(LayoutCase{"NV12", kNV12}, LayoutCase{"I420", kYV12},
                                           LayoutCase{"YUY2", kYUY2}, LayoutCase{"RGB4", kRGB4}),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

}  // namespace
