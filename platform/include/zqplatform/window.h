// Windows and monitors of the stand-in. There is no window system: a
// window is an entry in the one handle table that dialogs and their
// controls also live in (zqplatform/dialog.h declares the calls both
// share: IsWindow, DestroyWindow, MoveWindow, ShowWindow, ...). A window
// owns a client rectangle and an in-memory picture of what was last
// presented into it, which tests read back (zqsim/windows.h). Windows have
// no frame: the client area is the whole window, so a top-level window's
// rectangle is its client area in screen coordinates and a child's is in
// its parent's client coordinates.
//
// Monitors are rectangles of the virtual screen, the primary one at (0, 0)
// (by default one display of 1920 x 1080).
#pragma once

#include "zqplatform/dialog.h"

#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
#define MONITOR_DEFAULTTONEAREST 0x00000002

#define MONITORINFOF_PRIMARY 0x00000001
#define CCHDEVICENAME 32

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
typedef MONITORINFO* LPMONITORINFO;
struct MONITORINFOEXW : MONITORINFO {
  WCHAR szDevice[CCHDEVICENAME];
};
static_assert(sizeof(MONITORINFO) == 40, "MONITORINFO");
static_assert(sizeof(MONITORINFOEXW) == 104, "MONITORINFOEXW");

extern "C" {
// (0, 0, width, height) of the window's client area.
BOOL GetClientRect(HWND window, LPRECT rect);
// The window's rectangle in screen coordinates.
BOOL GetWindowRect(HWND window, LPRECT rect);
BOOL ClientToScreen(HWND window, LPPOINT point);
BOOL ScreenToClient(HWND window, LPPOINT point);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR text, int maxChars);
int GetWindowTextLengthW(HWND window);
// The monitor the window's rectangle overlaps most; for a window on no
// monitor the flags decide (NULL, the primary or the nearest monitor).
// NULL with ERROR_INVALID_WINDOW_HANDLE for a handle that is no window.
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
// cbSize must be that of MONITORINFO or MONITORINFOEXW.
BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
BOOL GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info);
// SM_CXSCREEN and SM_CYSCREEN: the primary monitor's size; the virtual
// screen's origin and size; SM_CMONITORS. 0 for anything else.
int GetSystemMetrics(int index);
}
