// The level meter on the virtual clock: peaks, the hold for one interval,
// the fall steps while blocks arrive and on the timer after they stop, and
// the conversion to decibels.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/VUMeter.h"
#include "support/virtual_clock.h"
#include "zqsim/clock.h"

namespace {

class Notifications : public CVUMeterExModule::IMeterCallback {
 public:
  void OnMeter(int userValue) override {
    std::lock_guard<std::mutex> lk(lock_);
    ++count_;
    lastUser_ = userValue;
    changed_.notify_all();
  }
  int Count() {
    std::lock_guard<std::mutex> lk(lock_);
    return count_;
  }
  // Waits in real time for the n-th notification.
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lk(lock_);
    return changed_.wait_for(lk, std::chrono::seconds(10), [&] { return count_ >= n; });
  }
  int LastUser() {
    std::lock_guard<std::mutex> lk(lock_);
    return lastUser_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
  int lastUser_ = 0;
};

class Meter : public zqtest::VirtualClockTest {
 protected:
  Meter() : VirtualClockTest(1000000LL * 10000) {}
  void TearDown() override {
    delete meter;
    VirtualClockTest::TearDown();
  }
  void Create(int channels, int raw) {
    ASSERT_EQ(1, CreateVUMeterExModule(channels, 480, 50, 6553, raw, &callback, 42, &meter));
  }
  void Push(const std::vector<short>& block) { meter->OnData(block.data(), (int)block.size() * 2, nullptr, 0); }
  static std::vector<short> Stereo(short left, short right, int frames = 480) {
    std::vector<short> b((size_t)frames * 2, 0);
    b[2 * 7] = left;
    b[2 * 9 + 1] = right;
    return b;
  }
  // Waits (real time) until no thread waits on the virtual clock any more:
  // the timer thread has nothing left to time.
  static bool TimerIdle() {
    for (int i = 0; i < 1000; ++i) {
      if (ZqSimClockNextDeadline() == -1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Waits (real time) until the timer thread waits for a tick still to come.
  static bool TimerWaiting() {
    for (int i = 0; i < 2000; ++i) {
      const int64_t next = ZqSimClockNextDeadline();
      if (next != -1 && next > ZqSimClockNow100ns()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Waits (real time) until the timer thread waits for its next tick, due
  // ms after now. It works out that wait before it begins it: moving the
  // clock in between would put the tick a whole step late.
  static bool TimerDueIn(int ms) {
    const int64_t due = ZqSimClockNow100ns() + (int64_t)ms * 10000;
    for (int i = 0; i < 2000; ++i) {
      if (ZqSimClockNextDeadline() == due) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  Notifications callback;
  CVUMeterExModule* meter = nullptr;
};

TEST_F(Meter, PeaksPerChannelWithMostNegativeCountingAsFullScale) {
  Create(2, 1);
  Push(Stereo(20000, -32768));
  EXPECT_EQ(20000, meter->GetLeftLevel());
  EXPECT_EQ(32767, meter->GetRightLevel());
  EXPECT_EQ(32767, meter->GetLevel());
  EXPECT_EQ(1, callback.Count());
  EXPECT_EQ(42, callback.LastUser());
}

TEST_F(Meter, SamplesOfOneDoNotMoveTheLevels) {
  Create(2, 1);
  std::vector<short> block(960);
  for (size_t i = 0; i < block.size(); ++i) block[i] = i % 2 ? 1 : -1;
  Push(block);
  EXPECT_EQ(0, meter->GetLevel());
  EXPECT_EQ(0, meter->GetLeftLevel());
  EXPECT_EQ(0, callback.Count());
}

TEST_F(Meter, HoldsThenFallsAtTheFirstBlockOfEachIntervalThenTheTimerStops) {
  Create(2, 1);
  Push(Stereo(32767, 32767));
  ASSERT_EQ(1, callback.Count());
  // Silent blocks every 10 ms: each fall comes at the first block 50 ms
  // after the last change; five falls leave 2, the sixth reaches 0.
  const short expected[] = {26214, 19661, 13108, 6555, 2, 0};
  int falls = 0;
  for (int ms = 10; ms <= 400; ms += 10) {
    ZqSimClockAdvanceMs(10);
    Push(Stereo(0, 0));
    if (ms % 50 == 0 && falls < 6) {
      ++falls;
      ASSERT_EQ(1 + falls, callback.Count()) << "at " << ms << " ms";
      EXPECT_EQ(expected[falls - 1], meter->GetLevel());
      EXPECT_EQ(expected[falls - 1], meter->GetLeftLevel());
      EXPECT_EQ(expected[falls - 1], meter->GetRightLevel());
    } else {
      ASSERT_EQ(1 + falls, callback.Count()) << "held at " << ms << " ms";
    }
  }
  EXPECT_EQ(7, callback.Count());
  // The blocks stop: the timer's first tick finds nothing to lower and the
  // timer goes away. The timer may still be working out its wait after the
  // last block; the step covers a wait begun that late (its next tick but
  // one would be 100 ms on).
  ASSERT_TRUE(TimerWaiting());
  ZqSimClockAdvanceMs(60);
  EXPECT_TRUE(TimerIdle());
  EXPECT_EQ(7, callback.Count());
}

TEST_F(Meter, LowerPeakNeitherNotifiesNorChangesBeforeTheInterval) {
  Create(2, 1);
  Push(Stereo(30000, 30000));
  ZqSimClockAdvanceMs(20);
  Push(Stereo(10000, 10000));
  EXPECT_EQ(30000, meter->GetLevel());
  EXPECT_EQ(1, callback.Count());
  // A higher peak rises at once, within the interval.
  ZqSimClockAdvanceMs(10);
  Push(Stereo(31000, 0));
  EXPECT_EQ(31000, meter->GetLeftLevel());
  EXPECT_EQ(30000, meter->GetRightLevel());
  EXPECT_EQ(2, callback.Count());
}

TEST_F(Meter, TimerLetsTheLevelsFallOnceBlocksStop) {
  Create(1, 1);
  std::vector<short> block(480, 0);
  block[3] = 13106;
  Push(block);
  EXPECT_EQ(13106, meter->GetRightLevel()) << "one channel: right reads channel 0";
  // No more blocks: the timer fires every 50 ms and steps the level down.
  ASSERT_TRUE(TimerDueIn(50));
  ZqSimClockAdvanceMs(50);
  ASSERT_TRUE(callback.WaitFor(2));
  EXPECT_EQ(6553, meter->GetLevel());
  ASSERT_TRUE(TimerDueIn(50));
  ZqSimClockAdvanceMs(50);
  ASSERT_TRUE(callback.WaitFor(3));
  EXPECT_EQ(0, meter->GetLevel());
  ASSERT_TRUE(TimerDueIn(50));
  ZqSimClockAdvanceMs(50);
  EXPECT_TRUE(TimerIdle());
  EXPECT_EQ(3, callback.Count());
}

TEST_F(Meter, DecibelModeKeepsWholeDecibels) {
  Create(2, 0);
  EXPECT_EQ(-100, meter->GetLevel());
  Push(Stereo(16384, 2));
  EXPECT_EQ(-6, meter->GetLeftLevel());
  EXPECT_EQ(-84, meter->GetRightLevel());
  EXPECT_EQ(-6, meter->GetLevel());
}

TEST(PeakToDecibels, Table) {
  const struct {
    short peak;
    int db;
  } cases[] = {{32767, 0}, {16384, -6}, {3277, -19}, {2, -84}, {1, -100}, {0, -100}, {-5, -100}};
  for (auto c : cases) EXPECT_EQ(c.db, PeakToDecibels(c.peak)) << c.peak;
}

// Blocks from one thread while the timer steps the levels on its own, and
// the meter destroyed while its timer runs: no callback after destruction.
TEST(MeterThreads, BlocksAndTimerStepsRaceCleanly) {
  Notifications callback;
  for (int round = 0; round < 20; ++round) {
    CVUMeterExModule* meter = nullptr;
    ASSERT_EQ(1, CreateVUMeterExModule(2, 48, 1, 3000, 1, &callback, round, &meter));
    std::vector<short> block(96);
    for (int i = 0; i < 200; ++i) {
      block[0] = (short)((i * 7919) % 32767);
      meter->OnData(block.data(), 192, nullptr, 0);
      if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      (void)meter->GetLevel();
    }
    delete meter;
  }
  SUCCEED();
}

TEST(MeterCreate, NoChannelsFailsWithNull) {
  Notifications callback;
  CVUMeterExModule* meter = reinterpret_cast<CVUMeterExModule*>(0x10);
  EXPECT_EQ(0, CreateVUMeterExModule(0, 480, 50, 6553, 1, &callback, 0, &meter));
  EXPECT_EQ(nullptr, meter);
}

}  // namespace
