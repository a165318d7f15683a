// Thread observation for tests only.
#pragma once

#include "zqplatform/win32.h"

extern "C" {
// Priority last set on the thread with this id (THREAD_PRIORITY_NORMAL when
// none was set), or THREAD_PRIORITY_ERROR_RETURN for an unknown id.
int ZqSimThreadPriorityById(DWORD threadId);
// Number of kernel-object handles currently open (events, threads, ...).
long ZqSimOpenHandleCount(void);
}
