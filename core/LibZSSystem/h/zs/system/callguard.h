// The failure boundary of every exported C function: whatever the work
// throws is caught here, reported to the debugger output as
// "<function>: <what>" and turned into the function's failure value, so that
// no exception ever crosses into the application.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "zqplatform/win32.h"

namespace zs {

inline void ReportCallFailure(const char* function, const char* text) noexcept {
  try {
    std::string line(function ? function : "?");
    line += ": ";
    line += text ? text : "failed";
    line += "\n";
    OutputDebugStringA(line.c_str());
  } catch (...) {
    OutputDebugStringA("exported call failed\n");
  }
}

// Runs `work` and returns what it returns; `failure` if it throws.
template <typename R, typename F>
R CallGuard(const char* function, R failure, F&& work) noexcept {
  try {
    return std::forward<F>(work)();
  } catch (const std::exception& e) {
    ReportCallFailure(function, e.what());
  } catch (...) {
    ReportCallFailure(function, "unknown failure");
  }
  return failure;
}

// For work without a result: true when it ran to its end.
template <typename F>
bool CallGuardVoid(const char* function, F&& work) noexcept {
  try {
    std::forward<F>(work)();
    return true;
  } catch (const std::exception& e) {
    ReportCallFailure(function, e.what());
  } catch (...) {
    ReportCallFailure(function, "unknown failure");
  }
  return false;
}

}  // namespace zs
