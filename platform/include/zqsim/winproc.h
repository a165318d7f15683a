// Control of the stand-in's window procedures, foreground window and menus,
// for tests only.
#pragma once

#include "zqplatform/win32.h"

extern "C" {
// Makes the window one of another process (its id), as a window of
// another program the user switched to.
void ZqSimWindowSetProcess(HWND window, DWORD processId);
// Makes the window a narrow-character window (or a Unicode one again).
void ZqSimWindowSetUnicode(HWND window, int unicode);
// Makes the window the foreground window whatever it is (NULL: none).
void ZqSimSetForegroundWindow(HWND window);
// How many calls went through CallWindowProcA and CallWindowProcW, and
// through DefWindowProcA and DefWindowProcW, since the last reset.
void ZqSimWindowProcCalls(int* narrow, int* wide, int* defNarrow, int* defWide);
void ZqSimWindowProcReset(void);
// Menus not destroyed yet, and device contexts not released.
int ZqSimMenuCount(void);
int ZqSimDcCount(void);
}
