// Control of the stand-in's message boxes, for tests only.
#pragma once

#include <string>

#include "zqplatform/win32.h"

extern "C" {
// The button every following box answers with; 0 returns to the first
// button of each box (IDOK, IDABORT, IDYES, IDRETRY or IDCANCEL).
void ZqSimMessageBoxSetAnswer(int answer);
// Forgets the boxes recorded so far.
void ZqSimMessageBoxReset(void);
int ZqSimMessageBoxCount(void);
}

namespace zqsim {
struct MessageBoxRecord {
  HWND owner = nullptr;
  std::string text, caption;  // UTF-8
  UINT type = 0;
  DWORD threadId = 0;  // the thread that asked for the box
  int answer = 0;
};
// The index-th box since the last reset (oldest first); false when there is
// none.
bool MessageBoxAt(int index, MessageBoxRecord* record);
}  // namespace zqsim
