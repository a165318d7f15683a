// Handles, events, semaphores, threads, waits and the clock of the stand-in.

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <ucontext.h>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <new>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "processthreads/sample.h"
#include "win32/kobject.h"
#include "zqsim/clock.h"
#include "zqsim/threads.h"

namespace zqk {

namespace {

// The stand-in's threads are detached, so some may still be blocked in a
// wait, or ending, while the process runs its exit-time destructors (on
// Windows, process exit simply ends them). The condition and the clock's
// records are therefore never destroyed: destroying a condition that a
// blocked thread still waits on would hang the exit. (std::mutex has nothing
// to destroy.)
std::mutex g_state;
// One condition serves object waits, timed waits, suspended threads and the test helpers. A
// wake-up therefore says only that something changed, and each waiter tests its own condition
// again.
std::condition_variable& Changed() {
  static auto* changed = new std::condition_variable();
  return *changed;
}

// Guards the handle table alone. The code here finishes its table lookups before it takes State(),
// so the two locks are not nested.
std::mutex g_tableLock;
std::unordered_map<uintptr_t, std::shared_ptr<KObject>>& Table() {
  static auto* table = new std::unordered_map<uintptr_t, std::shared_ptr<KObject>>();
  return *table;
}
// Handles run 0x100, 0x104, 0x108 and so on. Closing one does not give its number back, so a stale
// handle fails the lookup instead of reaching a newer object.
uintptr_t g_nextHandle = 0x100;

// Clock state, guarded by g_state.
std::atomic<bool> g_virtual{false};
// In units of 100 ns, and read only while g_virtual is set.
std::atomic<int64_t> g_virtualNow{0};
// Counts per second of the performance counter; the default of 10,000,000 makes one count equal
// 100 ns.
std::atomic<int64_t> g_frequency{10000000};
// Waits and sleeps with a finite timeout now in progress, on either clock.
int g_timedWaiters = 0;
// A multimap, since several waits may share a deadline. Its sorted order puts the next one due at
// the front.
std::multimap<int64_t, int>& Deadlines() {  // virtual deadline -> dummy
  static auto* deadlines = new std::multimap<int64_t, int>();
  return *deadlines;
}
// Requested timeouts in milliseconds, in the order the waits began. Only waits begun on the
// virtual clock are logged.
std::vector<int64_t>& WaitLog() {
  static auto* log = new std::vector<int64_t>();
  return *log;
}

// 2 s and 500 ns give 20,000,005. The monotonic clock is used so that setting the system time does
// not disturb intervals.
int64_t RealNow100ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 10000000 + ts.tv_nsec / 100;
}

}  // namespace

// The lock for object states, blocked waits and the clock's records. Whoever changes something a
// waiter may depend on holds it and calls NotifyLocked before letting go.
std::mutex& State() { return g_state; }

// Waits that are blocked right now, in the order they began. As on Windows a
// wait is satisfied at the moment an object becomes signalled, not when its
// thread next runs: a SetEvent followed at once by ResetEvent (or by the
// setter's own wait on the event) still releases the thread that was waiting.
namespace {
// Lives on the stack of the waiting thread, as does the vector it points to, so it must leave the
// list before that thread returns. NotifyLocked fills in which and sets done; which means nothing
// until then.
struct BlockedWait {
  const std::vector<std::shared_ptr<KObject>>* objects;
  bool waitAll;
  bool done = false;
  DWORD which = 0;
  DWORD thread = 0;  // the waiting thread's id
};
std::list<BlockedWait*>& BlockedWaits() {
  static auto* waits = new std::list<BlockedWait*>();
  return *waits;
}

// Caller holds State(). Takes what the wait needs when it can be satisfied.
bool TrySatisfy(const std::vector<std::shared_ptr<KObject>>& objects, bool waitAll, DWORD* which) {
  // Checks all objects before taking from any, so a wait that cannot be satisfied yet leaves them
  // untouched.
  if (waitAll) {
    for (auto& o : objects)
      if (!o->IsSignalled()) return false;
    for (auto& o : objects) o->Consume();
    *which = WAIT_OBJECT_0;
    return true;
  }
  // The lowest index wins, and signalled objects behind it keep their state for later waits.
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->IsSignalled()) {
      objects[i]->Consume();
      *which = WAIT_OBJECT_0 + (DWORD)i;
      return true;
    }
  }
  return false;
}
}  // namespace

