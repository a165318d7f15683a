// The AAC encoder, checked through libavcodec's decoder and ffprobe: the
// look-ahead calls and time stamps, the decoder configuration, raw and ADTS
// frames, decoded audio against the input, and the exported module's chain on
// the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <vector>

#include "audio/AACEncoder.h"
#include "audio_test_util.h"
#include "zqplatform/mmsystem.h"
#include "support/virtual_clock.h"
#include "zqsim/clock.h"

using namespace audiotest;

namespace {

// Decodes AAC frames (raw with the given configuration, or ADTS without one)
// into interleaved float samples.
class Decoder {
 public:
  // An empty configuration leaves extradata null, so the decoder has to learn the format from the
  // ADTS headers.
  Decoder(const std::vector<BYTE>& config) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    ctx_ = avcodec_alloc_context3(codec);
    if (!config.empty()) {
      // FFmpeg requires zeroed padding behind extradata. The buffer comes from the av_malloc
      // family because avcodec_free_context releases it together with the context.
      ctx_->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      memcpy(ctx_->extradata, config.data(), config.size());
      ctx_->extradata_size = (int)config.size();
    }
    // A constructor cannot use ASSERT, so the result is stored for the test to check through
    // Opened().
    opened_ = avcodec_open2(ctx_, codec, nullptr) == 0;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
  }
  bool Opened() const { return opened_; }
  // Returns false when the decoder refuses the frame.
  bool Decode(const BYTE* data, int size) {
    // The packet gets its own padded copy, so callers may pass a plain vector. The unref after
    // sending drops this reference and readies the packet for the next call.
    av_new_packet(packet_, size);
    memcpy(packet_->data, data, (size_t)size);
    const int sent = avcodec_send_packet(ctx_, packet_);
    av_packet_unref(packet_);
    if (sent < 0) return false;
    // Takes out every frame that is ready, so that the next send finds room. The loop ends when
    // the decoder asks for more input.
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
      // Overwritten by each frame: after a run these fields describe the last decoded frame, while
      // samples keeps growing over all calls.
      channels = frame_->ch_layout.nb_channels;
      rate = frame_->sample_rate;
      profile = ctx_->profile;
      // The decoder delivers planar floats, one plane per channel; the two loops interleave them
      // to match the layout of the PCM input.
      for (int i = 0; i < frame_->nb_samples; ++i)
        for (int c = 0; c < channels; ++c) samples.push_back(reinterpret_cast<float*>(frame_->extended_data[c])[i]);
      av_frame_unref(frame_);
    }
    return true;
  }
  std::vector<float> samples;
  int channels = 0, rate = 0, profile = -1;

 private:
  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  bool opened_ = false;
};

// Copies the bytes, so the result stays usable after the encoder is closed. Without an open
// encoder it is empty, which Decoder takes to mean "no configuration".
std::vector<BYTE> Config(CAACEncoder& enc) {
  const BYTE* data = nullptr;
  const int n = enc.GetDecoderSpecificInfo(&data);
  return n > 0 ? std::vector<BYTE>(data, data + n) : std::vector<BYTE>();
}

struct TimeCase {
  int rate, channels;
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.rate << " Hz, " << c.channels << " ch"; }
class AACTimes : public ::testing::TestWithParam<TimeCase> {};

