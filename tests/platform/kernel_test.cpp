// Events, semaphores, threads, waits, clocks and memory of the stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "zqplatform/win32.h"
#include "support/virtual_clock.h"
#include "zqsim/clock.h"
#include "zqsim/threads.h"
#include "zqsim/debuglog.h"
#include "zqsim/threads.h"

namespace {

// Exercises the Windows-style kernel calls together with the simulator's hooks for looking into
// them. Tests with a second thread mostly start a waiter, use a hook to learn that it is blocked,
// then signal it or move the clock, and read the outcome from an atomic in which 0xdead means no
// result yet. Some tests run in real time with bounded polling, while the clock fixtures switch to
// virtual time and advance it by hand. Clock mode and debug log outlast a test, so they are reset
// where a test depends on them.
TEST(Events, AutoResetWakesOneWaitAndManualResetStaysSignalled) {
  HANDLE autoEv = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE manualEv = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(nullptr, autoEv);
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(autoEv, 0));
  SetEvent(autoEv);
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(autoEv, 0));
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(autoEv, 0));  // consumed
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(manualEv, 0));
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(manualEv, 0));
  ResetEvent(manualEv);
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(manualEv, 0));
  EXPECT_TRUE(CloseHandle(autoEv));
  EXPECT_TRUE(CloseHandle(manualEv));
  // No handle is created between the two closes, so the old value cannot have been given to a new
  // object. Both the second close and a wait on the stale handle must fail.
  EXPECT_FALSE(CloseHandle(autoEv));
  EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(autoEv, 0));
}

TEST(Events, WaitForMultipleAnyReturnsTheFirstSignalledAndAllNeedsEvery) {
  HANDLE ev[3];
  for (auto& e : ev) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Signalled in the order 2, 1, yet the first wait reports 1: the lowest index wins, not the
  // earliest signal.
  SetEvent(ev[2]);
  SetEvent(ev[1]);
  EXPECT_EQ((DWORD)WAIT_OBJECT_0 + 1, WaitForMultipleObjects(3, ev, FALSE, 0));
  // The wait before consumed only the event it reported, so event 2 is still set for this one and
  // nothing is left for the third.
  EXPECT_EQ((DWORD)WAIT_OBJECT_0 + 2, WaitForMultipleObjects(3, ev, FALSE, 0));
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForMultipleObjects(3, ev, FALSE, 0));
  SetEvent(ev[0]);
  SetEvent(ev[1]);
  // Event 2 is not set, so waiting for all three has to time out.
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForMultipleObjects(3, ev, TRUE, 0));
  // A wait-all that times out consumes nothing.
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(ev[0], 0));
  // Event 1 is still set from before, because the failed wait for all took nothing. Setting 0 and
  // 2 completes the set.
  SetEvent(ev[0]);
  SetEvent(ev[2]);
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForMultipleObjects(3, ev, TRUE, 0));
  // A successful wait for all resets each of the three auto-reset events, so none is left.
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForMultipleObjects(3, ev, FALSE, 0));
  for (auto& e : ev) CloseHandle(e);
}

TEST(Events, WaitForAllRefusesTheSameObjectTwice) {
  // Count 1 of at most 2: taking the same semaphore twice in one wait would need a count that is
  // not there.
  HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
  HANDLE twice[2] = {s, s};
  EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, twice, TRUE, 0));
  EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
  // Nothing was taken: the one count is still there, once.
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(s, 0));
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(s, 0));
  // A wait for any object may name it twice.
  ReleaseSemaphore(s, 1, nullptr);
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForMultipleObjects(2, twice, FALSE, 0));
  CloseHandle(s);
}

TEST(Events, SetFromAnotherThreadWakesAnInfiniteWait) {
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::thread setter([&] {
    // The pause makes it likely that the main thread is already waiting. The result holds either
    // way, since an auto-reset event stays set until a wait takes it.
    Sleep(20);
    SetEvent(ev);
  });
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(ev, INFINITE));
  setter.join();
  CloseHandle(ev);
}

