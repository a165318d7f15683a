// The wave mixer on the virtual clock: one block per period, catch-up after a
// stall, stop and restart, and the mixer's ports.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "audio/AudioJitterBuffer.h"
#include "audio/WaveMixer.h"
#include "support/virtual_clock.h"
#include "zqsim/clock.h"

namespace {

class VirtualClock : public zqtest::VirtualClockTest {
 protected:
  // Blocks until the worker has begun its n-th timed wait (1-based): every
  // tick due before it has run.
  static void AwaitWait(int n) { ASSERT_EQ(1, ZqSimClockWaitForTimedWaitCount(n, 10000)) << "wait " << n; }
};

// Numbers every block it hands out.
class CountingSource : public IVoIPSource {
 public:
  explicit CountingSource(int samples) : samples_(samples) {}
  void Pull(void* buffer, int* length, void*, int*) override {
    short* s = static_cast<short*>(buffer);
    for (int i = 0; i < samples_; ++i) s[i] = (short)(pulls + 1);
    ++pulls;
    *length = samples_ * 2;
  }
  int samples_;
  int pulls = 0;  // touched only on the mixer thread while it runs
};

class RecordingSink : public IVoIPSink {
 public:
  void OnData(const void* data, int length, const void* info, int infoSize) override {
    std::lock_guard<std::mutex> lk(lock);
    lengths.push_back(length);
    firsts.push_back(*static_cast<const short*>(data));
    lasts.push_back(static_cast<const short*>(data)[length / 2 - 1]);
    nullInfo = nullInfo && info == nullptr && infoSize == 0;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lk(lock);
    return lengths.size();
  }
  std::mutex lock;
  std::vector<int> lengths;
  std::vector<short> firsts, lasts;
  bool nullInfo = true;
};

TEST_F(VirtualClock, OneBlockPerPeriodAndEveryMissedBlockAfterAStall) {
  CActiveWaveMixerModule* mixer = nullptr;
  ASSERT_EQ(1, CreateActiveWaveMixerModule(48000, 2, 480, &mixer));
  CountingSource source(960);
  RecordingSink sink;
  CWaveMixerItem* item = nullptr;
  ASSERT_EQ(1, mixer->AddInput(&source, &item));
  ASSERT_NE(nullptr, item);
  mixer->SetSink(&sink);
  ASSERT_EQ(1, mixer->Start());
  AwaitWait(1);
  EXPECT_EQ(10, ZqSimClockTimedWaitRequest(0)) << "480 frames at 48000 Hz: 10 ms";
  // One second: 100 blocks, one per 10 ms, none early.
  for (int i = 1; i <= 100; ++i) {
    // The worker's deadline is not reached: it cannot wake.
    ZqSimClockAdvanceMs(9);
    ASSERT_EQ((size_t)(i - 1), sink.Count()) << "early at " << i;
    ZqSimClockAdvanceMs(1);
    AwaitWait(i + 1);
    ASSERT_EQ((size_t)i, sink.Count());
  }
  // A stall of 50 ms: the five missed blocks run back to back.
  const int waits = ZqSimClockTimedWaitCount();
  ZqSimClockAdvanceMs(50);
  AwaitWait(waits + 1);
  EXPECT_EQ(105u, sink.Count());
  mixer->Stop();
  ASSERT_EQ(105u, sink.lengths.size());
  for (size_t i = 0; i < sink.lengths.size(); ++i) {
    EXPECT_EQ(1920, sink.lengths[i]);
    EXPECT_EQ((short)(i + 1), sink.firsts[i]) << "blocks in order, each pulled once";
    EXPECT_EQ((short)(i + 1), sink.lasts[i]);
  }
  EXPECT_TRUE(sink.nullInfo);
  delete mixer;
}

TEST_F(VirtualClock, WithoutInputTicksPushZerosAndRestartResumes) {
  CActiveWaveMixerModule* mixer = nullptr;
  ASSERT_EQ(1, CreateActiveWaveMixerModule(44100, 1, 441, &mixer));
  RecordingSink sink;
  mixer->SetSink(&sink);
  ASSERT_EQ(1, mixer->Start());
  AwaitWait(1);
  ZqSimClockAdvanceMs(20);
  AwaitWait(2);
  EXPECT_EQ(2u, sink.Count());
  mixer->Stop();
  // Stopped: the clock moves, nothing is pushed.
  ZqSimClockAdvanceMs(100);
  EXPECT_EQ(2u, sink.Count());
  // Restarted: ticks resume, the sink is still attached.
  ZqSimClockResetWaitLog();
  ASSERT_EQ(1, mixer->Start());
  AwaitWait(1);
  ZqSimClockAdvanceMs(10);
  AwaitWait(2);
  EXPECT_EQ(3u, sink.Count());
  // Detached: ticks go on without a sink.
  mixer->SetSink(nullptr);
  ZqSimClockAdvanceMs(10);
  AwaitWait(3);
  EXPECT_EQ(3u, sink.Count());
  delete mixer;  // stops the running worker first
  for (size_t i = 0; i < sink.lengths.size(); ++i) {
    EXPECT_EQ(882, sink.lengths[i]);
    EXPECT_EQ(0, sink.firsts[i]);
  }
}

// The chain of a capture handle: pushes into a jitter buffer of 5 slots and
// depth 5 from this thread, pulls on the mixer's thread.
TEST_F(VirtualClock, JitterBufferChainDeliversThePushedBlocksAfterTheFill) {
  CAudioJitterBufferModule jitter;
  ASSERT_EQ(1, jitter.Init(2, 480, 5));
  jitter.SetDepth(5);
  CActiveWaveMixerModule* mixer = nullptr;
  ASSERT_EQ(1, CreateActiveWaveMixerModule(48000, 2, 480, &mixer));
  ASSERT_EQ(1, mixer->AddInput(jitter.GetSource(), nullptr));
  RecordingSink sink;
  mixer->SetSink(&sink);
  ASSERT_EQ(1, mixer->Start());
  std::vector<short> block(960);
  AwaitWait(1);
  for (int i = 1; i <= 20; ++i) {
    for (short& s : block) s = (short)(100 + i);
    jitter.OnData(block.data(), 1920, nullptr, 0);
    ZqSimClockAdvanceMs(10);
    AwaitWait(i + 1);  // tick i has pulled
  }
  delete mixer;
  ASSERT_EQ(20u, sink.lengths.size());
  // The first tick pulls after one push: the buffer fills for four more.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, sink.firsts[i]) << i;
  for (int i = 4; i < 20; ++i) EXPECT_EQ((short)(101 + i - 4), sink.firsts[i]) << i;
}

class FixedPort : public CWaveMixer::CPort {
 public:
  FixedPort(short value, int samples) : value_(value), samples_(samples) {}
  void PullSamples(short* buffer, int) override {
    for (int i = 0; i < samples_; ++i) buffer[i] = value_;
    ++pulls;
  }
  short value_;
  int samples_;
  int pulls = 0;
};

TEST(WaveMixer, PortsMixAndOversizedBlocksAreRefused) {
  CWaveMixer mixer;
  ASSERT_EQ(1, mixer.Init(4, 2));
  std::vector<short> out(10, 77);
  EXPECT_EQ(0, mixer.Mix(out.data(), 4));
  EXPECT_EQ(std::vector<short>(8, 0), std::vector<short>(out.begin(), out.begin() + 8));
  out.assign(10, 77);
  EXPECT_EQ(-1, mixer.Mix(out.data(), 5));
  EXPECT_EQ(std::vector<short>(10, 77), out) << "untouched";

  FixedPort a(20000, 8), b(15000, 8);
  EXPECT_EQ(1, mixer.AddPort(&a));
  EXPECT_EQ(1, mixer.AddPort(&a));
  EXPECT_EQ(1, mixer.Mix(out.data(), 4)) << "the same port is kept once";
  EXPECT_EQ(1, a.pulls);
  EXPECT_EQ(20000, out[7]);
  EXPECT_EQ(1, mixer.AddPort(&b));
  EXPECT_EQ(2, mixer.Mix(out.data(), 4));
  EXPECT_EQ(32767, out[0]) << "a sum beyond full scale clips";
  mixer.Free();
}

TEST(VoIPListItem, UnlinksFromAnyPosition) {
  CVoIPListItem* head = nullptr;
  auto* a = new CVoIPListItem(&head);
  auto* b = new CVoIPListItem(&head);
  auto* c = new CVoIPListItem(&head);
  EXPECT_EQ(c, head);
  EXPECT_EQ(b, c->m_next);
  delete b;  // middle
  EXPECT_EQ(a, c->m_next);
  EXPECT_EQ(c, a->m_previous);
  delete c;  // head
  EXPECT_EQ(a, head);
  EXPECT_EQ(nullptr, a->m_previous);
  delete a;
  EXPECT_EQ(nullptr, head);
}

TEST(WaveMixerCreate, BadSizesFailWithNull) {
  CActiveWaveMixerModule* mixer = reinterpret_cast<CActiveWaveMixerModule*>(0x10);
  EXPECT_EQ(0, CreateActiveWaveMixerModule(48000, 2, 0, &mixer));
  EXPECT_EQ(nullptr, mixer);
}

}  // namespace
