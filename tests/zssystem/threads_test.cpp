// Worker threads and events.
#include <gtest/gtest.h>

#include <atomic>

#include "zs/system/thread.h"

namespace {

class CountingThread : public WorkerThread {
 public:
  explicit CountingThread(const char* name) : WorkerThread(name) {}
  ~CountingThread() { Wait(); }
  std::atomic<int> runs{0};
  EventSignal go;

 protected:
  void Run() override {
    go.Wait();
    ++runs;
  }
};

TEST(WorkerThread, StartsWaitsAndRestarts) {
  CountingThread t(nullptr);
  t.Wait();  // never started: returns at once
  EXPECT_FALSE(t.isThreadAttached());
  ASSERT_TRUE(t.Start());
  EXPECT_TRUE(t.IsRunning());
  // A second Start while attached starts nothing and reports success.
  EXPECT_TRUE(t.Start());
  t.go.Signal();
  t.Wait();
  EXPECT_EQ(1, t.runs.load());
  EXPECT_FALSE(t.isThreadAttached());
  ASSERT_TRUE(t.Start());
  t.go.Signal();
  t.Wait();
  EXPECT_EQ(2, t.runs.load());
}

TEST(EventSignal, AutoResetWakesOneWaitPerSignal) {
  EventSignal e;
  e.Signal();
  e.Signal();
  EXPECT_TRUE(e.Poll());
  EXPECT_FALSE(e.Poll());
  EventSignal a, b;
  b.Signal();
  EXPECT_EQ(1, a.WaitEither(b));
  EventSignal* sigs[3] = {&a, nullptr, &b};
  b.Signal();
  EXPECT_EQ(1, EventSignal::WaitForSignals(sigs, 3));  // index among collected handles
  EventSignal* none[1] = {nullptr};
  EXPECT_EQ(-1, EventSignal::WaitForSignals(none, 1));
  EventSignal manual(true);
  manual.Signal();
  EXPECT_TRUE(manual.Poll());
  EXPECT_TRUE(manual.Poll());
  manual.Reset();
  EXPECT_FALSE(manual.Poll());
}

TEST(CountingSemaphore, ResetDrainsThenReleases) {
  CountingSemaphore s(3);
  s.Reset(2);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(s.getHandle(), 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(s.getHandle(), 0));
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(s.getHandle(), 0));
}

}  // namespace
