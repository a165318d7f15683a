// Window procedures and the foreground window (user32). Windows of the
// stand-in are Unicode windows unless a test says otherwise
// (zqsim/winproc.h); the default procedure keeps the window's text.
#pragma once

#include "zqplatform/dialog.h"

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

extern "C" {
BOOL IsWindowUnicode(HWND window);
// Calls the procedure with the message (0 for a NULL procedure).
LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH act on the window's text
// (wide or narrow by the call); other messages give 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The window the user works in; NULL when none (or it went away).
HWND GetForegroundWindow(void);
BOOL SetForegroundWindow(HWND window);
// The id of the thread that made the window, and of its process.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
}
