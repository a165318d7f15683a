// Process and thread information of the stand-in platform: processor times,
// thread names and the execution-state hint.
#pragma once

#include "zqplatform/win32.h"

#define ES_SYSTEM_REQUIRED 0x00000001UL
#define ES_DISPLAY_REQUIRED 0x00000002UL
#define ES_USER_PRESENT 0x00000004UL
#define ES_AWAYMODE_REQUIRED 0x00000040UL
#define ES_CONTINUOUS 0x80000000UL
typedef DWORD EXECUTION_STATE;

extern "C" {
// The current process only (GetCurrentProcess() or a handle of it): creation
// time, exit time 0, and the processor time spent in the kernel and in user
// mode, in 100 ns units. Other processes: ERROR_INVALID_HANDLE.
BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user);

// Records the calling thread's request (kept while ES_CONTINUOUS is set) and
// returns the previous one; 0 for flags it does not know. Nothing on this
// platform sleeps on its own, so the request has no further effect.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

// Thread names as a debugger shows them. The name of the calling thread also
// becomes its system name (cut to the system's 15 bytes); another thread's
// name is kept for GetThreadDescription only. GetThreadDescription hands out
// a copy to release with free(); a thread without a name gives "".
HRESULT SetThreadDescription(HANDLE thread, LPCWSTR description);
HRESULT GetThreadDescription(HANDLE thread, LPWSTR* description);
}

// Thread context: only the control registers of the processor the stand-in
// runs on (the instruction pointer, stack and frame pointers and flags).
#define CONTEXT_CONTROL 0x00100001L
struct CONTEXT {
  DWORD ContextFlags;
  DWORD EFlags;
  DWORD64 Rsp;
  DWORD64 Rbp;
  DWORD64 Rip;
};
typedef CONTEXT* LPCONTEXT;

extern "C" {
// Reads a running thread's control registers. The thread need not be
// suspended first: it is stopped for the moment of the read. Fails with
// ERROR_INVALID_HANDLE for a handle that is not a thread's, and with
// ERROR_ACCESS_DENIED once the thread has ended.
BOOL GetThreadContext(HANDLE thread, LPCONTEXT context);
}
