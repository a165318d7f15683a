// Windows and monitors: geometry over the shared handle table, the
// pictures presented into windows, and their PNG output.

#include <png.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dialog/windowtable.h"
#include "zqplatform/window.h"
#include "zqsim/windows.h"

namespace {

// Window positions come from the zqwin table, while the monitors and the pictures shown in windows
// are kept here, each group under its own lock. Geometry calls turn a window's placement into
// screen coordinates and choose a monitor by overlap or distance. PresentToWindow copies pixels
// into a window's picture, ReadWindowPicture hands out a copy, and WritePng stores such a copy as
// a file. The picture follows the client size and is dropped through a destroy hook. The first
// monitor in the table is the primary one, so the table must never be empty.
#define ZQ_ERROR_INVALID_WINDOW_HANDLE 1400L
#define ZQ_ERROR_INVALID_MONITOR_HANDLE 1461L

// ---- Monitors

struct Monitor {
  HMONITOR handle;
  RECT rect;
};

std::mutex g_monitorLock;
// Starts at the first monitor's handle, and AddMonitor increases it before use, so the first added
// monitor gets 0x65010.
uintptr_t g_nextMonitor = 0x65000;

std::vector<Monitor>& MonitorTable() {
  // Allocated once and not freed, so the table stays usable while other static objects are being
  // destroyed.
  static auto* table = new std::vector<Monitor>{{(HMONITOR)(uintptr_t)0x65000, {0, 0, 1920, 1080}}};
  return *table;
}

long long Overlap(const RECT& a, const RECT& b) {
  // Widened to 64 bits so that the subtraction and the product do not overflow. Rectangles that
  // merely touch have a width or height of 0 and do not overlap.
  long long w = (long long)std::min(a.right, b.right) - std::max(a.left, b.left);
  long long h = (long long)std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance from a point to a rectangle (0 inside it).
long long Distance(const RECT& r, long x, long y) {
  // The right edge is exclusive, so a point on it is already 1 away: x 1920 against a monitor
  // ending at 1920 gives dx 1.
  long long dx = x < r.left ? (long long)r.left - x : (x >= r.right ? (long long)x - r.right + 1 : 0);
  long long dy = y < r.top ? (long long)r.top - y : (y >= r.bottom ? (long long)y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

HMONITOR ChooseMonitor(const RECT& area, DWORD flags) {
  std::lock_guard<std::mutex> lk(g_monitorLock);
  const auto& table = MonitorTable();
  HMONITOR best = nullptr;
  long long bestOverlap = 0;
  for (const Monitor& m : table) {
    long long o = Overlap(area, m.rect);
    // The strict comparison gives a tie to the monitor that comes first in the table.
    if (o > bestOverlap) {
      bestOverlap = o;
      best = m.handle;
    }
  }
  if (best) return best;
  // An empty area inside a monitor still lies on it.
  for (const Monitor& m : table)
    if (Distance(m.rect, area.left, area.top) == 0) return m.handle;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return table.front().handle;
  if (flags != MONITOR_DEFAULTTONEAREST) return nullptr;
  // Nothing overlaps, so the center of the area decides. An area {2000, 100, 2100, 200} beside a
  // single 1920 by 1080 monitor has its center at (2050, 150), which is 131 columns off, a squared
  // distance of 17161.
  long cx = area.left + (area.right - area.left) / 2, cy = area.top + (area.bottom - area.top) / 2;
  long long bestDistance = LLONG_MAX;
  for (const Monitor& m : table) {
    long long d = Distance(m.rect, cx, cy);
    if (d < bestDistance) {
      bestDistance = d;
      best = m.handle;
    }
  }
  return best;
}

// ---- Window geometry

// The window's client area in screen coordinates.
bool ScreenRect(HWND window, RECT* out) {
  // Worked out in a local, so the caller's rectangle is written only on success.
  RECT rect;
  HWND parent = nullptr;
  bool plain = false;
  if (!zqwin::Placement(window, &rect, &parent, &plain)) return false;
  // Dialogs and controls keep template units; only plain windows nest.
  for (int depth = 0; plain && parent && depth < 64; ++depth) {
    RECT p;
    HWND next = nullptr;
    if (!zqwin::Placement(parent, &p, &next, &plain) || !plain) break;
    // A placement is relative to its parent, so each plain ancestor adds its origin: a child at
    // (10, 20) in a window at (100, 50) lands at (110, 70). The depth limit ends the walk if the
    // parents form a loop.
    OffsetRect(&rect, p.left, p.top);
    parent = next;
  }
  *out = rect;
  return true;
}

// ---- Pictures presented into windows

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB
  uint64_t presents = 0;
};

std::mutex g_pictureLock;
std::map<HWND, Picture>& Pictures() {
  static auto* map = new std::map<HWND, Picture>();
  return *map;
}

void ForgetWindow(HWND window) {
  // The lock is not recursive, so a window must not be destroyed by code that is holding it.
  std::lock_guard<std::mutex> lk(g_pictureLock);
  Pictures().erase(window);
}

void InstallHook() {
  static std::once_flag once;
  std::call_once(once, [] { zqwin::SetDestroyHook(&ForgetWindow); });
}

// The window's picture at the client size: a new size keeps what still fits.
Picture& PictureOf(HWND window, int width, int height) {
  // The caller holds g_pictureLock and must keep it for as long as it uses the returned reference.
  // A window without a picture gets an empty one here.
  Picture& p = Pictures()[window];
  if (p.width != width || p.height != height) {
    std::vector<uint32_t> pixels((size_t)width * (size_t)height, 0);
    for (int y = 0; y < std::min(height, p.height); ++y)
      memcpy(&pixels[(size_t)y * width], &p.pixels[(size_t)y * p.width], sizeof(uint32_t) * std::min(width, p.width));
    p.pixels.swap(pixels);
    p.width = width;
    p.height = height;
  }
  return p;
}

bool ClientSize(HWND window, int* width, int* height) {
  RECT r;
  if (!zqwin::Placement(window, &r, nullptr, nullptr)) return false;
  *width = std::max<LONG>(0, r.right - r.left);
  *height = std::max<LONG>(0, r.bottom - r.top);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Platform calls

extern "C" BOOL GetClientRect(HWND window, LPRECT rect) {
  int w, h;
  if (!rect || !ClientSize(window, &w, &h)) {
    // A null pointer is reported as a bad parameter even when the window is invalid too. The other
    // geometry calls choose their error in the same way.
    SetLastError(rect ? ZQ_ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *rect = {0, 0, w, h};
  return TRUE;
}

extern "C" BOOL GetWindowRect(HWND window, LPRECT rect) {
  // Windows have no frame here, so this is the client area in screen coordinates.
  if (!rect || !ScreenRect(window, rect)) {
    SetLastError(rect ? ZQ_ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL ClientToScreen(HWND window, LPPOINT point) {
  RECT r;
  if (!point || !ScreenRect(window, &r)) {
    SetLastError(point ? ZQ_ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The client origin is the top left corner of ScreenRect's result; ScreenToClient subtracts the
  // same offset.
  point->x += r.left;
  point->y += r.top;
  return TRUE;
}

extern "C" BOOL ScreenToClient(HWND window, LPPOINT point) {
  RECT r;
  if (!point || !ScreenRect(window, &r)) {
    SetLastError(point ? ZQ_ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  point->x -= r.left;
  point->y -= r.top;
  return TRUE;
}

extern "C" HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  RECT r;
  if (!ScreenRect(window, &r)) {
    SetLastError(ZQ_ERROR_INVALID_WINDOW_HANDLE);
    // An invalid window gives null whatever the flags say; the fallback monitors are only for
    // valid windows.
    return nullptr;
  }
  return ChooseMonitor(r, flags);
}

extern "C" HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  // A one-pixel area overlaps a monitor exactly when the point lies on it, so points and windows
  // share one selection rule.
  RECT r = {point.x, point.y, point.x + 1, point.y + 1};
  return ChooseMonitor(r, flags);
}

extern "C" BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(g_monitorLock);
  const auto& table = MonitorTable();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].handle != monitor) continue;
    info->rcMonitor = table[i].rect;
    // No taskbar is modeled, so the work area equals the whole monitor.
    info->rcWork = table[i].rect;
    info->dwFlags = i == 0 ? MONITORINFOF_PRIMARY : 0;
    // The caller's size tells whether the record has room for the name. The name follows the table
    // position, so the primary monitor is number 1.
    if (info->cbSize == sizeof(MONITORINFOEXW)) {
      auto* ex = (MONITORINFOEXW*)info;
      std::string name = "\\\\.\\DISPLAY" + std::to_string(i + 1);
      size_t n = std::min(name.size(), (size_t)CCHDEVICENAME - 1);
      for (size_t k = 0; k < n; ++k) ex->szDevice[k] = (WCHAR)name[k];
      ex->szDevice[n] = 0;
    }
    return TRUE;
  }
  SetLastError(ZQ_ERROR_INVALID_MONITOR_HANDLE);
  return FALSE;
}

extern "C" BOOL GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info) {
  if (info && info->cbSize != sizeof(MONITORINFO)) {
    // The ANSI record's device name is narrow: only the common part is filled.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null info gets past the test above and is rejected there with the same error.
  return GetMonitorInfoW(monitor, info);
}

extern "C" int GetSystemMetrics(int index) {
  std::lock_guard<std::mutex> lk(g_monitorLock);
  const auto& table = MonitorTable();
  const RECT& primary = table.front().rect;
  RECT all = primary;
  // Grows to the bounding box of all monitors. Adding {-1280, 0, 0, 1024} beside the default
  // monitor gives a virtual left edge of -1280 and a virtual width of 3200.
  for (const Monitor& m : table) UnionRect(&all, &all, &m.rect);
  switch (index) {
    case SM_CXSCREEN: return primary.right - primary.left;
    case SM_CYSCREEN: return primary.bottom - primary.top;
    case SM_XVIRTUALSCREEN: return all.left;
    case SM_YVIRTUALSCREEN: return all.top;
    case SM_CXVIRTUALSCREEN: return all.right - all.left;
    case SM_CYVIRTUALSCREEN: return all.bottom - all.top;
    case SM_CMONITORS: return (int)table.size();
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Simulation control

namespace zqsim {

void ResetMonitors() {
  std::lock_guard<std::mutex> lk(g_monitorLock);
  auto& table = MonitorTable();
  // Cleared and refilled under one lock, so no reader finds the table empty. g_nextMonitor is not
  // reset, which keeps handles of removed monitors from being handed out again.
  table.clear();
  table.push_back({(HMONITOR)(uintptr_t)0x65000, {0, 0, 1920, 1080}});
}

HMONITOR PrimaryMonitor() {
  std::lock_guard<std::mutex> lk(g_monitorLock);
  return MonitorTable().front().handle;
}

void SetPrimaryMonitorSize(int width, int height) {
  std::lock_guard<std::mutex> lk(g_monitorLock);
  // The handle stays the same and the origin returns to (0, 0). Other monitors are not moved, so
  // they may now overlap it or leave a gap.
  MonitorTable().front().rect = {0, 0, width, height};
}

HMONITOR AddMonitor(const RECT& rect) {
  std::lock_guard<std::mutex> lk(g_monitorLock);
  g_nextMonitor += 0x10;
  HMONITOR h = (HMONITOR)g_nextMonitor;
  // Appended at the end, so an added monitor does not become the primary one.
  MonitorTable().push_back({h, rect});
  return h;
}

std::vector<HMONITOR> Monitors() {
  std::lock_guard<std::mutex> lk(g_monitorLock);
  std::vector<HMONITOR> list;
  for (const Monitor& m : MonitorTable()) list.push_back(m.handle);
  return list;
}

bool MonitorRect(HMONITOR monitor, RECT* rect) {
  std::lock_guard<std::mutex> lk(g_monitorLock);
  for (const Monitor& m : MonitorTable())
    if (m.handle == monitor) {
      // The pointer is optional: with null the call only tells whether the handle is known.
      if (rect) *rect = m.rect;
      return true;
    }
  return false;
}

HWND CreateTestWindow(int x, int y, int width, int height, HWND parent) {
  // Set before the window exists, so its destruction is already covered by the hook.
  InstallHook();
  RECT r = {x, y, x + std::max(0, width), y + std::max(0, height)};
  return zqwin::NewPlainWindow(parent, r);
}

bool ReadWindowPicture(HWND window, WindowPicture* picture) {
  int w, h;
  // The size is fetched before g_pictureLock is taken, so the window table is not queried under
  // that lock. PresentToWindow keeps the same order.
  if (!picture || !ClientSize(window, &w, &h)) return false;
  std::lock_guard<std::mutex> lk(g_pictureLock);
  // A window that has had nothing presented reads as black at its client size, and its present
  // count stays 0.
  Picture& p = PictureOf(window, w, h);
  picture->width = w;
  picture->height = h;
  picture->pixels = p.pixels;
  return true;
}

uint64_t WindowPresentCount(HWND window) {
  std::lock_guard<std::mutex> lk(g_pictureLock);
  // Uses find, so asking about an unknown window does not create a picture for it.
  auto it = Pictures().find(window);
  return it == Pictures().end() ? 0 : it->second.presents;
}

bool PresentToWindow(HWND window, const void* pixels, int pitch, int width, int height, int x, int y) {
  int w, h;
  // An empty image needs no pixels. Otherwise a row must hold width pixels of 4 bytes; the pitch
  // may be negative for images stored bottom row first, in which case pixels points at the top
  // row.
  if (width < 0 || height < 0 || ((width > 0 && height > 0) && (!pixels || std::abs(pitch) < width * 4))) return false;
  if (!ClientSize(window, &w, &h)) return false;
  InstallHook();
  std::lock_guard<std::mutex> lk(g_pictureLock);
  Picture& p = PictureOf(window, w, h);
  int x0 = std::max(0, x), y0 = std::max(0, y);
  // Summed in 64 bits so that a large offset plus the size cannot overflow before it is clipped.
  int x1 = (int)std::min<long long>(w, (long long)x + width), y1 = (int)std::min<long long>(h, (long long)y + height);
  for (int row = y0; row < y1; ++row) {
    // Skips the part cut off at the left and top. With x -10 and width 50, x0 is 0 and x1 is 40,
    // and reading starts at the tenth source pixel, counted from 0.
    const uint8_t* src = (const uint8_t*)pixels + (ptrdiff_t)(row - y) * pitch + (ptrdiff_t)(x0 - x) * 4;
    uint32_t* dst = &p.pixels[(size_t)row * w];
    for (int col = x0; col < x1; ++col, src += 4)
      dst[col] = (uint32_t)src[2] << 16 | (uint32_t)src[1] << 8 | src[0];
  }
  // Counts accepted calls, including those whose image was empty or fell wholly outside the
  // window.
  ++p.presents;
  return true;
}

bool WritePng(const WindowPicture& picture, const std::string& path) {
  // The pixel count must match the size, since the loops below visit every position.
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() != (size_t)picture.width * (size_t)picture.height)
    return false;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Created before setjmp: a libpng error jumps back there, and a vector built after it would not
  // be destroyed.
  std::vector<png_byte> row((size_t)picture.width * 3);
  // Volatile because it changes after setjmp and is read after a possible jump back, when an
  // ordinary local could have lost its value.
  volatile bool ok = false;
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)picture.width, (png_uint_32)picture.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        uint32_t v = picture.At(x, y);
        row[(size_t)x * 3] = (png_byte)(v >> 16);
        row[(size_t)x * 3 + 1] = (png_byte)(v >> 8);
        row[(size_t)x * 3 + 2] = (png_byte)v;
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // Buffered data may reach the disk only on closing, so a failure here also means the file is
  // incomplete.
  if (fclose(f) != 0) ok = false;
  // No partial file is left behind. An earlier file at this path was already emptied by fopen, so
  // it is gone too.
  if (!ok) remove(path.c_str());
  return ok;
}

bool WriteWindowPng(HWND window, const std::string& path) {
  WindowPicture picture;
  // A window with an empty client area reads successfully, but WritePng then returns false before
  // creating a file.
  return ReadWindowPicture(window, &picture) && WritePng(picture, path);
}

}  // namespace zqsim
