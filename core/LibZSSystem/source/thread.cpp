// Worker threads, events and semaphores.

#include "zs/system/thread.h"

#include <cstring>

#include "zs/system/Error.h"
#include "zs/system/text.h"
#include "zqplatform/processthreads.h"

namespace {
// Runs a worker's body on its own system thread and wraps the system's events and semaphores.
// Start hands the object to Entry, which names the thread, reports to the hook, pushes a protected
// scope and calls Run. The handle stays open until Wait, Detach or an IsRunning that finds the
// thread finished closes it, and after that Start can be used again. The hook and the two scope
// pointers are shared by all workers and read without a lock, so they belong in place before the
// first Start.
ZSThreadHook g_threadHook = nullptr;
ProtectedScope* DefaultPush(ProtectedScope*) { return nullptr; }
void DefaultPop(ProtectedScope*) {}
}  // namespace

ProtectedScope* (*g_pZSProtectedScopePush)(ProtectedScope*) = DefaultPush;
void (*g_pZSProtectedScopePop)(ProtectedScope*) = DefaultPop;

void SetThreadHook(ZSThreadHook hook) { g_threadHook = hook; }

// The name goes to the platform's thread description, which is what a
// debugger shows. The platform names only the calling thread for the
// system, so another thread's id is left alone (the thread entry only ever
// names itself).
void SetThreadDebugName(DWORD threadId, const char* name) {
  if (!name || threadId != GetCurrentThreadId()) return;
  ZSStringW wide = ZSTextAnsiToWide(name, -1);
  SetThreadDescription(GetCurrentThread(), wide.c_str());
}

WorkerThread::WorkerThread(const char* name) : mpName(name), mhThread(nullptr), mThreadId(0) {}

WorkerThread::~WorkerThread() {
  if (isThreadAttached()) Wait();
}

bool WorkerThread::Start() {
  ZS_ASSERT(!isThreadAttached());
  if (!isThreadAttached()) {
    unsigned id = 0;
    // The new thread may already be running before this call returns, so Entry asks the system for
    // its own id and does not rely on mThreadId. A failed start gives 0, which leaves the handle
    // null.
    mhThread = (HANDLE)_beginthreadex(nullptr, 0, Entry, this, 0, &id);
    mThreadId = mhThread ? id : 0;
  }
  return mhThread != nullptr;
}

void WorkerThread::Wait() {
  if (isThreadAttached()) {
    WaitForSingleObject(mhThread, INFINITE);
    Detach();
    mThreadId = 0;
  }
}

// Closes the handle only; a running thread carries on. Entry still works through this object,
// which must therefore outlive the thread.
void WorkerThread::Detach() {
  if (isThreadAttached()) {
    CloseHandle(mhThread);
    mhThread = nullptr;
    mThreadId = 0;
  }
}

bool WorkerThread::IsRunning() {
  if (!isThreadAttached()) return false;
  // A zero timeout makes this a test, not a wait. Any result but a timeout also closes the handle
  // below.
  if (WaitForSingleObject(mhThread, 0) == WAIT_TIMEOUT) return true;
  Detach();
  return false;
}

// The platform stops the thread for the moment of the read, so no separate
// suspend and resume are needed. The interface keeps the low 32 bits.
uint32_t WorkerThread::GetInstructionPointer() {
  if (!isThreadAttached()) return 0;
  CONTEXT context;
  memset(&context, 0, sizeof(context));
  context.ContextFlags = CONTEXT_CONTROL;
  if (!GetThreadContext(mhThread, &context)) return 0;
  return (uint32_t)context.Rip;
}

void WorkerThread::ExitCurrent() { _endthreadex(0); }

unsigned __stdcall WorkerThread::Entry(void* p) {
  WorkerThread* self = static_cast<WorkerThread*>(p);
  const char* name = self->mpName;
  if (name) SetThreadDebugName(GetCurrentThreadId(), name);
  if (g_threadHook) g_threadHook(1, name);
  ProtectedScope scope("source\\thread", 163, "running thread \"%.64s\"", name);
  scope.mpPrevious = g_pZSProtectedScopePush(&scope);
  // Declared after scope, so it is destroyed first and the pop happens while scope still exists,
  // also when Run throws.
  struct Pop {
    ProtectedScope& s;
    ~Pop() { g_pZSProtectedScopePop(s.mpPrevious); }
  } pop{scope};
  self->Run();
  if (g_threadHook) g_threadHook(0, nullptr);
  return 0;
}

EventSignal::EventSignal() : h(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
EventSignal::EventSignal(bool manualReset) : h(CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr)) {}
EventSignal::~EventSignal() {
  if (h) CloseHandle(h);
}
void EventSignal::Signal() { SetEvent(h); }
void EventSignal::Wait() { WaitForSingleObject(h, INFINITE); }
// On an auto-reset event a successful poll consumes the signal, so a second poll gives false until
// the next Signal.
bool EventSignal::Poll() { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
void EventSignal::Reset() { ResetEvent(h); }
int EventSignal::WaitEither(EventSignal& other) {
  HANDLE hs[2] = {h, other.h};
  return (int)WaitForMultipleObjects(2, hs, FALSE, INFINITE);
}
int EventSignal::WaitAny3(EventSignal& a, EventSignal& b) {
  HANDLE hs[3] = {h, a.h, b.h};
  return (int)WaitForMultipleObjects(3, hs, FALSE, INFINITE);
}
int EventSignal::WaitForSignals(EventSignal* const* signals, int count) {
  ZS_ASSERT(count <= 16);
  HANDLE hs[16];
  int n = 0;
  for (int i = 0; i < count && n < 16; ++i)
    if (signals[i] && signals[i]->h) hs[n++] = signals[i]->h;
  if (!n) return -1;
  DWORD r = WaitForMultipleObjects((DWORD)n, hs, FALSE, INFINITE);
  return r == WAIT_FAILED ? -1 : (int)r;
}

CountingSemaphore::CountingSemaphore(int initial) : h(CreateSemaphoreW(nullptr, initial, 0x0FFFFFFF, nullptr)) {}
CountingSemaphore::~CountingSemaphore() {
  if (h) CloseHandle(h);
}
void CountingSemaphore::Reset(int count) {
  while (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
  }
  // The loop above has taken every available count without blocking. Zero is skipped because the
  // system rejects a release of nothing.
  if (count) ReleaseSemaphore(h, count, nullptr);
}

DWORD ZSGetCurrentThreadId() { return GetCurrentThreadId(); }
DWORD ZSGetCurrentProcessId() { return GetCurrentProcessId(); }
void ZSSleep(int milliseconds) {
  // A negative value cast to DWORD would become a huge delay, and -1 an endless one.
  if (milliseconds > 0) Sleep((DWORD)milliseconds);
}
void ZSThreadNothing() {}
