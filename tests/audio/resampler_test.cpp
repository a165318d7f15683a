// The PCM ring buffer and the resampler: wrap-around, all-or-nothing writes
// and reads, channel conversion, pitch and frame-count accuracy of the
// rate conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "audio/Resampler.h"
#include "audio_test_util.h"

using namespace audiotest;

namespace {

std::vector<short> Ramp(int frames, int channels, int start = 0) {
  std::vector<short> v((size_t)frames * channels);
  std::iota(v.begin(), v.end(), (short)start);
  return v;
}

TEST(AudioRingBuffer, WrapsInTwoPiecesAndKeepsOrder) {
  CAudioRingBuffer ring;
  ASSERT_EQ(1, ring.Alloc(2, 8));
  std::vector<short> out(16);
  // Read position 6 with 4 frames stored: 2 from the end, 2 from the start.
  ASSERT_EQ(1, ring.Write(Ramp(6, 2).data(), 6));
  ASSERT_EQ(1, ring.Read(out.data(), 6));
  ASSERT_EQ(1, ring.Write(Ramp(4, 2, 100).data(), 4));
  short *first, *second;
  int firstFrames, secondFrames;
  ASSERT_EQ(1, ring.PeekRead(4, &first, &firstFrames, &second, &secondFrames));
  EXPECT_EQ(2, firstFrames);
  EXPECT_EQ(2, secondFrames);
  ASSERT_NE(nullptr, second);
  ASSERT_EQ(1, ring.Read(out.data(), 4));
  EXPECT_EQ(Ramp(4, 2, 100), std::vector<short>(out.begin(), out.begin() + 8));
  EXPECT_EQ(0, ring.GetCount());
  EXPECT_EQ(8, ring.GetFree());
  ring.Free();
}

TEST(AudioRingBuffer, AllOrNothingAtFullAndEmpty) {
  CAudioRingBuffer ring;
  ASSERT_EQ(1, ring.Alloc(1, 8));
  std::vector<short> data = Ramp(9, 1), out(9, -1);
  EXPECT_EQ(0, ring.Write(data.data(), 9));
  EXPECT_EQ(0, ring.GetCount());
  EXPECT_EQ(1, ring.Write(data.data(), 8));
  EXPECT_EQ(0, ring.Write(data.data(), 1)) << "full";
  EXPECT_EQ(0, ring.Read(out.data(), 9));
  EXPECT_EQ(-1, out[0]) << "a refused read writes nothing";
  EXPECT_EQ(1, ring.Read(out.data(), 8));
  EXPECT_EQ(std::vector<short>(data.begin(), data.begin() + 8), std::vector<short>(out.begin(), out.begin() + 8));
  EXPECT_EQ(0, ring.CommitRead(1));
  EXPECT_EQ(0, ring.CommitWrite(9));
  ring.Free();
  EXPECT_EQ(0, ring.GetFree()) << "a freed ring has no room";
  EXPECT_EQ(0, ring.Write(data.data(), 1));
}

TEST(Resampler, EqualRatesAndChannelsPassSamplesUnchanged) {
  CResampler r;
  ASSERT_EQ(1, r.Open(48000, 2, 48000, 2, 480, 1024, 1));
  std::vector<short> in = Tone(48000, 2, 480, {1000, 3000}, 0.9), out(960);
  ASSERT_EQ(1, r.Push(in.data(), 480));
  ASSERT_EQ(1, r.Pull(out.data(), 480));
  EXPECT_EQ(in, out);
  EXPECT_EQ(0, r.Pull(out.data(), 1)) << "a pull of exactly the buffered count empties the ring";
  r.Close();
  r.Close();
}

struct ChannelCase {
  int inChannels, outChannels;
  std::vector<short> in, expected;
};
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.inChannels << "ch -> " << c.outChannels << "ch"; }

class ResamplerChannels : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ResamplerChannels, ConvertsAtEqualRates) {
  const ChannelCase c = GetParam();
  CResampler r;
  ASSERT_EQ(1, r.Open(48000, c.inChannels, 48000, c.outChannels, 64, 4, 1));
  const int frames = (int)c.in.size() / c.inChannels;
  ASSERT_EQ(1, r.Push(c.in.data(), frames));
  std::vector<short> out((size_t)frames * c.outChannels);
  ASSERT_EQ(1, r.Pull(out.data(), frames));
  EXPECT_EQ(c.expected, out);
  r.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResamplerChannels,
    ::testing::Values(
        // Stereo to mono is a clamped sum.
        ChannelCase{2, 1, {20000, 20000, -20000, -20000, 100, -30, 32767, -32768}, {32767, -32768, 70, -1}},
        ChannelCase{1, 2, {1234, -5, 0}, {1234, 1234, -5, -5, 0, 0}}));

