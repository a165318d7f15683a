// Dialogs as tables of controls, their messages, string resources and the
// scripted open-file dialog.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dialog/windowtable.h"
#include "zqplatform/dialog.h"
#include "zqplatform/libloader.h"
#include "zqplatform/window.h"
#include "zqsim/dialog.h"

namespace {

// Serves Win32 dialog, control and window-text calls from an in-memory table that maps each handle
// to one record. CreateDialogParamW fills the table from a template symbol found in the module;
// afterwards SendMessageW routes by kind, sending a dialog's messages to its procedure and the
// rest to ControlMessage, which can report back to the dialog through Notify. One recursive lock
// guards the window state and is released before a dialog procedure runs. The open-file dialog
// keeps separate state under its own mutex and answers with a path set beforehand. The zqsim
// functions let a test inspect dialogs and act as the user.
struct Window {
  bool isDialog = false;
  bool isPlain = false;  // a window of the window area (window/window.cpp)
  HWND parent = nullptr;  // the dialog of a control; the owner of a dialog
  int id = 0;
  std::string windowClass;
  std::u16string text;
  DWORD style = 0;
  bool visible = false;
  bool enabled = true;
  LONG_PTR userData = 0;
  // Reached through DWLP_USER, which is accepted for dialogs alone; userData is open to every kind
  // of window.
  LONG_PTR dialogUser = 0;
  // Holds edges, not a size: left, top, right, bottom. A dialog's stays zero until MoveWindow,
  // since its template size goes into cx and cy.
  RECT rect = {0, 0, 0, 0};
  // dialogs
  DLGPROC proc = nullptr;
  // Handles in template order. Each one has its own record in Windows(), so both places must be
  // updated when a control goes.
  std::vector<HWND> controls;
  std::u16string font;
  int cx = 0, cy = 0;
  // combo boxes and buttons
  std::vector<std::u16string> items;
  // Index into items, or CB_ERR when nothing is selected.
  int selection = CB_ERR;
  int check = BST_UNCHECKED;
};

// Recursive because the destroy hook runs with it held and may call window functions on the same
// thread.
std::recursive_mutex g_lock;
// Allocated on first use and not freed, so calls made during static destruction still find a live
// map. Callers hold g_lock.
std::map<HWND, std::unique_ptr<Window>>& Windows() {
  static auto* map = new std::map<HWND, std::unique_ptr<Window>>();
  return *map;
}
// Live dialogs in order of creation; the last entry is what LastDialog returns.
std::vector<HWND>& DialogOrder() {
  static auto* list = new std::vector<HWND>();
  return *list;
}
uintptr_t g_nextWindow = 0x20000;
HWND g_active = nullptr;
void (*g_destroyHook)(HWND) = nullptr;

using Lock = std::lock_guard<std::recursive_mutex>;

// The caller must hold g_lock, and the pointer is good only until the record is erased, so look
// the handle up again after releasing the lock.
Window* Find(HWND h) {
  auto it = Windows().find(h);
  return it == Windows().end() ? nullptr : it->second.get();
}

HWND NewWindow(std::unique_ptr<Window> w) {
  // Handles rise by 0x10 and are not reused, the first being 0x20010. A stale handle therefore
  // finds nothing instead of naming a newer window.
  g_nextWindow += 0x10;
  HWND h = (HWND)g_nextWindow;
  Windows()[h] = std::move(w);
  return h;
}

// If two controls share an id, the one earlier in the template wins. Returns null for a handle
// that is not a dialog.
HWND Control(HWND dialog, int id) {
  Window* d = Find(dialog);
  if (!d || !d->isDialog) return nullptr;
  for (HWND c : d->controls) {
    Window* w = Find(c);
    if (w && w->id == id) return c;
  }
  return nullptr;
}

bool IsClass(const Window* w, const char* name) { return strcasecmp(w->windowClass.c_str(), name) == 0; }

std::u16string Wide(const std::string& s) {
  std::u16string w;
  // A length of -1 makes the count include the terminator: "abc" gives 4, the string is sized to 4
  // for the conversion, then cut back to 3. A failed conversion yields an empty string.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  if (n <= 0) return w;
  w.resize((size_t)n);
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  w.resize((size_t)n - 1);
  return w;
}
std::string Utf8(const std::u16string& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize((size_t)n - 1);
  return s;
}

// Sends a message to a dialog's procedure without holding the lock, so that
// the procedure may call back into the dialog functions.
LRESULT CallDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc;
  {
    Lock lk(g_lock);
    Window* d = Find(dialog);
    if (!d || !d->isDialog || !d->proc) return 0;
    // Copied out because the record may be erased once the lock is released, even by the procedure
    // itself.
    proc = d->proc;
  }
  return (LRESULT)proc(dialog, message, wParam, lParam);
}