// Tests tell a thread that waits from one about to wait again: a wait that
// is satisfied stops counting as blocked at once, before its thread runs.
TEST(Events, ThreadIsBlockedOnlyWhileItsWaitIsUnsatisfied) {
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> id{0};
  std::thread waiter([&] {
    // Published before the wait, so the main thread knows whom to ask about. Zero serves as "not
    // started yet".
    id = GetCurrentThreadId();
    WaitForSingleObject(ev, INFINITE);
  });
  while (!id.load()) std::this_thread::yield();
  // The id is known a little before the thread really blocks, so the state is polled, for 5000
  // rounds of a millisecond at most.
  for (int i = 0; i < 5000 && !ZqSimThreadIsBlocked(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(1, ZqSimThreadIsBlocked(id));
  EXPECT_EQ(0, ZqSimThreadIsBlocked(GetCurrentThreadId()));
  SetEvent(ev);
  // Asked directly after SetEvent with no pause. The answer must already be 0 even if the waiter
  // has not been scheduled yet, so the change has to happen inside SetEvent.
  EXPECT_EQ(0, ZqSimThreadIsBlocked(id));
  waiter.join();
  CloseHandle(ev);
}

// A wait is satisfied when its object is signalled, not when its thread next
// runs: what the signalling thread does right after cannot take it back.
TEST(Events, SignalReleasesTheThreadThatWasWaitingAtThatMoment) {
  struct Case {
    BOOL manual;
    const char* what;
  } cases[] = {{TRUE, "manual reset, then ResetEvent"}, {FALSE, "auto reset, then the setter's own wait"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE ev = CreateEventW(nullptr, c.manual, FALSE, nullptr);
    std::atomic<DWORD> result{0xdead};
    // A very long timeout instead of INFINITE makes this a timed wait, which is the kind that the
    // hook below can count.
    std::thread waiter([&] { result = WaitForSingleObject(ev, 0x7FFFFFFF); });
    // The waiter must be blocked before the event is set. Otherwise it could arrive after the
    // ResetEvent or the competing wait, and the case would say nothing about release at the moment
    // of the signal.
    ASSERT_EQ(1, ZqSimClockWaitForTimedWaiters(1, 5000));
    SetEvent(ev);
    if (c.manual)
      ResetEvent(ev);
    else
      EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(ev, 0));  // the waiter has it already
    for (int i = 0; i < 5000 && result.load() == 0xdead; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ((DWORD)WAIT_OBJECT_0, result.load());
    SetEvent(ev);  // frees a waiter that was wrongly left blocked
    waiter.join();
    CloseHandle(ev);
  }
}

TEST(Semaphores, CountAndMaximum) {
  HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(s, 0));
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(s, 0));
  LONG previous = -1;
  // Goes from 0 straight to the maximum of 2; previous receives the count from before the release.
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(0, previous);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));  // above the maximum
  EXPECT_EQ((DWORD)ERROR_TOO_MANY_POSTS, GetLastError());
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
  // Exactly two waits succeed, which shows that the refused releases left the count at 2.
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(s, 0));
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(s, 0));
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(s, 0));
  // An initial count above the maximum is refused at creation, with null rather than
  // INVALID_HANDLE_VALUE.
  EXPECT_EQ(nullptr, CreateSemaphoreW(nullptr, 3, 2, nullptr));
  CloseHandle(s);
}

// Hands its parameter back as the exit code, so the test can tell that both the argument and the
// result got through.
DWORD WINAPI ReturnParam(LPVOID p) {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  return (DWORD)(uintptr_t)p;
}

TEST(Threads, ExitCodeJoinSuspendAndRecordedPriority) {
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, ReturnParam, (LPVOID)42, CREATE_SUSPENDED, &id);
  ASSERT_NE(nullptr, t);
  EXPECT_NE(0u, id);
  EXPECT_EQ(id, GetThreadId(t));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  // A suspended thread that has not run yet is already reported as active.
  EXPECT_EQ((DWORD)STILL_ACTIVE, code);
  // A thread that was running would finish well within these 30 ms, so the timeout shows that it
  // is held.
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(t, 30));  // suspended
  // Returns the suspend count from before the call. It was 1, so the thread now starts to run.
  EXPECT_EQ(1u, ResumeThread(t));
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(t, INFINITE));
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(42u, code);
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(t, 0));  // stays signalled
  CloseHandle(t);

  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(THREAD_PRIORITY_HIGHEST, GetThreadPriority(GetCurrentThread()));
  EXPECT_EQ(THREAD_PRIORITY_HIGHEST, ZqSimThreadPriorityById(GetCurrentThreadId()));
  // 7 is not one of the accepted priority values, and the call must say so instead of recording
  // it.
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
  EXPECT_EQ(THREAD_PRIORITY_ERROR_RETURN, ZqSimThreadPriorityById(0));  // no thread has this id
  // The test runs on the main thread, which later tests use too, so the priority is put back.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

