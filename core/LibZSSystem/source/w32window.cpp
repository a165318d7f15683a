// Window text, menu, window-procedure and drawing helpers. The platform
// family is NT wherever this library runs, so the wide calls are used.

#include <cstdarg>
#include <vector>

#include "zs/system/w32assist.h"
#include "zqplatform/gdi.h"
#include "zqplatform/menu.h"
#include "zqplatform/window.h"
#include "zqplatform/winproc.h"

// Sets and reads window and menu text, changes menu item states, forwards window messages and
// draws text and frames. The functions keep no state between calls. Text readers ask for the
// length first and then fetch into a buffer with room for the terminator, giving an empty string
// on failure. Window messages go to the wide or narrow system call according to the window itself.
void SetWindowTextCompat(HWND window, const WCHAR* text) { SetWindowTextW(window, text ? text : u""); }

void SetWindowTextF(HWND window, const WCHAR* format, ...) {
  va_list ap;
  va_start(ap, format);
  ZSStringW text;
  text.append_format_list(format, ap);
  va_end(ap);
  SetWindowTextW(window, text.c_str());
}

ZSStringW GetWindowTextCompat(HWND window) {
  WCHAR local[256];
  int length = GetWindowTextLengthW(window);
  if (length <= 0) return ZSStringW();
  // The strict comparison leaves room for the terminator: 255 characters fit the local array, 256
  // go to the heap.
  if (length < (int)(sizeof(local) / sizeof(local[0]))) {
    int n = GetWindowTextW(window, local, (int)(sizeof(local) / sizeof(local[0])));
    // The count really copied is used, because the length asked for beforehand may be larger than
    // the text.
    return n > 0 ? ZSStringW(local, (size_t)n) : ZSStringW();
  }
  std::vector<WCHAR> heap((size_t)length + 1);
  int n = GetWindowTextW(window, heap.data(), length + 1);
  return n > 0 ? ZSStringW(heap.data(), (size_t)n) : ZSStringW();
}

bool AppendMenuCompat(HMENU menu, UINT flags, UINT_PTR id, const WCHAR* text) {
  return AppendMenuW(menu, flags, id, text) != FALSE;
}

bool SetMenuItemTextCompat(HMENU menu, UINT id, const WCHAR* text) {
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  // With only this flag set, the item's state, id and submenu stay as they are.
  info.fMask = MIIM_STRING;
  info.dwTypeData = const_cast<WCHAR*>(text ? text : u"");
  return SetMenuItemInfoW(menu, id, FALSE, &info) != FALSE;
}

ZSStringW GetMenuItemTextCompat(HMENU menu, UINT id) {
  // The first call asks for the length, the second for the text.
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STRING;
  if (!GetMenuItemInfoW(menu, id, FALSE, &info) || info.cch == 0) return ZSStringW();
  std::vector<WCHAR> text((size_t)info.cch + 1);
  info.dwTypeData = text.data();
  // On input cch is the buffer size with the terminator, on output the characters copied without
  // it. A four-letter item passes 5 and gets 4 back.
  info.cch = (UINT)text.size();
  if (!GetMenuItemInfoW(menu, id, FALSE, &info)) return ZSStringW();
  return ZSStringW(text.data(), (size_t)info.cch);
}

void CheckMenuItemCompat(HMENU menu, UINT id, bool checked) {
  CheckMenuItem(menu, id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

void RadioCheckMenuItem(HMENU menu, UINT id, bool checked) {
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STATE;
  // The current state is read first so that only the check bit changes and a greyed or default
  // item stays so. A missing item is left alone.
  if (!GetMenuItemInfoW(menu, id, FALSE, &info)) return;
  if (checked)
    info.fState |= MFS_CHECKED;
  else
    info.fState &= ~(UINT)MFS_CHECKED;
  SetMenuItemInfoW(menu, id, FALSE, &info);
}

void EnableMenuItemCompat(HMENU menu, UINT id, bool enabled) {
  EnableMenuItem(menu, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

// The procedure may be a special handle and not a plain address, so it must go through this call.
// The window's own character type decides which form of text it receives.
LRESULT CallWindowProcCompat(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return IsWindowUnicode(window) ? CallWindowProcW(proc, window, message, wParam, lParam)
                                 : CallWindowProcA(proc, window, message, wParam, lParam);
}

LRESULT DefWindowProcCompat(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return IsWindowUnicode(window) ? DefWindowProcW(window, message, wParam, lParam)
                                 : DefWindowProcA(window, message, wParam, lParam);
}

namespace {
// Rounds toward minus infinity, also for a text larger than its box.
int HalfDown(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
}  // namespace

bool DrawTextCompat(HDC dc, const WCHAR* text, int length, RECT* rect, UINT format) {
  if (!rect) return false;
  if ((format & DT_VCENTER) && !(format & DT_SINGLELINE)) {
    // The platform centres single lines only: measure the text and centre
    // its rectangle in the given one.
    RECT measured = *rect;
    // DT_CALCRECT only measures and draws nothing; it adjusts the right and bottom edges of the
    // copy.
    if (!DrawTextW(dc, text, length, &measured, (format & ~(UINT)DT_VCENTER) | DT_CALCRECT)) return false;
    const int dx = HalfDown((rect->right - rect->left) - (measured.right - measured.left));
    // Text 40 high in a box of 100 moves down by 30. Text 45 high in a box of 40 gives -5, which
    // becomes -3, so it starts 3 above the box.
    const int dy = HalfDown((rect->bottom - rect->top) - (measured.bottom - measured.top));
    RECT box = {rect->left + dx, rect->top + dy, measured.right + dx, measured.bottom + dy};
    return DrawTextW(dc, text, length, &box, format & ~(UINT)DT_VCENTER) != 0;
  }
  return DrawTextW(dc, text, length, rect, format) != 0;
}

// Draws the bottom and right edges in one pen, then the left and top edges in the other; sunken
// swaps the two. LineTo leaves out its end point, and the second stroke repaints the bottom left
// corner. Stock pens need no deletion.
void Draw3DRect(HDC dc, int x, int y, int width, int height, bool sunken) {
  HGDIOBJ light = GetStockObject(WHITE_PEN);
  HGDIOBJ dark = GetStockObject(BLACK_PEN);
  HGDIOBJ previous = SelectObject(dc, sunken ? light : dark);
  MoveToEx(dc, x, y + height - 1, nullptr);
  LineTo(dc, x + width - 1, y + height - 1);
  LineTo(dc, x + width - 1, y);
  SelectObject(dc, sunken ? dark : light);
  MoveToEx(dc, x, y + height - 1, nullptr);
  LineTo(dc, x, y);
  LineTo(dc, x + width - 1, y);
  // Puts the caller's pen back into the device context.
  if (previous) SelectObject(dc, previous);
}

bool IsForegroundWindowOurs() {
  HWND foreground = GetForegroundWindow();
  // There may be no foreground window for a moment, for instance while activation changes.
  if (!foreground) return false;
  DWORD process = 0;
  GetWindowThreadProcessId(foreground, &process);
  // Comparing processes, not threads, accepts windows created by any thread of this program.
  return process == GetCurrentProcessId();
}