TEST(Resampler, RefusesWhatDoesNotFitAndBadFormats) {
  CResampler r;
  EXPECT_EQ(0, r.Open(48000, 3, 48000, 2, 480, 1024, 1));
  EXPECT_EQ(0, r.Open(48000, 2, 48000, 0, 480, 1024, 1));
  EXPECT_EQ(0, r.Open(0, 2, 48000, 2, 480, 1024, 1));
  std::vector<short> in = Tone(48000, 2, 480, {1000}, 0.5), out(2048);
  EXPECT_EQ(0, r.Push(in.data(), 480)) << "nothing open";

  // Ring of 2 x max(481, 100) frames; without pulls the third push has no room.
  ASSERT_EQ(1, r.Open(48000, 2, 44100, 2, 480, 100, 1));
  ASSERT_EQ(1, r.Push(in.data(), 480));
  EXPECT_EQ(0, r.Push(in.data(), 481)) << "more than the largest push";
  int pushes = 1;
  while (r.Push(in.data(), 480)) ++pushes;
  EXPECT_LE(pushes, 3);
  // The refused push left the ring as it was: what is buffered still pulls.
  int pulled = 0;
  while (r.Pull(out.data(), 1)) ++pulled;
  EXPECT_GT(pulled, 441 * (pushes - 1));
  EXPECT_LE(pulled, 962);
  r.Close();
  EXPECT_EQ(0, r.Push(in.data(), 480)) << "closed";
  EXPECT_EQ(0, r.Pull(out.data(), 1));
}

struct RateCase {
  int inRate, inChannels, outRate, outChannels;
  double hz;
};
void PrintTo(const RateCase& c, std::ostream* os) {
  *os << c.inRate << "Hz/" << c.inChannels << "ch -> " << c.outRate << "Hz/" << c.outChannels << "ch, " << c.hz << " Hz";
}

class ResamplerRates : public ::testing::TestWithParam<RateCase> {};

// A tone keeps its frequency through the conversion, and the number of frames
// that come out follows the exact rate ratio over a long run: the shortfall
// is the filter's fixed delay and does not grow.
TEST_P(ResamplerRates, KeepsPitchAndExactFrameRatio) {
  const RateCase c = GetParam();
  const int push = c.inRate / 100;  // 10 ms blocks
  CResampler r;
  ASSERT_EQ(1, r.Open(c.inRate, c.inChannels, c.outRate, c.outChannels, push, 1024, 1));
  std::vector<short> out;
  std::vector<short> frame((size_t)c.outChannels);
  int64_t inFrames = 0, outFrames = 0;
  int64_t shortfallAt10s = -1, shortfall = -1;
  for (int i = 0; i < 40 * 100; ++i) {
    const std::vector<short> in = Tone(c.inRate, c.inChannels, push, {c.hz}, 0.5, (int)inFrames);
    ASSERT_EQ(1, r.Push(in.data(), push));
    inFrames += push;
    while (r.Pull(frame.data(), 1)) {
      ++outFrames;
      if (outFrames <= 3 * (int64_t)c.outRate) out.insert(out.end(), frame.begin(), frame.end());
    }
    shortfall = inFrames * c.outRate / c.inRate - outFrames;
    if (i == 10 * 100 - 1) shortfallAt10s = shortfall;
  }
  EXPECT_GE(shortfall, 0);
  EXPECT_LT(shortfall, 200) << "the filter's delay is a few dozen frames";
  EXPECT_LE(std::llabs(shortfall - shortfallAt10s), 2) << "the delay does not grow between 10 s and 40 s";

  // Skip the filter's start-up, then measure the tone on every output channel.
  for (int ch = 0; ch < c.outChannels; ++ch) {
    std::vector<double> x = Channel(out, c.outChannels, ch);
    x.erase(x.begin(), x.begin() + c.outRate / 10);
    x.resize((size_t)c.outRate / 2);
    EXPECT_NEAR(c.hz, DominantFrequency(x, c.outRate), 0.2) << "channel " << ch;
  }
  r.Close();
}

INSTANTIATE_TEST_SUITE_P(Cases, ResamplerRates,
                         ::testing::Values(RateCase{48000, 2, 44100, 2, 1000.0}, RateCase{44100, 2, 48000, 2, 997.0},
                                           RateCase{48000, 1, 16000, 2, 440.0}, RateCase{44100, 2, 8000, 1, 1500.0},
                                           RateCase{48000, 2, 48000, 1, 700.0}));

TEST(Resampler, ConvertedLevelIsKeptAndFullScaleSaturates) {
  CResampler r;
  ASSERT_EQ(1, r.Open(48000, 1, 44100, 1, 4800, 1024, 1));
  // A full-scale square wave overshoots in the filter; the output clips
  // instead of wrapping around.
  std::vector<short> square(4800);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 24) % 2 ? 32767 : -32768;
  std::vector<short> all, out(1024);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(1, r.Push(square.data(), 4800));
    while (r.Pull(out.data(), 1024)) all.insert(all.end(), out.begin(), out.end());
  }
  // A wrapped sample is a spike across nearly the whole range on both sides;
  // a band-limited edge only goes one way.
  int wraps = 0, clipped = 0;
  const int total = (int)all.size();
  for (size_t i = 1; i + 1 < all.size(); ++i) {
    if (std::abs(all[i] - all[i - 1]) > 40000 && std::abs(all[i] - all[i + 1]) > 40000) ++wraps;
    if (all[i] == 32767 || all[i] == -32768) ++clipped;
  }
  EXPECT_GT(clipped, 0) << "the overshoot saturates";
  EXPECT_GT(total, 10000);
  EXPECT_EQ(0, wraps);
  r.Close();
}

}  // namespace
