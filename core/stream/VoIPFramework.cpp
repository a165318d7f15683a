/*
 * Supplies the lock, clock and text conversion that module objects share. The scoped guard enters
 * a critical section in its constructor and leaves it in its destructor, so an early return still
 * unlocks. The clock measures the performance counter against one file-wide origin, so a reset
 * shifts the time for all callers. The string holder converts on first request and keeps the
 * result until it is destroyed.
 */
#include "VoIPFramework.h"

#include <new>

CVoIPCritSec::CVoIPCritSec() { InitializeCriticalSection(&m_cs); }
CVoIPCritSec::~CVoIPCritSec() { DeleteCriticalSection(&m_cs); }
void CVoIPCritSec::Lock() { EnterCriticalSection(&m_cs); }
void CVoIPCritSec::Unlock() { LeaveCriticalSection(&m_cs); }
int CVoIPCritSec::TryLock() { return TryEnterCriticalSection(&m_cs) ? 1 : 0; }

CVoIPAutoLock::CVoIPAutoLock(CVoIPCritSec* lock) : m_lock(lock) { m_lock->Lock(); }
CVoIPAutoLock::~CVoIPAutoLock() { m_lock->Unlock(); }

namespace {
LONGLONG g_clockOrigin = 0;
}

// A failed read keeps the previous origin. Before the first success the origin is 0, so times
// count from the counter's own zero.
int ResetReferenceClock() {
  LARGE_INTEGER now;
  if (!QueryPerformanceCounter(&now)) return 0;
  g_clockOrigin = now.QuadPart;
  return 1;
}

LONGLONG GetReferenceTime() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  if (frequency.QuadPart <= 0) return 0;
  const LONGLONG difference = now.QuadPart - g_clockOrigin;
  // Whole seconds and the remainder are scaled apart, so that the product
  // cannot overflow for any uptime or counter frequency.
  const LONGLONG seconds = difference / frequency.QuadPart;
  const LONGLONG remainder = difference % frequency.QuadPart;
  // At 3,000,000 counts per second, a difference of 7,500,000 splits into 2 seconds and 1,500,000
  // counts: 20,000,000 + 5,000,000 = 25,000,000 units.
  return seconds * 10000000 + remainder * 10000000 / frequency.QuadPart;
}

CAutoConvertString::CAutoConvertString(const WCHAR* text, int codePage)
    : m_wide(text), m_narrow(nullptr), m_owned(nullptr), m_codePage(codePage) {}

CAutoConvertString::CAutoConvertString(const char* text, int codePage)
    : m_wide(nullptr), m_narrow(text), m_owned(nullptr), m_codePage(codePage) {}

// Both getters allocate with new char[], the wide one through a cast, so this delete[] matches
// either buffer.
CAutoConvertString::~CAutoConvertString() { delete[] static_cast<char*>(m_owned); }

const WCHAR* CAutoConvertString::GetWide() {
  if (m_wide) return m_wide;
  if (!m_narrow) return nullptr;
  // Length -1 includes the terminator: "abc" gives n = 4 and an empty string 1, so 0 can only mean
  // failure.
  int n = MultiByteToWideChar(m_codePage, 0, m_narrow, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  WCHAR* buffer = reinterpret_cast<WCHAR*>(new (std::nothrow) char[n * sizeof(WCHAR)]);
  if (!buffer) return nullptr;
  if (MultiByteToWideChar(m_codePage, 0, m_narrow, -1, buffer, n) != n) {
    delete[] reinterpret_cast<char*>(buffer);
    return nullptr;
  }
  m_owned = buffer;
  m_wide = buffer;
  return m_wide;
}

const char* CAutoConvertString::GetNarrow() {
  if (m_narrow) return m_narrow;
  if (!m_wide) return nullptr;
  int n = WideCharToMultiByte(m_codePage, 0, m_wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return nullptr;
  char* buffer = new (std::nothrow) char[n];
  if (!buffer) return nullptr;
  if (WideCharToMultiByte(m_codePage, 0, m_wide, -1, buffer, n, nullptr, nullptr) != n) {
    delete[] buffer;
    return nullptr;
  }
  // One owned pointer suffices: after a conversion both forms are set, and neither getter
  // allocates again.
  m_owned = buffer;
  m_narrow = buffer;
  return m_narrow;
}
