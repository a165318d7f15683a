// Observation of the modal property frame, for tests only.
#pragma once

#include <string>

#include "zqplatform/win32.h"

namespace zqsim {

struct PropertyFrameCall {
  HWND owner = nullptr;
  std::string caption;  // UTF-8
  unsigned objects = 0;
  unsigned pages = 0;
};

// Number of OleCreatePropertyFrame calls since the last reset and the last one.
int PropertyFrameCallCount();
PropertyFrameCall LastPropertyFrameCall();
void ResetPropertyFrameCalls();
// Result the next frames return (S_OK after a reset).
void SetPropertyFrameResult(HRESULT hr);

}  // namespace zqsim
