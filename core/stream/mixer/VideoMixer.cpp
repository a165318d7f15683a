/*
 * Composes pictures onto one in-memory canvas: captured frames with a constant opacity, overlays
 * with a per-byte mask. A channel clips its source rectangle and passes the pixels to Blit or
 * BlitPlanar, converting them first where its format differs from the canvas; an opaque converted
 * frame goes straight into the canvas buffer. An overlay is converted once in SetImage and blended
 * on demand. The canvas must be created first. Channels and overlays keep a plain pointer to it
 * and data prepared for its format, so it has to outlive their use, and a new format means setting
 * them up again.
 */
#include "mixer/VideoMixer.h"

#include <cstdlib>
#include <cstring>

#include "libcolorspace/ColorSpace.h"
#include "mixer/AlphaBlend.h"

namespace {

int CanvasBits(DWORD fourcc) {
  switch (fourcc) {
    case FOURCC_RG32: return 32;
    case FOURCC_RG24: return 24;
    case FOURCC_YUY2: case FOURCC_YUYV: case FOURCC_YVYU: case FOURCC_UYVY: case FOURCC_VYUY: return 16;
    case FOURCC_I420: return 12;
    default: return 0;
  }
}

bool IsPacked422(DWORD f) {
  return f == FOURCC_YUY2 || f == FOURCC_YUYV || f == FOURCC_YVYU || f == FOURCC_UYVY || f == FOURCC_VYUY;
}
bool Is420(DWORD f) { return f == FOURCC_I420 || f == FOURCC_YV12 || f == FOURCC_IYUV || f == FOURCC_NV12; }

// Clips a w x h picture placed at (x, y) to a cw x ch canvas; skipX and
// skipY are the pixels and rows of the picture left out at its start.
bool Clip(int& x, int& y, int& w, int& h, int& skipX, int& skipY, int cw, int ch) {
  // Cutting the left or top edge moves the placement to 0 and shortens the size: x = -10 with w =
  // 100 on a 640 wide canvas gives skipX = 10, x = 0, w = 90. Callers must add the skips to their
  // source position.
  skipX = skipY = 0;
  if (x >= cw || y >= ch) return false;
  if (x < 0) skipX = -x, w += x, x = 0;
  if (x + w > cw) w = cw - x;
  if (y < 0) {
    skipY = -y, h += y, y = 0;
    if (h > ch) h = ch;
  } else if (y + h > ch) {
    h = ch - y;
  }
  return w > 0 && h > 0;
}

}  // namespace

BYTE* MixerAlloc(size_t bytes) {
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up. A
  // request for 0 bytes becomes one 16-byte block, so that null still means failure.
  if (bytes == 0) bytes = 16;
  return static_cast<BYTE*>(aligned_alloc(16, (bytes + 15) & ~(size_t)15));
}
void MixerFree(BYTE* p) { free(p); }
// Counts in bits so that 24-bit rows round correctly: 100 pixels are 2400 bits, (2400 + 127) / 128
// = 19 blocks, 304 bytes for 300 bytes of pixels.
int MixerStride(int width, int bitsPerPixel) { return (width * bitsPerPixel + 127) / 128 * 16; }

// ---------------------------------------------------------------------------

CVideoMixer::CVideoMixer()
    : m_buffer(nullptr), m_stride(0), m_bitsPerPixel(0), m_width(0), m_height(0), m_fourcc(FOURCC_UNKN) {
  InitAlphaBlend();
}

CVideoMixer::~CVideoMixer() { MixerFree(m_buffer); }

// The new buffer is allocated before the old one is released, so a return of 0 leaves the former
// canvas unchanged. Success invalidates pointers taken earlier from GetBuffer.
int CVideoMixer::Create(int width, int height, DWORD fourcc) {
  const int bits = CanvasBits(fourcc);
  // A canvas of more than 8192 rows or columns is no video picture; the
  // bound keeps every size below in 32 bits.
  if (!bits || width <= 0 || height <= 0 || width > 8192 || height > 8192) return 0;
  if (fourcc == FOURCC_I420 && ((width | height) & 1)) return 0;
  if (IsPacked422(fourcc) && (width & 1)) return 0;
  const int stride = fourcc == FOURCC_I420 ? (width + 15) & ~15 : MixerStride(width, bits);
  const size_t bytes = fourcc == FOURCC_I420 ? (size_t)stride * height * 3 / 2 : (size_t)stride * height;
  BYTE* buffer = MixerAlloc(bytes);
  if (!buffer) return 0;
  MixerFree(m_buffer);
  m_buffer = buffer;
  m_stride = stride, m_bitsPerPixel = bits, m_width = width, m_height = height, m_fourcc = fourcc;
  // Zero bytes are black in RGB but not in the YUV formats; Clear writes the proper black for
  // those.
  memset(m_buffer, 0, bytes);
  return 1;
}

