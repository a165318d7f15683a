/*
 * Hands out start-up tokens and takes them back, keeping the live ones in a set guarded by g_lock.
 * A successful start inserts a fresh token, shutdown erases it, and the size of the set is the
 * number of starts still open. Start-up calls are counted separately in an atomic, which needs no
 * lock.
 */
#include "zqplatform/gdiplus.h"

#include <atomic>
#include <mutex>
#include <set>

#include "zqsim/gdiplus.h"

namespace {
std::mutex g_lock;
std::set<ULONG_PTR>& Tokens() {
  // Allocated once and not deleted, so the set stays usable for a shutdown that runs during static
  // destruction.
  static std::set<ULONG_PTR>* tokens = new std::set<ULONG_PTR>;
  return *tokens;
}
ULONG_PTR g_nextToken = 0x6d00;
std::atomic<long> g_startupCalls{0};
}  // namespace

extern "C" Gdiplus::Status WINAPI GdiplusStartup(ULONG_PTR* token, const Gdiplus::GdiplusStartupInput* input,
                                                 Gdiplus::GdiplusStartupOutput* output) {
  // Counted before validation, so rejected calls are included.
  ++g_startupCalls;
  if (!token || !input) return Gdiplus::InvalidParameter;
  *token = 0;
  if (input->GdiplusVersion != 1) return Gdiplus::UnsupportedGdiplusVersion;
  // The output record is only for callers that run the background work
  // themselves.
  if (input->SuppressBackgroundThread && !output) return Gdiplus::InvalidParameter;
  if (output) output->NotificationHook = output->NotificationUnhook = nullptr;
  std::lock_guard<std::mutex> lk(g_lock);
  *token = ++g_nextToken;
  Tokens().insert(*token);
  return Gdiplus::Ok;
}

extern "C" void WINAPI GdiplusShutdown(ULONG_PTR token) {
  std::lock_guard<std::mutex> lk(g_lock);
  // Erasing an unknown or already erased token changes nothing.
  Tokens().erase(token);
}

extern "C" long ZqSimGdiplusActiveStarts(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  return (long)Tokens().size();
}

extern "C" long ZqSimGdiplusStartupCalls(void) { return g_startupCalls.load(); }