// Caller holds State(). Offers the new state to the blocked waits, oldest first, and takes on
// their behalf what they need. With a semaphore count of 2 and three waits for it, the first two
// are done and the third stays in the list.
void NotifyLocked() {
  for (auto it = BlockedWaits().begin(); it != BlockedWaits().end();) {
    BlockedWait* wait = *it;
    if (TrySatisfy(*wait->objects, wait->waitAll, &wait->which)) {
      wait->done = true;
      it = BlockedWaits().erase(it);
    } else {
      ++it;
    }
  }
  // Wakes everyone even if no wait was satisfied, since timed waits, suspended threads and test
  // helpers sleep on the same condition.
  Changed().notify_all();
}

HANDLE Register(std::shared_ptr<KObject> object) {
  std::lock_guard<std::mutex> lk(g_tableLock);
  uintptr_t h = g_nextHandle;
  g_nextHandle += 4;
  Table()[h] = std::move(object);
  return (HANDLE)h;
}

// The caller gets a share in the object, so it stays valid even if another thread closes the
// handle meanwhile.
std::shared_ptr<KObject> Lookup(HANDLE handle) {
  std::lock_guard<std::mutex> lk(g_tableLock);
  auto it = Table().find((uintptr_t)handle);
  return it == Table().end() ? nullptr : it->second;
}

bool Unregister(HANDLE handle) {
  std::shared_ptr<KObject> doomed;
  {
    std::lock_guard<std::mutex> lk(g_tableLock);
    auto it = Table().find((uintptr_t)handle);
    if (it == Table().end()) return false;
    doomed = std::move(it->second);
    Table().erase(it);
  }
  // doomed is released outside the table lock: its destructor may close files.
  return true;
}

long OpenHandles() {
  std::lock_guard<std::mutex> lk(g_tableLock);
  return (long)Table().size();
}

int64_t Now100ns() { return g_virtual.load() ? g_virtualNow.load() : RealNow100ns(); }

}  // namespace zqk

using namespace zqk;

// ---------------------------------------------------------------------------
// Last error

namespace {
// One value per thread, so a failure on one thread does not overwrite the error another is about
// to read.
thread_local DWORD t_lastError = 0;
}
extern "C" DWORD GetLastError(void) { return t_lastError; }
extern "C" void SetLastError(DWORD error) { t_lastError = error; }

// ---------------------------------------------------------------------------
// Events and semaphores

namespace {

// A manual-reset event stays set until it is reset; an auto-reset event is cleared by the one wait
// that takes it. state_ is guarded by State().
class KEvent : public KObject {
 public:
  KEvent(bool manual, bool state) : manual_(manual), state_(state) {}
  bool Waitable() const override { return true; }
  bool IsSignalled() const override { return state_; }
  void Consume() override {
    if (!manual_) state_ = false;
  }
  bool manual_;
  bool state_;
};

// The count stays between 0 and max_: Consume runs only after IsSignalled, and ReleaseSemaphore
// checks the upper end.
class KSemaphore : public KObject {
 public:
  KSemaphore(LONG count, LONG max) : count_(count), max_(max) {}
  bool Waitable() const override { return true; }
  bool IsSignalled() const override { return count_ > 0; }
  void Consume() override { --count_; }
  LONG count_;
  LONG max_;
};

}  // namespace

// The security attributes and the name are ignored, so two events created with one name are
// separate objects.
extern "C" HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
  return Register(std::make_shared<KEvent>(manualReset != 0, initialState != 0));
}
extern "C" HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
  return Register(std::make_shared<KEvent>(manualReset != 0, initialState != 0));
}

static BOOL SetEventState(HANDLE event, bool state) {
  auto ev = LookupAs<KEvent>(event);
  if (!ev) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(State());
  ev->state_ = state;
  // If a thread is already waiting, an auto-reset event is taken here and is clear again on
  // return. Resetting satisfies nobody, so it needs no notice.
  if (state) NotifyLocked();
  return TRUE;
}
extern "C" BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }
extern "C" BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

extern "C" HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Register(std::make_shared<KSemaphore>(initialCount, maximumCount));
}
extern "C" HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCWSTR) {
  return CreateSemaphoreA(sa, initialCount, maximumCount, nullptr);
}
extern "C" BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  auto sem = LookupAs<KSemaphore>(semaphore);
  if (!sem) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(State());
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Written as a subtraction because count_ + releaseCount could overflow. With count 3, max 5 and
  // a release of 3, 3 > 2 fails and the count stays at 3.
  if (sem->count_ > sem->max_ - releaseCount) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  // The count from before this release and before NotifyLocked hands any of it to waiters.
  if (previousCount) *previousCount = sem->count_;
  sem->count_ += releaseCount;
  NotifyLocked();
  return TRUE;
}

