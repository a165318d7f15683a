#include "ColorSpaceConvertorModule.h"

#include <cstdint>
#include <new>

namespace {

constexpr const char* kSource = "VideoProcessor";

// Sample grid of a public format: horizontal and vertical multiples that a
// picture of the format must keep.
void GridOf(_ZQ_COLOR_FORMAT f, int* gx, int* gy) {
  *gx = *gy = 1;
  switch ((int)f) {
    case ZQ_COLOR_FORMAT_YUYV:
    case ZQ_COLOR_FORMAT_YVYU:
    case ZQ_COLOR_FORMAT_UYVY:
    case ZQ_COLOR_FORMAT_VYUY: *gx = 2; break;
    case ZQ_COLOR_FORMAT_I420:
    case ZQ_COLOR_FORMAT_NV12: *gx = *gy = 2; break;
    default: break;
  }
}

bool Is420(DWORD f) { return f == FOURCC_I420 || f == FOURCC_NV12; }

// Bytes of one row (of the Y plane for 4:2:0) of a public format, counted in
// 64 bits so that an absurd width cannot wrap round.
int64_t RowBytesOf(_ZQ_COLOR_FORMAT f, int width) {
  switch ((int)f) {
    case ZQ_COLOR_FORMAT_RG24: return 3 * (int64_t)width;
    case ZQ_COLOR_FORMAT_RG32: return 4 * (int64_t)width;
    case ZQ_COLOR_FORMAT_I420:
    case ZQ_COLOR_FORMAT_NV12: return width;
    default: return 2 * (int64_t)width;
  }
}

// Bytes of a whole picture at a stride, in 128 bits: a product of two ints
// times 3 passes even 64 bits, and a wrapped size would pass every check.
__int128 ImageBytesOf(DWORD fourcc, int64_t stride, int64_t height) {
  __int128 plane = (__int128)stride * height;
  return Is420(fourcc) ? plane * 3 / 2 : plane;
}

}  // namespace

int IColorSpaceConvertorModule::Create(int width, int height, _ZQ_COLOR_FORMAT input, _ZQ_COLOR_FORMAT output,
                                       int outputTopDown, IColorSpaceConvertorModule*& module) {
  CColorSpaceConvertorModule* m = new (std::nothrow) CColorSpaceConvertorModule();
  if (!m) return 0;
  if (!m->Init(width, height, input, output, outputTopDown)) {
    m->Destroy();
    return 0;
  }
  module = m;
  return 1;
}

CColorSpaceConvertorModule::CColorSpaceConvertorModule()
    : m_sink(nullptr),
      m_outputInfo(),
      m_buffer(nullptr),
      m_bufferSize(0),
      m_width(0),
      m_height(0),
      m_inputFourcc(FOURCC_UNKN),
      m_inputRowBytes(0) {}

CColorSpaceConvertorModule::~CColorSpaceConvertorModule() {
  if (m_buffer) operator delete[](m_buffer, std::align_val_t(16));
}

void CColorSpaceConvertorModule::Destroy() { delete this; }

IVoIPSink* CColorSpaceConvertorModule::GetSink() { return this; }

void CColorSpaceConvertorModule::SetSink(IVoIPSink* sink) {
  CVoIPAutoLock lock(&m_lock);
  m_sink = sink;
}

int CColorSpaceConvertorModule::Init(int width, int height, _ZQ_COLOR_FORMAT input, _ZQ_COLOR_FORMAT output,
                                     int outputTopDown) {
  DWORD in = ColorFormatToFourCC(input), out = ColorFormatToFourCC(output);
  // A size off either side's sample grid would make the conversion write
  // planes where the buffer does not reach (an odd height on a 4:2:0 side
  // puts the second chroma plane past the end), so it is refused here.
  if (width <= 0 || height <= 0) return 0;
  int gx, gy, ox, oy;
  GridOf(input, &gx, &gy);
  GridOf(output, &ox, &oy);
  if (width % gx || width % ox || height % gy || height % oy) return 0;
  // Strides are ints: rows that do not fit one would wrap round to a small
  // stride, and the buffer would be sized from it while the kernels write
  // whole rows.
  if (RowBytesOf(input, width) + 3 > INT32_MAX || RowBytesOf(output, width) + 3 > INT32_MAX) return 0;
  int stride = GetImageStride(out, width);
  if (stride <= 0) return 0;
  int inStride = GetImageStride(in, width);
  if (inStride <= 0 || ImageBytesOf(out, stride, height) > INT32_MAX || ImageBytesOf(in, inStride, height) > INT32_MAX)
    return 0;
  if (!m_converter.SetFormats(in, out)) return 0;
  m_outputInfo.stride = stride;
  m_outputInfo.topDown = outputTopDown;
  m_outputInfo.rect.left = 0;
  m_outputInfo.rect.top = 0;
  m_outputInfo.rect.right = width;
  m_outputInfo.rect.bottom = height;
  m_bufferSize = GetImageSize(out, stride, height);
  m_buffer = new (std::align_val_t(16), std::nothrow) BYTE[m_bufferSize];
  if (!m_buffer) return 0;
  m_width = width;
  m_height = height;
  m_inputFourcc = in;
  m_inputRowBytes = (int)RowBytesOf(input, width);
  return 1;
}

void CColorSpaceConvertorModule::OnData(const void* data, int length, const void* info, int infoSize) {
  CVoIPAutoLock lock(&m_lock);
  if (!m_sink) return;
  // Frames come from outside the library: one that does not carry its info
  // record or does not hold a whole picture at its stride is dropped rather
  // than read past its end.
  if (!data || !info || infoSize < (int)sizeof(RAW_FRAME_INFO)) return;
  RAW_FRAME_INFO in;
  memcpy(&in, info, sizeof(in));
  if (in.stride < m_inputRowBytes) return;
  if (Is420(m_inputFourcc) && (in.stride & 1)) return;
  if (length < ImageBytesOf(m_inputFourcc, in.stride, m_height)) return;
  ZQ_CS_ASSERT(kSource, in.rect.left == 0);
  ZQ_CS_ASSERT(kSource, in.rect.top == 0);
  ZQ_CS_ASSERT(kSource, in.rect.right == m_width);
  ZQ_CS_ASSERT(kSource, in.rect.bottom == m_height);
  int flags = (in.topDown == 0 ? 1 : 0) | (m_outputInfo.topDown == 0 ? 2 : 0);
  m_converter.Convert(static_cast<const BYTE*>(data), in.stride, m_width, m_height, 0, 0, m_buffer,
                      m_outputInfo.stride, m_width, m_height, 0, 0, m_width, m_height, flags);
  m_sink->OnData(m_buffer, m_bufferSize, &m_outputInfo, sizeof(RAW_FRAME_INFO));
}
