#include "TimedTask.h"

CTimedTask::CTimedTask()
    : m_unitsPerTick(0),
      m_unitsPerSecond(0),
      m_thread(nullptr),
      m_stopEvent(nullptr),
      m_startedEvent(nullptr),
      m_startResult(0) {}

CTimedTask::~CTimedTask() { Stop(); }

int CTimedTask::OnTimedTaskStart() { return 1; }
int CTimedTask::OnTimedTask() { return 1; }
void CTimedTask::OnTimedTaskStop() {}

int CTimedTask::Start(unsigned unitsPerTick, unsigned unitsPerSecond) {
  if (m_thread) return 0;
  // A zero period would make the catch-up loop run forever without looking
  // at the stop event, and a zero scale would divide by zero.
  if (unitsPerTick == 0 || unitsPerSecond == 0) return 0;
  m_unitsPerTick = unitsPerTick;
  m_unitsPerSecond = unitsPerSecond;
  m_startResult = 0;
  m_stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_startedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (m_stopEvent && m_startedEvent) {
    m_thread = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
    if (m_thread) {
      WaitForSingleObject(m_startedEvent, INFINITE);
      if (m_startResult) return 1;
    }
  }
  Stop();
  return 0;
}

void CTimedTask::Stop() {
  if (m_thread) {
    SetEvent(m_stopEvent);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  if (m_stopEvent) {
    CloseHandle(m_stopEvent);
    m_stopEvent = nullptr;
  }
  if (m_startedEvent) {
    CloseHandle(m_startedEvent);
    m_startedEvent = nullptr;
  }
}

DWORD WINAPI CTimedTask::ThreadEntry(LPVOID param) {
  return (DWORD) static_cast<CTimedTask*>(param)->ThreadProc();
}

// Milliseconds until `units` more units have passed, at least 1. The product
// is 32-bit as the pacing needs no more: a wrapped product only shortens the
// wait, and the credit alone decides when a tick runs.
static DWORD WaitMs(unsigned units, unsigned unitsPerSecond) {
  DWORD ms = (DWORD)(units * 1000u) / unitsPerSecond;
  return ms ? ms : 1;
}

int CTimedTask::ThreadProc() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  m_startResult = OnTimedTaskStart();
  const int started = m_startResult;
  SetEvent(m_startedEvent);
  if (!started) return -1;

  DWORD wait = WaitMs(m_unitsPerTick, m_unitsPerSecond);
  DWORD last = GetTickCount();
  ULONGLONG elapsed = 0;
  ULONGLONG previousUnits = 0;
  // 64-bit, so that a stall of more than 2^32 units (minutes at video
  // rates) still runs every missed period instead of wrapping.
  ULONGLONG credit = 0;
  int running = 1;

  while (running) {
    if (WaitForSingleObject(m_stopEvent, wait) == WAIT_OBJECT_0) break;
    for (;;) {
      const DWORD now = GetTickCount();
      elapsed += (DWORD)(now - last);
      last = now;
      const ULONGLONG units = elapsed * m_unitsPerSecond / 1000;
      credit += units - previousUnits;
      previousUnits = units;
      if (credit < m_unitsPerTick) {
        wait = WaitMs((unsigned)(m_unitsPerTick - credit), m_unitsPerSecond);
        break;
      }
      while (credit >= m_unitsPerTick && running) {
        running = OnTimedTask();
        credit -= m_unitsPerTick;
      }
      if (!running) break;
    }
  }
  OnTimedTaskStop();
  return 0;
}
