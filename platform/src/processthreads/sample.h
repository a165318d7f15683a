// Reading a running thread's registers; the thread table lives in the win32
// area, which answers this for the handles it made.
#pragma once

#include "zqplatform/win32.h"

namespace zqk {
struct ThreadRegisters {
  DWORD64 ip, sp, fp;
  DWORD flags;
};
// Interrupts the thread for a moment to read its registers; false with the
// last error set when the handle is no thread, the thread has ended or the
// processor is not one this reading knows.
bool SampleThreadRegisters(HANDLE thread, ThreadRegisters* out);
}  // namespace zqk
