// Byte-wise blend kernels of the video mixer: a picture over the canvas with
// one opacity, or through a per-byte opacity mask laid out like the canvas.
// They do not look at the pixel format, so one kernel serves every packed
// canvas. Each exists as a plain, an MMX and an SSE2 form; InitAlphaBlend
// picks the fastest the processor has, once per process. Every form writes
// the plain form's bytes.
#pragma once

#include "zqplatform/win32.h"

// Nonzero when the SSE2 forms were chosen by this call; 0 when the kernels
// were chosen before.
int InitAlphaBlend();

// dst = (dst x (255 - alpha) + src x alpha) >> 8 per byte; alpha 0 leaves
// dst, alpha 255 copies src.
void BlendConstantAlpha(BYTE* dst, int dstStride, const BYTE* src, int srcStride, int rowBytes, int rows, BYTE alpha);
// dst = (src x m + dst x (255 - m)) >> 8 per byte with m the mask byte at the
// same offset; m 0 leaves dst exactly, m 255 gives src exactly.
void BlendAlphaMask(BYTE* dst, int dstStride, const BYTE* src, int srcStride, const BYTE* mask, int maskStride,
                    int rowBytes, int rows);
// Builds a mask from opacities. sourceKind 0: one opacity byte per pixel;
// 1: 32-bit ARGB pixels (opacity = byte 3). layout 0: one word a,a,a,a per
// pixel; 1: per pixel pair a0,m,a1,m (luma at even bytes); 2: m,a0,m,a1,
// with m = (a0 + a1) >> 1.
void ExpandAlphaMask(int sourceKind, int layout, const BYTE* source, int sourceStride, DWORD* mask, int maskStride,
                     int width, int height);

// The forms themselves, for tests and benchmarks.
typedef void (*BlendConstantAlphaKernel)(BYTE*, int, const BYTE*, int, int, int, BYTE);
typedef void (*BlendAlphaMaskKernel)(BYTE*, int, const BYTE*, int, const BYTE*, int, int, int);
void BlendConstantAlpha_C(BYTE* dst, int dstStride, const BYTE* src, int srcStride, int rowBytes, int rows,
                          BYTE alpha);
void BlendConstantAlpha_MMX(BYTE* dst, int dstStride, const BYTE* src, int srcStride, int rowBytes, int rows,
                            BYTE alpha);
void BlendConstantAlpha_SSE2(BYTE* dst, int dstStride, const BYTE* src, int srcStride, int rowBytes, int rows,
                             BYTE alpha);
void BlendAlphaMask_C(BYTE* dst, int dstStride, const BYTE* src, int srcStride, const BYTE* mask, int maskStride,
                      int rowBytes, int rows);
void BlendAlphaMask_MMX(BYTE* dst, int dstStride, const BYTE* src, int srcStride, const BYTE* mask, int maskStride,
                        int rowBytes, int rows);
void BlendAlphaMask_SSE2(BYTE* dst, int dstStride, const BYTE* src, int srcStride, const BYTE* mask, int maskStride,
                         int rowBytes, int rows);
// The forms InitAlphaBlend chose (the plain ones before it ran).
BlendConstantAlphaKernel GetBlendConstantAlphaKernel();
BlendAlphaMaskKernel GetBlendAlphaMaskKernel();
