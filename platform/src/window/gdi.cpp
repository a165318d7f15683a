// Device contexts of windows on the stand-in: stock pens, lines and text in
// a fixed-cell font, drawn into the window's picture.

#include "zqplatform/gdi.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zqsim/windows.h"
#include "zqsim/winproc.h"

namespace {

// Device contexts are records in a map keyed by made-up handles, and drawing with one changes the
// stored picture of its window. Calls that set state edit the record under g_lock, while LineTo
// and DrawTextW take a copy of it and draw without holding that lock. Drawing goes through a
// Canvas, which reads the whole picture, changes pixels in memory and presents the result when it
// is destroyed. A context exists from GetDC until ReleaseDC with the same window; after that its
// handle is refused.
struct Dc {
  HWND window = nullptr;  // NULL: the screen
  int pen = BLACK_PEN;
  POINT position = {0, 0};
  COLORREF text = RGB(0, 0, 0);
  COLORREF background = RGB(255, 255, 255);
  int bkMode = OPAQUE;
};

std::mutex g_lock;
std::map<HDC, Dc> g_dcs;
// Only ever increased, so a released handle value is not handed out again while the process runs.
uintptr_t g_next = 0x700000;

// Stock objects are encoded as this base plus their id, so they need no table and no release.
const uintptr_t kStockBase = 0x8A000000;

HGDIOBJ Stock(int id) { return (HGDIOBJ)(kStockBase + (uintptr_t)id); }
int StockId(HGDIOBJ object) {
  uintptr_t v = (uintptr_t)object;
  // Relies on the stock pen ids being consecutive from WHITE_PEN to NULL_PEN. Other values, null
  // included, give -1.
  if (v < kStockBase + WHITE_PEN || v > kStockBase + NULL_PEN) return -1;
  return (int)(v - kStockBase);
}

bool Lookup(HDC dc, Dc* out) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_dcs.find(dc);
  if (it == g_dcs.end()) return false;
  *out = it->second;
  return true;
}

// COLORREF keeps red in the low byte, the pictures keep blue there, so the outer bytes swap.
// RGB(255, 128, 0) is 0x0080FF and becomes 0xFF8000.
uint32_t Pixel(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// Drawing: the window's picture is read, changed and presented back.
class Canvas {
 public:
  explicit Canvas(HWND window) : window_(window) {
    // A null window, a failed read or an empty picture leaves the canvas inert: Set then ignores
    // every pixel and nothing is presented.
    ok_ = window && zqsim::ReadWindowPicture(window, &picture_) && picture_.width > 0 && picture_.height > 0;
  }
  void Set(int x, int y, uint32_t pixel, const RECT* clip) {
    if (!ok_ || x < 0 || y < 0 || x >= picture_.width || y >= picture_.height) return;
    // The right and bottom edges of the clip are exclusive, as RECTs are elsewhere.
    if (clip && (x < clip->left || x >= clip->right || y < clip->top || y >= clip->bottom)) return;
    picture_.pixels[(size_t)y * (size_t)picture_.width + (size_t)x] = pixel;
    dirty_ = true;
  }
  void Fill(int left, int top, int right, int bottom, uint32_t pixel, const RECT* clip) {
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) Set(x, y, pixel, clip);
  }
  ~Canvas() {
    // Presents once for all the changes, and not at all if no pixel was written, so drawing that
    // is wholly clipped does not raise the window's present count.
    if (ok_ && dirty_)
      zqsim::PresentToWindow(window_, picture_.pixels.data(), picture_.width * 4, picture_.width, picture_.height);
  }

 private:
  HWND window_;
  zqsim::WindowPicture picture_;
  bool ok_ = false;
  bool dirty_ = false;
};

