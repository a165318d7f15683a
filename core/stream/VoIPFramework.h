// The module framework every processing object of the core library stands
// on: the push, pull and frame-source interfaces, the lock and its scoped
// guard, the library clock and the string holder that converts on request.
#pragma once

#include "zqplatform/win32.h"

// Push interface: a producer hands one unit of data to the next object.
// data and info are valid only during the call.
class IVoIPSink {
 public:
  virtual void OnData(const void* data, int length, const void* info, int infoSize) = 0;
};

// Pull interface: a consumer that sets the pace asks for one block. *length
// is output only; info and infoSize may be NULL.
class IVoIPSource {
 public:
  virtual void Pull(void* buffer, int* length, void* info, int* infoSize) = 0;
};

// Frame-source interface: a consumer borrows one video frame at a time. A
// non-zero token is given back exactly once through ReleaseFrame.
class IVoIPSourceEx {
 public:
  virtual UINT_PTR GetFrame(const BYTE** data, int* length, const void** info, int* infoSize) = 0;
  virtual void ReleaseFrame(UINT_PTR token) = 0;
};

// A recursive critical section. Every module object owns one by value.
class CVoIPCritSec {
 public:
  CVoIPCritSec();
  virtual ~CVoIPCritSec();
  void Lock();
  void Unlock();
  // Nonzero when the section was taken; never waits.
  int TryLock();

  CVoIPCritSec(const CVoIPCritSec&) = delete;
  CVoIPCritSec& operator=(const CVoIPCritSec&) = delete;

 private:
  CRITICAL_SECTION m_cs;
};

// Holds a CVoIPCritSec for the extent of a scope.
class CVoIPAutoLock {
 public:
  explicit CVoIPAutoLock(CVoIPCritSec* lock);
  virtual ~CVoIPAutoLock();

  CVoIPAutoLock(const CVoIPAutoLock&) = delete;
  CVoIPAutoLock& operator=(const CVoIPAutoLock&) = delete;

 private:
  CVoIPCritSec* m_lock;
};

// Library clock: the performance-counter reading taken as the time origin.
// Returns nonzero when the counter could be read.
int ResetReferenceClock();
// Time since the origin in 100-nanosecond units.
LONGLONG GetReferenceTime();

// A string held in wide or multibyte form that converts to the other form on
// first request. The string given to the constructor is borrowed.
class CAutoConvertString {
 public:
  CAutoConvertString(const WCHAR* text, int codePage);
  CAutoConvertString(const char* text, int codePage);
  virtual ~CAutoConvertString();
  const WCHAR* GetWide();
  const char* GetNarrow();

  CAutoConvertString(const CAutoConvertString&) = delete;
  CAutoConvertString& operator=(const CAutoConvertString&) = delete;

 private:
  const WCHAR* m_wide;
  const char* m_narrow;
  void* m_owned;
  int m_codePage;
};
