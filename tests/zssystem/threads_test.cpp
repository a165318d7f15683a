// Worker threads and events.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "zs/system/text.h"
#include "zs/system/thread.h"
#include "zqplatform/processthreads.h"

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

// Records, on the thread itself, the name the system and the debugger have
// for it once its body runs.
class NamedThread : public WorkerThread {
 public:
  explicit NamedThread(const char* name) : WorkerThread(name) {}
  ~NamedThread() { Wait(); }
  std::string systemName;
  std::string description;

 protected:
  void Run() override {
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof(buf));
    systemName = buf;
    WCHAR* d = nullptr;
    if (GetThreadDescription(GetCurrentThread(), &d) == S_OK) {
      description = ZSTextWideToUTF8(d, -1).c_str();
      free(d);
    }
  }
};

TEST(WorkerThread, NamesItselfForTheDebugger) {
  char before[64] = {};
  pthread_getname_np(pthread_self(), before, sizeof(before));
  struct {
    const char* name;
    const char* systemName;  // cut to the system's 15 bytes
  } cases[] = {
      {"avi writer", "avi writer"},
      {"overlapped file writer", "overlapped file"},
  };
  for (auto& c : cases) {
    NamedThread t(c.name);
    ASSERT_TRUE(t.Start());
    t.Wait();
    EXPECT_EQ(c.systemName, t.systemName);
    EXPECT_EQ(c.name, t.description);
  }
  // Without a name the thread keeps what it inherited and has no description.
  NamedThread anonymous(nullptr);
  ASSERT_TRUE(anonymous.Start());
  anonymous.Wait();
  EXPECT_EQ("", anonymous.description);
  EXPECT_EQ(std::string(before), anonymous.systemName);
  // Another thread's id names nothing; the caller's does.
  SetThreadDebugName(GetCurrentThreadId() + 1000, "elsewhere");
  char now[64] = {};
  pthread_getname_np(pthread_self(), now, sizeof(now));
  EXPECT_STREQ(before, now);
}

// Spins where the test can find it: uninstrumented, so that the thread is
// never inside a checker's helper when it is sampled.
__attribute__((noinline, no_sanitize("address", "undefined"))) void SpinHere(int* started, int* stop) {
  __atomic_store_n(started, 1, __ATOMIC_RELEASE);
  while (!__atomic_load_n(stop, __ATOMIC_ACQUIRE)) {
  }
}

class SpinningThread : public WorkerThread {
 public:
  SpinningThread() : WorkerThread("spinner") {}
  ~SpinningThread() { Wait(); }
  int started = 0, stop = 0;

 protected:
  void Run() override { SpinHere(&started, &stop); }
};

TEST(WorkerThread, InstructionPointerIsWhereTheThreadRuns) {
#ifdef __SANITIZE_THREAD__
  // The thread sanitizer holds a signal back until the thread enters its
  // runtime, so the sample shows the runtime, never the spinning code.
  GTEST_SKIP() << "signals are not delivered where the thread runs under the thread sanitizer";
#endif
  SpinningThread t;
  EXPECT_EQ(0u, t.GetInstructionPointer());  // no thread yet
  ASSERT_TRUE(t.Start());
  while (!__atomic_load_n(&t.started, __ATOMIC_ACQUIRE)) std::this_thread::yield();
  const uint32_t begin = (uint32_t)(uintptr_t)&SpinHere;
  for (int i = 0; i < 5; ++i) {
    uint32_t ip = t.GetInstructionPointer();
    EXPECT_LT(ip - begin, 512u) << std::hex << "ip " << ip << " function " << begin;
  }
  __atomic_store_n(&t.stop, 1, __ATOMIC_RELEASE);
  t.Wait();
  EXPECT_EQ(0u, t.GetInstructionPointer());
  CONTEXT context = {};
  context.ContextFlags = CONTEXT_CONTROL;
  EXPECT_FALSE(GetThreadContext((HANDLE)(uintptr_t)0x7FFF0, &context));  // no thread's handle
  EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
}

}  // namespace