// The id goes in the low word and the code in the high word, so id 5 with EN_CHANGE (0x0300)
// arrives as wParam 0x03000005. Call it without g_lock held, because it runs the dialog procedure.
void Notify(HWND control, WORD code) {
  HWND dialog;
  int id;
  {
    Lock lk(g_lock);
    Window* w = Find(control);
    if (!w || w->isDialog) return;
    dialog = w->parent;
    id = w->id;
  }
  CallDialog(dialog, WM_COMMAND, MAKEWPARAM(id, code), (LPARAM)control);
}

// Messages a control handles itself.
LRESULT ControlMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  // Remembers that a notification is due, so that it can be sent after the lock is released.
  bool changed = false;
  LRESULT result = 0;
  {
    Lock lk(g_lock);
    Window* w = Find(h);
    if (!w) return 0;
    switch (message) {
      case WM_SETTEXT: {
        std::u16string text = lParam ? std::u16string((LPCWSTR)lParam) : std::u16string();
        // Setting the same text again reports nothing, so an EN_CHANGE handler that writes back an
        // unchanged value does not trigger itself without end.
        changed = IsClass(w, "EDIT") && text != w->text;
        w->text = text;
        result = TRUE;
        break;
      }
      case WM_GETTEXT: {
        LPWSTR out = (LPWSTR)lParam;
        if (!out || wParam == 0) return 0;
        // wParam counts the terminator: room for 4 with the text "hello" copies "hel" and returns
        // 3.
        size_t n = std::min(w->text.size(), (size_t)wParam - 1);
        memcpy(out, w->text.data(), n * sizeof(WCHAR));
        out[n] = 0;
        return (LRESULT)n;
      }
      case WM_GETTEXTLENGTH:
        return (LRESULT)w->text.size();
      case CB_ADDSTRING:
        if (!IsClass(w, "COMBOBOX") || !lParam) return CB_ERR;
        w->items.emplace_back((LPCWSTR)lParam);
        // The result is the index of the item just added.
        return (LRESULT)w->items.size() - 1;
      case CB_GETCOUNT:
        return IsClass(w, "COMBOBOX") ? (LRESULT)w->items.size() : CB_ERR;
      case CB_RESETCONTENT:
        w->items.clear();
        w->selection = CB_ERR;
        return 0;
      case CB_SETCURSEL: {
        int i = (int)wParam;
        // An index of -1 takes this path too, which is how a caller clears the selection; the
        // result is CB_ERR in both cases. No CBN_SELCHANGE follows a selection made by message.
        if (i < 0 || (size_t)i >= w->items.size()) {
          w->selection = CB_ERR;
          return CB_ERR;
        }
        w->selection = i;
        return i;
      }
      case CB_GETCURSEL:
        return w->selection;
      case CB_GETLBTEXTLEN:
        // wParam is unsigned, so a -1 passed as index becomes a huge number and is refused here.
        if (wParam >= w->items.size()) return CB_ERR;
        return (LRESULT)w->items[wParam].size();
      case CB_GETLBTEXT: {
        if (wParam >= w->items.size() || !lParam) return CB_ERR;
        const std::u16string& t = w->items[wParam];
        // The message carries no buffer size, so the caller must provide room for the
        // CB_GETLBTEXTLEN result plus a terminator.
        memcpy((void*)lParam, t.c_str(), (t.size() + 1) * sizeof(WCHAR));
        return (LRESULT)t.size();
      }
      case BM_SETCHECK:
        w->check = (int)wParam;
        return 0;
      case BM_GETCHECK:
        return w->check;
      default:
        return 0;
    }
  }
  if (changed) Notify(h, EN_CHANGE);
  return result;
}