int CVideoMixer::GetImageBytes() const {
  return m_fourcc == FOURCC_I420 ? m_stride * m_height * 3 / 2 : m_stride * m_height;
}

void CVideoMixer::Clear() {
  if (m_width <= 0 || m_height <= 0 || !m_buffer) return;
  if (m_fourcc == FOURCC_I420) {
    for (int y = 0; y < m_height; ++y) memset(m_buffer + (size_t)y * m_stride, 16, m_width);
    BYTE* chroma = m_buffer + (size_t)m_stride * m_height;
    // U and V lie one after the other, with half the rows each at half the stride, so m_height
    // half rows cover both planes in one loop.
    for (int y = 0; y < m_height; ++y) memset(chroma + (size_t)y * (m_stride / 2), 128, m_width / 2);
    return;
  }
  if (IsPacked422(m_fourcc)) {
    const bool lumaFirst = m_fourcc != FOURCC_UYVY && m_fourcc != FOURCC_VYUY;
    const BYTE pair[4] = {(BYTE)(lumaFirst ? 0x10 : 0x80), (BYTE)(lumaFirst ? 0x80 : 0x10),
                          (BYTE)(lumaFirst ? 0x10 : 0x80), (BYTE)(lumaFirst ? 0x80 : 0x10)};
    for (int y = 0; y < m_height; ++y) {
      BYTE* row = m_buffer + (size_t)y * m_stride;
      for (int x = 0; x < m_width / 2; ++x) memcpy(row + 4 * x, pair, 4);
    }
    return;
  }
  for (int y = 0; y < m_height; ++y) memset(m_buffer + (size_t)y * m_stride, 0, (size_t)m_width * m_bitsPerPixel / 8);
}

void CVideoMixer::Blit(const BYTE* pixels, int stride, int width, int height, int x, int y, BYTE alpha) {
  if (!m_buffer || !pixels) return;
  if (m_fourcc == FOURCC_I420) {
    // Planar: the chroma planes follow `height` luma rows at half the stride.
    const BYTE* u = pixels + (ptrdiff_t)stride * height;
    const BYTE* v = u + (ptrdiff_t)(stride / 2) * (height / 2);
    BlitPlanar(pixels, u, v, stride, width, height, x, y, alpha);
    return;
  }
  int skipX, skipY;
  if (!Clip(x, y, width, height, skipX, skipY, m_width, m_height)) return;
  const int bpp = m_bitsPerPixel / 8;
  // The offset is signed because the stride may be negative: Draw passes a bottom-up frame as a
  // pointer to a row near its end and a stride that steps back through memory.
  const BYTE* src = pixels + (ptrdiff_t)skipY * stride + (ptrdiff_t)skipX * bpp;
  BYTE* dst = m_buffer + (size_t)y * m_stride + (size_t)x * bpp;
  BlendConstantAlpha(dst, m_stride, src, stride, width * bpp, height, alpha);
}