// ---------------------------------------------------------------------------
// Threads

namespace {

// Numbers created threads as well as those that first show up in CurrentId, so the two kinds
// cannot clash.
std::atomic<DWORD> g_nextThreadId{1000};
std::mutex g_prioLock;
std::unordered_map<DWORD, int>& Priorities() {
  static auto* map = new std::unordered_map<DWORD, int>();
  return *map;
}

thread_local DWORD t_threadId = 0;

// A thread not started through CreateThread, such as the main thread, gets its id the first time
// it is asked for.
DWORD CurrentId() {
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
  return t_threadId;
}

// Signalled once finished and from then on for good, so any number of waits on an ended thread
// succeed. The handle table and the running thread each hold a share, so closing the handle does
// not end the thread.
class KThread : public KObject {
 public:
  bool Waitable() const override { return true; }
  bool IsSignalled() const override { return finished_; }
  LPTHREAD_START_ROUTINE start_ = nullptr;
  LPVOID param_ = nullptr;
  DWORD id_ = 0;
  DWORD exitCode_ = STILL_ACTIVE;
  bool finished_ = false;
  int suspendCount_ = 0;
  // The system thread, valid while running_ (both under State()).
  pthread_t pthread_{};
  bool running_ = false;
};

// Carries the exit code from _endthreadex up to the trampoline as an exception, so the destructors
// on the thread's stack run on the way.
struct ThreadExit {
  DWORD code;
};

// Life of a created thread: take over the argument, wait until resumed, run the routine, then
// publish the end. The local shared_ptr keeps the thread object alive throughout.
void* ThreadTrampoline(void* arg) {
  std::shared_ptr<KThread> self(*static_cast<std::shared_ptr<KThread>*>(arg));
  delete static_cast<std::shared_ptr<KThread>*>(arg);
  t_threadId = self->id_;
  {
    std::unique_lock<std::mutex> lk(State());
    // A thread created suspended already exists as a system thread and waits here, before any of
    // the caller's code. ResumeThread brings the count to 0 and wakes it.
    Changed().wait(lk, [&] { return self->suspendCount_ == 0; });
    self->pthread_ = pthread_self();
    self->running_ = true;
  }
  DWORD code;
  try {
    code = self->start_(self->param_);
  } catch (const ThreadExit& e) {
    code = e.code;
  }
  {
    // The recorded priority goes before the end is announced. From then on the thread reads as
    // normal priority.
    std::lock_guard<std::mutex> lk(g_prioLock);
    Priorities().erase(self->id_);
  }
  std::lock_guard<std::mutex> lk(State());
  // The exit code is stored before the waiters are told, under one lock, so a thread that returns
  // from its wait reads the final code and not STILL_ACTIVE.
  self->exitCode_ = code;
  self->finished_ = true;
  self->running_ = false;
  NotifyLocked();
  return nullptr;
}

// Fixed values that are not in the handle table, so functions that accept them must test for them
// before a lookup.
const HANDLE kCurrentThreadPseudo = (HANDLE)(LONG_PTR)-2;
const HANDLE kCurrentProcessPseudo = (HANDLE)(LONG_PTR)-1;

}  // namespace