const void* ModuleSymbol(HINSTANCE module, const std::string& name) {
  // A null module stands for the main program, whose exported symbols are then searched.
  if (!module) module = GetModuleHandleW(nullptr);
  return (const void*)GetProcAddress(module, name.c_str());
}

}  // namespace

extern "C" HWND CreateDialogParamW(HINSTANCE module, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM init) {
  // A numbered template is an integer carried in the pointer argument, so it must be tested before
  // anything reads it as a string.
  if (!IS_INTRESOURCE(templateName)) {
    SetLastError(ERROR_NOT_SUPPORTED);  // only numbered templates are used here
    return nullptr;
  }
  // Template 101 is looked up as the symbol "zqres_dialog_101".
  auto* t = (const ZQ_DLGTEMPLATE*)ModuleSymbol(module, "zqres_dialog_" + std::to_string((ULONG_PTR)templateName));
  if (!t) {
    SetLastError(1812L);  // ERROR_RESOURCE_DATA_NOT_FOUND
    return nullptr;
  }
  HWND dialog;
  {
    Lock lk(g_lock);
    auto d = std::make_unique<Window>();
    d->isDialog = true;
    d->parent = parent;
    d->windowClass = "#32770";
    d->style = t->style;
    d->visible = (t->style & WS_VISIBLE) != 0;
    d->proc = proc;
    d->font = t->font ? t->font : u"";
    d->cx = t->cx;
    d->cy = t->cy;
    dialog = NewWindow(std::move(d));
    for (WORD i = 0; i < t->count; ++i) {
      const ZQ_DLGITEM& item = t->items[i];
      auto c = std::make_unique<Window>();
      c->parent = dialog;
      c->id = item.id;
      // An item without a class becomes a static control, and one without text gets an empty
      // string.
      c->windowClass = item.windowClass ? item.windowClass : "STATIC";
      c->text = item.text ? item.text : u"";
      c->style = item.style;
      c->visible = (item.style & WS_VISIBLE) != 0;
      c->enabled = (item.style & WS_DISABLED) == 0;
      // Turns position and size into edges: x 10 with cx 50 gives a right edge of 60.
      c->rect = {item.x, item.y, item.x + item.cx, item.y + item.cy};
      HWND ch = NewWindow(std::move(c));
      // The dialog is looked up again because d gave up its record when it was moved into the
      // table.
      Find(dialog)->controls.push_back(ch);
    }
    DialogOrder().push_back(dialog);
  }
  // Sent last, when all controls exist and the dialog is listed, so the handler can fill them in.
  // It runs unlocked, and its result is not used.
  CallDialog(dialog, WM_INITDIALOG, 0, init);
  return dialog;
}