void CVideoMixer::BlitPlanar(const BYTE* luma, const BYTE* u, const BYTE* v, int stride, int width, int height,
                             int x, int y, BYTE alpha) {
  if (!m_buffer || m_fourcc != FOURCC_I420 || !luma || !u || !v) return;
  int skipX, skipY;
  if (!Clip(x, y, width, height, skipX, skipY, m_width, m_height)) return;
  // Chroma is shared by 2 x 2 pixels: start and size stay even.
  if (skipX & 1) ++skipX, ++x, --width;
  if (skipY & 1) ++skipY, ++y, --height;
  // An odd canvas column or row moves on to the next even one, the source start moves along, and
  // the size shrinks to match: x = 5 with a width of 100 ends at x = 6 with a width of 98.
  if (x & 1) ++x, ++skipX, --width;
  if (y & 1) ++y, ++skipY, --height;
  width &= ~1, height &= ~1;
  if (width <= 0 || height <= 0) return;
  const int cs = m_stride / 2, ss = stride / 2;
  BYTE* cu = m_buffer + (size_t)m_stride * m_height;
  BYTE* cv = cu + (size_t)cs * (m_height / 2);
  BlendConstantAlpha(m_buffer + (size_t)y * m_stride + x, m_stride, luma + (ptrdiff_t)skipY * stride + skipX, stride,
                     width, height, alpha);
  const ptrdiff_t so = (ptrdiff_t)(skipY / 2) * ss + skipX / 2;
  const size_t doff = (size_t)(y / 2) * cs + x / 2;
  BlendConstantAlpha(cu + doff, cs, u + so, ss, width / 2, height / 2, alpha);
  BlendConstantAlpha(cv + doff, cs, v + so, ss, width / 2, height / 2, alpha);
}

void CVideoMixer::BlendMask(const BYTE* pixels, int stride, const BYTE* mask, int maskStride, int width, int height,
                            int x, int y) {
  if (!m_buffer || !pixels || !mask || m_fourcc == FOURCC_I420) return;
  int skipX, skipY;
  if (!Clip(x, y, width, height, skipX, skipY, m_width, m_height)) return;
  const int bpp = m_bitsPerPixel / 8;
  // A 4:2:2 pixel pair shares its chroma: start on a pair.
  if (IsPacked422(m_fourcc)) {
    if (skipX & 1) ++skipX, ++x, --width;
    if (x & 1) ++x, ++skipX, --width;
    width &= ~1;
    if (width <= 0) return;
  }
  const BYTE* src = pixels + (ptrdiff_t)skipY * stride + (ptrdiff_t)skipX * bpp;
  // The mask has the byte layout of the picture, so both take the same skip; otherwise opacity
  // would slide off its pixels.
  const BYTE* m = mask + (ptrdiff_t)skipY * maskStride + (ptrdiff_t)skipX * bpp;
  BYTE* dst = m_buffer + (size_t)y * m_stride + (size_t)x * bpp;
  BlendAlphaMask(dst, m_stride, src, stride, m, maskStride, width * bpp, height);
}

// ---------------------------------------------------------------------------

CVideoMixerChannel::CVideoMixerChannel()
    : m_width(0), m_height(0), m_fourcc(FOURCC_UNKN), m_bitsPerPixel(0), m_scratch(nullptr), m_canvas(nullptr) {}

CVideoMixerChannel::~CVideoMixerChannel() { MixerFree(m_scratch); }

// Ties the channel to a canvas it does not own and prepares the conversion. The settings are
// stored before the formats are checked, so after a return of 0 the channel must not be drawn
// until a later call succeeds.
int CVideoMixerChannel::Configure(CVideoMixer* canvas, int width, int height, DWORD fourcc) {
  if (!canvas || !canvas->GetBuffer() || width <= 0 || height <= 0 || width > 8192 || height > 8192) return 0;
  const DWORD target = canvas->GetFourCC();
  m_canvas = canvas, m_width = width, m_height = height, m_fourcc = fourcc;
  m_bitsPerPixel = GetBitsPerPixel(target);
  MixerFree(m_scratch);
  m_scratch = nullptr;
  if (fourcc == target) return GetBitsPerPixel(fourcc) ? 1 : 0;
  if (!m_converter.SetFormats(fourcc, target)) return 0;
  // Room for the whole picture in the canvas format, so the cut-outs Draw converts fit.
  const size_t bytes = target == FOURCC_I420 ? (size_t)((width + 15) & ~15) * height * 3 / 2 + 16
                                             : (size_t)MixerStride(width, m_bitsPerPixel) * height;
  m_scratch = MixerAlloc(bytes);
  return m_scratch ? 1 : 0;
}

int CVideoMixerChannel::FrameBytes(int stride) const {
  // The largest int makes a length check fail for a stride that cannot be used.
  if (stride <= 0) return 0x7fffffff;
  return GetImageSize(m_fourcc, stride, m_height);
}