// Stamps are in 90 kHz units and count calls, including the three that return no bytes. Each is
// computed from the call number, not by adding a rounded step: at 44100 Hz the first two are 2089
// and 4179, whereas twice 2089 would be 4178.
TEST_P(AACTimes, FirstThreeCallsGiveNothingAndEveryCallIsStamped) {
  const TimeCase c = GetParam();
  CAACEncoder enc;
  ASSERT_EQ(1, enc.Open(c.rate, c.channels, 64000 * c.channels, 2, 100, 0));
  EXPECT_EQ(1024, enc.GetFrameSamples());
  EXPECT_EQ(768 * c.channels, enc.GetMaxOutputBytes());
  const std::vector<short> pcm = Tone(c.rate, c.channels, 1024 * 12, {440, 550}, 0.3);
  std::vector<BYTE> out((size_t)enc.GetMaxOutputBytes());
  for (int n = 1; n <= 12; ++n) {
    int64_t time = -1;
    // Calls are numbered from 1, so call n reads block n - 1; the offset counts samples of all
    // channels, 2048 per block in stereo.
    const int bytes = enc.Encode(pcm.data() + (size_t)(n - 1) * 1024 * c.channels, out.data(), &time);
    EXPECT_EQ((int64_t)n * 90000 * 1024 / c.rate, time) << "call " << n;
    if (n <= 3)
      EXPECT_EQ(0, bytes) << "call " << n;
    else
      EXPECT_GT(bytes, 0) << "call " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, AACTimes,
                         ::testing::Values(TimeCase{48000, 2}, TimeCase{44100, 2}, TimeCase{44100, 1},
                                           TimeCase{16000, 1}));

// Digital silence must still produce frames. The fourth call is the first with output and carries
// 4 x 1920 = 7680, as the silent calls advance the time too.
TEST(AACEncoder, FirstFrameAt48kHzCarries7680ThenSteps1920) {
  CAACEncoder enc;
  ASSERT_EQ(1, enc.Open(48000, 2, 128000, 2, 100, 0));
  std::vector<short> pcm(2048, 0);
  std::vector<BYTE> out(2048);
  int64_t time = 0;
  for (int n = 0; n < 3; ++n) enc.Encode(pcm.data(), out.data(), &time);
  EXPECT_GT(enc.Encode(pcm.data(), out.data(), &time), 0);
  EXPECT_EQ(7680, time);
  EXPECT_GT(enc.Encode(pcm.data(), out.data(), &time), 0);
  EXPECT_EQ(9600, time);
}

struct ConfigCase {
  int rate, channels;
  // The expected AudioSpecificConfig: five bits of object type, four of rate index, four of
  // channels, three zero bits. For 48000 Hz stereo, 00010 0011 0010 000 gives 0x11 0x90.
  BYTE b0, b1;
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.rate << " Hz, " << c.channels << " ch"; }
class AACConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(AACConfig, TwoByteDecoderConfigurationThatTheDecoderAccepts) {
  const ConfigCase c = GetParam();
  CAACEncoder enc;
  const BYTE* data = nullptr;
  EXPECT_EQ(0, enc.GetDecoderSpecificInfo(&data)) << "no encoder open";
  ASSERT_EQ(1, enc.Open(c.rate, c.channels, 48000 * c.channels, 2, 100, 0));
  // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
  ASSERT_EQ((std::vector<BYTE>{c.b0, c.b1}), Config(enc));
  Decoder dec(Config(enc));
  ASSERT_TRUE(dec.Opened());
  std::vector<short> pcm = Tone(c.rate, c.channels, 1024 * 8, {440}, 0.3);
  std::vector<BYTE> out((size_t)enc.GetMaxOutputBytes());
  for (int n = 0; n < 8; ++n) {
    int64_t t;
    const int bytes = enc.Encode(pcm.data() + (size_t)n * 1024 * c.channels, out.data(), &t);
    // The first three calls return 0 bytes, and an empty packet must not reach the decoder.
    if (bytes > 0) {
      ASSERT_TRUE(dec.Decode(out.data(), bytes));
    }
  }
  EXPECT_EQ(c.rate, dec.rate);
  EXPECT_EQ(c.channels, dec.channels);
  EXPECT_EQ(FF_PROFILE_AAC_LOW, dec.profile);
  // Eight calls less the three without output leave five blocks, so 10240 samples in stereo.
  EXPECT_EQ((size_t)5 * 1024 * c.channels, dec.samples.size());
  enc.Close();
  EXPECT_EQ(0, enc.GetDecoderSpecificInfo(&data));
}

INSTANTIATE_TEST_SUITE_P(Formats, AACConfig,
                         ::testing::Values(ConfigCase{48000, 2, 0x11, 0x90}, ConfigCase{44100, 2, 0x12, 0x10},
                                           ConfigCase{44100, 1, 0x12, 0x08}, ConfigCase{32000, 1, 0x12, 0x88}));

// The rows depart from a working setup of 48000 Hz, 2 channels, 128000 bit/s, object type 2 and
// format 0. One encoder serves all rows, so the final Encode also shows that no refused Open left
// it half open.
TEST(AACEncoder, RefusesWhatItCannotEncode) {
  CAACEncoder enc;
  const struct {
    int rate, channels, bitRate, objectType, format;
  } cases[] = {{48000, 2, 128000, 1, 0}, {48000, 2, 128000, 3, 0}, {48000, 2, 128000, 4, 0},
               {48000, 2, 128000, 5, 0}, {12345, 2, 128000, 2, 0}, {48000, 0, 128000, 2, 0},
               {48000, 2, 0, 2, 0},      {48000, 2, 128000, 2, 2}, {48000, 7, 448000, 2, 0}};
  for (auto c : cases) {
    EXPECT_EQ(0, enc.Open(c.rate, c.channels, c.bitRate, c.objectType, 100, c.format))
        << c.rate << " " << c.channels << " " << c.bitRate << " " << c.objectType << " " << c.format;
  }
  std::vector<short> pcm(2048);
  std::vector<BYTE> out(2048);
  int64_t time;
  // A negative result is an error, distinct from the 0 that an open encoder returns while it fills
  // its look-ahead.
  EXPECT_LT(enc.Encode(pcm.data(), out.data(), &time), 0) << "nothing open";
}

// Encodes seconds of a tone, returns the frames.
std::vector<std::vector<BYTE>> EncodeTone(CAACEncoder& enc, int rate, int channels, int frames,
                                          std::vector<short>* input) {
  *input = Tone(rate, channels, 1024 * frames, {997}, 0.5);
  // The tone starts after a short silence, so that its onset fixes the
  // encoder's delay for the alignment.
  std::fill(input->begin(), input->begin() + 3000 * channels, 0);
  std::vector<std::vector<BYTE>> out;
  // The 64 bytes past the permitted maximum act as a guard: the check after each call finds any
  // byte written beyond GetMaxOutputBytes().
  std::vector<BYTE> buf((size_t)enc.GetMaxOutputBytes() + 64, 0xA5);
  for (int n = 0; n < frames; ++n) {
    int64_t t;
    const int bytes = enc.Encode(input->data() + (size_t)n * 1024 * channels, buf.data(), &t);
    EXPECT_GE(bytes, 0);
    EXPECT_LE(bytes, enc.GetMaxOutputBytes());
    for (size_t i = (size_t)enc.GetMaxOutputBytes(); i < buf.size(); ++i) EXPECT_EQ(0xA5, buf[i]);
    // Calls without output add no entry, so the result is three frames shorter than the number of
    // blocks encoded.
    if (bytes > 0) out.emplace_back(buf.begin(), buf.begin() + bytes);
  }
  return out;
}

// Signal-to-noise ratio of decoded against input after finding the encoder's
// delay by correlation.
double AlignedSnr(const std::vector<short>& input, const std::vector<float>& decoded, int channels, int* delay) {
  // Counts frames per channel of the shorter signal, which keeps both indices within bounds.
  const size_t frames = std::min(input.size(), decoded.size()) / channels;
  double best = -1e300;
  int bestLag = 0;
  // Tries only lags at which the decoded audio is later than the input. The first channel is
  // enough, and the sums need no common scale since they are only compared with each other; on a
  // tie the smaller lag stays.
  for (int lag = 0; lag <= 4096; ++lag) {
    double corr = 0;
    for (size_t i = 0; i < 8192 && i + lag < frames; ++i) corr += input[i * channels] * decoded[(i + lag) * channels];
    if (corr > best) best = corr, bestLag = lag;
  }
  *delay = bestLag;
  double signal = 0, noise = 0;
  // Leaves out the first 4096 frames, which hold the silence and the onset, and the last 4096.
  // With too few frames both sums stay 0 and the result is NaN, which fails the callers'
  // EXPECT_GE.
  for (size_t i = 4096; i + bestLag + 4096 < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      // Brings 16-bit samples to the decoder's range of -1 to 1; otherwise the difference would
      // measure the scale instead of the coding noise.
      const double x = input[i * channels + c] / 32768.0;
      const double y = decoded[(i + bestLag) * channels + c];
      signal += x * x;
      noise += (x - y) * (x - y);
    }
  return 10 * std::log10(signal / noise);
}

TEST(AACEncoder, RawFramesDecodeCloseToTheInputAt128kStereo) {
  CAACEncoder enc;
  ASSERT_EQ(1, enc.Open(48000, 2, 128000, 2, 100, 0));
  std::vector<short> input;
  const auto frames = EncodeTone(enc, 48000, 2, 200, &input);
  ASSERT_EQ(197u, frames.size());
  Decoder dec(Config(enc));
  size_t bytes = 0;
  for (auto& f : frames) {
    ASSERT_FALSE(f[0] == 0xFF && (f[1] & 0xF0) == 0xF0) << "raw frames carry no ADTS header";
    ASSERT_TRUE(dec.Decode(f.data(), (int)f.size()));
    bytes += f.size();
  }
  int delay = 0;
  const double snr = AlignedSnr(input, dec.samples, 2, &delay);
  RecordProperty("snr_db", std::to_string(snr));
  EXPECT_GE(snr, 50.0) << "delay " << delay;
  // Calls without output leave no gap in the decoded stream, so the three blocks of look-ahead do
  // not show up in this delay.
  EXPECT_EQ(1024, delay) << "the encoder's priming";
  // The average rate is near the target.
  const double kbps = bytes * 8.0 / (frames.size() * 1024.0 / 48000) / 1000;
  // 197 frames last about 4.2 s, so the target corresponds to some 67,200 bytes, with 10 percent
  // allowed either way.
  EXPECT_NEAR(128.0, kbps, 128 * 0.1);
}

TEST(AACEncoder, AdtsFramesCarryACompleteHeaderAndDecodeWithoutConfiguration) {
  CAACEncoder enc;
  ASSERT_EQ(1, enc.Open(44100, 1, 96000, 2, 100, 1));
  // The limit grows by the 7-byte header, which shares the output buffer with the frame.
  EXPECT_EQ(768 + 7, enc.GetMaxOutputBytes());
  std::vector<short> input;
  const auto frames = EncodeTone(enc, 44100, 1, 60, &input);
  ASSERT_EQ(57u, frames.size());
  Decoder dec({});
  for (auto& f : frames) {
    ASSERT_GT(f.size(), 7u);
    EXPECT_EQ(0xFF, f[0]);
    EXPECT_EQ(0xF1, f[1]) << "MPEG-4, layer 0, no CRC";
    // The header stores the object type less one, so type 2 appears as 1.
    EXPECT_EQ(1, f[2] >> 6) << "profile: low complexity";
    EXPECT_EQ(4, (f[2] >> 2) & 0xF) << "44100 Hz";
    EXPECT_EQ(1, ((f[2] & 1) << 2) | (f[3] >> 6)) << "one channel";
    // The 13-bit length is spread over three bytes and includes the header. A frame of 300 bytes
    // has 0, 37 and 4 in the three parts: 37 x 8 + 4 = 300.
    const size_t length = (size_t)(f[3] & 3) << 11 | (size_t)f[4] << 3 | f[5] >> 5;
    EXPECT_EQ(f.size(), length);
    EXPECT_EQ(0, f[6] & 3) << "one raw data block";
    ASSERT_TRUE(dec.Decode(f.data(), (int)f.size()));
  }
  EXPECT_EQ(44100, dec.rate);
  EXPECT_EQ(1, dec.channels);
  int delay = 0;
  EXPECT_GE(AlignedSnr(input, dec.samples, 1, &delay), 40.0);
}

TEST(AACEncoder, FfprobeReadsAnAdtsStreamAsLowComplexityAac) {
  CAACEncoder enc;
  ASSERT_EQ(1, enc.Open(48000, 2, 128000, 2, 100, 1));
  std::vector<short> input;
  const auto frames = EncodeTone(enc, 48000, 2, 100, &input);
  const std::string path = TempDir() + "/tone.aac";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  for (auto& fr : frames) fwrite(fr.data(), 1, fr.size(), f);
  // Closing flushes the buffered bytes, which ffprobe needs to find in the file; it should then
  // count 100 - 3 = 97 frames.
  fclose(f);
  EXPECT_EQ("aac,LC,48000,2,97\n",
            Shell("ffprobe -v error -count_frames -show_entries stream=codec_name,profile,sample_rate,channels,"
                  "nb_read_frames -of csv=p=0 '" + path + "'"));
}

TEST(AACEncoder, CodecLibraryWritesNothingToStandardError) {
  const std::string path = TempDir() + "/stderr.txt";
  // Text still buffered from earlier must go to the real stream, not into the file under test.
  fflush(stderr);
  const int saved = dup(2);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Redirects the descriptor itself, which also catches output that bypasses this file's own stdio
  // calls.
  dup2(fd, 2);
  {
    // The inner scope makes the destructor run while the redirection holds. An ASSERT in here
    // would leave the test with descriptor 2 still pointing at the file.
    CAACEncoder enc;
    enc.Open(48000, 2, 128000, 2, 100, 0);
    std::vector<short> input;
    EncodeTone(enc, 48000, 2, 20, &input);
    enc.Close();  // the library reports its statistics here unless silenced
    enc.Open(7350 + 1, 2, 128000, 2, 100, 0);
  }
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  EXPECT_EQ("", std::string(ReadFile(path).begin(), ReadFile(path).end()));
}

// ---------------------------------------------------------------------------
// The exported module

class FrameSink : public IVoIPSink {
 public:
  void OnData(const void* data, int length, const void* info, int infoSize) override {
    std::lock_guard<std::mutex> lk(lock);
    const BYTE* b = static_cast<const BYTE*>(data);
    // Copies the bytes, since the tests look at them long after the call. Entry i of frames and
    // entry i of infos come from the same delivery.
    frames.emplace_back(b, b + length);
    EXPECT_EQ(32, infoSize);
    ENCODED_FRAME_INFO i;
    memcpy(&i, info, sizeof i);
    infos.push_back(i);
  }
  std::mutex lock;
  std::vector<std::vector<BYTE>> frames;
  std::vector<ENCODED_FRAME_INFO> infos;
};

class AACModule : public zqtest::VirtualClockTest {
 protected:
  // Far from 0, so that the first frame closes an empty statistics window.
  AACModule() : VirtualClockTest(100000000LL * 10000) {}
  // The module goes first, while the virtual clock and the sink it refers to still exist.
  void TearDown() override {
    if (module) module->Destroy();
    VirtualClockTest::TearDown();
  }
  // Pushes one packet per tick for the given number of ticks.
  void Run(int ticks, int rate, int channels, int framesPerPacket, double hz) {
    // A failed ASSERT in this helper ends only Run, not the calling test.
    ASSERT_EQ(1, module->Start());
    for (int i = 0; i < ticks; ++i) {
      // Pushes only after the module has entered its next timed wait, which keeps test and module
      // in lockstep. The count starts at 1, so a second Run needs the wait log reset first.
      ASSERT_EQ(1, ZqSimClockWaitForTimedWaitCount(i + 1, 10000));
      // Starting at the running frame count keeps the sine's phase continuous across packets and
      // across runs.
      const std::vector<short> pcm = Tone(rate, channels, framesPerPacket, {hz}, 0.4, pushed);
      pushed += framesPerPacket;
      module->GetSink()->OnData(pcm.data(), framesPerPacket * channels * 2, nullptr, 0);
      // Whole milliseconds only: 480 frames at 48000 Hz and 441 at 44100 Hz both give exactly 10,
      // while other sizes could be rounded down and drift.
      ZqSimClockAdvanceMs(1000 * framesPerPacket / rate);
    }
    // One more wait shows that the last tick has been processed before the module is stopped.
    ASSERT_EQ(1, ZqSimClockWaitForTimedWaitCount(ticks + 1, 10000));
    module->Stop();
  }
  IAACEncoderModule* module = nullptr;
  FrameSink sink;
  int pushed = 0;
};

TEST_F(AACModule, FormatRecordAndInterfaceValues) {
  ASSERT_EQ(1, IAACEncoderModule::Create(48000, 48000, 2, 320000, 480, 0, module));
  EXPECT_EQ(1024, module->GetFrameSamples());
  EXPECT_EQ(0, module->Reserved1());
  EXPECT_EQ(0, module->Reserved2(5));
  // The first 18 bytes fill a WAVEFORMATEX, the last two are the decoder configuration. The byte
  // rate is 320000 / 8 = 40000.
  const BYTE expected[] = {0xFF, 0x00, 2, 0, 0x80, 0xBB, 0, 0, 0x40, 0x9C, 0, 0, 1, 0, 16, 0, 2, 0, 0x11, 0x90};
  EXPECT_EQ(0, memcmp(expected, module->GetFormat(), sizeof expected));
  WAVEFORMATEX wf;
  memcpy(&wf, module->GetFormat(), sizeof wf);
  EXPECT_EQ(WAVE_FORMAT_RAW_AAC1, wf.wFormatTag);
  EXPECT_EQ(40000u, wf.nAvgBytesPerSec);
  // Start values that no correct answer has, so a pass proves that the value was written. Either
  // pointer may be null.
  int total = -7, rate = -7;
  EXPECT_EQ(1, module->GetStatistics(nullptr, &rate));
  EXPECT_EQ(0, rate);
  EXPECT_EQ(1, module->GetStatistics(&total, nullptr));
  EXPECT_EQ(0, total);
}

TEST_F(AACModule, ThreeChannelsFailWithNull) {
  // A non-null start value shows that a failed Create clears the reference; TearDown relies on
  // that, as it destroys whatever is not null.
  module = reinterpret_cast<IAACEncoderModule*>(0x10);
  EXPECT_EQ(0, IAACEncoderModule::Create(48000, 48000, 3, 320000, 480, 0, module));
  EXPECT_EQ(nullptr, module);
}

TEST_F(AACModule, ChainDeliversTimedFramesAtTheAudioRateOnTheVirtualClock) {
  ASSERT_EQ(1, IAACEncoderModule::Create(48000, 48000, 2, 320000, 480, 0, module));
  module->SetSink(&sink);
  // Seven seconds of 10 ms packets: 700 ticks of 480 frames give 328 blocks of
  // 1024 frames, the first three of which fill the encoder's look-ahead.
  Run(700, 48000, 2, 480, 997);
  ASSERT_EQ(328u - 3u, sink.frames.size());
  for (size_t i = 0; i < sink.infos.size(); ++i) {
    // Frame i comes from encoder call i + 4, hence (i + 4) x 1920.
    EXPECT_EQ(7680u + 1920u * i, sink.infos[i].timeStamp) << i;
    EXPECT_EQ(0, sink.infos[i].keyFrame);
    EXPECT_EQ(0, sink.infos[i].decodeTimeStamp);
    for (BYTE z : sink.infos[i].zero) EXPECT_EQ(0, z);
  }
  int total = 0, rate = 0;
  module->GetStatistics(&total, &rate);
  size_t bytes = 0;
  for (auto& f : sink.frames) bytes += f.size();
  EXPECT_EQ(bytes, (size_t)total);
  // The rate of the last five-second window is that of the whole run: the
  // signal does not change.
  const double average = bytes / (sink.frames.size() * 1024.0 / 48000);
  EXPECT_GT(rate, 0);
  EXPECT_NEAR(average, rate, average * 0.15) << "bytes per second over the last window";
  // Stopped and started again, the module continues its time line.
  ZqSimClockResetWaitLog();
  Run(100, 48000, 2, 480, 997);
  // The first run leaves 336000 - 328 x 1024 = 128 frames over. Together with 48000 new ones they
  // make 47 blocks, where a fresh start would give 46; nor is the look-ahead filled again.
  ASSERT_EQ(375u - 3u, sink.frames.size());
  for (size_t i = 325; i < sink.infos.size(); ++i) EXPECT_EQ(7680u + 1920u * i, sink.infos[i].timeStamp) << i;
  // Raw frames that decode with the module's configuration.
  Decoder dec(std::vector<BYTE>(module->GetFormat() + 18, module->GetFormat() + 20));
  // One decoder takes the frames of both runs, so the restart must not break the stream.
  for (auto& f : sink.frames) ASSERT_TRUE(dec.Decode(f.data(), (int)f.size()));
  EXPECT_EQ(2, dec.channels);
}

TEST_F(AACModule, ResamplingChainWithAdtsKeepsTheTone) {
  ASSERT_EQ(1, IAACEncoderModule::Create(44100, 48000, 2, 128000, 441, 1, module));
  module->SetSink(&sink);
  Run(200, 44100, 2, 441, 1000);
  // Two seconds are 96000 output frames, or 93 full blocks; the margin covers the look-ahead and
  // the delays of the chain.
  ASSERT_GT(sink.frames.size(), 80u);
  Decoder dec({});
  for (auto& f : sink.frames) {
    ASSERT_EQ(0xFF, f[0]);
    ASSERT_EQ(0xF1, f[1]);
    ASSERT_TRUE(dec.Decode(f.data(), (int)f.size()));
  }
  EXPECT_EQ(48000, dec.rate);
  std::vector<double> left;
  for (size_t i = 0; i < dec.samples.size(); i += 2) left.push_back(dec.samples[i]);
  // Past the jitter buffer's fill, the encoder's priming and the filter.
  left.erase(left.begin(), left.begin() + 9600);
  // The input is 1000 Hz at 44100 Hz; samples passed on without conversion would come out near
  // 1088 Hz.
  EXPECT_NEAR(1000.0, DominantFrequency(left, 48000), 0.5);
}

}  // namespace
