// The main renderer's frames encoded to H.264 and recorded to MP4, read back
// by ffprobe and ffmpeg.
#include <atomic>

#include "ZQCompositor.h"
#include "bmpfiles.h"
#include "fixture.h"
#include "mux/MP4MuxerModule.h"
#include "support/files.h"
#include "support/tools.h"

using namespace compositor_test;

namespace {

struct Counter {
  std::atomic<int> frames{0};
  std::atomic<int> keys{0};
};

void OnEncoded(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize, void* user) {
  Counter* c = static_cast<Counter*>(user);
  if (data && length > 0 && infoSize == 32) {
    ++c->frames;
    if (info->keyFrame) ++c->keys;
  }
}

class Recording : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Recording, BackBufferFramesBecomeAnMp4TrackOfTheEncodersSize) {
  const auto [outW, outH] = GetParam();
  std::string dir = zqtest::MakeFreshDir("d9record");
  ASSERT_EQ(1, ZD9_Init());
  HWND window = zqsim::CreateTestWindow(0, 0, 320, 240);
  void* main = ZD9_CreateMainRenderer(320, 240, 0, 100000, window, nullptr, nullptr);
  ASSERT_NE(nullptr, main);
  // Without an encoder the muxer gets no video track.
  std::string bare = dir + "/bare.mp4";
  void* empty = ZD9_CreateMP4Muxer(Wide(bare).c_str(), 0, main, nullptr);
  ASSERT_NE(nullptr, empty);
  delete static_cast<CMP4MuxerModule*>(empty);

  _H264_ENCODER_PARAM param = {320, 240, 333333, 800, 7, 0, 30, 1, outW, outH, 1};
  Counter counter;
  ASSERT_EQ(1, ZD9_OpenH264Encoder(main, &param, OnEncoded, &counter));
  _H264_ENCODER_PARAM zero = param;
  zero.frameDuration = 0;
  EXPECT_EQ(0, ZD9_OpenH264Encoder(main, &zero, OnEncoded, &counter)) << "a zero frame duration is refused";
  std::string path = dir + "/main.mp4";
  CMP4MuxerModule* muxer = static_cast<CMP4MuxerModule*>(ZD9_CreateMP4Muxer(Wide(path).c_str(), 0, main, nullptr));
  ASSERT_NE(nullptr, muxer);
  ASSERT_EQ(1, muxer->Start());
  ASSERT_EQ(1, ZQS_StartD9Renderer(main));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (counter.frames < 30 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ZQS_StopD9Renderer(main);
  // Closing the encoder detaches the recording first: what it still holds
  // reaches the callback only.
  const int recorded = counter.frames;
  ASSERT_GE(recorded, 30);
  ZD9_CloseH264Encoder(main);
  // An encoder opened afterwards feeds only its callback until a muxer is
  // attached again.
  Counter later;
  ASSERT_EQ(1, ZD9_OpenH264Encoder(main, &param, OnEncoded, &later));
  ASSERT_EQ(1, ZQS_StartD9Renderer(main));
  while (later.frames < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ZQS_StopD9Renderer(main);
  EXPECT_GE(later.frames, 5);
  ZD9_CloseH264Encoder(main);
  muxer->Stop();
  delete muxer;
  ZD9_DestroyRenderer(main);
  ZD9_Exit();
  DestroyWindow(window);

  const int w = outW ? outW : 320, h = outH ? outH : 240;
  auto info = zqtest::Numbers(zqtest::Probe(
      path, "-count_frames -select_streams v:0 -show_entries stream=width,height,nb_read_frames -of csv=p=0"));
  ASSERT_EQ(3u, info.size());
  EXPECT_EQ(w, info[0]);
  EXPECT_EQ(h, info[1]);
  EXPECT_EQ(recorded, info[2]);
  EXPECT_EQ("", zqtest::DecodeErrors(path));
  EXPECT_GE(counter.keys, 1);
  zqtest::RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(OutputSizes, Recording,
                         ::testing::Values(std::make_pair(0, 0), std::make_pair(160, 120)));

}  // namespace