extern "C" HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                               DWORD flags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Memory running out fails the call, as the platform answers it; no
  // exception leaves a Win32 function.
  std::shared_ptr<KThread> thread;
  HANDLE handle = nullptr;
  std::shared_ptr<KThread>* arg = nullptr;
  try {
    thread = std::make_shared<KThread>();
    thread->start_ = start;
    thread->param_ = param;
    thread->id_ = g_nextThreadId.fetch_add(1);
    // Set before the thread exists, so a suspended thread cannot slip past its check.
    thread->suspendCount_ = (flags & CREATE_SUSPENDED) ? 1 : 0;
    handle = Register(thread);
    arg = new std::shared_ptr<KThread>(thread);
  } catch (const std::bad_alloc&) {
    // The handle is set if Register succeeded and only the last allocation failed.
    if (handle) Unregister(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Smaller requests are ignored and the system's default stack size applies.
  if (stackSize >= 65536) pthread_attr_setstacksize(&attr, stackSize);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, ThreadTrampoline, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The trampoline never ran, so the argument it would have deleted is still ours.
    delete arg;
    Unregister(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = thread->id_;
  return handle;
}

// Returns the count before the call: 1 for a thread just released, 0 for one that was not
// suspended, and (DWORD)-1 for a bad handle.
extern "C" DWORD ResumeThread(HANDLE handle) {
  auto thread = LookupAs<KThread>(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return (DWORD)-1;
  }
  std::lock_guard<std::mutex> lk(State());
  DWORD previous = (DWORD)thread->suspendCount_;
  if (thread->suspendCount_ > 0 && --thread->suspendCount_ == 0) NotifyLocked();
  return previous;
}

extern "C" BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  auto thread = LookupAs<KThread>(handle);
  if (!thread || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(State());
  *exitCode = thread->exitCode_;
  return TRUE;
}

extern "C" HANDLE GetCurrentThread(void) { return kCurrentThreadPseudo; }
extern "C" DWORD GetCurrentThreadId(void) { return CurrentId(); }
extern "C" HANDLE GetCurrentProcess(void) { return kCurrentProcessPseudo; }
extern "C" DWORD GetCurrentProcessId(void) { return (DWORD)getpid(); }

// The pseudo handle means the calling thread, whichever that is; other handles must name a thread
// in the table.
static bool ThreadIdOf(HANDLE handle, DWORD* id) {
  if (handle == kCurrentThreadPseudo) {
    *id = CurrentId();
    return true;
  }
  auto thread = LookupAs<KThread>(handle);
  if (!thread) return false;
  *id = thread->id_;
  return true;
}

// ---------------------------------------------------------------------------
// Register samples: the thread is interrupted by a signal whose handler
// copies the interrupted registers and returns at once.

namespace {
const int kSampleSignal = 43;  // a real-time signal nothing else here uses
std::mutex g_sampleLock;       // one sample at a time; taken before State()
sem_t g_sampleDone;
// Written by the signal handler, read by the sampler once the semaphore says
// the answer is there. Atomic because a late answer to an abandoned sample
// may land while the next sampler reads.
struct SampleSlot {
  std::atomic<DWORD64> ip{0}, sp{0}, fp{0};
  std::atomic<DWORD> flags{0};
};
SampleSlot g_sample;

// Runs on the interrupted thread, which may hold any lock, so it does nothing but atomic stores
// and sem_post, which is allowed in a signal handler.
void SampleHandler(int, siginfo_t*, void* context) {
  const int savedErrno = errno;  // the interrupted code may be reading errno
#if defined(__x86_64__)
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  g_sample.ip.store((DWORD64)uc->uc_mcontext.gregs[REG_RIP], std::memory_order_relaxed);
  g_sample.sp.store((DWORD64)uc->uc_mcontext.gregs[REG_RSP], std::memory_order_relaxed);
  g_sample.fp.store((DWORD64)uc->uc_mcontext.gregs[REG_RBP], std::memory_order_relaxed);
  g_sample.flags.store((DWORD)uc->uc_mcontext.gregs[REG_EFL], std::memory_order_relaxed);
#else
  (void)context;
#endif
  // Posted after the stores, so a sampler that gets past the semaphore sees the registers.
  sem_post(&g_sampleDone);
  errno = savedErrno;
}

// SA_RESTART lets many interrupted system calls resume, so that sampling a thread disturbs its
// blocking calls less.
bool InstallSampleHandler() {
  sem_init(&g_sampleDone, 0, 0);
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = SampleHandler;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  return sigaction(kSampleSignal, &sa, nullptr) == 0;
}
}  // namespace

// Signals the target thread, waits until the handler has posted, then copies the slot. An empty
// thread pointer stands for the calling thread, which then signals itself. On failure out is left
// unwritten.
bool zqk::SampleThreadRegisters(HANDLE handle, ThreadRegisters* out) {
#if !defined(__x86_64__)
  (void)handle;
  (void)out;
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
#else
  std::shared_ptr<KThread> thread;
  if (handle != kCurrentThreadPseudo) {
    thread = LookupAs<KThread>(handle);
    if (!thread) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
  }
  // The handler is installed at the first sample, once for the process; if that failed, later
  // calls fail too.
  static const bool installed = InstallSampleHandler();
  if (!installed) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  std::lock_guard<std::mutex> sampling(g_sampleLock);
  // Without this drain, the wait below could be satisfied by an old post and return another
  // thread's registers.
  while (sem_trywait(&g_sampleDone) == 0) {
  }  // a late answer to an abandoned sample
  {
    // Holding State() keeps the thread from ending while it is signalled.
    std::lock_guard<std::mutex> lk(State());
    // False both before the thread has been resumed and after it has ended; pthread_ is not valid
    // in either case.
    if (thread && !thread->running_) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    pthread_t target = thread ? thread->pthread_ : pthread_self();
    if (pthread_kill(target, kSampleSignal) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    // sem_timedwait takes an absolute time on the real-time clock. Waiting with State() held does
    // not block the target, since its handler takes no lock.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 2;
    int rc;
    // A signal may interrupt the wait; it then goes on with the same deadline, so the limit stays
    // 2 seconds in all.
    while ((rc = sem_timedwait(&g_sampleDone, &deadline)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {  // the thread has the signal blocked
      SetLastError(ERROR_NOT_SUPPORTED);
      return false;
    }
  }
  out->ip = g_sample.ip.load(std::memory_order_relaxed);
  out->sp = g_sample.sp.load(std::memory_order_relaxed);
  out->fp = g_sample.fp.load(std::memory_order_relaxed);
  out->flags = g_sample.flags.load(std::memory_order_relaxed);
  return true;
#endif
}

extern "C" DWORD GetThreadId(HANDLE handle) {
  DWORD id = 0;
  if (!ThreadIdOf(handle, &id)) SetLastError(ERROR_INVALID_HANDLE);
  return id;
}

// Accepts -2 to 2 and the two outer values, as Windows does for ordinary threads; 3, for example,
// is refused.
static bool ValidPriority(int p) {
  return p == THREAD_PRIORITY_IDLE || p == THREAD_PRIORITY_TIME_CRITICAL || (p >= -2 && p <= 2);
}

// Priorities are recorded, not applied: the stand-in runs every thread at the
// machine's normal priority, and tests read back what was asked for.
extern "C" BOOL SetThreadPriority(HANDLE handle, int priority) {
  DWORD id;
  if (!ThreadIdOf(handle, &id)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!ValidPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(g_prioLock);
  Priorities()[id] = priority;
  return TRUE;
}

extern "C" int GetThreadPriority(HANDLE handle) {
  DWORD id;
  if (!ThreadIdOf(handle, &id)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  std::lock_guard<std::mutex> lk(g_prioLock);
  auto it = Priorities().find(id);
  // A thread whose priority was not set has no entry and counts as normal.
  return it == Priorities().end() ? THREAD_PRIORITY_NORMAL : it->second;
}

extern "C" int ZqSimThreadPriorityById(DWORD threadId) {
  // Ids are handed out in sequence from 1000; any other id names no thread.
  if (threadId < 1000 || threadId >= g_nextThreadId.load()) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard<std::mutex> lk(g_prioLock);
  auto it = Priorities().find(threadId);
  return it == Priorities().end() ? THREAD_PRIORITY_NORMAL : it->second;
}

extern "C" long ZqSimOpenHandleCount(void) { return OpenHandles(); }

// Covers waits on objects only; a thread inside Sleep is not in this list.
extern "C" int ZqSimThreadIsBlocked(DWORD threadId) {
  // A satisfied wait leaves the list at once, before its thread runs again.
  std::lock_guard<std::mutex> lk(State());
  for (const BlockedWait* wait : BlockedWaits())
    if (wait->thread == threadId) return 1;
  return 0;
}

namespace {
struct BeginThreadArgs {
  ZQ_BEGINTHREAD_ROUTINE start;
  void* param;
};
// Copies the arguments to its own stack and frees the heap block before the routine starts, so
// nothing leaks if the routine ends through _endthreadex.
DWORD WINAPI BeginThreadEntry(LPVOID p) {
  BeginThreadArgs args = *static_cast<BeginThreadArgs*>(p);
  delete static_cast<BeginThreadArgs*>(p);
  return args.start(args.param);
}
}  // namespace

extern "C" uintptr_t _beginthreadex(void*, unsigned stackSize, ZQ_BEGINTHREAD_ROUTINE start, void* param,
                                    unsigned flags, unsigned* threadId) {
  if (!start) return 0;
  auto* args = new (std::nothrow) BeginThreadArgs{start, param};
  if (!args) {
    errno = ENOMEM;
    return 0;
  }
  DWORD id = 0;
  HANDLE h = CreateThread(nullptr, stackSize, BeginThreadEntry, args, flags, &id);
  if (!h) {
    // No thread was started, so BeginThreadEntry will not free the arguments.
    delete args;
    return 0;
  }
  if (threadId) *threadId = id;
  return (uintptr_t)h;
}

// The exception is caught in ThreadTrampoline, so this works only on threads started through
// CreateThread or _beginthreadex, and only if no handler in between swallows it.
extern "C" void _endthreadex(unsigned exitCode) { throw ThreadExit{exitCode}; }

// ---------------------------------------------------------------------------
// Waits

namespace {

// One timed wait in progress. Its deadline lives on the clock of the mode it
// is in; a mode switch (or a restart of the virtual clock) moves it onto the
// new clock with the time it still had left, so no wait ends early or late
// because the clock under it was exchanged.
struct TimedWaitScope {
  // Caller holds State() for the life of the scope, except while Block sleeps. A timeout of 5 ms
  // is 50,000 units on the virtual clock.
  explicit TimedWaitScope(DWORD ms) : isVirtual_(g_virtual) {
    if (isVirtual_) {
      virtualDeadline_ = g_virtualNow + (int64_t)ms * 10000;
      it_ = Deadlines().emplace(virtualDeadline_, 0);
    } else {
      realDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }
    ++g_timedWaiters;
    TimedWaits().insert(this);
    // Wakes tests that wait for this wait to begin, through the count of timed waiters or through
    // the wait log.
    NotifyLocked();
  }
  ~TimedWaitScope() {
    --g_timedWaiters;
    TimedWaits().erase(this);
    if (isVirtual_) Deadlines().erase(it_);
  }
  // The deadline itself counts as expired, so advancing the virtual clock by exactly the timeout
  // ends the wait.
  bool Expired() const {
    return isVirtual_ ? g_virtualNow >= virtualDeadline_ : std::chrono::steady_clock::now() >= realDeadline_;
  }
  // Blocks until something changes or the real deadline passes.
  void Block(std::unique_lock<std::mutex>& lk) {
    // A virtual wait has no real timeout: it sleeps until something calls NotifyLocked, as moving
    // the clock does. Block may also return early, so callers loop over it.
    if (isVirtual_)
      Changed().wait(lk);
    else
      Changed().wait_until(lk, realDeadline_);
  }
  // Caller holds State(); the clock is about to switch to (toVirtual, start).
  void Rebase(std::chrono::steady_clock::time_point realNow, bool toVirtual, int64_t start100ns) {
    if (!isVirtual_ && !toVirtual) return;  // stays on the real clock as it is
    int64_t left;  // 100 ns
    if (isVirtual_) {
      // With a deadline of 100,000 and the clock at 40,000, 60,000 units (6 ms) are left.
      // Restarting the virtual clock at 0 gives the deadline 60,000; switching to the real clock
      // gives realNow + 6 ms.
      left = virtualDeadline_ - g_virtualNow;
      Deadlines().erase(it_);
    } else {
      left = std::chrono::duration_cast<std::chrono::nanoseconds>(realDeadline_ - realNow).count() / 100;
    }
    // An overdue wait expires at once on the new clock.
    if (left < 0) left = 0;
    isVirtual_ = toVirtual;
    if (isVirtual_) {
      virtualDeadline_ = start100ns + left;
      it_ = Deadlines().emplace(virtualDeadline_, 0);
    } else {
      realDeadline_ = realNow + std::chrono::nanoseconds(left * 100);
    }
  }
  // The scopes in progress, so that a change of clock can reach and rebase them.
  static std::set<TimedWaitScope*>& TimedWaits() {
    static auto* waits = new std::set<TimedWaitScope*>();
    return *waits;
  }

  bool isVirtual_;
  int64_t virtualDeadline_ = 0;
  std::chrono::steady_clock::time_point realDeadline_;
  // Valid only while isVirtual_ is true; it marks this wait's own entry among equal deadlines.
  std::multimap<int64_t, int>::iterator it_;
};

// Tries to satisfy the wait at once; failing that, it joins the list of blocked waits and sleeps
// until NotifyLocked marks it done or the time is up. The list entry and the time record are
// undone by destructors on each way out.
DWORD WaitImpl(DWORD count, const HANDLE* handles, bool waitAll, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Holds a share in each object, so closing a handle during the wait does not destroy what is
  // being waited for.
  std::vector<std::shared_ptr<KObject>> objects(count);
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = Lookup(handles[i]);
    if (!objects[i] || !objects[i]->Waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  if (waitAll) {
    // As on Windows, one object may not appear twice in a wait for all:
    // satisfying it would take a semaphore's count or an event twice.
    for (DWORD i = 0; i < count; ++i)
      for (DWORD j = i + 1; j < count; ++j)
        if (objects[i] == objects[j]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
  }
  std::unique_lock<std::mutex> lk(State());
  DWORD which;
  // Tried before the timeout is looked at, so a wait of 0 ms still takes an object that is
  // signalled.
  if (TrySatisfy(objects, waitAll, &which)) return which;
  if (ms == 0) return WAIT_TIMEOUT;
  BlockedWait self{&objects, waitAll};
  self.thread = CurrentId();
  BlockedWaits().push_back(&self);
  // After a timeout the entry is still listed and must go before the stack frame does. Declared
  // after the lock, it runs while State() is still held.
  struct Unlist {
    BlockedWait& wait;
    ~Unlist() {
      if (!wait.done) BlockedWaits().remove(&wait);
    }
  } unlist{self};
  // An infinite wait has no deadline, so it is neither logged nor counted among the timed waiters.
  if (ms == INFINITE) {
    while (!self.done) Changed().wait(lk);
    return self.which;
  }
  if (g_virtual) WaitLog().push_back(ms);
  TimedWaitScope scope(ms);
  for (;;) {
    // Tested before the deadline: a wait marked done has already consumed its signal, and
    // reporting a timeout would lose it.
    if (self.done) return self.which;
    if (scope.Expired()) return WAIT_TIMEOUT;
    scope.Block(lk);
  }
}

}  // namespace

extern "C" DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitImpl(1, &handle, false, milliseconds);
}
extern "C" DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return WaitImpl(count, handles, waitAll != 0, milliseconds);
}

// Removes the handle, not necessarily the object: duplicates, running threads and waits in
// progress keep their shares.
extern "C" BOOL CloseHandle(HANDLE handle) {
  if (handle == kCurrentThreadPseudo || handle == kCurrentProcessPseudo) return TRUE;
  if (!Unregister(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, LPHANDLE target, DWORD, BOOL, DWORD) {
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<KObject> object;
  if (source == kCurrentThreadPseudo) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  object = Lookup(source);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = Register(object);
  return TRUE;
}

extern "C" void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // pause() returns after a handled signal, hence the loop.
    for (;;) pause();
  }
  // On the virtual clock the sleep lasts until a test advances the time far enough.
  std::unique_lock<std::mutex> lk(State());
  if (g_virtual) WaitLog().push_back(milliseconds);
  TimedWaitScope scope(milliseconds);
  while (!scope.Expired()) scope.Block(lk);
}

// The alertable flag is ignored, and the result is always 0, meaning the full time has passed.
extern "C" DWORD SleepEx(DWORD milliseconds, BOOL) {
  Sleep(milliseconds);
  return 0;
}
extern "C" BOOL SwitchToThread(void) { return sched_yield() == 0; }

// ---------------------------------------------------------------------------
// Clocks

extern "C" DWORD GetTickCount(void) { return (DWORD)(Now100ns() / 10000); }
extern "C" ULONGLONG GetTickCount64(void) { return (ULONGLONG)(Now100ns() / 10000); }

extern "C" BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = g_frequency.load();
  return TRUE;
}

extern "C" BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  int64_t now = Now100ns();
  int64_t f = g_frequency.load();
  // The product is formed in 128 bits, as it can pass 64 bits for a long uptime and a high
  // frequency. At 3,000,000 counts per second, 20,000,000 units (2 s) give 6,000,000.
  count->QuadPart = f == 10000000 ? now : (int64_t)((__int128)now * f / 10000000);
  return TRUE;
}

// Reads the system's real time even while the virtual clock is on.
extern "C" void GetSystemTimeAsFileTime(FILETIME* ft) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // FILETIME counts 100 ns since 1601-01-01.
  uint64_t v = (uint64_t)ts.tv_sec * 10000000 + ts.tv_nsec / 100 + 116444736000000000ULL;
  ft->dwLowDateTime = (DWORD)v;
  ft->dwHighDateTime = (DWORD)(v >> 32);
}

// Also stays on the real clock. struct tm counts years from 1900 and months from 0, so 124 and 0
// become 2024 and 1.
static void FillSystemTime(SYSTEMTIME* st, bool local) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t t = ts.tv_sec;
  struct tm tmv;
  if (local)
    localtime_r(&t, &tmv);
  else
    gmtime_r(&t, &tmv);
  st->wYear = (WORD)(tmv.tm_year + 1900);
  st->wMonth = (WORD)(tmv.tm_mon + 1);
  st->wDayOfWeek = (WORD)tmv.tm_wday;
  st->wDay = (WORD)tmv.tm_mday;
  st->wHour = (WORD)tmv.tm_hour;
  st->wMinute = (WORD)tmv.tm_min;
  st->wSecond = (WORD)tmv.tm_sec;
  st->wMilliseconds = (WORD)(ts.tv_nsec / 1000000);
}
extern "C" void GetLocalTime(SYSTEMTIME* st) { FillSystemTime(st, true); }
extern "C" void GetSystemTime(SYSTEMTIME* st) { FillSystemTime(st, false); }

// ---------------------------------------------------------------------------
// Clock control for tests

extern "C" void ZqSimClockSetVirtual(int enabled, int64_t start100ns) {
  std::lock_guard<std::mutex> lk(State());
  const auto realNow = std::chrono::steady_clock::now();
  // The waits are rebased first, because Rebase still needs the old g_virtualNow to work out the
  // time left.
  for (TimedWaitScope* wait : TimedWaitScope::TimedWaits()) wait->Rebase(realNow, enabled != 0, start100ns);
  g_virtual = enabled != 0;
  g_virtualNow = start100ns;
  // Blocked waits must wake to look at their new deadline and go back to sleep on the new clock.
  NotifyLocked();
}
extern "C" int ZqSimClockIsVirtual(void) { return g_virtual.load() ? 1 : 0; }
extern "C" int64_t ZqSimClockNow100ns(void) { return Now100ns(); }
// The clock only moves forward here: a zero or negative delta is ignored. Threads whose deadline
// is reached wake up and find it expired themselves.
extern "C" void ZqSimClockAdvance100ns(int64_t delta) {
  std::lock_guard<std::mutex> lk(State());
  if (delta > 0) g_virtualNow += delta;
  NotifyLocked();
}
extern "C" void ZqSimClockAdvanceMs(uint32_t ms) { ZqSimClockAdvance100ns((int64_t)ms * 10000); }
// Zero or a negative value restores the default.
extern "C" void ZqSimClockSetFrequency(int64_t countsPerSecond) {
  g_frequency.store(countsPerSecond > 0 ? countsPerSecond : 10000000);
}
extern "C" int ZqSimClockTimedWaiters(void) {
  std::lock_guard<std::mutex> lk(State());
  return g_timedWaiters;
}
// Lets a test be sure that other threads have reached their timed waits before it advances the
// clock. The timeout runs in real time, so the call returns 0 rather than hang when they do not
// come.
extern "C" int ZqSimClockWaitForTimedWaiters(int count, uint32_t realTimeoutMs) {
  std::unique_lock<std::mutex> lk(State());
  return Changed().wait_for(lk, std::chrono::milliseconds(realTimeoutMs), [&] { return g_timedWaiters >= count; })
             ? 1
             : 0;
}
extern "C" int ZqSimClockTimedWaitCount(void) {
  std::lock_guard<std::mutex> lk(State());
  return (int)WaitLog().size();
}
// The request in milliseconds, or -1 for an index outside the log.
extern "C" int64_t ZqSimClockTimedWaitRequest(int index) {
  std::lock_guard<std::mutex> lk(State());
  if (index < 0 || index >= (int)WaitLog().size()) return -1;
  return WaitLog()[index];
}
// Counts waits begun since the last reset, including those already over, whereas
// ZqSimClockWaitForTimedWaiters counts those in progress.
extern "C" int ZqSimClockWaitForTimedWaitCount(int count, uint32_t realTimeoutMs) {
  std::unique_lock<std::mutex> lk(State());
  return Changed().wait_for(lk, std::chrono::milliseconds(realTimeoutMs),
                            [&] { return (int)WaitLog().size() >= count; })
             ? 1
             : 0;
}
extern "C" void ZqSimClockResetWaitLog(void) {
  std::lock_guard<std::mutex> lk(State());
  WaitLog().clear();
}
// The earliest virtual deadline as an absolute time in 100 ns units, or -1 if none is pending;
// waits on the real clock do not appear.
extern "C" int64_t ZqSimClockNextDeadline(void) {
  std::lock_guard<std::mutex> lk(State());
  return Deadlines().empty() ? -1 : Deadlines().begin()->first;
}