// Plain windows and single controls are removed under one hold of the lock. A dialog needs the
// lock released in between, so that its procedure can handle WM_DESTROY.
extern "C" BOOL DestroyWindow(HWND window) {
  {
    Lock lk(g_lock);
    Window* w = Find(window);
    if (!w) {
      SetLastError(1400L);  // ERROR_INVALID_WINDOW_HANDLE
      return FALSE;
    }
    if (w->isPlain) {
      // A plain window takes its child windows with it.
      std::vector<HWND> gone{window};
      // The list grows while it is walked, so it is indexed: push_back may move the elements. With
      // B inside A and C inside B, it goes from A to A, B and then A, B, C.
      for (size_t i = 0; i < gone.size(); ++i)
        for (auto& entry : Windows())
          if (entry.second->isPlain && entry.second->parent == gone[i]) gone.push_back(entry.first);
      for (HWND h : gone) {
        // The record is erased before the hook runs, so the hook already sees the handle as
        // invalid.
        Windows().erase(h);
        if (g_destroyHook) g_destroyHook(h);
        if (g_active == h) g_active = nullptr;
      }
      return TRUE;
    }
    if (!w->isDialog) {
      Window* d = Find(w->parent);
      // Drops the handle from the dialog's list so that the list names no erased record.
      if (d) d->controls.erase(std::remove(d->controls.begin(), d->controls.end(), window), d->controls.end());
      Windows().erase(window);
      return TRUE;
    }
  }
  // The controls still exist at this point, so the procedure can read their final contents.
  CallDialog(window, WM_DESTROY, 0, 0);
  Lock lk(g_lock);
  // The lock was released for the call, so the dialog may have been removed meanwhile; that counts
  // as success.
  Window* d = Find(window);
  if (!d) return TRUE;
  for (HWND c : d->controls) {
    Windows().erase(c);
    if (g_destroyHook) g_destroyHook(c);
  }
  // The dialog goes after its controls because the list being walked lives in its record.
  Windows().erase(window);
  if (g_destroyHook) g_destroyHook(window);
  auto& order = DialogOrder();
  order.erase(std::remove(order.begin(), order.end(), window), order.end());
  if (g_active == window) g_active = nullptr;
  return TRUE;
}

extern "C" BOOL IsWindow(HWND window) {
  Lock lk(g_lock);
  return Find(window) ? TRUE : FALSE;
}

extern "C" HWND GetDlgItem(HWND dialog, int id) {
  Lock lk(g_lock);
  return Control(dialog, id);
}

extern "C" int GetDlgCtrlID(HWND control) {
  Lock lk(g_lock);
  Window* w = Find(control);
  return w && !w->isDialog ? w->id : 0;
}

extern "C" HWND GetParent(HWND window) {
  Lock lk(g_lock);
  Window* w = Find(window);
  // For a dialog this is the owner given at creation, for a control its dialog.
  return w ? w->parent : nullptr;
}

extern "C" LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  bool dialog;
  {
    Lock lk(g_lock);
    Window* w = Find(window);
    if (!w) return 0;
    // Just the kind is read under the lock; the dispatch happens outside it because either path
    // may run a dialog procedure.
    dialog = w->isDialog;
  }
  if (dialog) return CallDialog(window, message, wParam, lParam);
  return ControlMessage(window, message, wParam, lParam);
}

extern "C" LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessageW(c, message, wParam, lParam) : 0;
}

extern "C" BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  static const WCHAR empty[1] = {0};
  return SendMessageW(c, WM_SETTEXT, 0, (LPARAM)(text ? text : empty)) ? TRUE : FALSE;
}

extern "C" UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxChars) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    if (text && maxChars > 0) text[0] = 0;
    return 0;
  }
  // A negative count is turned into 0, since converting it to the unsigned WPARAM would make it
  // look like an enormous buffer.
  return (UINT)SendMessageW(c, WM_GETTEXT, (WPARAM)(maxChars > 0 ? maxChars : 0), (LPARAM)text);
}

extern "C" BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // The value 0xFFFFFFFF is written as "-1" when signed and as "4294967295" when unsigned.
  std::string s = isSigned ? std::to_string((int)value) : std::to_string(value);
  std::u16string w(s.begin(), s.end());
  return SetDlgItemTextW(dialog, id, w.c_str());
}