// The lines of a text as DrawText lays them out.
std::vector<std::u16string> Lines(const std::u16string& text, UINT format, int width) {
  std::vector<std::u16string> lines;
  if (format & DT_SINGLELINE) {
    std::u16string one;
    for (char16_t c : text)
      if (c != u'\r' && c != u'\n') one += c;
    lines.push_back(one);
    return lines;
  }
  std::u16string current;
  std::vector<std::u16string> hard;
  for (char16_t c : text) {
    if (c == u'\r') continue;
    if (c == u'\n') {
      hard.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // Pushed even when empty, so an empty text still has one line and a text ending in a newline has
  // an empty last line.
  hard.push_back(current);
  if (!(format & DT_WORDBREAK)) return hard;
  // Whole cells that fit across the rectangle, at least one, so a narrow or inverted rectangle
  // still gives a usable limit.
  const size_t room = (size_t)std::max(1, width / ZQ_GDI_CELL_WIDTH);
  for (const std::u16string& line : hard) {
    std::u16string out;
    size_t i = 0;
    // The bound includes line.size() so that an empty line runs through once. The last word sets i
    // to size + 1, which ends the loop.
    while (i <= line.size()) {
      size_t end = line.find(u' ', i);
      if (end == std::u16string::npos) end = line.size();
      std::u16string word = line.substr(i, end - i);
      // Greedy wrapping, where the 1 is the joining space. With room 9, "one two three" keeps "one
      // two" because 7 fits, then starts a new line because 7 + 1 + 5 is 13. A word longer than
      // the room is not split and overflows its line.
      if (!out.empty() && out.size() + 1 + word.size() > room) {
        lines.push_back(out);
        out = word;
      } else {
        out += (out.empty() ? u"" : u" ") + word;
      }
      i = end + 1;
    }
    lines.push_back(out);
  }
  return lines;
}

}  // namespace

extern "C" HDC GetDC(HWND window) {
  if (window && !IsWindow(window)) return nullptr;
  std::lock_guard<std::mutex> lk(g_lock);
  g_next += 0x10;
  HDC dc = (HDC)g_next;
  // Indexing the map creates the record with its default pen, colors and position.
  g_dcs[dc].window = window;
  return dc;
}

extern "C" int ReleaseDC(HWND window, HDC dc) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_dcs.find(dc);
  // The window must be the one given to GetDC; otherwise the context stays in the table.
  if (it == g_dcs.end() || it->second.window != window) return 0;
  g_dcs.erase(it);
  return 1;
}

extern "C" HGDIOBJ GetStockObject(int object) {
  return object == WHITE_PEN || object == BLACK_PEN || object == NULL_PEN ? Stock(object) : nullptr;
}

extern "C" HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  int id = StockId(object);
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_dcs.find(dc);
  if (it == g_dcs.end() || id < 0) return nullptr;
  // The old pen is returned so that the caller can select it again afterwards.
  HGDIOBJ previous = Stock(it->second.pen);
  it->second.pen = id;
  return previous;
}

extern "C" BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_dcs.find(dc);
  if (it == g_dcs.end()) return FALSE;
  if (previous) *previous = it->second.position;
  it->second.position = POINT{x, y};
  return TRUE;
}

extern "C" BOOL LineTo(HDC dc, int x, int y) {
  Dc d;
  if (!Lookup(dc, &d)) return FALSE;
  if (d.pen != NULL_PEN && d.window) {
    // The inner block ends the canvas, and so presents the line, before g_lock is taken below.
    Canvas canvas(d.window);
    const uint32_t pixel = d.pen == WHITE_PEN ? 0xFFFFFF : 0x000000;
    // Bresenham's line, without its last point.
    int x0 = d.position.x, y0 = d.position.y;
    // From (0,0) to (3,1) this starts with dx 3, dy -1 and err 2, and plots (0,0), (1,0) and
    // (2,1). Leaving out (3,1) lets a following LineTo start there without painting the joint
    // twice.
    const int dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
    const int dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
    int err = dx + dy;
    while (x0 != x || y0 != y) {
      canvas.Set(x0, y0, pixel, nullptr);
      int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
  std::lock_guard<std::mutex> lk(g_lock);
  // The context is looked up again because it may have been released while drawing ran without the
  // lock. The position moves even if the pen is NULL_PEN or the context is the screen.
  auto it = g_dcs.find(dc);
  if (it != g_dcs.end()) it->second.position = POINT{x, y};
  return TRUE;
}

extern "C" COLORREF SetTextColor(HDC dc, COLORREF color) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_dcs.find(dc);
  if (it == g_dcs.end()) return CLR_INVALID;
  COLORREF old = it->second.text;
  it->second.text = color;
  return old;
}

extern "C" COLORREF GetTextColor(HDC dc) {
  Dc d;
  return Lookup(dc, &d) ? d.text : CLR_INVALID;
}

extern "C" COLORREF SetBkColor(HDC dc, COLORREF color) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_dcs.find(dc);
  if (it == g_dcs.end()) return CLR_INVALID;
  COLORREF old = it->second.background;
  it->second.background = color;
  return old;
}

