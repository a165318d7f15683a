// Window procedures, the default procedure's text messages, the foreground
// window and the process a window belongs to.

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "zqplatform/window.h"
#include "zqplatform/winproc.h"
#include "zqsim/winproc.h"

namespace {

// Keeps the simulated window state behind a set of Win32 window calls: which process and character
// set a window has, which window is in front, and how often each window-procedure entry point ran.
// One mutex, g_lock, guards all of it. The ZqSim functions set or read that state for a
// simulation, and the Win32-named functions answer from it after asking IsWindow about the handle.
// The two default procedures handle only the text messages: the wide one forwards them directly,
// the narrow one converts between byte strings and UTF-16 around the same wide calls.
struct Extra {
  bool unicode = true;
  DWORD processId = 0;  // 0: this process
  DWORD threadId = 0;
};

std::mutex g_lock;
std::map<HWND, Extra> g_extra;
HWND g_foreground = nullptr;
// Call counts for CallWindowProcA, CallWindowProcW, DefWindowProcA and DefWindowProcW, in that
// order.
int g_narrow = 0, g_wide = 0, g_defNarrow = 0, g_defWide = 0;

// Handles are never reused, so an entry of a window that went away is only
// stale, never wrong; IsWindow is asked first.
Extra ExtraOf(HWND window) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_extra.find(window);
  return it == g_extra.end() ? Extra() : it->second;
}

// Converts in two passes, the first only to learn the byte count. The source length is passed
// explicitly, so the result's size counts no terminator.
std::string Utf8(const std::u16string& s) {
  int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), (int)s.size(), nullptr, 0, nullptr, nullptr);
  std::string out((size_t)(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.c_str(), (int)s.size(), &out[0], n, nullptr, nullptr);
  return out;
}

// The extra element gives GetWindowTextW room for its terminator. The final resize keeps only what
// was really copied, so a failed read gives an empty string.
std::u16string Text(HWND window) {
  int n = GetWindowTextLengthW(window);
  std::u16string s((size_t)n + 1, u'\0');
  int got = GetWindowTextW(window, &s[0], n + 1);
  s.resize((size_t)(got > 0 ? got : 0));
  return s;
}

}  // namespace

extern "C" BOOL IsWindowUnicode(HWND window) {
  if (!IsWindow(window)) return FALSE;
  return ExtraOf(window).unicode ? TRUE : FALSE;
}

// The inner scope releases g_lock before proc runs. A procedure may well call DefWindowProcW,
// which takes the same non-recursive mutex and would deadlock if it were still held. A null proc
// is counted too and gives 0.
extern "C" LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    ++g_wide;
  }
  return proc ? proc(window, message, wParam, lParam) : 0;
}

extern "C" LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    ++g_narrow;
  }
  return proc ? proc(window, message, wParam, lParam) : 0;
}

extern "C" LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    ++g_defWide;
  }
  switch (message) {
    case WM_SETTEXT: return SetWindowTextW(window, (LPCWSTR)lParam);
    case WM_GETTEXT: return GetWindowTextW(window, (LPWSTR)lParam, (int)wParam);
    case WM_GETTEXTLENGTH: return GetWindowTextLengthW(window);
    default: return 0;
  }
}

extern "C" LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    ++g_defNarrow;
  }
  switch (message) {
    case WM_SETTEXT: {
      const char* text = (const char*)lParam;
      std::u16string wide;
      if (text) {
        // A length of -1 makes the count include the terminator, so "abc" gives 4. If the
        // conversion fails, wide holds one zero element and the title becomes empty.
        int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        wide.resize((size_t)(n > 0 ? n : 1));
        if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
      } else {
        wide.resize(1);
      }
      return SetWindowTextW(window, wide.c_str());
    }
    case WM_GETTEXT: {
      char* out = (char*)lParam;
      if (!IsWindow(window) || !out || wParam == 0) return 0;
      std::string text = Utf8(Text(window));
      // wParam is the buffer size including the terminator: a 10-byte text with wParam 5 copies 4
      // bytes, sets out[4] to 0 and returns 4. The zero check above keeps the subtraction from
      // wrapping.
      size_t n = text.size() < (size_t)wParam - 1 ? text.size() : (size_t)wParam - 1;
      memcpy(out, text.data(), n);
      out[n] = 0;
      return (LRESULT)n;
    }
    case WM_GETTEXTLENGTH: return IsWindow(window) ? (LRESULT)Utf8(Text(window)).size() : 0;
    default: return 0;
  }
}

extern "C" HWND GetForegroundWindow(void) {
  HWND h;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    h = g_foreground;
  }
  // The window may have gone away since it was stored, so it is checked on each read.
  return h && IsWindow(h) ? h : nullptr;
}

extern "C" BOOL SetForegroundWindow(HWND window) {
  if (!IsWindow(window)) return FALSE;
  std::lock_guard<std::mutex> lk(g_lock);
  g_foreground = window;
  return TRUE;
}

extern "C" DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  if (!IsWindow(window)) {
    SetLastError(1400L);  // ERROR_INVALID_WINDOW_HANDLE
    if (processId) *processId = 0;
    return 0;
  }
  Extra e = ExtraOf(window);
  if (processId) *processId = e.processId ? e.processId : GetCurrentProcessId();
  // A foreign process without a thread id of its own gets a derived one: process 1000 reports
  // thread 1004.
  if (e.processId) return e.threadId ? e.threadId : e.processId + 4;
  return e.threadId ? e.threadId : GetCurrentThreadId();
}

extern "C" void ZqSimWindowSetProcess(HWND window, DWORD processId) {
  std::lock_guard<std::mutex> lk(g_lock);
  // This process's own id is stored as 0, the value GetWindowThreadProcessId resolves with
  // GetCurrentProcessId. Indexing the map creates a missing entry, whose other fields keep their
  // defaults.
  g_extra[window].processId = processId == GetCurrentProcessId() ? 0 : processId;
}

extern "C" void ZqSimWindowSetUnicode(HWND window, int unicode) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_extra[window].unicode = unicode != 0;
}

extern "C" void ZqSimSetForegroundWindow(HWND window) {
  std::lock_guard<std::mutex> lk(g_lock);
  // Unlike SetForegroundWindow this stores the handle unchecked, so null can be used to leave no
  // window in front.
  g_foreground = window;
}

extern "C" void ZqSimWindowProcCalls(int* narrow, int* wide, int* defNarrow, int* defWide) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (narrow) *narrow = g_narrow;
  if (wide) *wide = g_wide;
  if (defNarrow) *defNarrow = g_defNarrow;
  if (defWide) *defWide = g_defWide;
}

// Clears only the counters; window entries and the foreground window stay.
extern "C" void ZqSimWindowProcReset(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_narrow = g_wide = g_defNarrow = g_defWide = 0;
}
