// The drawing layer of the video mixer: the canvas (one picture in the
// mixer's colour format, cleared to black every tick), the channel that
// draws one capture picture into a rectangle of it with a constant opacity,
// and the alpha image, an overlay held in the canvas format with a per-byte
// opacity mask. Buffers are 16-byte aligned with strides that are multiples
// of 16, so the blend kernels run their aligned loops.
#pragma once

#include "libcolorspace/ColorSpaceConverter.h"
#include "zqplatform/win32.h"

class CVideoMixer {
 public:
  CVideoMixer();
  virtual ~CVideoMixer();

  // 0 for a FOURCC without a canvas ("NV12" among them) or a failed
  // allocation.
  int Create(int width, int height, DWORD fourcc);
  void Clear();
  // A picture of the canvas format at (x, y) with one opacity, clipped to
  // the canvas. On an "I420" canvas the picture is planar at `stride` (luma)
  // with its chroma planes after `rows` luma rows; see BlitPlanar.
  void Blit(const BYTE* pixels, int stride, int width, int height, int x, int y, BYTE alpha);
  // A planar 4:2:0 picture given plane by plane (chroma at half the luma
  // stride), for "I420" canvases; x, y, width and height are made even.
  void BlitPlanar(const BYTE* luma, const BYTE* u, const BYTE* v, int stride, int width, int height, int x, int y,
                  BYTE alpha);
  void BlendMask(const BYTE* pixels, int stride, const BYTE* mask, int maskStride, int width, int height, int x,
                 int y);

  BYTE* GetBuffer() const { return m_buffer; }
  int GetStride() const { return m_stride; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  DWORD GetFourCC() const { return m_fourcc; }
  int GetBitsPerPixel() const { return m_bitsPerPixel; }
  // Bytes of the whole picture (with the chroma planes of "I420").
  int GetImageBytes() const;

  CVideoMixer(const CVideoMixer&) = delete;
  CVideoMixer& operator=(const CVideoMixer&) = delete;

 private:
  BYTE* m_buffer;
  int m_stride;
  int m_bitsPerPixel;
  int m_width;
  int m_height;
  DWORD m_fourcc;
};

// 16-byte-aligned blocks of the mixer.
BYTE* MixerAlloc(size_t bytes);
void MixerFree(BYTE* p);
// The row stride the mixer gives a picture: rows rounded up to 16 bytes.
int MixerStride(int width, int bitsPerPixel);

class CVideoMixerChannel {
 public:
  CVideoMixerChannel();
  virtual ~CVideoMixerChannel();

  int Configure(CVideoMixer* canvas, int width, int height, DWORD fourcc);
  // Rectangles are inclusive. The source rectangle is clipped to the
  // channel's picture, the destination to the canvas.
  void Draw(const BYTE* frame, int stride, int topDown, const RECT* source, const RECT* destination, BYTE alpha);
  // Bytes a frame at `stride` must have to hold the channel's picture.
  int FrameBytes(int stride) const;

  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  DWORD GetFourCC() const { return m_fourcc; }

  CVideoMixerChannel(const CVideoMixerChannel&) = delete;
  CVideoMixerChannel& operator=(const CVideoMixerChannel&) = delete;

 private:
  CColorSpaceConverter m_converter;
  int m_width;
  int m_height;
  DWORD m_fourcc;
  int m_bitsPerPixel;  // of the canvas format
  BYTE* m_scratch;
  CVideoMixer* m_canvas;
};

class CVideoMixerAlphaImage {
 public:
  CVideoMixerAlphaImage();
  virtual ~CVideoMixerAlphaImage();

  // argb: 32-bit ARGB pixels (bytes B, G, R, A). 0 on an "RG24" or "I420"
  // canvas: overlays need a 32-bit RGB or a packed 4:2:2 canvas.
  int SetImage(CVideoMixer* canvas, int width, int height, const BYTE* argb, int stride, int topDown);
  void Blend(int x, int y);

  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }

  CVideoMixerAlphaImage(const CVideoMixerAlphaImage&) = delete;
  CVideoMixerAlphaImage& operator=(const CVideoMixerAlphaImage&) = delete;

 private:
  CVideoMixer* m_canvas;
  BYTE* m_picture;
  BYTE* m_mask;
  int m_stride;
  int m_width;
  int m_height;
};