unsigned __stdcall EndEarly(void*) {
  // Ends the thread on the spot with code 7. The return below would give 1, so the exit code tells
  // which way the thread ended.
  _endthreadex(7);
  return 1;
}

TEST(Threads, BeginThreadExAndEndThreadEx) {
  unsigned id = 0;
  HANDLE t = (HANDLE)_beginthreadex(nullptr, 0, EndEarly, nullptr, 0, &id);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(t, INFINITE));
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(7u, code);
  CloseHandle(t);
}

TEST(Threads, HandleOutlivesCloseWhileRunning) {
  long before = ZqSimOpenHandleCount();
  std::atomic<bool> ran{false};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        // Keeps the thread running long enough for the main thread to close the handle first.
        Sleep(20);
        static_cast<std::atomic<bool>*>(p)->store(true);
        return 0;
      },
      &ran, 0, nullptr);
  CloseHandle(t);  // the thread goes on
  // Also keeps ran alive until the thread has stored into it, since it is a local of this test.
  for (int i = 0; i < 2000 && !ran; ++i) Sleep(1);
  EXPECT_TRUE(ran);
  // The one handle was closed by the test. The count must not stay raised by anything the running
  // thread kept for itself.
  EXPECT_EQ(before, ZqSimOpenHandleCount());
}

// On Windows process exit ends every thread; a thread still blocked in a
// wait must not keep the process from exiting.
TEST(ThreadsDeathTest, ProcessExitsWhileAThreadIsStillWaiting) {
  // The threadsafe style runs the child as a fresh process instead of only forking, so threads and
  // locks of earlier tests do not leak into it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(20);  // a hung exit ends the child by signal, not the test run
        HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        CreateThread(
            nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject((HANDLE)p, 0x7FFFFFFF); }, ev, 0,
            nullptr);
        if (!ZqSimClockWaitForTimedWaiters(1, 5000)) _exit(2);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

class VirtualClockTest : public zqtest::VirtualClockTest {
 protected:
  // Clock values are in units of 100 ns, so 1000 * 10000 starts the clock at 1000 ms.
  VirtualClockTest() : zqtest::VirtualClockTest(1000 * 10000LL) {}
};

TEST_F(VirtualClockTest, TickCountAndCounterFollowTheVirtualClock) {
  EXPECT_EQ(1000u, GetTickCount());
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  // Ten million ticks a second makes one tick 100 ns. The counter therefore equals the clock value
  // without any scaling.
  EXPECT_EQ(10000000, f.QuadPart);
  QueryPerformanceCounter(&c);
  EXPECT_EQ(1000 * 10000LL, c.QuadPart);
  ZqSimClockAdvanceMs(250);
  EXPECT_EQ(1250u, GetTickCount());
  EXPECT_EQ(1250ull, GetTickCount64());
}

TEST_F(VirtualClockTest, TimedWaitEndsOnlyWhenTheClockReachesItsDeadline) {
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> result{0xdead};
  std::thread waiter([&] { result = WaitForSingleObject(ev, 40); });
  // This hook counts timed waits begun so far, not those still pending. That is why the second
  // waiter below asks for a count of 2 after the first wait is over.
  ASSERT_EQ(1, ZqSimClockWaitForTimedWaitCount(1, 5000));
  EXPECT_EQ(40, ZqSimClockTimedWaitRequest(0));
  // The deadline is absolute: 40 ms after the clock's 1000 ms, in units of 100 ns.
  EXPECT_EQ((1000 + 40) * 10000LL, ZqSimClockNextDeadline());
  // One millisecond short of the deadline, so the waiter must still be blocked. The following
  // single millisecond lands exactly on it and must be enough.
  ZqSimClockAdvanceMs(39);
  Sleep(0);
  EXPECT_EQ(0xdeadu, result.load());
  ZqSimClockAdvanceMs(1);
  waiter.join();
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, result.load());
  EXPECT_EQ(0, ZqSimClockTimedWaiters());

  std::thread waiter2([&] { result = WaitForSingleObject(ev, 40); });
  ASSERT_EQ(1, ZqSimClockWaitForTimedWaitCount(2, 5000));
  // The clock is not moved in this half, so only the signal can end the wait. The join would hang
  // if the waiter followed nothing but its deadline.
  SetEvent(ev);  // signalled before the deadline
  waiter2.join();
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, result.load());
  CloseHandle(ev);
}

