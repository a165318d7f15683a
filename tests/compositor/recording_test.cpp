// The main renderer's frames encoded to H.264 and recorded to MP4, read back
// by ffprobe and ffmpeg.
#include <atomic>
#include <functional>

#include "ZQCompositor.h"
#include "ZQStream.h"
#include "bmpfiles.h"
#include "fixture.h"
#include "mux/MP4MuxerModule.h"
#include "support/files.h"
#include "support/tools.h"
#include "zqsim/audio_devices.h"
#include "zqsim/clock.h"
#include "zqsim/com.h"
#include "zqsim/video_devices.h"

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

// A picture that shows which way up and which way round it is: gradients
// across and down, and a white block in the top-left quarter only.
std::vector<uint32_t> Composition(int w, int h) {
  std::vector<uint32_t> px((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool block = x >= w / 8 && x < w / 3 && y >= h / 8 && y < h / 3;
      const uint32_t r = block ? 255 : (uint32_t)(x * 255 / (w - 1));
      const uint32_t g = block ? 255 : (uint32_t)(y * 255 / (h - 1));
      const uint32_t b = block ? 255 : 96;
      px[(size_t)y * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  return px;
}

// Average PSNR (dB) of every decoded frame of the recording against one
// composed picture (32-bit pixels, top row first), scaled as the encoder
// scales (bicubic) to the track's size.
double PsnrAgainst(const std::string& mp4, const zqsim::WindowPicture& picture, int outW, int outH,
                   const std::string& dir) {
  std::vector<uint8_t> raw(picture.pixels.size() * 4);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const uint32_t p = picture.pixels[i];
    raw[4 * i] = (uint8_t)p, raw[4 * i + 1] = (uint8_t)(p >> 8), raw[4 * i + 2] = (uint8_t)(p >> 16);
    raw[4 * i + 3] = 255;
  }
  const std::string ref = dir + "/composed.bgra";
  zqtest::WriteFile(ref, raw);
  const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
  const std::string scale = "scale=" + std::to_string(outW) + ":" + std::to_string(outH) + ":flags=bicubic";
  const zqtest::ToolResult r = zqtest::RunTool(
      "ffmpeg -nostdin -v info -i '" + mp4 + "' -f rawvideo -pix_fmt bgra -s " + size + " -i '" + ref +
      "' -lavfi '[1:v]" + scale + ",format=yuv420p[r];[0:v]format=yuv420p[m];[m][r]psnr' -f null -");
  const size_t at = r.err.find("average:");
  return at == std::string::npos ? -1 : atof(r.err.c_str() + at + 8);
}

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
  // Muxers of the compositor are destroyed through the C interface, which
  // keeps them among the live ones until then.
  ZQS_DestroyMP4Muxer(empty);

  // The frame the renderer composes: one picture over the whole window.
  ASSERT_TRUE(WriteBytes(dir + "/layer.bmp", MakeBmp(320, 240, 32, Composition(320, 240))));
  void* layer = ZD9_CreateImage(Wide(dir + "/layer.bmp").c_str());
  ASSERT_NE(nullptr, layer);
  void* position = ZD9_CreatePosition(main, layer);
  ASSERT_NE(nullptr, position);
  ASSERT_EQ(1, ZD9_SetPosition(position, 0, 0, 320, 240, 0, 255, 1));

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
  ZQS_StopMP4Muxer(muxer);
  ZQS_DestroyMP4Muxer(muxer);
  // What the window shows is the back buffer as the encoder took it.
  zqsim::WindowPicture composed;
  ASSERT_TRUE(zqsim::ReadWindowPicture(window, &composed));
  ASSERT_EQ(320, composed.width);
  ZD9_DestroyPosition(position);
  ZD9_DestroyImage(layer);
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
  // The recording is the composed picture, upright, at the track's size.
  EXPECT_GE(PsnrAgainst(path, composed, w, h, dir), 35.0);
  zqtest::RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(OutputSizes, Recording,
                         ::testing::Values(std::make_pair(0, 0), std::make_pair(160, 120)));

// The main renderer and a microphone recorded together on the virtual clock:
// 160 x 120 at 25 frames per second and 48 kHz stereo AAC.
class RendererAndMicrophone : public ::testing::Test {
 protected:
  static const int kPeriod = 400000;

  struct Counts {
    std::atomic<int> video{0};
    std::atomic<int> aac{0};
  };
  static void OnVideo(const BYTE*, int length, const ENCODED_FRAME_INFO*, int, void* user) {
    if (length > 0) ++static_cast<Counts*>(user)->video;
  }
  static void OnAac(const BYTE*, int length, void* user) {
    if (length > 0) ++static_cast<Counts*>(user)->aac;
  }

  void SetUp() override {
    CoInitialize(nullptr);
    dir_ = zqtest::MakeFreshDir("d9audio");
    ZqSimClockSetVirtual(1, 1000000000LL);
    zqsim::RemoveAllAudioEndpoints();
    mic_ = zqsim::AddAudioEndpoint(zqsim::AudioEndpoint());
    // The library initialises with a microphone and a speaker; its endpoint
    // list is what audio handles open from.
    zqsim::AudioEndpoint speaker;
    speaker.friendlyName = u"Simulated speaker";
    speaker.capture = false;
    zqsim::AddAudioEndpoint(speaker);
    zqsim::SetSystemDeviceEnumAvailable(true);
    ASSERT_EQ(1, ZQS_Initialize());
    ASSERT_EQ(1, ZD9_Init());
    window_ = zqsim::CreateTestWindow(0, 0, 160, 120);
    main_ = ZD9_CreateMainRenderer(160, 120, 0, kPeriod, window_, nullptr, nullptr);
    ASSERT_NE(nullptr, main_);
    _H264_ENCODER_PARAM param = {160, 120, kPeriod, 300, 7, 0, 25, 1, 0, 0, 1};
    ASSERT_EQ(1, ZD9_OpenH264Encoder(main_, &param, OnVideo, &counts_));
    audio_ = ZQS_OpenAudioCaptureEx(zqsim::AudioEndpointId(mic_).c_str());
    ASSERT_NE(nullptr, audio_);
    _AAC_ENCODER_PARAM aac = {2, 128000, 100, 0};
    ASSERT_EQ(1, ZQS_OpenAudioAACEncoder(audio_, &aac, OnAac, &counts_));
  }
  void TearDown() override {
    if (audio_) {
      ZQS_StopAudioCapture(audio_);
      ZQS_CloseAudioAACEncoder(audio_);
      ZQS_CloseAudioCapture(audio_);
    }
    if (main_) ZD9_DestroyRenderer(main_);
    ZD9_Exit();
    ZQS_Uninitialize();
    if (window_) DestroyWindow(window_);
    zqsim::RemoveAllAudioEndpoints();
    ZqSimClockSetVirtual(0, 0);
    zqtest::RemoveTree(dir_);
    CoUninitialize();
  }

  void StartSources() {
    ASSERT_EQ(1, ZQS_StartAudioCapture(audio_));
    ASSERT_EQ(1, ZQS_StartD9Renderer(main_));
    idle_ = -1;
  }
  // Every thread on the clock waits again: between two steps nothing is on
  // its way.
  bool Idle() {
    for (int i = 0; i < 40000; ++i) {
      if (ZqSimClockTimedWaiters() >= idle_ && ZqSimClockNextDeadline() > ZqSimClockNow100ns()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }
  // Moves the clock ms milliseconds, 10 at a time, each step once every
  // clocked thread waits again.
  void Run(int ms) {
    if (idle_ < 0) {
      int last = -1, same = 0;
      for (int i = 0; i < 4000 && same < 20; ++i) {
        const int now = ZqSimClockTimedWaiters();
        same = now == last && ZqSimClockNextDeadline() > ZqSimClockNow100ns() ? same + 1 : 0;
        last = now;
        std::this_thread::sleep_for(std::chrono::microseconds(250));
      }
      idle_ = last;
    }
    for (int t = 0; t < ms; t += 10) {
      ASSERT_TRUE(Idle()) << "at " << t << " ms";
      zqsim::AdvanceAudioClockMs(10);
    }
    ASSERT_TRUE(Idle());
  }

  std::string dir_;
  int mic_ = 0;
  HWND window_ = nullptr;
  void* main_ = nullptr;
  void* audio_ = nullptr;
  Counts counts_;
  int idle_ = -1;
};

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 40000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
  return done();
}

// ffprobe's codec name and packet count of each stream, in stream order.
std::vector<std::pair<std::string, long long>> StreamsOf(const std::string& path) {
  std::vector<std::pair<std::string, long long>> out;
  for (const std::string& line :
       zqtest::Lines(zqtest::Probe(path, "-count_packets -show_entries stream=codec_name,nb_read_packets -of csv=p=0"))) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    out.emplace_back(line.substr(0, comma), atoll(line.substr(comma + 1).c_str()));
  }
  return out;
}

TEST_F(RendererAndMicrophone, TheRecordingCarriesTheRenderersVideoAndTheMicrophonesAac) {
  const std::string path = dir_ + "/both.mp4";
  void* mp4 = ZD9_CreateMP4Muxer(Wide(path).c_str(), 0, main_, audio_);
  ASSERT_NE(nullptr, mp4);
  ASSERT_EQ(1, ZQS_StartMP4Muxer(mp4));
  StartSources();
  Run(3000);
  // The clock's three seconds hold 75 frames and 140 AAC frames; what is
  // still on its way through the audio chain arrives in real time.
  ASSERT_TRUE(WaitUntil([&] { return counts_.video >= 60 && counts_.aac >= 120; }))
      << counts_.video << " frames, " << counts_.aac << " AAC frames";
  const int videoBefore = counts_.video, aacBefore = counts_.aac;
  ZQS_StopMP4Muxer(mp4);
  // Each source hands a frame to its callback and its track under one lock,
  // which the stop takes: the file holds no more than the callbacks saw.
  const int videoAfter = counts_.video, aacAfter = counts_.aac;
  // Stopped, the recording takes nothing more; destroyed, neither source
  // writes into it.
  Run(200);
  ZQS_DestroyMP4Muxer(mp4);
  Run(200);
  ASSERT_TRUE(WaitUntil([&] { return counts_.video > videoAfter && counts_.aac > aacAfter; }));

  const auto streams = StreamsOf(path);
  ASSERT_EQ(2u, streams.size()) << zqtest::Probe(path, "-show_streams");
  EXPECT_EQ("h264", streams[0].first);
  EXPECT_EQ("aac", streams[1].first);
  // The muxer may still hold the last samples of a track for interleaving
  // when it stops.
  EXPECT_GE(streams[0].second, videoBefore - 2);
  EXPECT_LE(streams[0].second, videoAfter);
  EXPECT_GE(streams[1].second, aacBefore - 2);
  EXPECT_LE(streams[1].second, aacAfter);
  EXPECT_EQ("", zqtest::DecodeErrors(path));
}

TEST_F(RendererAndMicrophone, SourcesGoneBeforeTheRecordingsStopLeaveAFileThatPlays) {
  // Closing the microphone and destroying the renderer while the recording
  // runs detach both; stopping and destroying it afterwards touches neither.
  const std::string path = dir_ + "/gone.mp4";
  void* mp4 = ZD9_CreateMP4Muxer(Wide(path).c_str(), 0, main_, audio_);
  ASSERT_NE(nullptr, mp4);
  ASSERT_EQ(1, ZQS_StartMP4Muxer(mp4));
  StartSources();
  Run(1000);
  ASSERT_TRUE(WaitUntil([&] { return counts_.video >= 20 && counts_.aac >= 40; }));
  ZQS_StopAudioCapture(audio_);
  ZQS_CloseAudioAACEncoder(audio_);
  ZQS_CloseAudioCapture(audio_);
  audio_ = nullptr;
  ZD9_DestroyRenderer(main_);
  main_ = nullptr;
  ZQS_StopMP4Muxer(mp4);
  ZQS_DestroyMP4Muxer(mp4);

  const auto streams = StreamsOf(path);
  ASSERT_EQ(2u, streams.size()) << zqtest::Probe(path, "-show_streams");
  EXPECT_GE(streams[0].second, 18);
  EXPECT_GE(streams[1].second, 38);
  EXPECT_EQ("", zqtest::DecodeErrors(path));
}

TEST_F(RendererAndMicrophone, AMicrophoneWithoutItsEncoderAddsNoTrack) {
  ZQS_CloseAudioAACEncoder(audio_);
  const std::string path = dir_ + "/video.mp4";
  void* mp4 = ZD9_CreateMP4Muxer(Wide(path).c_str(), 0, main_, audio_);
  ASSERT_NE(nullptr, mp4);
  ASSERT_EQ(1, ZQS_StartMP4Muxer(mp4));
  StartSources();
  Run(1000);
  ZQS_StopMP4Muxer(mp4);
  ZQS_DestroyMP4Muxer(mp4);
  const auto streams = StreamsOf(path);
  ASSERT_EQ(1u, streams.size()) << zqtest::Probe(path, "-show_streams");
  EXPECT_EQ("h264", streams[0].first);
  EXPECT_EQ(nullptr, ZD9_CreateMP4Muxer(nullptr, 0, main_, audio_));
}

}  // namespace
