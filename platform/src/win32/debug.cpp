// Debugger output: kept in a bounded log that tests read, and echoed to
// standard error when ZQ_DEBUG_OUTPUT is set.

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "zqplatform/win32.h"
#include "zqsim/debuglog.h"

namespace {
// Collects debugger output in memory, one entry per call, for tests to read, join or clear. Both
// output functions end in Append, the wide one after conversion to UTF-8. When the log is full the
// oldest entry makes room, so the 100,001st call drops the first.
constexpr size_t kMaxLines = 100000;
std::mutex g_logLock;
// Never destroyed, so output written while the process exits still has a log.
std::deque<std::string>& Log() {
  static auto* log = new std::deque<std::string>();
  return *log;
}
void Append(std::string text) {
  // The variable is read once, at the first output; later changes have no effect.
  static const bool echo = getenv("ZQ_DEBUG_OUTPUT") != nullptr;
  if (echo) fputs(text.c_str(), stderr);
  std::lock_guard<std::mutex> lk(g_logLock);
  Log().push_back(std::move(text));
  if (Log().size() > kMaxLines) Log().pop_front();
}
}  // namespace

extern "C" void OutputDebugStringA(LPCSTR text) { Append(text ? text : ""); }
extern "C" void OutputDebugStringW(LPCWSTR text) {
  if (!text || !*text) {
    Append("");
    return;
  }
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, &s[0], n, nullptr, nullptr);
  if (!s.empty()) s.pop_back();  // terminator
  Append(std::move(s));
}
extern "C" BOOL IsDebuggerPresent(void) { return FALSE; }
// Leaves a line in the log and carries on; nothing stops.
extern "C" void DebugBreak(void) { OutputDebugStringA("DebugBreak\n"); }

namespace zqsim {
std::vector<std::string> DebugLogLines() {
  std::lock_guard<std::mutex> lk(g_logLock);
  return std::vector<std::string>(Log().begin(), Log().end());
}
// Adds no separators: line breaks appear only where the callers wrote them.
std::string DebugLogText() {
  std::lock_guard<std::mutex> lk(g_logLock);
  std::string all;
  for (auto& l : Log()) all += l;
  return all;
}
void DebugLogClear() {
  std::lock_guard<std::mutex> lk(g_logLock);
  Log().clear();
}
}  // namespace zqsim
