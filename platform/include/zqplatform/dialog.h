// Dialog boxes of the stand-in (user32 dialogs and controls, and the
// common open-file dialog of comdlg32). No window appears: a dialog is a
// table of controls by id that keeps their text, items, selection, check
// state, visibility and enabled state; messages to the dialog go to its
// dialog procedure at once. Tests read the controls and act as the user
// through zqsim/dialog.h.
//
// Dialog templates and string resources live in the module that owns them,
// as exported records named zqres_dialog_<id> and zqres_string_<id>
// (ZQ_DIALOG_RESOURCE, ZQ_STRING_RESOURCE), so that a module's resources are
// found from its module handle as on Windows.
#pragma once

#include "zqplatform/win32.h"

#define WM_DESTROY 0x0002
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111

#ifndef HIWORD
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#endif
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)

#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CHILD 0x40000000L
#define WS_TABSTOP 0x00010000L
#define ES_READONLY 0x0800L
#define ES_NUMBER 0x2000L
#define ES_AUTOHSCROLL 0x0080L
#define CBS_DROPDOWNLIST 0x0003L
#define BS_PUSHBUTTON 0x0000L
#define BS_AUTOCHECKBOX 0x0003L

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

#define BN_CLICKED 0
#define EN_CHANGE 0x0300
#define CBN_SELCHANGE 1

#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001

#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define CB_ADDSTRING 0x0143
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E
#define CB_ERR (-1)

#define GWLP_USERDATA (-21)
#define DWLP_USER 16

typedef INT_PTR(CALLBACK* DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// One control of a dialog template. Classes: "BUTTON", "EDIT", "COMBOBOX", "STATIC".
struct ZQ_DLGITEM {
  WORD id;  // 0xFFFF for controls without an id
  const char* windowClass;
  const WCHAR* text;
  DWORD style;
  short x, y, cx, cy;  // dialog units
};
struct ZQ_DLGTEMPLATE {
  DWORD style;
  const WCHAR* font;
  WORD pointSize;
  short cx, cy;  // dialog units
  WORD count;
  const ZQ_DLGITEM* items;
};
#define ZQ_DIALOG_RESOURCE(id) \
  extern "C" __attribute__((visibility("default"))) const ZQ_DLGTEMPLATE zqres_dialog_##id
#define ZQ_STRING_RESOURCE(id) \
  extern "C" __attribute__((visibility("default"))) const WCHAR zqres_string_##id[]

extern "C" {
// Creates the dialog of the module's template (MAKEINTRESOURCEW(id)) and
// sends it WM_INITDIALOG with init; NULL when the module has no such template.
HWND CreateDialogParamW(HINSTANCE module, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM init);
// Sends WM_DESTROY to a dialog, then frees it and its controls.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
HWND GetParent(HWND window);
// Setting an edit control's text sends EN_CHANGE to its dialog.
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxChars);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// Leading and trailing spaces skipped; *translated FALSE (and 0) for text
// that is not a number in range.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL ShowWindow(HWND window, int command);  // the previous visibility
BOOL IsWindowVisible(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);  // TRUE when it was disabled
BOOL IsWindowEnabled(HWND window);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
// The window tests made active (zqsim/dialog.h), NULL by default.
HWND GetActiveWindow(void);
// Copies the module's string resource; the length copied, 0 when there is none.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int maxChars);
}

// ---------------------------------------------------------------------------
// Common open-file dialog (comdlg32)

#define OFN_READONLY 0x00000001
#define OFN_HIDEREADONLY 0x00000004
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000
#define FNERR_BUFFERTOOSMALL 0x3003

typedef UINT_PTR(CALLBACK* LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;  // pairs of description and pattern, ending in an empty string
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;  // in: initial name; out: the chosen path
  DWORD nMaxFile;    // characters of lpstrFile, terminator included
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
typedef OPENFILENAMEW* LPOPENFILENAMEW;
static_assert(sizeof(void*) != 8 || sizeof(OPENFILENAMEW) == 152, "OPENFILENAMEW on 64-bit");

extern "C" {
// The user's choice is scripted by tests (zqsim/dialog.h): TRUE with the
// path in lpstrFile, or FALSE for a cancelled dialog (CommDlgExtendedError
// 0) or a path that does not fit nMaxFile (FNERR_BUFFERTOOSMALL).
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);
DWORD CommDlgExtendedError(void);
}
