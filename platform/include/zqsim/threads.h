// Thread observation for tests only.
#pragma once

#include "zqplatform/win32.h"

extern "C" {
// Priority last set on the thread with this id (THREAD_PRIORITY_NORMAL when
// none was set), or THREAD_PRIORITY_ERROR_RETURN for an unknown id.
int ZqSimThreadPriorityById(DWORD threadId);
// Number of kernel-object handles currently open (events, threads, ...).
long ZqSimOpenHandleCount(void);
// 1 while the thread with this id is blocked in a wait that nothing has
// satisfied yet (none of its objects signalled), else 0.
int ZqSimThreadIsBlocked(DWORD threadId);
}
