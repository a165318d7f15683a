// The MFX layer misbehaving the way hardware can: a failed or aborted sync,
// a busy device. The encoder loses at most the access unit concerned and
// goes on; it never wedges its task pool.
#include <gtest/gtest.h>

#include <algorithm>

#include "encoder_test_util.h"
#include "zqsim/mediasdk.h"

using namespace enctest;

namespace {

class EncoderFaultTest : public ::testing::Test {
 protected:
  void TearDown() override { ZqSimMfxClearFaults(); }

  // Encodes 30 frames (the fault armed before the first) and flushes.
  void EncodeWith(int fault, int count, const EncoderInputParams& params) {
    ASSERT_EQ(1, encoder.Open(&params, &cb));
    ZqSimMfxSetFault(fault, count);
    for (int i = 0; i < 30; ++i) {
      const std::vector<uint8_t> f = MakeI420(176, 144, i);
      results.push_back(encoder.EncodeFrame(f.data(), static_cast<int>(f.size())));
    }
    encoder.Flush();
    encoder.Close();
  }

  RecordingCallback cb;
  CMfxEncoder encoder;
  std::vector<int> results;
};

TEST_F(EncoderFaultTest, FailedSyncLosesOnlyItsAccessUnit) {
  for (int fault : {ZQSIM_MFX_SYNC_ERROR, ZQSIM_MFX_SYNC_ABORTED}) {
    cb.frames.clear();
    results.clear();
    EncodeWith(fault, 1, Params(176, 144, kYV12, 300));
    EXPECT_EQ(std::vector<int>(30, 1), results) << "fault " << fault;
    EXPECT_EQ(29u, cb.frames.size()) << "fault " << fault;
  }
}

TEST_F(EncoderFaultTest, FailedSyncInLowLatencyKeepsTheSingleTaskUsable) {
  EncodeWith(ZQSIM_MFX_SYNC_ERROR, 3, Params(176, 144, kYV12, 300, 30, 1, 1));
  EXPECT_EQ(std::vector<int>(30, 1), results);
  EXPECT_EQ(27u, cb.frames.size());
}

TEST_F(EncoderFaultTest, SyncStillRunningRefusesThatFrameAndLosesNoEncodedOne) {
  EncodeWith(ZQSIM_MFX_SYNC_TIMEOUT, 1, Params(176, 144, kYV12, 300, 30, 1, 1));
  int refused = 0;
  for (int r : results) refused += r == 0;
  EXPECT_EQ(1, refused);
  // Every frame that was taken came out.
  EXPECT_EQ(29u, cb.frames.size());
}

TEST_F(EncoderFaultTest, BusyDeviceIsWaitedForAndNothingIsLost) {
  EncodeWith(ZQSIM_MFX_ENCODE_BUSY, 5, Params(176, 144, kYV12, 300));
  EXPECT_EQ(std::vector<int>(30, 1), results);
  EXPECT_EQ(30u, cb.frames.size());
  cb.frames.clear();
  results.clear();
  _H264_ENCODER_PARAM p{};
  p.width = 352;
  p.height = 288;
  p.frameDuration = 333333;
  p.bitrate = 300;
  p.targetUsage = 7;
  p.outputWidth = 176;
  p.outputHeight = 144;
  EncoderInputParams scaled;
  ASSERT_EQ(1, FillEncoderInputParams(&p, kYV12, 0, 0, &scaled));
  ASSERT_EQ(1, encoder.Open(&scaled, &cb));
  ZqSimMfxSetFault(ZQSIM_MFX_VPP_BUSY, 5);
  for (int i = 0; i < 10; ++i) {
    const std::vector<uint8_t> f = MakeI420(352, 288, i);
    EXPECT_EQ(1, encoder.EncodeFrame(f.data(), static_cast<int>(f.size())));
  }
  encoder.Flush();
  encoder.Close();
  EXPECT_EQ(10u, cb.frames.size());
}

TEST(EncoderBFrames, ReorderingOffsetsGivePresentationOrder) {
  RecordingCallback cb;
  CMfxEncoder encoder;
  const EncoderInputParams params = Params(176, 144, kYV12, 400, 30, 3, 0, 4);
  ASSERT_EQ(1, encoder.Open(&params, &cb));
  for (int i = 0; i < 30; ++i) {
    const std::vector<uint8_t> f = MakeI420(176, 144, i);
    ASSERT_EQ(1, encoder.EncodeFrame(f.data(), static_cast<int>(f.size())));
  }
  encoder.Flush();
  encoder.Close();
  ASSERT_EQ(30u, cb.frames.size());
  // The owners' rule: presentation = (k - 1) frames + (time stamp - decode
  // time stamp). With B frames it is a permutation of consecutive frames.
  std::vector<int64_t> shown;
  for (size_t k = 0; k < cb.frames.size(); ++k) {
    const int64_t offset = static_cast<int64_t>(cb.frames[k].info.timeStamp) - cb.frames[k].info.decodeTimeStamp;
    ASSERT_EQ(0, offset % 3000) << k;
    shown.push_back(static_cast<int64_t>(k) - 1 + offset / 3000);
  }
  std::vector<int64_t> sorted = shown;
  std::sort(sorted.begin(), sorted.end());
  for (size_t k = 1; k < sorted.size(); ++k) EXPECT_EQ(sorted[k - 1] + 1, sorted[k]);
  EXPECT_NE(sorted, shown) << "a stream with B frames is not in display order";
}

}  // namespace
