// The C interface of the Direct3D 9 compositor (ZD9_) and of the plain
// Direct3D window renderers.
#pragma once

#include "ColorFormat.h"
#include "EncodedFrame.h"
#include "H264EncoderParam.h"
#include "zqplatform/d3d9.h"
#include "zqplatform/win32.h"

typedef void (*ZD9_DRAW_CALLBACK)(void* user);
// The info record lives only as long as the call, so a receiver that queues frames must copy it.
typedef void (*ZD9_ENCODED_CALLBACK)(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize,
                                     void* user);

extern "C" {
// C linkage leaves parameter types out of the exported names, so a caller built against an older
// parameter list can still link and pass wrong arguments. Handles are plain void*, so the compiler
// cannot catch a capture passed where a renderer is expected.
int ZD9_Init(void);
void ZD9_Exit(void);
int ZD9_Start(int frameDuration);
void ZD9_Stop(void);
void* ZD9_CreateMainRenderer(int width, int height, int reserved, int frameDuration, HWND window,
                             ZD9_DRAW_CALLBACK callback, void* user);
void* ZD9_CreateChildRenderer(int width, int height, HWND window, ZD9_DRAW_CALLBACK callback, void* user);
int ZD9_MapChildRenderer(void* child, HWND window);
int ZD9_UnmapChildRenderer(void* child, HWND window);
IDirect3DDevice9Ex* ZD9_GetInstance(void);
void ZD9_DestroyRenderer(void* renderer);
// Takes no handle, unlike ZQS_StartD9Renderer, which is given a main renderer.
int ZD9_StartRenderer(void);
void ZD9_StopRenderer(void);
void* ZD9_CreateCapture(const WCHAR* devicePath, int width, int height, _ZQ_COLOR_FORMAT colorFormat,
                        int frameDuration);
void ZD9_DestroyCapture(void* capture);
void* ZD9_CreateImage(const WCHAR* path);
void ZD9_DestroyImage(void* image);
void* ZD9_CreatePosition(void* renderer, void* texture);
int ZD9_SetPosition(void* position, int x, int y, int width, int height, int zorder, int alpha, int visible);
void ZD9_DestroyPosition(void* position);
// The frameDuration in param counts 100-nanosecond units: 25 frames per second is 10,000,000 / 25
// = 400,000.
int ZD9_OpenH264Encoder(void* mainRenderer, const _H264_ENCODER_PARAM* param, ZD9_ENCODED_CALLBACK callback,
                        void* user);
void ZD9_CloseH264Encoder(void* mainRenderer);
void* ZD9_CreateMP4Muxer(const WCHAR* path, int timeScale, void* mainRenderer, void* audioCapture);

void* ZQS_CreateD3DRenderer(int cx, int cy, HWND window, int reserved, _ZQ_COLOR_FORMAT colorFormat);
int ZQS_DestroyD3DRenderer(void* renderer);
int ZQS_D3DRendererSetPos(void* renderer, const RECT* source, const RECT* destination);
int ZQS_D3DRendererDrawImage(void* renderer, const BYTE* data, int stride, int topDown);
void* ZQS_CreateD3DRendererEx(int cx, int cy, HWND window, int reserved, _ZQ_COLOR_FORMAT colorFormat);
int ZQS_DestroyD3DRendererEx(void* renderer);
void* ZQS_OpenVideoCaptureEx(const WCHAR* devicePath, void* renderer);
// The last two parameters have no names, but callers must still supply both.
int ZQS_D3DRendererDrawImageEx(void* renderer, IDirect3DSurface9* surface, int, int);
}

// Exported under the names the compiler gives these signatures.
int ZQS_StartD9Renderer(void* mainRenderer);
// Like the start function above, this stays outside extern "C": moving it inside or changing its
// parameter type would alter the exported name and break applications that link to it.
void ZQS_StopD9Renderer(void* mainRenderer);
