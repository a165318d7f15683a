// The one handle table of dialogs, controls and plain windows, as the
// window area (window/window.cpp) reaches it.
#pragma once

#include "zqplatform/win32.h"

namespace zqwin {
// A visible plain window with the given rectangle (screen coordinates, or
// the parent's client coordinates for a child); NULL when parent is given
// and is no window.
HWND NewPlainWindow(HWND parent, const RECT& rect);
// The rectangle as made or last moved, the parent, and whether it is a
// plain window; false for a handle that is no window.
bool Placement(HWND window, RECT* rect, HWND* parent, bool* plain);
// Called (with the table's lock held) for every handle that goes away.
void SetDestroyHook(void (*hook)(HWND));
}  // namespace zqwin
