// Rectangle helpers and module names.

#include <unistd.h>

#include <algorithm>
#include <string>

#include "zqplatform/win32.h"
#include "modules/modules.h"

// Does rectangle arithmetic on caller-owned RECTs and looks up module paths in narrow and wide
// form. The rectangle functions keep no state and return FALSE on a null pointer. They treat right
// and bottom as exclusive, and the emptiness test decides how intersection and union behave. The
// wide path lookup calls the narrow one and converts its UTF-8 result.
extern "C" BOOL SetRect(LPRECT rc, int left, int top, int right, int bottom) {
  if (!rc) return FALSE;
  rc->left = left;
  rc->top = top;
  rc->right = right;
  rc->bottom = bottom;
  return TRUE;
}
extern "C" BOOL SetRectEmpty(LPRECT rc) { return SetRect(rc, 0, 0, 0, 0); }
// A null pointer counts as empty, and so does an inverted rectangle, not just one of zero size.
extern "C" BOOL IsRectEmpty(const RECT* rc) { return !rc || rc->right <= rc->left || rc->bottom <= rc->top; }
extern "C" BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  // Built in a local, so dst may be the same rectangle as a or b. Spans 0..10 and 10..20 give left
  // 10, right 10: touching edges do not intersect.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(dst);
    return FALSE;
  }
  *dst = r;
  return TRUE;
}
extern "C" BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  // An empty input is left out, otherwise its coordinates would stretch the result.
  if (IsRectEmpty(a)) {
    if (IsRectEmpty(b)) {
      SetRectEmpty(dst);
      return FALSE;
    }
    *dst = *b;
    return TRUE;
  }
  if (IsRectEmpty(b)) {
    *dst = *a;
    return TRUE;
  }
  *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
              std::max(a->bottom, b->bottom)};
  return TRUE;
}
extern "C" BOOL OffsetRect(LPRECT rc, int dx, int dy) {
  if (!rc) return FALSE;
  rc->left += dx;
  rc->right += dx;
  rc->top += dy;
  rc->bottom += dy;
  return TRUE;
}
extern "C" BOOL InflateRect(LPRECT rc, int dx, int dy) {
  if (!rc) return FALSE;
  // Negative amounts shrink: left 0, right 10 with dx -6 becomes 6 and 4, which IsRectEmpty
  // reports as empty.
  rc->left -= dx;
  rc->right += dx;
  rc->top -= dy;
  rc->bottom += dy;
  return TRUE;
}
extern "C" BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
extern "C" BOOL PtInRect(const RECT* rc, POINT pt) {
  return rc && pt.x >= rc->left && pt.x < rc->right && pt.y >= rc->top && pt.y < rc->bottom;
}
extern "C" BOOL CopyRect(LPRECT dst, const RECT* src) {
  if (!dst || !src) return FALSE;
  *dst = *src;
  return TRUE;
}

extern "C" DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  if (!fileName || size == 0) return 0;
  char path[4096];
  long n = zqmod::ModulePath(module, path, sizeof(path));
  if (n < 0) return 0;
  path[n] = 0;
  size_t len = (size_t)n;
  // With size 4, "/a/bc" is cut to "/a/" plus the terminator and 4 is returned. A full copy
  // returns the length without terminator, always below size.
  if (len + 1 > size) {
    memcpy(fileName, path, size - 1);
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(fileName, path, len + 1);
  return (DWORD)len;
}
extern "C" DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  char path[4096];
  if (!GetModuleFileNameA(module, path, sizeof(path))) return 0;
  if (!fileName || size == 0) return 0;
  // Length -1 makes the count include the terminator, hence n - 1 on success.
  int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  if (n <= 0) return 0;
  std::u16string wide((size_t)n, u'\0');
  MultiByteToWideChar(CP_UTF8, 0, path, -1, &wide[0], n);
  if ((DWORD)n > size) {
    // As on Windows: the name is cut to the buffer, still terminated.
    memcpy(fileName, wide.data(), (size - 1) * sizeof(WCHAR));
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(fileName, wide.data(), (size_t)n * sizeof(WCHAR));
  return (DWORD)(n - 1);
}