// The whole text must be a number, apart from spaces around it: " 42 " gives 42, while "42a" gives
// 0. A result of 0 is ambiguous, so callers check translated, which becomes TRUE only on success.
extern "C" UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  HWND c = GetDlgItem(dialog, id);
  if (!c) return 0;
  std::u16string text;
  {
    Lock lk(g_lock);
    text = Find(c)->text;
  }
  size_t i = 0, end = text.size();
  while (i < end && text[i] == u' ') ++i;
  while (end > i && text[end - 1] == u' ') --end;
  bool negative = false;
  if (isSigned && i < end && text[i] == u'-') {
    negative = true;
    ++i;
  }
  // Catches empty text, spaces alone and a lone minus sign.
  if (i == end) return 0;
  unsigned long long v = 0;
  for (; i < end; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return 0;
    v = v * 10 + (unsigned)(text[i] - u'0');
    // Checked after every digit, so v enters each step at no more than 32 bits and the
    // multiplication cannot overflow 64 bits, however long the text is.
    if (v > 0xFFFFFFFFull) return 0;
  }
  // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is refused
  // when signed.
  if (isSigned && v > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return 0;
  if (translated) *translated = TRUE;
  // A negative number is returned as its 32-bit pattern, so -5 comes back as 0xFFFFFFFB and the
  // caller casts it to int.
  return negative ? (UINT)(-(long long)v) : (UINT)v;
}

extern "C" BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  // Sets the state without a BN_CLICKED notification; ClickButton is the path that sends one.
  SendMessageW(c, BM_SETCHECK, check, 0);
  return TRUE;
}

extern "C" UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? (UINT)SendMessageW(c, BM_GETCHECK, 0, 0) : 0;
}

extern "C" BOOL ShowWindow(HWND window, int command) {
  Lock lk(g_lock);
  Window* w = Find(window);
  if (!w) return FALSE;
  // The result is the earlier visibility, not success, so FALSE may also mean that the window was
  // hidden before.
  BOOL was = w->visible ? TRUE : FALSE;
  w->visible = command != SW_HIDE;
  return was;
}

extern "C" BOOL IsWindowVisible(HWND window) {
  Lock lk(g_lock);
  Window* w = Find(window);
  if (!w || !w->visible) return FALSE;
  if (w->isPlain) {
    // Every plain ancestor must be visible. If the climb reaches a dialog, that dialog is tested
    // and the climb stops, so the dialog's own owner has no influence.
    for (Window* p = Find(w->parent); p; p = p->isPlain ? Find(p->parent) : nullptr)
      if (!p->visible) return FALSE;
    return TRUE;
  }
  // A control shows only while its dialog does.
  if (!w->isDialog) {
    Window* d = Find(w->parent);
    return d && d->visible ? TRUE : FALSE;
  }
  return TRUE;
}

extern "C" BOOL EnableWindow(HWND window, BOOL enable) {
  Lock lk(g_lock);
  Window* w = Find(window);
  if (!w) return FALSE;
  // Reports whether the window was disabled before the call; FALSE also covers an unknown handle.
  BOOL wasDisabled = w->enabled ? FALSE : TRUE;
  w->enabled = enable != FALSE;
  return wasDisabled;
}

extern "C" BOOL IsWindowEnabled(HWND window) {
  Lock lk(g_lock);
  Window* w = Find(window);
  return w && w->enabled ? TRUE : FALSE;
}

extern "C" BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
  Lock lk(g_lock);
  Window* w = Find(window);
  if (!w) return FALSE;
  w->rect = {x, y, x + width, y + height};
  return TRUE;
}

extern "C" LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  Lock lk(g_lock);
  Window* w = Find(window);
  if (!w) return 0;
  // Two slots exist, and any other index, or DWLP_USER on a window that is not a dialog, is an
  // invalid parameter.
  LONG_PTR* slot = index == GWLP_USERDATA ? &w->userData : (index == DWLP_USER && w->isDialog ? &w->dialogUser : nullptr);
  if (!slot) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LONG_PTR old = *slot;
  *slot = value;
  return old;
}

extern "C" LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  Lock lk(g_lock);
  Window* w = Find(window);
  if (!w) return 0;
  if (index == GWLP_USERDATA) return w->userData;
  if (index == DWLP_USER && w->isDialog) return w->dialogUser;
  return 0;
}

extern "C" HWND GetActiveWindow(void) {
  Lock lk(g_lock);
  return g_active;
}