TEST_F(VirtualClockTest, SleepWaitsForVirtualTime) {
  std::atomic<bool> done{false};
  std::thread sleeper([&] {
    Sleep(100);
    done = true;
  });
  // A Sleep counts as a timed waiter just like a wait on a handle. Once it is registered, done can
  // only change when the clock is advanced.
  ASSERT_EQ(1, ZqSimClockWaitForTimedWaiters(1, 5000));
  EXPECT_FALSE(done);
  ZqSimClockAdvanceMs(100);
  sleeper.join();
  EXPECT_TRUE(done);
}

// A timed wait keeps the time it has left when the clock mode changes under
// it: it neither ends at the switch nor stays on the clock it began on.
class ClockModeSwitch : public ::testing::Test {
 protected:
  void SetUp() override { ev_ = CreateEventW(nullptr, FALSE, FALSE, nullptr); }
  // The order matters: the event is set before the join so that a blocked waiter can finish, and
  // the handle is closed only after the thread that uses it has ended. Real time comes back last,
  // for the tests that follow.
  void TearDown() override {
    SetEvent(ev_);  // frees a waiter that is wrongly still blocked
    if (waiter_.joinable()) waiter_.join();
    CloseHandle(ev_);
    ZqSimClockSetVirtual(0, 0);
  }
  void StartWaiter(DWORD ms) {
    // ms is captured by value because StartWaiter returns before the thread may have read it. Only
    // one waiter fits in a fixture, and its result goes into result_.
    waiter_ = std::thread([this, ms] { result_ = WaitForSingleObject(ev_, ms); });
  }
  // The waiter's result, or 0xdead while it still waits (after a bounded
  // real-time look).
  DWORD ResultWhenDone() {
    // Uses the standard library's sleep because the platform's Sleep follows the virtual clock and
    // would not return while that clock stands still.
    for (int i = 0; i < 5000 && result_.load() == 0xdead; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result_.load();
  }
  HANDLE ev_ = nullptr;
  std::atomic<DWORD> result_{0xdead};
  std::thread waiter_;
};

TEST_F(ClockModeSwitch, RealWaitBegunBeforeVirtualModeFollowsTheVirtualClock) {
  // Makes sure that the wait begins in real time, whatever mode was set before.
  ZqSimClockSetVirtual(0, 0);
  StartWaiter(600000);  // ten minutes
  ASSERT_EQ(1, ZqSimClockWaitForTimedWaiters(1, 5000));
  ZqSimClockSetVirtual(1, 0);
  // Virtual time starts at 0, so the deadline equals the time left: ten minutes less the little
  // real time already spent. The lower bound of five minutes leaves room for a slow machine but
  // catches a wait that lost its remainder.
  const int64_t deadline = ZqSimClockNextDeadline();
  EXPECT_LE(deadline, 600000 * 10000LL);
  EXPECT_GT(deadline, 300000 * 10000LL);
  // The two steps add up to exactly the deadline, so the wait must end without any time beyond it.
  ZqSimClockAdvance100ns(deadline - 1);
  ZqSimClockAdvance100ns(1);
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, ResultWhenDone());
}

TEST_F(ClockModeSwitch, VirtualWaitGoesOnInRealTimeAfterVirtualModeEnds) {
  ZqSimClockSetVirtual(1, 0);
  // Starts the count of timed waits afresh, so that waiting for a count of 1 below means this
  // test's waiter and not an earlier one.
  ZqSimClockResetWaitLog();
  StartWaiter(600000);
  ASSERT_EQ(1, ZqSimClockWaitForTimedWaitCount(1, 5000));
  // Uses up one second of the ten minutes; about 599 seconds remain when real time takes over.
  ZqSimClockAdvanceMs(1000);
  ZqSimClockSetVirtual(0, 0);
  // Gives a waiter that was wrongly ended by the switch real time to disappear before the check
  // below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(1, ZqSimClockTimedWaiters());
  SetEvent(ev_);
  EXPECT_EQ((DWORD)WAIT_OBJECT_0, ResultWhenDone());
}