extern "C" int SetBkMode(HDC dc, int mode) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_dcs.find(dc);
  // An unknown mode is refused with 0 and the stored one is kept.
  if (it == g_dcs.end() || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  int old = it->second.bkMode;
  it->second.bkMode = mode;
  return old;
}

extern "C" int DrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format) {
  Dc d;
  if (!Lookup(dc, &d) || !rect || (!text && length != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative length means the text is terminated; otherwise exactly length units are taken.
  std::u16string s = length < 0 ? std::u16string(text) : std::u16string(text, (size_t)length);
  const std::vector<std::u16string> lines = Lines(s, format, rect->right - rect->left);
  int widest = 0;
  for (const auto& l : lines) widest = std::max(widest, (int)l.size() * ZQ_GDI_CELL_WIDTH);
  const int height = (int)lines.size() * ZQ_GDI_CELL_HEIGHT;
  // Measuring only: the rectangle is resized from its top left corner to the laid-out text and
  // nothing is drawn. Wrapping has already used the width the caller passed in.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + widest;
    rect->bottom = rect->top + height;
    return height;
  }
  int top = rect->top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER)
      top = (rect->top + rect->bottom - ZQ_GDI_CELL_HEIGHT) / 2;
    else if (format & DT_BOTTOM)
      top = rect->bottom - ZQ_GDI_CELL_HEIGHT;
  }
  if (!d.window) return height;
  Canvas canvas(d.window);
  const RECT* clip = (format & DT_NOCLIP) ? nullptr : rect;
  const uint32_t ink = Pixel(d.text), paper = Pixel(d.background);
  for (size_t li = 0; li < lines.size(); ++li) {
    const std::u16string& line = lines[li];
    const int w = (int)line.size() * ZQ_GDI_CELL_WIDTH;
    int left = rect->left;
    if (format & DT_CENTER)
      left = rect->left + (rect->right - rect->left - w) / 2;
    else if (format & DT_RIGHT)
      left = rect->right - w;
    const int y = top + (int)li * ZQ_GDI_CELL_HEIGHT;
    for (size_t ci = 0; ci < line.size(); ++ci) {
      const int x = left + (int)ci * ZQ_GDI_CELL_WIDTH;
      if (d.bkMode == OPAQUE) canvas.Fill(x, y, x + ZQ_GDI_CELL_WIDTH, y + ZQ_GDI_CELL_HEIGHT, paper, clip);
      // Each character above the space is a solid block, inset by 1 pixel at the sides and 2 at
      // top and bottom so that neighbors stay apart. Spaces and control characters show only the
      // background.
      if (line[ci] > u' ')
        canvas.Fill(x + 1, y + 2, x + ZQ_GDI_CELL_WIDTH - 1, y + ZQ_GDI_CELL_HEIGHT - 2, ink, clip);
    }
  }
  return height;
}

extern "C" int ZqSimDcCount(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  // Counts contexts not yet released, which lets a caller notice a missing ReleaseDC.
  return (int)g_dcs.size();
}
