// Pacing, catch-up, start and stop of the periodic worker, on the virtual
// clock so that every wait and tick is checked exactly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TimedTask.h"
#include "support/virtual_clock.h"
#include "zqsim/clock.h"

namespace {

class VirtualClock : public zqtest::VirtualClockTest {
 protected:

  // Waits until the worker has begun its n-th timed wait (1-based) and
  // returns the milliseconds it asked for.
  static int64_t NthWait(int n) {
    EXPECT_EQ(1, ZqSimClockWaitForTimedWaitCount(n, 5000)) << "worker never reached wait " << n;
    return ZqSimClockTimedWaitRequest(n - 1);
  }
};

class CountingTask : public CTimedTask {
 public:
  std::atomic<int> ticks{0};
  std::atomic<int> stops{0};
  std::atomic<int> priority{-100};
  int startResult = 1;
  int stopAfter = -1;  // tick count after which OnTimedTask returns 0

 protected:
  int OnTimedTaskStart() override { return startResult; }
  int OnTimedTask() override {
    priority = GetThreadPriority(GetCurrentThread());
    int n = ++ticks;
    return stopAfter >= 0 && n >= stopAfter ? 0 : 1;
  }
  void OnTimedTaskStop() override { ++stops; }
};

TEST_F(VirtualClock, FrameRatePacingWaitsThenTicksOnTheDueMillisecond) {
  CountingTask task;
  ASSERT_EQ(1, task.Start(333667, 10000000));
  EXPECT_EQ(33, NthWait(1));
  ZqSimClockAdvanceMs(33);
  // 330,000 units of credit: below one tick, so the worker waits 1 ms more.
  EXPECT_EQ(1, NthWait(2));
  EXPECT_EQ(0, task.ticks.load());
  ZqSimClockAdvanceMs(1);
  // 340,000 units: one tick, 6,333 left, next wait (327,334 units) is 32 ms.
  EXPECT_EQ(32, NthWait(3));
  EXPECT_EQ(1, task.ticks.load());
  EXPECT_EQ(THREAD_PRIORITY_HIGHEST, task.priority.load());
  task.Stop();
  EXPECT_EQ(1, task.stops.load());
}

TEST_F(VirtualClock, StallIsFollowedByEveryMissedTickBackToBack) {
  CountingTask task;
  ASSERT_EQ(1, task.Start(1, 1000));
  EXPECT_EQ(1, NthWait(1));
  ZqSimClockAdvanceMs(50);
  EXPECT_EQ(1, NthWait(2));
  EXPECT_EQ(50, task.ticks.load());
  ZqSimClockAdvanceMs(1);
  NthWait(3);
  EXPECT_EQ(51, task.ticks.load());
  task.Stop();
}

TEST_F(VirtualClock, StallLongerThanThirtyTwoBitsOfUnitsRunsEveryMissedTick) {
  // 500 s at one tick a second is 5,000,000,000 units of credit: more than
  // 32 bits hold, and still every one of the 500 periods runs.
  CountingTask task;
  ASSERT_EQ(1, task.Start(10000000, 10000000));
  NthWait(1);
  ZqSimClockAdvanceMs(500000);
  NthWait(2);
  EXPECT_EQ(500, task.ticks.load());
  task.Stop();
}

TEST_F(VirtualClock, PeriodBelowOneMillisecondCatchesUpPerWakeUp) {
  CountingTask task;
  ASSERT_EQ(1, task.Start(5000, 10000000));  // 0.5 ms
  EXPECT_EQ(1, NthWait(1));
  ZqSimClockAdvanceMs(1);
  EXPECT_EQ(1, NthWait(2));
  EXPECT_EQ(2, task.ticks.load());
  ZqSimClockAdvanceMs(3);
  NthWait(3);
  EXPECT_EQ(8, task.ticks.load());
  task.Stop();
}

TEST_F(VirtualClock, LongRunKeepsTheExactAverageRate) {
  // 29.97 frames per second for over 1000 seconds: the ticks that ran always
  // equal the whole periods elapsed, however the single waits fell.
  CountingTask task;
  ASSERT_EQ(1, task.Start(333667, 10000000));
  int waits = 1;
  NthWait(waits);
  while (ZqSimClockNow100ns() < 1001LL * 10000000) {
    int64_t deadline = ZqSimClockNextDeadline();
    ASSERT_GT(deadline, ZqSimClockNow100ns());
    ZqSimClockAdvance100ns(deadline - ZqSimClockNow100ns());
    NthWait(++waits);
  }
  const int64_t elapsedMs = ZqSimClockNow100ns() / 10000;
  EXPECT_EQ(elapsedMs * 10000 / 333667, task.ticks.load());
  EXPECT_GE(task.ticks.load(), 30000);
  task.Stop();
}

TEST_F(VirtualClock, TickReturningZeroEndsTheLoopAndRunsTheStopHook) {
  CountingTask task;
  task.stopAfter = 3;
  ASSERT_EQ(1, task.Start(1, 1000));
  NthWait(1);
  ZqSimClockAdvanceMs(10);
  // The worker ends by itself after the third tick; its handles stay until
  // Stop, so a second Start is refused.
  for (int i = 0; i < 5000 && task.stops.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(3, task.ticks.load());
  EXPECT_EQ(1, task.stops.load());
  EXPECT_EQ(0, task.Start(1, 1000));
  task.Stop();
  // Restartable after Stop.
  task.stopAfter = -1;
  ZqSimClockResetWaitLog();
  ASSERT_EQ(1, task.Start(1, 1000));
  NthWait(1);
  task.Stop();
  EXPECT_EQ(2, task.stops.load());
}

TEST_F(VirtualClock, StopDuringAWaitJoinsAfterTheStopHook) {
  CountingTask task;
  ASSERT_EQ(1, task.Start(4000000, 10000000));  // 0.4 s
  EXPECT_EQ(400, NthWait(1));
  task.Stop();  // returns without the clock moving
  EXPECT_EQ(0, task.ticks.load());
  EXPECT_EQ(1, task.stops.load());
  task.Stop();  // again: nothing
}

TEST(TimedTask, StartIsRefusedWhileRunningAndLeavesTheThreadRunning) {
  ZqSimClockSetVirtual(1, 0);
  ZqSimClockResetWaitLog();
  CountingTask task;
  ASSERT_EQ(1, task.Start(1, 1000));
  ASSERT_EQ(1, ZqSimClockWaitForTimedWaitCount(1, 5000));
  EXPECT_EQ(0, task.Start(2, 1000));
  ZqSimClockAdvanceMs(5);
  ASSERT_EQ(1, ZqSimClockWaitForTimedWaitCount(2, 5000));
  EXPECT_EQ(5, task.ticks.load());  // still the first period
  task.Stop();
  ZqSimClockSetVirtual(0, 0);
}

TEST(TimedTask, FailedStartHookFailsStartWithoutTicksOrStopHook) {
  CountingTask task;
  task.startResult = 0;
  EXPECT_EQ(0, task.Start(1, 1000));
  Sleep(5);
  EXPECT_EQ(0, task.ticks.load());
  EXPECT_EQ(0, task.stops.load());
  task.startResult = 1;
  EXPECT_EQ(1, task.Start(1, 1000));  // the object is idle again
  task.Stop();
}

TEST(TimedTask, ZeroPeriodOrScaleIsRefused) {
  CountingTask task;
  EXPECT_EQ(0, task.Start(0, 10000000));
  EXPECT_EQ(0, task.Start(1, 0));
  EXPECT_EQ(0, task.stops.load());
}

TEST(TimedTask, StopOnANeverStartedTaskDoesNothing) {
  CountingTask task;
  task.Stop();
  task.Stop();
  EXPECT_EQ(0, task.stops.load());
}

TEST(TimedTask, RealClockRunsTicks) {
  CountingTask task;
  ASSERT_EQ(1, task.Start(1, 1000));
  for (int i = 0; i < 2000 && task.ticks.load() < 5; ++i) Sleep(1);
  task.Stop();
  EXPECT_GE(task.ticks.load(), 5);
}

}  // namespace
