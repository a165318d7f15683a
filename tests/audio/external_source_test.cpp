// The external source: fixed blocks out of pushes of any size, in order,
// through both the hook and the callback, and the module face.
#include <gtest/gtest.h>

#include <numeric>

#include "audio/ExternalSource.h"
#include "audio_test_util.h"

using namespace audiotest;

namespace {

class Recorder : public IExternalSourceCallback {
 public:
  void OnSourceBlock(const short* pcm, int frames) override {
    blocks.emplace_back(pcm, pcm + (size_t)frames * channels);
  }
  int channels = 2;
  std::vector<std::vector<short>> blocks;
};

// Counts the hook calls and the push during which each block came out.
class HookedSource : public CExternalSource {
 public:
  void OnBlock(const short*, int frames) override {
    hookFrames.push_back(frames);
    pushIndex.push_back(currentPush);
  }
  std::vector<int> hookFrames, pushIndex;
  int currentPush = 0;
};

std::vector<short> Counter(size_t samples, int start) {
  std::vector<short> v(samples);
  for (size_t i = 0; i < samples; ++i) v[i] = (short)(start + (int)i);
  return v;
}

TEST(ExternalSource, EqualFormatsGiveBlocksDuringTheThirdAndFifthPushInOrder) {
  HookedSource src;
  Recorder rec;
  ASSERT_EQ(1, src.Open(48000, 2, 1024, &rec));
  ASSERT_EQ(1, src.SetInputFormat(48000, 2));
  std::vector<short> all;
  for (int p = 1; p <= 5; ++p) {
    src.currentPush = p;
    std::vector<short> in = Counter(480 * 2, (int)all.size());
    all.insert(all.end(), in.begin(), in.end());
    src.Push(in.data(), 480);
  }
  EXPECT_EQ((std::vector<int>{3, 5}), src.pushIndex);
  EXPECT_EQ((std::vector<int>{1024, 1024}), src.hookFrames);
  ASSERT_EQ(2u, rec.blocks.size());
  EXPECT_EQ(std::vector<short>(all.begin(), all.begin() + 2048), rec.blocks[0]);
  EXPECT_EQ(std::vector<short>(all.begin() + 2048, all.begin() + 4096), rec.blocks[1]);
}

TEST(ExternalSource, PushOfMoreThanOneSecondIsTakenInChunksAndBlocksContinue) {
  CExternalSource src;
  Recorder rec;
  rec.channels = 1;
  ASSERT_EQ(1, src.Open(8000, 1, 1000, &rec));
  ASSERT_EQ(1, src.SetInputFormat(8000, 1));
  std::vector<short> in = Counter(8001 + 1999, 0);
  src.Push(in.data(), (int)in.size());
  ASSERT_EQ(10u, rec.blocks.size());
  for (size_t b = 0; b < rec.blocks.size(); ++b)
    EXPECT_EQ(std::vector<short>(in.begin() + b * 1000, in.begin() + (b + 1) * 1000), rec.blocks[b]) << b;
}

TEST(ExternalSource, ConvertsRateAndChannelsIntoFixedBlocks) {
  CExternalSource src;
  Recorder rec;
  rec.channels = 2;
  ASSERT_EQ(1, src.Open(48000, 2, 1024, &rec));
  ASSERT_EQ(1, src.SetInputFormat(44100, 1));
  const std::vector<short> in = Tone(44100, 1, 44100, {1000}, 0.5);
  for (int at = 0; at < 44100; at += 441) src.Push(in.data() + at, 441);
  // One second in gives one second out, less the filter's delay.
  EXPECT_GE(rec.blocks.size(), 46u);
  EXPECT_LE(rec.blocks.size(), 47u);
  std::vector<short> out;
  for (auto& b : rec.blocks) out.insert(out.end(), b.begin(), b.end());
  std::vector<double> left = Channel(out, 2, 0), right = Channel(out, 2, 1);
  EXPECT_EQ(left, right);
  left.erase(left.begin(), left.begin() + 4800);
  EXPECT_NEAR(1000.0, DominantFrequency(left, 48000), 0.2);
}

TEST(ExternalSource, NothingIsTakenWithoutAnInputFormatOrWithABadOne) {
  HookedSource src;
  Recorder rec;
  std::vector<short> in(4096, 7);
  src.Push(in.data(), 2048);  // neither format set
  ASSERT_EQ(1, src.Open(48000, 2, 256, &rec));
  src.Push(in.data(), 2048);  // output format only: must return, not spin
  EXPECT_EQ(0, src.SetInputFormat(48000, 3));
  src.Push(in.data(), 1000);
  EXPECT_TRUE(src.hookFrames.empty());
  EXPECT_TRUE(rec.blocks.empty());
  // A later good format works, and what was buffered before is discarded.
  ASSERT_EQ(1, src.SetInputFormat(48000, 2));
  src.Push(in.data(), 200);
  ASSERT_EQ(1, src.SetInputFormat(48000, 2));
  src.Push(in.data(), 200);
  EXPECT_TRUE(rec.blocks.empty()) << "200 + 200 frames would have made a block";
  src.Push(in.data(), 56);
  EXPECT_EQ(1u, rec.blocks.size());
  src.Close();
  src.Close();
}

class Sink : public IVoIPSink {
 public:
  void OnData(const void* data, int length, const void* info, int infoSize) override {
    lengths.push_back(length);
    first.push_back(*static_cast<const short*>(data));
    EXPECT_EQ(nullptr, info);
    EXPECT_EQ(0, infoSize);
  }
  std::vector<int> lengths;
  std::vector<short> first;
};

struct ModuleCase {
  int channels;
  int bytes;
  int framesPushed;
};
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.bytes << " bytes of " << c.channels << " ch"; }

class ExternalSourceModuleBytes : public ::testing::TestWithParam<ModuleCase> {};

// The module's byte pushes become frame counts of the input channel count;
// blocks reach the downstream sink with the frame count as the length, also
// without a callback.
TEST_P(ExternalSourceModuleBytes, PushesFramesAndForwardsBlocks) {
  const ModuleCase c = GetParam();
  CExternalSourceModule src;
  Sink sink;
  ASSERT_EQ(1, src.Open(48000, c.channels, 240, nullptr));
  ASSERT_EQ(1, src.SetInputFormat(48000, c.channels));
  src.SetSink(&sink);
  std::vector<short> in = Counter((size_t)c.bytes / 2, 1);
  src.OnData(in.data(), c.bytes, nullptr, 0);
  const size_t blocks = (size_t)(c.framesPushed / 240);
  ASSERT_EQ(blocks, sink.lengths.size());
  for (size_t b = 0; b < blocks; ++b) {
    EXPECT_EQ(240, sink.lengths[b]);
    EXPECT_EQ((short)(1 + b * 240 * c.channels), sink.first[b]);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExternalSourceModuleBytes,
                         ::testing::Values(ModuleCase{2, 960, 240}, ModuleCase{1, 960, 480}));

}  // namespace
