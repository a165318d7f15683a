// Message boxes: recorded and answered at once, never shown.

#include "zqplatform/user32.h"

#include <mutex>
#include <string>
#include <vector>

#include "zqsim/user32.h"

namespace {

// Answers message box calls without a user and keeps a record of them for tests. Both entry points
// convert their text to UTF-8 and meet in Record, which picks the answer and stores it with the
// call. A test sets the answer beforehand, reads the records afterwards and resets both between
// cases. This lock guards the list and the preset answer.
std::mutex g_lock;
// Zero means no preset: the answer then follows from the buttons.
int g_answer = 0;
std::vector<zqsim::MessageBoxRecord>& Boxes() {
  static std::vector<zqsim::MessageBoxRecord> boxes;
  return boxes;
}

// The length includes the terminator, which is cut off again: "OK" gives n = 3 and a string of 2.
// Null or a failed conversion gives an empty string.
std::string Utf8(LPCWSTR text) {
  if (!text) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &s[0], n, nullptr, nullptr);
  s.resize((size_t)n - 1);
  return s;
}

// Looks at the button set alone; icon and default button bits in type have no effect. MB_OK and
// MB_OKCANCEL end in the default.
int FirstButton(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    case MB_CANCELTRYCONTINUE: return IDCANCEL;
    default: return IDOK;
  }
}

int Record(HWND owner, std::string text, bool hasCaption, std::string caption, UINT type) {
  std::lock_guard<std::mutex> lk(g_lock);
  zqsim::MessageBoxRecord r;
  r.owner = owner;
  r.text = std::move(text);
  // A NULL caption shows as "Error" on Windows.
  r.caption = hasCaption ? std::move(caption) : std::string("Error");
  r.type = type;
  r.threadId = GetCurrentThreadId();
  // A preset answer is returned as it is, even if the box has no such button.
  r.answer = g_answer ? g_answer : FirstButton(type);
  Boxes().push_back(r);
  return r.answer;
}

}  // namespace

extern "C" int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return Record(owner, Utf8(text), caption != nullptr, Utf8(caption), type);
}

extern "C" int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  auto wide = [](LPCSTR s) {
    std::u16string w;
    if (!s) return w;
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    if (n <= 0) return w;
    w.resize((size_t)n);
    MultiByteToWideChar(CP_ACP, 0, s, -1, &w[0], n);
    w.resize((size_t)n - 1);
    return w;
  };
  std::u16string t = wide(text), c = wide(caption);
  // Conversion turns null into an empty string, so the null caption is reported separately.
  return Record(owner, Utf8(t.c_str()), caption != nullptr, Utf8(c.c_str()), type);
}

extern "C" void ZqSimMessageBoxSetAnswer(int answer) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_answer = answer;
}

extern "C" void ZqSimMessageBoxReset(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  Boxes().clear();
  g_answer = 0;
}

extern "C" int ZqSimMessageBoxCount(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  return (int)Boxes().size();
}

namespace zqsim {
bool MessageBoxAt(int index, MessageBoxRecord* record) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (index < 0 || (size_t)index >= Boxes().size()) return false;
  // Copied under the lock; a null record just tests the index.
  if (record) *record = Boxes()[(size_t)index];
  return true;
}
}  // namespace zqsim