extern "C" int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int maxChars) {
  if (!buffer || maxChars <= 0) return 0;
  auto* text = (const WCHAR*)ModuleSymbol(module, "zqres_string_" + std::to_string(id));
  // A missing string leaves an empty buffer and returns 0, so the caller can still use the buffer.
  if (!text) {
    buffer[0] = 0;
    return 0;
  }
  size_t n = std::min(zq_wcslen(text), (size_t)maxChars - 1);
  memcpy(buffer, text, n * sizeof(WCHAR));
  buffer[n] = 0;
  return (int)n;
}

extern "C" BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  static const WCHAR empty[1] = {0};
  {
    Lock lk(g_lock);
    Window* w = Find(window);
    if (!w) {
      SetLastError(1400L);  // ERROR_INVALID_WINDOW_HANDLE
      return FALSE;
    }
    // A dialog's text is its title; a control hears of its new text.
    if (w->isDialog || w->isPlain) {
      // Stored directly, because SendMessageW would hand WM_SETTEXT to the dialog procedure
      // instead of changing the title.
      w->text = text ? text : empty;
      return TRUE;
    }
  }
  // Runs after the lock is released, since an edit control may notify its dialog from here.
  return SendMessageW(window, WM_SETTEXT, 0, (LPARAM)(text ? text : empty)) ? TRUE : FALSE;
}

// Reads the record for every kind of window, so a dialog's title is found without asking its
// procedure.
extern "C" int GetWindowTextW(HWND window, LPWSTR text, int maxChars) {
  if (!text || maxChars <= 0) return 0;
  Lock lk(g_lock);
  Window* w = Find(window);
  if (!w) {
    text[0] = 0;
    return 0;
  }
  size_t n = std::min(w->text.size(), (size_t)maxChars - 1);
  memcpy(text, w->text.data(), n * sizeof(WCHAR));
  text[n] = 0;
  return (int)n;
}

extern "C" int GetWindowTextLengthW(HWND window) {
  Lock lk(g_lock);
  Window* w = Find(window);
  return w ? (int)w->text.size() : 0;
}

namespace zqwin {

HWND NewPlainWindow(HWND parent, const RECT& rect) {
  Lock lk(g_lock);
  // A null parent makes a top-level window, but a parent that is given must still exist.
  if (parent && !Find(parent)) return nullptr;
  auto w = std::make_unique<Window>();
  w->isPlain = true;
  w->parent = parent;
  w->windowClass = "ZqWindow";
  w->style = WS_VISIBLE | (parent ? WS_CHILD : 0);
  w->visible = true;
  w->rect = rect;
  return NewWindow(std::move(w));
}

// Each output is optional, and none is written when the handle is unknown.
bool Placement(HWND window, RECT* rect, HWND* parent, bool* plain) {
  Lock lk(g_lock);
  Window* w = Find(window);
  if (!w) return false;
  if (rect) *rect = w->rect;
  if (parent) *parent = w->parent;
  if (plain) *plain = w->isPlain;
  return true;
}

// Holds one hook at a time; null turns it off. The hook is called with g_lock held, so it must not
// wait for another thread that needs window functions.
void SetDestroyHook(void (*hook)(HWND)) {
  Lock lk(g_lock);
  g_destroyHook = hook;
}

}  // namespace zqwin

// ---------------------------------------------------------------------------
// Open-file dialog

namespace {
std::mutex g_fileLock;
// An empty answer makes the dialog behave as if the user cancelled.
std::string g_fileAnswer;
int g_fileCalls = 0;
zqsim::OpenFileCall g_lastFileCall;
DWORD g_dialogError = 0;
}  // namespace

