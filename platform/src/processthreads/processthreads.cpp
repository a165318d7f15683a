// Processor times, thread names and execution-state requests.

#include "zqplatform/processthreads.h"

#include "perfstats/perfstats.h"
#include "processthreads/sample.h"

#include <pthread.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

void ToFileTime(uint64_t v, FILETIME* ft) {
  ft->dwLowDateTime = (DWORD)v;
  ft->dwHighDateTime = (DWORD)(v >> 32);
}

uint64_t Ticks(const timeval& tv) { return (uint64_t)tv.tv_sec * 10000000 + (uint64_t)tv.tv_usec * 10; }

// The process counts as created when the platform was loaded.
struct StartTime {
  FILETIME ft;
  StartTime() { GetSystemTimeAsFileTime(&ft); }
};
const StartTime g_start;

thread_local EXECUTION_STATE t_executionState = 0;

std::mutex g_nameLock;
// Never destroyed: a named thread that is still ending when the process
// exits takes its name out in its own thread-exit code, after the process's
// static objects may already be gone.
std::map<DWORD, std::u16string>& Names() {
  static auto* names = new std::map<DWORD, std::u16string>();
  return *names;
}

// A thread's own name goes when the thread ends.
struct OwnName {
  DWORD id = 0;
  ~OwnName() {
    if (!id) return;
    std::lock_guard<std::mutex> lk(g_nameLock);
    Names().erase(id);
  }
};
thread_local OwnName t_ownName;

}  // namespace

extern "C" BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                                FILETIME* user) {
  if (!zqperf::ProcessTimesAvailable()) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
  }
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!creation || !exit || !kernel || !user) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *creation = g_start.ft;
  ToFileTime(0, exit);
  ToFileTime(Ticks(ru.ru_stime), kernel);
  ToFileTime(Ticks(ru.ru_utime), user);
  return TRUE;
}

extern "C" EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
  const EXECUTION_STATE known =
      ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_USER_PRESENT | ES_AWAYMODE_REQUIRED | ES_CONTINUOUS;
  if (flags & ~known) return 0;
  // Windows always reports the continuous bit in the previous state.
  EXECUTION_STATE previous = t_executionState | ES_CONTINUOUS;
  if (flags & ES_CONTINUOUS) t_executionState = flags & ~ES_CONTINUOUS;
  return previous;
}

extern "C" HRESULT SetThreadDescription(HANDLE thread, LPCWSTR description) {
  if (!description) return E_INVALIDARG;
  DWORD id = GetThreadId(thread);
  if (!id) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  std::u16string name(description);
  if (id == GetCurrentThreadId()) {
    char utf8[64];
    int n = WideCharToMultiByte(CP_UTF8, 0, description, -1, utf8, (int)sizeof(utf8), nullptr, nullptr);
    if (n <= 0) {
      // Longer than the buffer: the system name is cut anyway.
      n = WideCharToMultiByte(CP_UTF8, 0, name.substr(0, 15).c_str(), -1, utf8, (int)sizeof(utf8), nullptr, nullptr);
      if (n <= 0) utf8[0] = 0;
    }
    // The system keeps 15 bytes; cut at a character boundary.
    size_t len = strlen(utf8);
    if (len > 15) {
      len = 15;
      while (len > 0 && ((unsigned char)utf8[len] & 0xC0) == 0x80) --len;
      utf8[len] = 0;
    }
    pthread_setname_np(pthread_self(), utf8);
    t_ownName.id = id;
  }
  std::lock_guard<std::mutex> lk(g_nameLock);
  Names()[id] = name;
  return S_OK;
}

extern "C" HRESULT GetThreadDescription(HANDLE thread, LPWSTR* description) {
  if (!description) return E_INVALIDARG;
  *description = nullptr;
  DWORD id = GetThreadId(thread);
  if (!id) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  std::u16string name;
  {
    std::lock_guard<std::mutex> lk(g_nameLock);
    auto it = Names().find(id);
    if (it != Names().end()) name = it->second;
  }
  WCHAR* copy = (WCHAR*)malloc((name.size() + 1) * sizeof(WCHAR));
  if (!copy) return E_OUTOFMEMORY;
  memcpy(copy, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *description = copy;
  return S_OK;
}

extern "C" BOOL GetThreadContext(HANDLE thread, LPCONTEXT context) {
  if (!context) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  zqk::ThreadRegisters r;
  if (!zqk::SampleThreadRegisters(thread, &r)) return FALSE;
  if ((context->ContextFlags & CONTEXT_CONTROL) == CONTEXT_CONTROL) {
    context->Rip = r.ip;
    context->Rsp = r.sp;
    context->Rbp = r.fp;
    context->EFlags = r.flags;
  }
  return TRUE;
}