TEST_F(ClockModeSwitch, RestartOfTheVirtualClockKeepsWhatIsLeft) {
  ZqSimClockSetVirtual(1, 0);
  ZqSimClockResetWaitLog();
  StartWaiter(40);
  ASSERT_EQ(1, ZqSimClockWaitForTimedWaitCount(1, 5000));
  ZqSimClockAdvanceMs(10);
  // Restarts the clock at 1000 ms after 10 of the 40 ms have passed. The remaining 30 ms are
  // carried over, so the deadline becomes 1030 ms and not the old 40 ms, which would already be
  // past.
  ZqSimClockSetVirtual(1, 1000 * 10000LL);
  EXPECT_EQ((1000 + 30) * 10000LL, ZqSimClockNextDeadline());
  // Stops at 1029 ms, with the waiter still counted; one more millisecond releases it.
  ZqSimClockAdvanceMs(29);
  EXPECT_EQ(1, ZqSimClockTimedWaiters());
  ZqSimClockAdvanceMs(1);
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, ResultWhenDone());
}

TEST(RealClock, CounterRunsAtTenMegahertz) {
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  EXPECT_EQ(10000000, f.QuadPart);
  QueryPerformanceCounter(&a);
  DWORD t0 = GetTickCount();
  Sleep(30);
  QueryPerformanceCounter(&b);
  // 30 ms at ten ticks per microsecond is 300000 ticks. A sleep may last longer but not shorter,
  // so only the lower bound is checked.
  EXPECT_GE(b.QuadPart - a.QuadPart, 30 * 10000LL);
  EXPECT_GE(GetTickCount() - t0, 29u);
}

