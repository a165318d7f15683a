// The periodic worker thread of the core library. A subclass overrides
// OnTimedTask, which runs once per period measured in the caller's units;
// after a stall every missed period runs back to back.
#pragma once

#include "zqplatform/win32.h"

class CTimedTask {
 public:
  CTimedTask();
  virtual ~CTimedTask();

  // Starts the worker and returns once the start hook ran on it: 1 when the
  // hook succeeded, 0 when the task runs already, a period or the unit scale
  // is 0, or the thread, an event or the start hook failed.
  int Start(unsigned unitsPerTick, unsigned unitsPerSecond);
  // Signals the worker and joins it. Safe at any time and more than once;
  // never from inside OnTimedTask.
  void Stop();

 protected:
  virtual int OnTimedTaskStart();
  virtual int OnTimedTask();
  virtual void OnTimedTaskStop();
  virtual int ThreadProc();

  static DWORD WINAPI ThreadEntry(LPVOID param);

  unsigned m_unitsPerTick;
  unsigned m_unitsPerSecond;
  HANDLE m_thread;
  HANDLE m_stopEvent;
  HANDLE m_startedEvent;
  int m_startResult;
};