// After clipping the source there are three ways on: an opaque frame of another format is
// converted into the canvas, a translucent one is converted to scratch and blended, and one
// already in the canvas format is blended from the frame itself. No length is passed, so the
// caller must make sure the frame holds FrameBytes(stride) bytes.
void CVideoMixerChannel::Draw(const BYTE* frame, int stride, int topDown, const RECT* source, const RECT* destination,
                              BYTE alpha) {
  if (!m_canvas || !frame || !source || !destination || alpha == 0 || stride <= 0) return;
  int w = source->right - source->left + 1, h = source->bottom - source->top + 1;
  // The mixer does not scale.
  if (w != destination->right - destination->left + 1 || h != destination->bottom - destination->top + 1) return;
  int sl = source->left, st = source->top, dl = destination->left, dt = destination->top;
  // The source rectangle stays inside the channel's picture: a layout
  // reaching past it would read outside the frame.
  if (sl < 0) dl -= sl, w += sl, sl = 0;
  if (st < 0) dt -= st, h += st, st = 0;
  if (sl + w > m_width) w = m_width - sl;
  if (st + h > m_height) h = m_height - st;
  if (w <= 0 || h <= 0) return;
  const DWORD target = m_canvas->GetFourCC();
  const bool subX = IsPacked422(m_fourcc) || Is420(m_fourcc) || IsPacked422(target) || target == FOURCC_I420;
  const bool subY = Is420(m_fourcc) || target == FOURCC_I420;
  if (m_fourcc != target && alpha == 255) {
    // Straight into the canvas: clip the destination first, the converter
    // writes where it is told.
    int skipX, skipY;
    if (!Clip(dl, dt, w, h, skipX, skipY, m_canvas->GetWidth(), m_canvas->GetHeight())) return;
    sl += skipX, st += skipY;
    if (subX) {
      // With both starts odd, dropping one pixel lines the pairs up again; with one odd and one
      // even no shift of both would, so nothing is drawn.
      if ((sl | dl) & 1) {
        if ((sl & 1) != (dl & 1)) return;  // a pair cannot be split
        ++sl, ++dl, --w;
      }
      w &= ~1;
    }
    if (subY) {
      if ((st | dt) & 1) {
        if ((st & 1) != (dt & 1)) return;
        ++st, ++dt, --h;
      }
      h &= ~1;
    }
    if (w <= 0 || h <= 0) return;
    m_converter.Convert(frame, stride, m_width, m_height, sl, st, m_canvas->GetBuffer(), m_canvas->GetStride(),
                        m_canvas->GetWidth(), m_canvas->GetHeight(), dl, dt, w, h, topDown ? 0 : 1);
    return;
  }
  if (m_fourcc != target) {
    // Rounding the source start up can push the end past the picture, which is why the size is
    // checked again below: m_width = 9, sl = 3, w = 6 gives 4 + 6 = 10, and w is cut to 4.
    if (subX) sl += sl & 1, w &= ~1;
    if (subY) st += st & 1, h &= ~1;
    if (sl + w > m_width) w = (m_width - sl) & ~1;
    if (st + h > m_height) h = (m_height - st) & ~1;
    if (w <= 0 || h <= 0) return;
    if (target == FOURCC_I420) {
      const int ss = (w + 15) & ~15;
      m_converter.Convert(frame, stride, m_width, m_height, sl, st, m_scratch, ss, w, h, 0, 0, w, h, topDown ? 0 : 1);
      const BYTE* u = m_scratch + (size_t)ss * h;
      m_canvas->BlitPlanar(m_scratch, u, u + (size_t)(ss / 2) * (h / 2), ss, w, h, dl, dt, alpha);
      return;
    }
    const int ss = MixerStride(w, m_bitsPerPixel);
    // The last argument is 1 for a bottom-up frame, so the scratch picture comes out top-down like
    // the canvas and Blit gets a positive stride.
    m_converter.Convert(frame, stride, m_width, m_height, sl, st, m_scratch, ss, w, h, 0, 0, w, h, topDown ? 0 : 1);
    m_canvas->Blit(m_scratch, ss, w, h, dl, dt, alpha);
    return;
  }
  if (target == FOURCC_I420) {
    // Planar frames are top-down; the chroma planes follow the luma rows.
    sl &= ~1, st &= ~1;
    // The planes are found from the full frame height, not from the height of the part being
    // drawn.
    const BYTE* u = frame + (size_t)stride * m_height;
    const BYTE* v = u + (size_t)(stride / 2) * (m_height / 2);
    const size_t co = (size_t)(st / 2) * (stride / 2) + sl / 2;
    m_canvas->BlitPlanar(frame + (size_t)st * stride + sl, u + co, v + co, stride, w, h, dl, dt, alpha);
    return;
  }
  const int bpp = m_bitsPerPixel / 8;
  if (subX) {
    if (sl & 1) ++sl, ++dl, --w;
    w &= ~1;
    if (w <= 0) return;
  }
  // In a bottom-up frame, row st counted from the top is stored at m_height - 1 - st: with 480
  // rows the top one is row 479, and the negative stride walks back from there.
  if (topDown)
    m_canvas->Blit(frame + (size_t)st * stride + (size_t)sl * bpp, stride, w, h, dl, dt, alpha);
  else
    m_canvas->Blit(frame + (size_t)(m_height - 1 - st) * stride + (size_t)sl * bpp, -stride, w, h, dl, dt, alpha);
}