TEST(Memory, VirtualAllocIsPageAlignedZeroedAndReleased) {
  BYTE* p = (BYTE*)VirtualAlloc(nullptr, 100000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, (uintptr_t)p % 4096);
  // The step is smaller than a page, so each page of the region is sampled at least once.
  for (int i = 0; i < 100000; i += 997) EXPECT_EQ(0, p[i]);
  p[99999] = 1;
  EXPECT_FALSE(VirtualFree(p, 100000, MEM_RELEASE));  // release takes size 0
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  // After the first release the address no longer belongs to any region, so releasing it again is
  // refused.
  EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(Memory, VirtualFreeChecksWhatItIsGivenAndDecommitDropsThePages) {
  BYTE* p = (BYTE*)VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(nullptr, p);
  p[4096] = 7;
  p[8192] = 9;
  EXPECT_TRUE(VirtualFree(p + 4096, 4096, MEM_DECOMMIT));
  // Committing at a given address must return that very address, since the page still belongs to
  // the reserved region.
  EXPECT_EQ(p + 4096, VirtualAlloc(p + 4096, 4096, MEM_COMMIT, PAGE_READWRITE));
  EXPECT_EQ(0, p[4096]);  // committed again: zeroed
  EXPECT_EQ(9, p[8192]);  // outside the decommitted range
  // Each row is a call that must be refused, with the error it must leave. In the second row 60000
  // + 8192 = 68192 runs past the 65536 bytes of the region. None of them may harm the region,
  // which the final release shows.
  struct {
    LPVOID address;
    SIZE_T size;
    DWORD type;
    DWORD error;
  } refused[] = {
      {&refused, 4096, MEM_DECOMMIT, ERROR_INVALID_ADDRESS},         // not from VirtualAlloc
      {p + 60000, 8192, MEM_DECOMMIT, ERROR_INVALID_ADDRESS},        // runs past the region
      {p + 4096, 0, MEM_RELEASE, ERROR_INVALID_ADDRESS},             // not the base
      {p, 0, MEM_RELEASE | MEM_DECOMMIT, ERROR_INVALID_PARAMETER},  // both at once
      {p, 0, 0, ERROR_INVALID_PARAMETER},
  };
  for (auto& c : refused) {
    // Neighbouring rows expect the same error. Without this reset a call that sets no error would
    // pass on the value left by the row before.
    SetLastError(0);
    EXPECT_FALSE(VirtualFree(c.address, c.size, c.type));
    EXPECT_EQ(c.error, GetLastError());
  }
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(Interlocked, ResultsAreWindowsResults) {
  volatile LONG v = 5;
  // Increment and decrement return the new value, while the exchange calls below return the old
  // one: adding 3 to 5 returns 5 and leaves 8, which the next call then reports.
  EXPECT_EQ(6, InterlockedIncrement(&v));
  EXPECT_EQ(5, InterlockedDecrement(&v));
  EXPECT_EQ(5, InterlockedExchangeAdd(&v, 3));
  EXPECT_EQ(8, InterlockedExchange(&v, 1));
  EXPECT_EQ(1, InterlockedCompareExchange(&v, 9, 2));  // no match
  EXPECT_EQ(1, v);
  EXPECT_EQ(1, InterlockedCompareExchange(&v, 9, 1));
  EXPECT_EQ(9, v);
}

TEST(DebugOutput, NarrowAndWideTextReachTheLog) {
  // The log also collects text from earlier tests, and the line count below must cover these two
  // calls only.
  zqsim::DebugLogClear();
  OutputDebugStringA("avi2 WriteStream:0-100\n");
  OutputDebugStringW(u"caf\u00e9\n");
  auto lines = zqsim::DebugLogLines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("avi2 WriteStream:0-100\n", lines[0]);
  // Wide text is stored as UTF-8, so U+00E9 becomes the two bytes C3 A9. Both kinds of call end up
  // in one log, in call order.
  EXPECT_EQ("caf\xc3\xa9\n", lines[1]);
  EXPECT_EQ("avi2 WriteStream:0-100\ncaf\xc3\xa9\n", zqsim::DebugLogText());
}

TEST(ModuleFileName, ShortBufferGetsTheNameCutAndTerminated) {
  char narrow[4096];
  const DWORD length = GetModuleFileNameA(nullptr, narrow, sizeof(narrow));
  // The name must be longer than four characters, or the five-element buffers below would not cut
  // it.
  ASSERT_GT(length, 4u);
  WCHAR full[4096];
  // The narrow count is in bytes and the wide one in UTF-16 units; they agree for a path made of
  // ASCII characters.
  ASSERT_EQ(length, GetModuleFileNameW(nullptr, full, 4096));
  EXPECT_EQ((WCHAR)narrow[0], full[0]);

  WCHAR cut[5];
  // Filled with a value that is not zero, so a terminator found afterwards must have been written
  // by the call.
  for (WCHAR& c : cut) c = 0xFFFF;
  // A cut name returns the buffer size, not the length needed: four characters and the terminator
  // make 5.
  EXPECT_EQ(5u, GetModuleFileNameW(nullptr, cut, 5));
  EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_EQ(std::u16string(full, 4), std::u16string(cut));
  char narrowCut[5];
  EXPECT_EQ(5u, GetModuleFileNameA(nullptr, narrowCut, 5));
  EXPECT_EQ(std::string(narrow, 4), std::string(narrowCut));
}

TEST(Rects, IntersectUnionAndEmpty) {
  RECT a{0, 0, 10, 10}, b{5, 5, 20, 20}, out{};
  EXPECT_TRUE(IntersectRect(&out, &a, &b));
  // The address of a temporary cannot be taken directly, so the cast to a const reference provides
  // something to point to. The temporary lives until the call has returned.
  EXPECT_TRUE(EqualRect(&out, &(const RECT&)RECT{5, 5, 10, 10}));
  // Starts at x = 10, where a ends. The right edge is exclusive, so the two share no point.
  RECT c{10, 0, 20, 10};
  EXPECT_FALSE(IntersectRect(&out, &a, &c));  // touching edges do not overlap
  EXPECT_TRUE(IsRectEmpty(&out));
  EXPECT_TRUE(UnionRect(&out, &a, &b));
  EXPECT_TRUE(EqualRect(&out, &(const RECT&)RECT{0, 0, 20, 20}));
  // Moves all four edges, so the size stays 10 by 10.
  OffsetRect(&a, 3, -2);
  EXPECT_TRUE(EqualRect(&a, &(const RECT&)RECT{3, -2, 13, 8}));
}

}  // namespace
