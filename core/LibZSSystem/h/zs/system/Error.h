// Error exceptions and diagnostics of the system helper library.
#pragma once

#include <cstdarg>
#include <list>

#include "zqplatform/win32.h"

// An exception that owns one formatted message text (NULL: no message).
class MyError {
 public:
  MyError();
  MyError(const MyError& other);
  MyError& operator=(const MyError& other);
  explicit MyError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  ~MyError();

  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list args);
  // Takes the other's text without copying it; the other is left empty.
  void TakeMessage(MyError& other);
  void CopyMessage(const MyError& other);
  void SetMessage(const char* text);
  void ClearMessage();
  void SwapMessage(MyError& other);

  const char* gets() const { return buf; }
  const char* c_str() const { return buf ? buf : ""; }
  bool empty() const { return !buf || !*buf; }

  // Shows the message to the user: a line on the debugger output, the log
  // call, and a message box (owner and caption as given) that the calling
  // thread waits on. Nothing for an empty message.
  void Report(HWND owner, const char* caption) const;

 protected:
  char* buf;
};

class MyMemoryError : public MyError {
 public:
  MyMemoryError();
};

// The caller's text with the system's description of a Win32 error in place
// of the last "%s" left after formatting: callers write "%%s" where it goes.
class MyWin32Error : public MyError {
 public:
  MyWin32Error(const char* format, DWORD error, ...);
};

[[noreturn]] void RaiseOutOfMemory();

// Error kinds of other libraries' codes, each a MyError with its message.
const char* ZSGetCodecErrorText(int code);
MyError MyMMIOError(const char* context, uint32_t code);
MyError MyAVIError(const char* context, uint32_t code);
MyError MyExceptionError(const char* format, uint32_t exceptionCode);
MyError MyUserAbortError();
MyError MyInternalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Precondition reporters: they never stop the program. Their answer tells the
// check site what to do: 0 break into the debugger, 2 silence the site for
// the rest of the process, anything else go on.
int ReportAssert(const char* expression, const char* file, int line);
int ReportNullPointer(const char* name, const char* file, int line);
// Reports received so far in this process (a diagnostic counter).
long ZSAssertReportCount();

// Runs a message box on a thread of its own, waits for it and returns the
// button chosen (0 when the thread could not be started).
int ShowMessageBoxOnThread(HWND owner, const char* text, const char* caption, UINT flags);

// The error log: lines of a severity (3: error). Nothing is recorded yet.
void ZSLogWrite(int severity, const WCHAR* text);

template <class C>
class ZSStringT;

// A log with one operation; the destructor is not virtual.
class ZSLogger {
 public:
  explicit ZSLogger(int value);
  ~ZSLogger();
  virtual void Log(int severity, const WCHAR* text);

 private:
  std::list<ZSStringT<WCHAR>> mEntries;
  int mValue;
  bool mbEnabled;
};

// printf-style text to the debugger, at most 4,095 characters.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace zs_detail {
inline void OnReport(int answer, volatile bool& enabled) {
  if (answer == 0)
    DebugBreak();
  else if (answer == 2)
    enabled = false;
}
}  // namespace zs_detail

// Each check site has its own enable flag; a failing check is reported once
// and execution goes on as if it had passed.
#define ZS_ASSERT(expr)                                                                        \
  do {                                                                                         \
    static volatile bool zs_site_enabled_ = true;                                              \
    if (zs_site_enabled_ && !(expr))                                                           \
      zs_detail::OnReport(ReportAssert(#expr, __FILE__, __LINE__), zs_site_enabled_);          \
  } while (0)

#define ZS_ASSERT_TEXT(expr, text)                                                             \
  do {                                                                                         \
    static volatile bool zs_site_enabled_ = true;                                              \
    if (zs_site_enabled_ && !(expr))                                                           \
      zs_detail::OnReport(ReportAssert(text, __FILE__, __LINE__), zs_site_enabled_);           \
  } while (0)

#define ZS_ASSERT_NOT_NULL(ptr)                                                                \
  do {                                                                                         \
    static volatile bool zs_site_enabled_ = true;                                              \
    if (zs_site_enabled_ && !(ptr))                                                            \
      zs_detail::OnReport(ReportNullPointer(#ptr, __FILE__, __LINE__), zs_site_enabled_);      \
  } while (0)

#define ZS_NEVER_HERE ZS_ASSERT_TEXT(false, "[never here]")
