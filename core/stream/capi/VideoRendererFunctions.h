// The video renderer functions of the C interface: a handle is the address
// of a CDDrawRendererModule, opaque to the application.
#pragma once

#include "ColorFormat.h"
#include "zqplatform/com.h"

extern "C" {
// Returns null on failure; any other result must be ended with ZQS_DestroyVideoRenderer.
void* ZQS_CreateVideoRenderer(const GUID* monitor, HWND window, _ZQ_COLOR_FORMAT format, int width, int height,
                              int useOverlay, int waitForScanLine);
void ZQS_DestroyVideoRenderer(void* handle);
// Returns 0 for a null handle, as do the other int functions below that take one.
int ZQS_ResetVideoRenderer(void* handle, const GUID* monitor, HWND window, _ZQ_COLOR_FORMAT format, int width,
                           int height, int useOverlay, int waitForScanLine);
int ZQS_SetVideoRendererPosition(void* handle, const RECT* source, const RECT* destination);
int ZQS_VideoRendererDrawImage(void* handle, const BYTE* data, int stride, int topDown);
int ZQS_VideoRendererClearImage(void* handle);
int ZQS_VideoRendererBeginBatchDraw(void* handle);
// Takes width and height before stride, whereas ZQS_VideoRendererDrawImage takes no size at all.
int ZQS_VideoRendererBatchDrawRect(void* handle, const BYTE* data, int width, int height, int stride, int topDown,
                                   int x, int y);
int ZQS_VideoRendererEndBatchDraw(void* handle, int present);
int ZQS_VideoRendererRepaintRect(void* handle, const RECT* rect);
// Needs no handle; the result is written through monitor, and a null monitor gives 0.
int ZQS_GetMonitorGUIDFromWindow(HWND window, GUID* monitor);
}