// Returns at once without showing anything. FALSE with an error of 0 means cancelled or a file
// that does not exist; other failures leave a code for CommDlgExtendedError.
extern "C" BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) {
  std::lock_guard<std::mutex> lk(g_fileLock);
  g_dialogError = 0;
  // A call refused here is neither counted nor recorded.
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW) || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    g_dialogError = 0x0001;  // CDERR_STRUCTSIZE / invalid setup
    return FALSE;
  }
  ++g_fileCalls;
  zqsim::OpenFileCall call;
  call.owner = ofn->hwndOwner;
  // The filter is a run of strings closed by an empty one: "Text\0*.txt\0\0" yields two entries.
  // Each step skips a string and its terminator.
  for (LPCWSTR p = ofn->lpstrFilter; p && *p; p += zq_wcslen(p) + 1) call.filter.push_back(Utf8(p));
  call.flags = ofn->Flags;
  call.maxFile = ofn->nMaxFile;
  if (ofn->lpstrDefExt) call.defaultExtension = Utf8(ofn->lpstrDefExt);
  if (ofn->lpstrInitialDir) {
    call.hadInitialDir = true;
    call.initialDir = Utf8(ofn->lpstrInitialDir);
  }
  // Recorded before the answer is considered, so a test can also inspect calls that end in cancel
  // or failure.
  g_lastFileCall = call;
  if (g_fileAnswer.empty()) return FALSE;
  if (ofn->Flags & OFN_FILEMUSTEXIST) {
    struct stat st;
    // The dialog does not close on a name that names no file.
    if (stat(g_fileAnswer.c_str(), &st) != 0) return FALSE;
  }
  std::u16string path = Wide(g_fileAnswer);
  // The terminator needs room too: a path of 10 characters fits when nMaxFile is 11 or more.
  if (path.size() + 1 > ofn->nMaxFile) {
    g_dialogError = FNERR_BUFFERTOOSMALL;
    // The first character tells the size the path needs, as on Windows.
    ofn->lpstrFile[0] = (WCHAR)(path.size() + 1 > 0xFFFF ? 0xFFFF : path.size() + 1);
    return FALSE;
  }
  memcpy(ofn->lpstrFile, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  // Both offsets count characters from the start of the path: "/tmp/a.txt" gives a file offset of
  // 5 and an extension offset of 7.
  size_t slash = path.find_last_of(u"/\\");
  ofn->nFileOffset = (WORD)(slash == std::u16string::npos ? 0 : slash + 1);
  size_t dot = path.find_last_of(u'.');
  // A dot before the file name belongs to a directory and is ignored: for "/tmp.d/a" the extension
  // offset is 8, the position of the terminator.
  ofn->nFileExtension = (WORD)(dot == std::u16string::npos || dot < ofn->nFileOffset ? path.size() : dot + 1);
  return TRUE;
}

extern "C" DWORD CommDlgExtendedError(void) {
  std::lock_guard<std::mutex> lk(g_fileLock);
  return g_dialogError;
}

// ---------------------------------------------------------------------------
// Test control

