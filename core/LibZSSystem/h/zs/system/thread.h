// Worker threads, events and semaphores of the system helper library.
#pragma once

#include "zqplatform/win32.h"

class WorkerThread {
 public:
  explicit WorkerThread(const char* name = nullptr);
  // Not virtual: a derived object joins its thread in its own destructor.
  ~WorkerThread();

  bool isThreadAttached() const { return mhThread != nullptr; }
  bool Start();
  void Wait();
  void Detach();
  bool IsRunning();
  uint32_t GetInstructionPointer();
  static void ExitCurrent();

 protected:
  virtual void Run() = 0;

 private:
  static unsigned __stdcall Entry(void* self);

  const char* mpName;
  HANDLE mhThread;
  uint32_t mThreadId;
};

// Debugger name of a thread; without a debugger it has no effect.
void SetThreadDebugName(DWORD threadId, const char* name);
typedef void (*ZSThreadHook)(int starting, const char* name);
void SetThreadHook(ZSThreadHook hook);

// Scope records kept while a worker thread runs, for crash reports.
class ProtectedScopeOutput {
 public:
  virtual void Write(const char* text) = 0;
  virtual void Write(const char* format, const char* arg) = 0;
};

class ProtectedScope {
 public:
  ProtectedScope(const char* file, int line, const char* format, const char* arg)
      : mpPrevious(nullptr), mpFile(file), mLine(line), mpFormat(format), mpArg(arg) {}
  virtual void Write(ProtectedScopeOutput& out) const {
    if (mpArg)
      out.Write(mpFormat, mpArg);
    else
      out.Write(mpFormat);
  }
  ProtectedScope* mpPrevious;
  const char* mpFile;
  int mLine;
  const char* mpFormat;
  const char* mpArg;
};
extern ProtectedScope* (*g_pZSProtectedScopePush)(ProtectedScope*);
extern void (*g_pZSProtectedScopePop)(ProtectedScope*);

class EventSignal {
 public:
  EventSignal();  // auto-reset, not signalled
  explicit EventSignal(bool manualReset);
  ~EventSignal();
  EventSignal(const EventSignal&) = delete;
  EventSignal& operator=(const EventSignal&) = delete;

  void Signal();
  void Wait();
  bool Poll();
  void Reset();
  int WaitEither(EventSignal& other);
  int WaitAny3(EventSignal& a, EventSignal& b);
  static int WaitForSignals(EventSignal* const* signals, int count);
  HANDLE getHandle() const { return h; }

 private:
  HANDLE h;
};

class CountingSemaphore {
 public:
  explicit CountingSemaphore(int initial);
  ~CountingSemaphore();
  void Reset(int count);
  HANDLE getHandle() const { return h; }

 private:
  HANDLE h;
};

DWORD ZSGetCurrentThreadId();
DWORD ZSGetCurrentProcessId();
void ZSSleep(int milliseconds);
void ZSThreadNothing();
