// Drawing into windows (gdi32 and the user32 text call): device contexts of
// windows, the stock pens, lines and text. The stand-in draws into the
// window's picture (zqsim/windows.h) with one fixed-cell font: every
// character is a cell of ZQ_GDI_CELL_WIDTH x ZQ_GDI_CELL_HEIGHT pixels, a
// visible character inks the cell's inner box (one pixel in from the left
// and right, two from the top and bottom) in the text colour, and an opaque
// background fills the whole cell with the background colour.
#pragma once

#include "zqplatform/win32.h"

#define ZQ_GDI_CELL_WIDTH 8
#define ZQ_GDI_CELL_HEIGHT 16

#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8

#define TRANSPARENT 1
#define OPAQUE 2
#define CLR_INVALID 0xFFFFFFFF

#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_NOCLIP 0x00000100
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800

typedef HANDLE HPEN;

extern "C" {
// A device context drawing into the window's client area (coordinates are
// client coordinates); NULL for a handle that is no window. NULL window:
// the screen, which measures but shows nothing. Release each with
// ReleaseDC.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// WHITE_PEN, BLACK_PEN and NULL_PEN; NULL for others.
HGDIOBJ GetStockObject(int object);
// Selects a pen; returns the one selected before (a new context holds the
// black pen), NULL when dc or object is not one.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous);
// Draws from the current position up to, but not including, (x, y) with
// the selected pen, and moves there.
BOOL LineTo(HDC dc, int x, int y);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);
// Lines end at "\n" (a "\r" before it is dropped) unless DT_SINGLELINE;
// DT_WORDBREAK also breaks between words that would pass the right edge.
// DT_VCENTER and DT_BOTTOM apply to single lines only. Drawing is clipped
// to the rectangle unless DT_NOCLIP. DT_CALCRECT draws nothing and sets the
// rectangle's right and bottom to those of the text. Returns the text's
// height, 0 on failure. length -1: up to the terminating NUL.
int DrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format);
}
