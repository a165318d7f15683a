// Multimedia timers of the stand-in on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zqplatform/mmsystem.h"
#include "support/virtual_clock.h"
#include "zqsim/clock.h"

namespace {

// Exercises timeSetEvent and timeKillEvent on a simulated clock, so periods of milliseconds are
// checked exactly. A test arms a timer, advances the clock, then polls in real time until the
// callback's effect shows. The callbacks run on another thread and report through these atomics,
// which the test body reads.
std::atomic<int> g_fired{0};
std::atomic<DWORD> g_firedAt{0};
std::atomic<bool> g_inCallback{false};

// The time is stored before the count rises, so a test that has seen the count also sees that
// tick's time. The user value is the amount added.
void CALLBACK Count(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  g_firedAt = timeGetTime();
  g_fired += (int)user;
}

// Gives up after 2000 sleeps of 1 ms. More than n also passes, so an exact count needs its own
// check.
bool WaitFired(int n) {
  for (int i = 0; i < 2000 && g_fired < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return g_fired >= n;
}

// Waits (real time) until the timer thread waits for its next tick, due ms
// from now. It works out that wait after a callback returns: moving the
// clock before it begins would put the tick a whole period late.
bool TimerDueIn(int ms) {
  // The clock counts in 100 ns units, 10000 to the millisecond: 50 ms is 500000.
  const int64_t due = ZqSimClockNow100ns() + (int64_t)ms * 10000;
  for (int i = 0; i < 2000; ++i) {
    if (ZqSimClockNextDeadline() == due) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class MmTimer : public zqtest::VirtualClockTest {
 protected:
  MmTimer() : VirtualClockTest(5000LL * 10000) {}
  void SetUp() override {
    VirtualClockTest::SetUp();
    // The counter is global; a count left by an earlier test would satisfy WaitFired at once.
    g_fired = 0;
  }
};

TEST_F(MmTimer, PeriodicTimerFiresOnTheVirtualClockUntilKilled) {
  EXPECT_EQ(5000u, timeGetTime());
  UINT id = timeSetEvent(50, 0, Count, 1, TIME_PERIODIC);
  ASSERT_NE(0u, id);
  ZqSimClockAdvanceMs(49);
  // A callback that must not come cannot be waited for, so real time is allowed for a wrong one to
  // show.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0, g_fired.load()) << "not due yet";
  ZqSimClockAdvanceMs(1);
  ASSERT_TRUE(WaitFired(1));
  EXPECT_EQ(5050u, g_firedAt.load());
  ASSERT_TRUE(TimerDueIn(50));
  ZqSimClockAdvanceMs(50);
  ASSERT_TRUE(WaitFired(2));
  EXPECT_EQ(5100u, g_firedAt.load());
  EXPECT_EQ((MMRESULT)TIMERR_NOERROR, timeKillEvent(id));
  // Four periods: a timer that survived the kill would raise the count past 2.
  ZqSimClockAdvanceMs(200);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(2, g_fired.load());
  EXPECT_EQ((MMRESULT)MMSYSERR_INVALPARAM, timeKillEvent(id)) << "already gone";
}

TEST_F(MmTimer, OneShotFiresOnceAndBadArgumentsFail) {
  EXPECT_EQ(0u, timeSetEvent(0, 0, Count, 1, TIME_ONESHOT));
  EXPECT_EQ(0u, timeSetEvent(10, 0, nullptr, 1, TIME_ONESHOT));
  UINT id = timeSetEvent(10, 0, Count, 5, TIME_ONESHOT);
  ASSERT_NE(0u, id);
  ZqSimClockAdvanceMs(30);
  // One call adds 5, so a second firing would show as 10.
  ASSERT_TRUE(WaitFired(5));
  ZqSimClockAdvanceMs(30);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(5, g_fired.load());
  EXPECT_EQ((MMRESULT)MMSYSERR_INVALPARAM, timeKillEvent(id));
}

// The flag falls before the count rises, so a kill returning mid-callback would leave the flag set
// or the count at 0.
void CALLBACK Slow(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  g_inCallback = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  g_inCallback = false;
  ++g_fired;
}

TEST_F(MmTimer, KillWaitsForACallbackInProgress) {
  UINT id = timeSetEvent(10, 0, Slow, 0, TIME_PERIODIC);
  ZqSimClockAdvanceMs(10);
  while (!g_inCallback) std::this_thread::yield();
  timeKillEvent(id);
  EXPECT_FALSE(g_inCallback.load()) << "the callback had returned before the kill did";
  // The clock moved by one period only, so exactly one call is expected.
  EXPECT_EQ(1, g_fired.load());
}

}  // namespace
