/*
 * Builds synthetic picture frames and works out the RGB pixels a renderer should show for them.
 * MakeFrame fills a buffer whose layout comes from FrameSize and PlanesOf, and BottomUp walks the
 * same plane list to reverse the rows, so these three must agree on sizes and offsets. ExpectedRgb
 * first rearranges layouts it does not hand to the converter directly, then passes the pixels
 * through Convert. Failures abort the process, so a test never compares against a half-made
 * expectation.
 */
#include "ddraw_support.h"

#include <cstdlib>
#include <cstring>

#include "ColorSpaceConverter.h"

namespace ddtest {

namespace {

bool Planar(_ZQ_COLOR_FORMAT f) { return f == ZQ_COLOR_FORMAT_I420 || f == ZQ_COLOR_FORMAT_NV12; }

size_t FrameSize(const Frame& f) {
  size_t area = (size_t)f.stride * f.height;
  return Planar(f.format) ? area + area / 2 : area;
}

// Rows of the planes: (offset, pitch, count).
struct Plane {
  size_t offset;
  int pitch, rows;
};
std::vector<Plane> PlanesOf(const Frame& f) {
  size_t area = (size_t)f.stride * f.height;
  // With stride 72 and height 48 the area is 3456: luma at 0, then chroma planes of pitch 36 and
  // 24 rows at 3456 and 4320, ending at 5184, which is FrameSize's area * 3 / 2. Stride and height
  // must be even for this to add up.
  if (f.format == ZQ_COLOR_FORMAT_I420)
    return {{0, f.stride, f.height}, {area, f.stride / 2, f.height / 2}, {area * 5 / 4, f.stride / 2, f.height / 2}};
  if (f.format == ZQ_COLOR_FORMAT_NV12) return {{0, f.stride, f.height}, {area, f.stride, f.height / 2}};
  return {{0, f.stride, f.height}};
}

std::vector<uint32_t> Convert(DWORD fourcc, const uint8_t* src, int stride, int w, int h) {
  CColorSpaceConverter converter;
  std::vector<uint8_t> out((size_t)w * h * 4);
  if (!converter.SetFormats(fourcc, FOURCC_RG32) ||
      !converter.Convert(src, stride, w, h, 0, 0, out.data(), w * 4, w, h, 0, 0, w, h, 0))
    abort();
  std::vector<uint32_t> rgb((size_t)w * h);
  // The converter's output holds blue, green, red and a fourth byte per pixel; the fourth is
  // dropped so that the top byte is 0 in comparisons.
  for (size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = (uint32_t)out[i * 4 + 2] << 16 | (uint32_t)out[i * 4 + 1] << 8 | out[i * 4];
  return rgb;
}

}  // namespace

Frame MakeFrame(_ZQ_COLOR_FORMAT format, int width, int height, unsigned seed) {
  Frame f;
  f.format = format;
  f.width = width;
  f.height = height;
  f.stride = GetColorFormatStride(format, width) + 8;
  // FrameSize reads format, stride and height, so those are set first.
  f.bytes.resize(FrameSize(f));
  // Smooth gradients in every plane, so that a person sees a picture, with
  // a little noise, so that a pixel taken from a neighbour shows.
  uint32_t state = seed * 2654435761u + 12345u;
  for (const Plane& p : PlanesOf(f))
    for (int r = 0; r < p.rows; ++r)
      for (int x = 0; x < p.pitch; ++x) {
        // The state runs on across rows and planes, so noise is not restarted per plane. Padding
        // bytes are filled too.
        state = state * 1664525u + 1013904223u;
        f.bytes[p.offset + (size_t)r * p.pitch + x] =
            (uint8_t)(16 + x * 160 / p.pitch + r * 48 / p.rows + (int)((state >> 24) & 15) + (int)(seed % 7) * 4);
      }
  return f;
}

std::vector<uint8_t> BottomUp(const Frame& f) {
  std::vector<uint8_t> out(f.bytes.size());
  for (const Plane& p : PlanesOf(f))
    for (int r = 0; r < p.rows; ++r)
      memcpy(&out[p.offset + (size_t)(p.rows - 1 - r) * p.pitch], &f.bytes[p.offset + (size_t)r * p.pitch],
             (size_t)p.pitch);
  return out;
}

std::vector<uint32_t> ExpectedRgb(const Frame& f) {
  std::vector<uint8_t> b = f.bytes;
  switch (f.format) {
    case ZQ_COLOR_FORMAT_RG24: return Convert(FOURCC_RG24, b.data(), f.stride, f.width, f.height);
    case ZQ_COLOR_FORMAT_RG32: return Convert(FOURCC_RG32, b.data(), f.stride, f.width, f.height);
    case ZQ_COLOR_FORMAT_YUYV: return Convert(FOURCC_YUY2, b.data(), f.stride, f.width, f.height);
    case ZQ_COLOR_FORMAT_UYVY: return Convert(FOURCC_UYVY, b.data(), f.stride, f.width, f.height);
    case ZQ_COLOR_FORMAT_I420: return Convert(FOURCC_I420, b.data(), f.stride, f.width, f.height);
    case ZQ_COLOR_FORMAT_YVYU:  // Y V Y U is Y U Y V with the chroma bytes exchanged
    case ZQ_COLOR_FORMAT_VYUY:  // V Y U Y is U Y V Y likewise
      for (int y = 0; y < f.height; ++y)
        for (int x = 0; x + 1 < f.width; x += 2) {
          // Two pixels share four bytes, so pair x starts at byte x * 2.
          uint8_t* p = &b[(size_t)y * f.stride + (size_t)x * 2];
          if (f.format == ZQ_COLOR_FORMAT_YVYU)
            std::swap(p[1], p[3]);
          else
            std::swap(p[0], p[2]);
        }
      return Convert(f.format == ZQ_COLOR_FORMAT_YVYU ? FOURCC_YUY2 : FOURCC_UYVY, b.data(), f.stride, f.width,
                     f.height);
    case ZQ_COLOR_FORMAT_NV12: {
      // Interleaved chroma taken apart into the two planes of I420.
      size_t area = (size_t)f.stride * f.height;
      for (int y = 0; y < f.height / 2; ++y)
        for (int x = 0; x < f.width / 2; ++x) {
          // Reads come from f.bytes because the writes overlap the source: with stride 72, U row 1
          // lands on bytes 36 to 71 of the first interleaved row.
          b[area + (size_t)y * (f.stride / 2) + x] = f.bytes[area + (size_t)y * f.stride + 2 * x];
          b[area * 5 / 4 + (size_t)y * (f.stride / 2) + x] = f.bytes[area + (size_t)y * f.stride + 2 * x + 1];
        }
      return Convert(FOURCC_I420, b.data(), f.stride, f.width, f.height);
    }
    default: abort();
  }
}

const char* FormatName(_ZQ_COLOR_FORMAT f) {
  static const char* const kNames[] = {"UNKNOWN", "RG24", "RG32", "YUYV", "YVYU", "UYVY", "VYUY", "I420", "NV12"};
  // The enum value is the index, so the names must stay in enum order.
  return f >= 0 && f <= 8 ? kNames[f] : "?";
}

std::string ImageDir() {
  std::string dir = ZQ_RENDER_IMAGE_DIR;
  // mkdir -p also succeeds when the folder exists, so repeated calls are fine.
  if (system(("mkdir -p '" + dir + "'").c_str()) != 0) abort();
  return dir;
}

}  // namespace ddtest
