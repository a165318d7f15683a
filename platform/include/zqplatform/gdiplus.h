// GDI+ start-up and shut-down. Pictures and text drawing come with the parts
// that draw.
#pragma once

#include "zqplatform/win32.h"

namespace Gdiplus {

enum Status : int32_t {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  UnsupportedGdiplusVersion = 17,
};

typedef void(WINAPI* DebugEventProc)(int level, CHAR* message);

struct GdiplusStartupInput {
  uint32_t GdiplusVersion;
  DebugEventProc DebugEventCallback;
  BOOL SuppressBackgroundThread;
  BOOL SuppressExternalCodecs;
  GdiplusStartupInput(DebugEventProc callback = nullptr, BOOL suppressBackgroundThread = FALSE,
                      BOOL suppressExternalCodecs = FALSE)
      : GdiplusVersion(1),
        DebugEventCallback(callback),
        SuppressBackgroundThread(suppressBackgroundThread),
        SuppressExternalCodecs(suppressExternalCodecs) {}
};

struct GdiplusStartupOutput {
  void* NotificationHook;
  void* NotificationUnhook;
};

}  // namespace Gdiplus

extern "C" {
// A token (never 0) for every successful start; version 1 only.
Gdiplus::Status WINAPI GdiplusStartup(ULONG_PTR* token, const Gdiplus::GdiplusStartupInput* input,
                                      Gdiplus::GdiplusStartupOutput* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);
}