namespace zqsim {

// Returns a copy, so the caller can destroy dialogs while walking the list.
std::vector<HWND> Dialogs() {
  Lock lk(g_lock);
  return DialogOrder();
}
HWND LastDialog() {
  Lock lk(g_lock);
  return DialogOrder().empty() ? nullptr : DialogOrder().back();
}
bool ControlExists(HWND dialog, int id) { return GetDlgItem(dialog, id) != nullptr; }
std::string ControlText(HWND dialog, int id) {
  Lock lk(g_lock);
  HWND c = Control(dialog, id);
  // A missing control and an empty one both give an empty string; ControlExists tells them apart.
  return c ? Utf8(Find(c)->text) : std::string();
}
std::string ControlClass(HWND dialog, int id) {
  Lock lk(g_lock);
  HWND c = Control(dialog, id);
  return c ? Find(c)->windowClass : std::string();
}
bool ControlVisible(HWND dialog, int id) {
  Lock lk(g_lock);
  HWND c = Control(dialog, id);
  // Tests the control's own flag alone, whereas IsWindowVisible also requires the dialog to be
  // visible.
  return c && Find(c)->visible;
}
bool ControlEnabled(HWND dialog, int id) {
  Lock lk(g_lock);
  HWND c = Control(dialog, id);
  return c && Find(c)->enabled;
}
std::vector<std::string> ComboItems(HWND dialog, int id) {
  Lock lk(g_lock);
  std::vector<std::string> out;
  HWND c = Control(dialog, id);
  if (c)
    for (const auto& i : Find(c)->items) out.push_back(Utf8(i));
  return out;
}
int ComboSelection(HWND dialog, int id) {
  Lock lk(g_lock);
  HWND c = Control(dialog, id);
  return c ? Find(c)->selection : CB_ERR;
}
int ButtonCheck(HWND dialog, int id) {
  Lock lk(g_lock);
  HWND c = Control(dialog, id);
  // A missing control gives the same 0 as an unchecked button.
  return c ? Find(c)->check : 0;
}
std::string DialogFont(HWND dialog) {
  Lock lk(g_lock);
  Window* d = Find(dialog);
  return d ? Utf8(d->font) : std::string();
}
void DialogSize(HWND dialog, int* cx, int* cy) {
  Lock lk(g_lock);
  Window* d = Find(dialog);
  // These are the template's dimensions, which MoveWindow leaves alone; an unknown handle gives
  // zeros.
  if (cx) *cx = d ? d->cx : 0;
  if (cy) *cy = d ? d->cy : 0;
}

bool TypeText(HWND dialog, int id, const std::string& text) {
  HWND c;
  {
    Lock lk(g_lock);
    c = Control(dialog, id);
    if (!c) return false;
    Window* w = Find(c);
    // Refuses what a user could not do: typing into a read-only or disabled edit control. Program
    // calls such as SetDlgItemTextW skip these tests.
    if (!IsClass(w, "EDIT") || (w->style & ES_READONLY) || !w->enabled) return false;
    if (w->style & ES_NUMBER)
      for (char ch : text)
        if (ch < '0' || ch > '9') return false;
  }
  std::u16string w = Wide(text);
  // Replaces the whole text instead of appending. EN_CHANGE follows only if the text differs, yet
  // the function returns true either way.
  SendMessageW(c, WM_SETTEXT, 0, (LPARAM)w.c_str());
  return true;
}

bool SelectComboItem(HWND dialog, int id, int index) {
  HWND c;
  {
    Lock lk(g_lock);
    c = Control(dialog, id);
    if (!c) return false;
    Window* w = Find(c);
    if (!IsClass(w, "COMBOBOX") || !w->enabled || index < 0 || (size_t)index >= w->items.size()) return false;
    w->selection = index;
  }
  // Sent by hand because the selection was set directly, and sent even when the same item is
  // chosen again.
  Notify(c, CBN_SELCHANGE);
  return true;
}

bool ClickButton(HWND dialog, int id) {
  HWND c;
  {
    Lock lk(g_lock);
    c = Control(dialog, id);
    if (!c) return false;
    Window* w = Find(c);
    if (!IsClass(w, "BUTTON") || !w->enabled) return false;
    // The low four bits of the style hold the button type. An automatic check box flips before the
    // notification, so the handler reads the new state; other types are left for the dialog
    // procedure to change.
    if ((w->style & 0x0F) == BS_AUTOCHECKBOX) w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  }
  Notify(c, BN_CLICKED);
  return true;
}

void SetActiveWindowForTests(HWND window) {
  Lock lk(g_lock);
  // The handle is stored without a lookup; destroying that dialog or plain window resets it to
  // null.
  g_active = window;
}

void SetOpenFileAnswer(const std::string& path) {
  std::lock_guard<std::mutex> lk(g_fileLock);
  g_fileAnswer = path;
}
int OpenFileCallCount() {
  std::lock_guard<std::mutex> lk(g_fileLock);
  return g_fileCalls;
}
OpenFileCall LastOpenFileCall() {
  std::lock_guard<std::mutex> lk(g_fileLock);
  return g_lastFileCall;
}
void ResetOpenFileCalls() {
  std::lock_guard<std::mutex> lk(g_fileLock);
  g_fileCalls = 0;
  g_lastFileCall = OpenFileCall();
  // Clearing the answer as well means later calls are cancelled until a test sets a new path.
  g_fileAnswer.clear();
  g_dialogError = 0;
}

}  // namespace zqsim
