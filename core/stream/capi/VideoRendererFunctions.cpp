// The video renderer functions of the C interface, each behind the one
// failure boundary.

#include "capi/VideoRendererFunctions.h"

#include "render/DDrawRendererModule.h"
#include "LibZSSystem/h/zs/system/callguard.h"

namespace {
// Undoes the conversion to void* made by ZQS_CreateVideoRenderer, so it is valid only for a handle
// from that function that has not been destroyed.
CDDrawRendererModule* Renderer(void* handle) { return static_cast<CDDrawRendererModule*>(handle); }
}  // namespace

extern "C" void* ZQS_CreateVideoRenderer(const GUID* monitor, HWND window, _ZQ_COLOR_FORMAT format, int width,
                                         int height, int useOverlay, int waitForScanLine) {
  // The typed null and the stated return type make both the guard's argument and the lambda's
  // result void*. The lambda's two returns have different types and would not compile without the
  // stated one.
  return zs::CallGuard("ZQS_CreateVideoRenderer", (void*)nullptr, [&]() -> void* {
    IDDrawRendererModule* module = nullptr;
    if (!IDDrawRendererModule::Create(monitor, window, format, width, height, useOverlay, waitForScanLine, module))
      return nullptr;
    // The pointer becomes a CDDrawRendererModule* before it turns into void*, because Renderer
    // casts back to exactly that type. Handing out the interface pointer could give another
    // address if the base lies at an offset.
    return static_cast<CDDrawRendererModule*>(module);
  });
}

extern "C" void ZQS_DestroyVideoRenderer(void* handle) {
  // Null is accepted, so a caller may pass on the result of a failed create.
  if (!handle) return;
  zs::CallGuardVoid("ZQS_DestroyVideoRenderer", [&] { Renderer(handle)->Destroy(); });
}

extern "C" int ZQS_ResetVideoRenderer(void* handle, const GUID* monitor, HWND window, _ZQ_COLOR_FORMAT format,
                                      int width, int height, int useOverlay, int waitForScanLine) {
  if (!handle) return 0;
  return zs::CallGuard("ZQS_ResetVideoRenderer", 0, [&] {
    return Renderer(handle)->Reset(monitor, window, format, width, height, useOverlay, waitForScanLine);
  });
}

extern "C" int ZQS_SetVideoRendererPosition(void* handle, const RECT* source, const RECT* destination) {
  if (!handle) return 0;
  return zs::CallGuard("ZQS_SetVideoRendererPosition", 0,
                       [&] { return Renderer(handle)->SetPosition(source, destination); });
}

extern "C" int ZQS_VideoRendererDrawImage(void* handle, const BYTE* data, int stride, int topDown) {
  if (!handle) return 0;
  return zs::CallGuard("ZQS_VideoRendererDrawImage", 0,
                       [&] { return Renderer(handle)->DrawImage(data, stride, topDown); });
}

extern "C" int ZQS_VideoRendererClearImage(void* handle) {
  if (!handle) return 0;
  return zs::CallGuard("ZQS_VideoRendererClearImage", 0, [&] { return Renderer(handle)->ClearImage(); });
}

extern "C" int ZQS_VideoRendererBeginBatchDraw(void* handle) {
  if (!handle) return 0;
  return zs::CallGuard("ZQS_VideoRendererBeginBatchDraw", 0, [&] { return Renderer(handle)->BeginBatchDraw(); });
}

extern "C" int ZQS_VideoRendererBatchDrawRect(void* handle, const BYTE* data, int width, int height, int stride,
                                              int topDown, int x, int y) {
  if (!handle) return 0;
  return zs::CallGuard("ZQS_VideoRendererBatchDrawRect", 0, [&] {
    // The argument order changes here: the C function takes width, height, stride, topDown, x, y,
    // while the method wants stride, width, height, x, y, topDown. All are ints, so the compiler
    // would not notice a swap.
    return Renderer(handle)->BatchDrawRect(data, stride, width, height, x, y, topDown);
  });
}

extern "C" int ZQS_VideoRendererEndBatchDraw(void* handle, int present) {
  if (!handle) return 0;
  return zs::CallGuard("ZQS_VideoRendererEndBatchDraw", 0, [&] { return Renderer(handle)->EndBatchDraw(present); });
}

extern "C" int ZQS_VideoRendererRepaintRect(void* handle, const RECT* rect) {
  if (!handle) return 0;
  return zs::CallGuard("ZQS_VideoRendererRepaintRect", 0, [&] { return Renderer(handle)->RepaintRect(rect); });
}

extern "C" int ZQS_GetMonitorGUIDFromWindow(HWND window, GUID* monitor) {
  // Only the output pointer is checked; window goes on as it is to the static lookup, which needs
  // no renderer.
  if (!monitor) return 0;
  return zs::CallGuard("ZQS_GetMonitorGUIDFromWindow", 0,
                       [&] { return IDDrawRendererModule::GetMonitorGUIDFromWindow(window, monitor); });
}