// ---------------------------------------------------------------------------

CVideoMixerAlphaImage::CVideoMixerAlphaImage()
    : m_canvas(nullptr), m_picture(nullptr), m_mask(nullptr), m_stride(0), m_width(0), m_height(0) {}

CVideoMixerAlphaImage::~CVideoMixerAlphaImage() {
  MixerFree(m_picture);
  MixerFree(m_mask);
}

// Stores the overlay in the canvas format with its mask, so Blend has nothing to convert. The
// members change last, after the new buffers are filled, so a failed call keeps the earlier image.
int CVideoMixerAlphaImage::SetImage(CVideoMixer* canvas, int width, int height, const BYTE* argb, int stride,
                                    int topDown) {
  if (!canvas || !canvas->GetBuffer() || !argb || width <= 0 || height <= 0 || width > 8192 || height > 8192 ||
      stride < width * 4)
    return 0;
  const DWORD target = canvas->GetFourCC();
  CColorSpaceConverter converter;
  if (target != FOURCC_RG32 && !converter.SetFormats(FOURCC_RG32, target)) return 0;
  int layout;
  // The layout tells ExpandAlphaMask which canvas bytes the opacity is spread over: 0 for 32-bit
  // RGB, 1 for 4:2:2 with luma first, 2 for 4:2:2 with chroma first.
  if (target == FOURCC_RG32) layout = 0;
  else if (target == FOURCC_YUY2 || target == FOURCC_YUYV || target == FOURCC_YVYU) layout = 1;
  else if (target == FOURCC_UYVY || target == FOURCC_VYUY) layout = 2;
  else return 0;
  // A 4:2:2 canvas holds pixel pairs: an odd last column is left out.
  if (layout) width &= ~1;
  if (width <= 0) return 0;
  const int bits = canvas->GetBitsPerPixel();
  const int pstride = MixerStride(width, bits);
  BYTE* picture = MixerAlloc((size_t)pstride * height);
  BYTE* mask = MixerAlloc((size_t)pstride * height);
  if (!picture || !mask) {
    MixerFree(picture);
    MixerFree(mask);
    return 0;
  }
  memset(mask, 0, (size_t)pstride * height);
  // Rows from the top: a bottom-up picture is read from its last row up.
  const BYTE* top = topDown ? argb : argb + (size_t)(height - 1) * stride;
  const int step = topDown ? stride : -stride;
  if (target == FOURCC_RG32) {
    for (int y = 0; y < height; ++y) memcpy(picture + (size_t)y * pstride, top + (ptrdiff_t)y * step, (size_t)width * 4);
  } else {
    converter.Convert(argb, stride, width, height, 0, 0, picture, pstride, width, height, 0, 0, width, height,
                      topDown ? 0 : 1);
  }
  // The mask is read with the same top row and step as the picture; otherwise a bottom-up overlay
  // would get its opacity upside down.
  ExpandAlphaMask(1, layout, top, step, reinterpret_cast<DWORD*>(mask), pstride, width, height);
  MixerFree(m_picture);
  MixerFree(m_mask);
  m_canvas = canvas, m_picture = picture, m_mask = mask, m_stride = pstride, m_width = width, m_height = height;
  return 1;
}

void CVideoMixerAlphaImage::Blend(int x, int y) {
  if (m_canvas) m_canvas->BlendMask(m_picture, m_stride, m_mask, m_stride, m_width, m_height, x, y);
}
