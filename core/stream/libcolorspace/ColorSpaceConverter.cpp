/*
 * Converts a rectangle between two images of different pixel formats, row orders and strides. A
 * constant table lists, for each source code, the possible targets in preference order with a
 * routine beside each. SetFormats looks up one routine and Convert runs it. That routine turns
 * image coordinates into plane pointers, decides whether rows must be reversed and calls a pixel
 * kernel. Constructing a converter first fills the process-wide kernel pointers, once, since most
 * routines read them at call time.
 */
#include "ColorSpaceConverter.h"

#include <mutex>

#include "Kernels.h"

namespace {

// ---------------------------------------------------------------------------
// Sides of a conversion: how a routine finds the rectangle in an image.

enum SideKind { kPacked, kPlanar, kSemiPlanar };

// Code tells otherwise identical sides apart so that every routine is a
// function of its own; VFirst marks YV12, whose V plane comes first.
template <DWORD Code, SideKind Kind, int Bpp, int GridX, int GridY, bool VFirst = false>
struct Side {
  static constexpr SideKind kKind = Kind;
  // kBpp is the byte step per pixel in a packed row, or per luma sample in a planar one. The grid
  // is the block of pixels sharing one chroma pair, 2x1 for packed 4:2:2 and 2x2 for 4:2:0;
  // rectangles must lie on it.
  static constexpr int kBpp = Bpp, kGridX = GridX, kGridY = GridY;
  static constexpr bool kVFirst = VFirst;
};

using RG32 = Side<FOURCC_RG32, kPacked, 4, 1, 1>;
using RG24 = Side<FOURCC_RG24, kPacked, 3, 1, 1>;
using RG16 = Side<FOURCC_RG16, kPacked, 2, 1, 1>;
using RG15 = Side<FOURCC_RG15, kPacked, 2, 1, 1>;
using GRAY = Side<FOURCC_GRAY, kPacked, 1, 1, 1>;
using YUY2 = Side<FOURCC_YUY2, kPacked, 2, 2, 1>;
using YVYU = Side<FOURCC_YVYU, kPacked, 2, 2, 1>;
using UYVY = Side<FOURCC_UYVY, kPacked, 2, 2, 1>;
using VYUY = Side<FOURCC_VYUY, kPacked, 2, 2, 1>;
using I420 = Side<FOURCC_I420, kPlanar, 1, 2, 2>;
using YV12 = Side<FOURCC_YV12, kPlanar, 1, 2, 2, true>;
using NV12 = Side<FOURCC_NV12, kSemiPlanar, 1, 2, 2>;

// Gives the memory row where the rectangle starts, counted from the lowest address. In a bottom-up
// image of 480 rows, y 10 and height 100 give 370: memory rows 370 to 469 hold picture rows 109 up
// to 10.
inline int RowOffset(bool bottomUp, int imageHeight, int y, int height) {
  return bottomUp ? imageHeight - y - height : y;
}

// Finds the three planes of an image stored without gaps: luma, then two chroma planes of a
// quarter of its size. With pitch 640 and height 480 the chroma planes begin at 307200 and 384000.
// VFirst only decides which of them is called u, so kernels need not know the storage order.
template <class S>
YUV_PLANES PlanarSide(BYTE* base, int pitch, int imageHeight, int x, int rowOff) {
  ptrdiff_t area = (ptrdiff_t)pitch * imageHeight;
  BYTE* first = base + area;
  BYTE* second = base + area * 5 / 4;
  // Chroma has half the pitch, rows and columns: x 16 and row 10 at pitch 640 give 320 * 5 + 8 =
  // 1608. An odd x or row would lose its low bit here, hence the grid rule.
  ptrdiff_t chroma = (ptrdiff_t)(pitch / 2) * (rowOff >> 1) + (x >> 1);
  YUV_PLANES p;
  p.y = base + (ptrdiff_t)pitch * rowOff + x;
  p.yPitch = pitch;
  p.u = (S::kVFirst ? second : first) + chroma;
  p.uPitch = pitch / 2;
  p.v = (S::kVFirst ? first : second) + chroma;
  p.vPitch = pitch / 2;
  return p;
}

// The chroma plane keeps the full pitch, and x is not halved because each U, V pair takes two
// bytes for two pixels: x 16 is pair 8, at byte 16. Only the row is halved.
inline NV12_PLANES SemiPlanarSide(BYTE* base, int pitch, int imageHeight, int x, int rowOff) {
  NV12_PLANES p;
  p.y = base + (ptrdiff_t)pitch * rowOff + x;
  p.yPitch = pitch;
  p.uv = base + (ptrdiff_t)pitch * imageHeight + (ptrdiff_t)pitch * (rowOff >> 1) + x;
  p.uvPitch = pitch;
  return p;
}

// The descriptor or row pointer of one side, whatever its kind.
template <class S, SideKind K = S::kKind>
struct SideView;
// All three specialisations take the same constructor arguments, so Routine can build a side
// without knowing its kind. The packed one ignores the image height, as no further plane has to be
// found behind the first.
template <class S>
struct SideView<S, kPacked> {
  BYTE* p;
  int pitch;
  SideView(BYTE* base, int pitch_, int /*h*/, int x, int rowOff) : p(base + (ptrdiff_t)pitch_ * rowOff + x * S::kBpp), pitch(pitch_) {}
};
template <class S>
struct SideView<S, kPlanar> {
  YUV_PLANES planes;
  SideView(BYTE* base, int pitch, int h, int x, int rowOff) : planes(PlanarSide<S>(base, pitch, h, x, rowOff)) {}
};
template <class S>
struct SideView<S, kSemiPlanar> {
  NV12_PLANES planes;
  SideView(BYTE* base, int pitch, int h, int x, int rowOff) : planes(SemiPlanarSide(base, pitch, h, x, rowOff)) {}
};

// One call of the kernel in the shape the two sides give.
template <class K, class S, class D>
inline void CallKernel(SideView<S>& s, SideView<D>& d, int width, int height, int flip) {
  // The branches must be if constexpr: a side has either p or planes, and a discarded branch
  // naming the missing member is not instantiated.
  if constexpr (S::kKind == kPacked && D::kKind == kPacked)
    K::Get()(s.p, s.pitch, d.p, d.pitch, width, height, flip);
  else if constexpr (S::kKind == kPacked)
    K::Get()(s.p, s.pitch, &d.planes, width, height, flip);
  else if constexpr (D::kKind == kPacked)
    K::Get()(&s.planes, d.p, d.pitch, width, height, flip);
  else
    K::Get()(&s.planes, &d.planes, width, height, flip);
}

// The body behind every table entry, instantiated per source side, target side and kernel. The
// image widths go unused because pitch and x are enough to find the pixels; the heights are needed
// for bottom-up rows and chroma planes.
template <class S, class D, class K>
int Routine(const BYTE* src, int srcPitch, int /*srcWidth*/, int srcHeight, int srcX, int srcY, BYTE* dst,
            int dstPitch, int /*dstWidth*/, int dstHeight, int dstX, int dstY, int width, int height, int flags) {
  ZQ_CS_ASSERT("ColorSpaceConverter", srcX % S::kGridX == 0);
  ZQ_CS_ASSERT("ColorSpaceConverter", srcY % S::kGridY == 0);
  ZQ_CS_ASSERT("ColorSpaceConverter", dstX % D::kGridX == 0);
  ZQ_CS_ASSERT("ColorSpaceConverter", dstY % D::kGridY == 0);
  // Width and height must fit the grids of both sides: RG32 to YV12 needs even numbers although
  // RG32 alone does not. A broken rule is reported and the conversion still runs.
  ZQ_CS_ASSERT("ColorSpaceConverter", width % S::kGridX == 0);
  ZQ_CS_ASSERT("ColorSpaceConverter", height % S::kGridY == 0);
  ZQ_CS_ASSERT("ColorSpaceConverter", width % D::kGridX == 0);
  ZQ_CS_ASSERT("ColorSpaceConverter", height % D::kGridY == 0);
  // Bit 0 of flags marks a bottom-up source, bit 1 a bottom-up destination.
  bool srcBottomUp = (flags & 1) != 0, dstBottomUp = (flags & 2) != 0;
  // Two bottom-up images are copied in memory order, like two top-down ones; only a difference
  // reverses rows.
  int flip = (srcBottomUp != dstBottomUp) ? 1 : 0;
  // The view type serves both sides and so holds writable pointers. The const is dropped only to
  // build it, and packed kernels take the source as const again.
  SideView<S> s(const_cast<BYTE*>(src), srcPitch, srcHeight, srcX, RowOffset(srcBottomUp, srcHeight, srcY, height));
  SideView<D> d(dst, dstPitch, dstHeight, dstX, RowOffset(dstBottomUp, dstHeight, dstY, height));
  CallKernel<K, S, D>(s, d, width, height, flip);
  return 1;
}

// Kernels reached through a process-wide pointer are read at call time;
// copies are called directly.
#define ZQ_PTR(family, name) \
  struct K_##name {          \
    static auto Get() { return family.name; } \
  };
// Get has the same form as in ZQ_PTR, so CallKernel treats both sorts of kernel alike.
#define ZQ_DIRECT(name) \
  struct K_##name {     \
    static auto Get() { return &name; } \
  };

#define ZQ_PTR_RGB(n) ZQ_PTR(g_RGBToRGB, n)
// Each list macro is handed a macro that defines one K_ type per kernel name. R pastes the same
// prefix, so a kernel has to be declared here before a routine can name it.
ZQ_RGB2RGB_KERNELS(ZQ_PTR_RGB)
#define ZQ_PTR_R2Y(n) ZQ_PTR(g_RGBToYUV, n)
ZQ_RGB2YUV_PLANAR(ZQ_PTR_R2Y)
ZQ_RGB2YUV_GRAY(ZQ_PTR_R2Y)
ZQ_RGB2YUV_PACKED(ZQ_PTR_R2Y)
#define ZQ_PTR_Y2R(n) ZQ_PTR(g_YUVToRGB, n)
ZQ_YUV2RGB_PLANAR(ZQ_PTR_Y2R)
ZQ_YUV2RGB_PACKED(ZQ_PTR_Y2R)
#define ZQ_PTR_Y2Y(n) ZQ_PTR(g_YUVToYUV, n)
ZQ_YUV2YUV_TOPACKED(ZQ_PTR_Y2Y)
ZQ_YUV2YUV_TOPLANAR(ZQ_PTR_Y2Y)
ZQ_YUV2YUV_PACKED(ZQ_PTR_Y2Y)
ZQ_PTR(g_YUVToYUV, YVYUToGRAY)
ZQ_PTR(g_YUVToYUV, VYUYToGRAY)
ZQ_DIRECT(CopyRG32)
ZQ_DIRECT(CopyRG24)
ZQ_DIRECT(CopyRG16)
ZQ_DIRECT(CopyRG15)
ZQ_DIRECT(CopyYUY2)
ZQ_DIRECT(CopyYVYU)
ZQ_DIRECT(CopyUYVY)
ZQ_DIRECT(CopyVYUY)
ZQ_DIRECT(CopyNV12)
ZQ_DIRECT(CopyYUV420)
ZQ_DIRECT(YUV420ToGRAY)

#define R(S, D, K) &Routine<S, D, K_##K>

// Routines that several entries share.
const ColorSpaceRoutine kCopyRG32 = R(RG32, RG32, CopyRG32);
const ColorSpaceRoutine kCopyYUY2 = R(YUY2, YUY2, CopyYUY2);
// I420 and IYUV share one layout, so one routine fills both table entries.
const ColorSpaceRoutine kRG32ToI420 = R(RG32, I420, RG32ToYUV420);
const ColorSpaceRoutine kRG24ToI420 = R(RG24, I420, RG24ToYUV420);
const ColorSpaceRoutine kRG16ToI420 = R(RG16, I420, RG16ToYUV420);
const ColorSpaceRoutine kRG15ToI420 = R(RG15, I420, RG15ToYUV420);
const ColorSpaceRoutine kRG32ToYUY2 = R(RG32, YUY2, RG32ToYUY2);
const ColorSpaceRoutine kRG24ToYUY2 = R(RG24, YUY2, RG24ToYUY2);
const ColorSpaceRoutine kYUY2ToUYVY = R(YUY2, UYVY, YUY2ToUYVY);
const ColorSpaceRoutine kYUY2ToI420 = R(YUY2, I420, YUY2ToYUV420);
const ColorSpaceRoutine kYVYUToI420 = R(YVYU, I420, YVYUToYUV420);
const ColorSpaceRoutine kUYVYToI420 = R(UYVY, I420, UYVYToYUV420);
const ColorSpaceRoutine kVYUYToI420 = R(VYUY, I420, VYUYToYUV420);
// The kernel for the opposite direction fits here: exchanging the two bytes of each pair turns Y U
// Y V into U Y V Y, and doing it again restores it.
const ColorSpaceRoutine kUYVYToYUY2 = R(UYVY, YUY2, YUY2ToUYVY);
// Also used for YV12 to YV12, since each chroma plane goes to the same place whatever it is
// called.
const ColorSpaceRoutine kCopy420 = R(I420, I420, CopyYUV420);
// Used for both YV12 to I420 and I420 to YV12. The sides name the chroma planes in opposite order,
// so the second plane lands third and the third second, which is the same exchange either way.
const ColorSpaceRoutine kSwap420 = R(YV12, I420, CopyYUV420);
// Luma comes first in both layouts and the target has no chroma, so YV12 sources can use this too.
const ColorSpaceRoutine k420ToGray = R(I420, GRAY, YUV420ToGRAY);
// Here the chroma order shows in the result, so YV12 and I420 need routines of their own.
const ColorSpaceRoutine kYV12ToYUY2 = R(YV12, YUY2, YUV420ToYUY2);
const ColorSpaceRoutine kI420ToYUY2 = R(I420, YUY2, YUV420ToYUY2);

// ---------------------------------------------------------------------------
// The table: targets in preference order, routines beside them.

const DWORD kARGBTargets[] = {FOURCC_ARGB};
// ARGB converts only to itself, through the RG32 copy, as both take four bytes per pixel.
const ColorSpaceRoutine kARGBRoutines[] = {kCopyRG32};

// Position ties the two arrays of a source together: target i is produced by routine i. Insert or
// move entries in both at once. The source's own code comes first, making the plain copy the
// preferred choice.
const DWORD kRG32Targets[] = {FOURCC_RG32, FOURCC_RG24, FOURCC_RG16, FOURCC_RG15, FOURCC_YUY2, FOURCC_YUYV,
                              FOURCC_UYVY, FOURCC_YV12, FOURCC_I420, FOURCC_IYUV, FOURCC_GRAY};
const ColorSpaceRoutine kRG32Routines[] = {
    kCopyRG32,   R(RG32, RG24, RG32ToRG24), R(RG32, RG16, RG32ToRG16), R(RG32, RG15, RG32ToRG15),
    kRG32ToYUY2, kRG32ToYUY2,               R(RG32, UYVY, RG32ToUYVY), R(RG32, YV12, RG32ToYUV420),
    kRG32ToI420, kRG32ToI420,               R(RG32, GRAY, RG32ToGRAY)};

const DWORD kRG24Targets[] = {FOURCC_RG24, FOURCC_RG32, FOURCC_RG16, FOURCC_RG15, FOURCC_YUY2, FOURCC_YUYV,
                              FOURCC_UYVY, FOURCC_YV12, FOURCC_I420, FOURCC_IYUV, FOURCC_GRAY};
const ColorSpaceRoutine kRG24Routines[] = {
    R(RG24, RG24, CopyRG24), R(RG24, RG32, RG24ToRG32), R(RG24, RG16, RG24ToRG16), R(RG24, RG15, RG24ToRG15),
    kRG24ToYUY2,             kRG24ToYUY2,               R(RG24, UYVY, RG24ToUYVY), R(RG24, YV12, RG24ToYUV420),
    kRG24ToI420,             kRG24ToI420,               R(RG24, GRAY, RG24ToGRAY)};

// The 16-bit RGB sources reach YUV only as 4:2:0 or grey, with no packed 4:2:2 target.
const DWORD kRG16Targets[] = {FOURCC_RG16, FOURCC_RG15, FOURCC_RG24, FOURCC_RG32,
                              FOURCC_YV12, FOURCC_I420, FOURCC_IYUV, FOURCC_GRAY};
const ColorSpaceRoutine kRG16Routines[] = {
    R(RG16, RG16, CopyRG16),      R(RG16, RG15, RG16ToRG15), R(RG16, RG24, RG16ToRG24), R(RG16, RG32, RG16ToRG32),
    R(RG16, YV12, RG16ToYUV420), kRG16ToI420,               kRG16ToI420,               R(RG16, GRAY, RG16ToGRAY)};

const DWORD kRG15Targets[] = {FOURCC_RG15, FOURCC_RG16, FOURCC_RG24, FOURCC_RG32,
                              FOURCC_YV12, FOURCC_I420, FOURCC_IYUV, FOURCC_GRAY};
const ColorSpaceRoutine kRG15Routines[] = {
    R(RG15, RG15, CopyRG15),      R(RG15, RG16, RG15ToRG16), R(RG15, RG24, RG15ToRG24), R(RG15, RG32, RG15ToRG32),
    R(RG15, YV12, RG15ToYUV420), kRG15ToI420,               kRG15ToI420,               R(RG15, GRAY, RG15ToGRAY)};

const DWORD kYUY2Targets[] = {FOURCC_YUY2, FOURCC_YUYV, FOURCC_UYVY, FOURCC_NV12, FOURCC_YV12,
                              FOURCC_I420, FOURCC_IYUV, FOURCC_GRAY, FOURCC_RG24, FOURCC_RG32};
const ColorSpaceRoutine kYUY2Routines[] = {
    kCopyYUY2,   kCopyYUY2,   kYUY2ToUYVY,
    R(YUY2, NV12, YUY2ToNV12), R(YUY2, YV12, YUY2ToYUV420), kYUY2ToI420,
    kYUY2ToI420, R(YUY2, GRAY, YUY2ToGRAY), R(YUY2, RG24, YUY2ToRG24),
    R(YUY2, RG32, YUY2ToRG32)};

// YVYU, like VYUY below, offers no RGB or NV12 target, unlike YUY2 and UYVY.
const DWORD kYVYUTargets[] = {FOURCC_YVYU, FOURCC_YV12, FOURCC_I420, FOURCC_IYUV, FOURCC_GRAY};
const ColorSpaceRoutine kYVYURoutines[] = {R(YVYU, YVYU, CopyYVYU), R(YVYU, YV12, YVYUToYUV420), kYVYUToI420,
                                           kYVYUToI420, R(YVYU, GRAY, YVYUToGRAY)};

const DWORD kUYVYTargets[] = {FOURCC_UYVY, FOURCC_YUY2, FOURCC_YUYV, FOURCC_NV12, FOURCC_YV12,
                              FOURCC_I420, FOURCC_IYUV, FOURCC_GRAY, FOURCC_RG24, FOURCC_RG32};
const ColorSpaceRoutine kUYVYRoutines[] = {
    R(UYVY, UYVY, CopyUYVY),   kUYVYToYUY2, kUYVYToYUY2,
    R(UYVY, NV12, UYVYToNV12), R(UYVY, YV12, UYVYToYUV420), kUYVYToI420,
    kUYVYToI420,               R(UYVY, GRAY, UYVYToGRAY), R(UYVY, RG24, UYVYToRG24),
    R(UYVY, RG32, UYVYToRG32)};

const DWORD kVYUYTargets[] = {FOURCC_VYUY, FOURCC_YV12, FOURCC_I420, FOURCC_IYUV, FOURCC_GRAY};
const ColorSpaceRoutine kVYUYRoutines[] = {R(VYUY, VYUY, CopyVYUY), R(VYUY, YV12, VYUYToYUV420), kVYUYToI420,
                                           kVYUYToI420, R(VYUY, GRAY, VYUYToGRAY)};

// After the plain copy come the other 4:2:0 codes, which only exchange planes, then packed 4:2:2,
// RGB and grey.
const DWORD kYV12Targets[] = {FOURCC_YV12, FOURCC_I420, FOURCC_IYUV, FOURCC_YUY2, FOURCC_YUYV,
                              FOURCC_YVYU, FOURCC_UYVY, FOURCC_VYUY, FOURCC_RG32, FOURCC_RG24,
                              FOURCC_RG16, FOURCC_RG15, FOURCC_GRAY};
const ColorSpaceRoutine kYV12Routines[] = {
    kCopy420,                    kSwap420,                    kSwap420,
    kYV12ToYUY2,                 kYV12ToYUY2,                 R(YV12, YVYU, YUV420ToYVYU),
    R(YV12, UYVY, YUV420ToUYVY), R(YV12, VYUY, YUV420ToVYUY), R(YV12, RG32, YUV420ToRG32),
    R(YV12, RG24, YUV420ToRG24), R(YV12, RG16, YUV420ToRG16), R(YV12, RG15, YUV420ToRG15),
    k420ToGray};

const DWORD kI420Targets[] = {FOURCC_I420, FOURCC_IYUV, FOURCC_YV12, FOURCC_YUY2, FOURCC_YUYV,
                              FOURCC_YVYU, FOURCC_UYVY, FOURCC_VYUY, FOURCC_RG32, FOURCC_RG24,
                              FOURCC_RG16, FOURCC_RG15, FOURCC_GRAY};
const ColorSpaceRoutine kI420Routines[] = {
    kCopy420,                    kCopy420,                    kSwap420,
    kI420ToYUY2,                 kI420ToYUY2,                 R(I420, YVYU, YUV420ToYVYU),
    R(I420, UYVY, YUV420ToUYVY), R(I420, VYUY, YUV420ToVYUY), R(I420, RG32, YUV420ToRG32),
    R(I420, RG24, YUV420ToRG24), R(I420, RG16, YUV420ToRG16), R(I420, RG15, YUV420ToRG15),
    k420ToGray};

const DWORD kNV12Targets[] = {FOURCC_NV12, FOURCC_YUY2, FOURCC_UYVY};
const ColorSpaceRoutine kNV12Routines[] = {R(NV12, NV12, CopyNV12), R(NV12, YUY2, NV12ToYUY2),
                                           R(NV12, UYVY, NV12ToUYVY)};

#undef R

// One row of the table: a source code with its parallel target and routine arrays.
struct Entry {
  DWORD source;
  // Second code for the same source layout, such as YUYV for YUY2; equal to source where there is
  // none.
  DWORD alias;
  DWORD count;
  const DWORD* targets;
  const ColorSpaceRoutine* routines;
};

// Pastes the name into both array names and takes the count from the targets: RG24 gives
// kRG24Targets, kRG24Routines and 11.
#define ZQ_ENTRY(code, alias, name)                                                            \
  {code, alias, (DWORD)(sizeof(k##name##Targets) / sizeof(DWORD)), k##name##Targets, k##name##Routines}
// These catch a target added without its routine, or the reverse. They compare lengths only; a
// wrong order still compiles.
static_assert(sizeof(kRG32Targets) / sizeof(DWORD) == sizeof(kRG32Routines) / sizeof(ColorSpaceRoutine), "RG32");
static_assert(sizeof(kRG24Targets) / sizeof(DWORD) == sizeof(kRG24Routines) / sizeof(ColorSpaceRoutine), "RG24");
static_assert(sizeof(kRG16Targets) / sizeof(DWORD) == sizeof(kRG16Routines) / sizeof(ColorSpaceRoutine), "RG16");
static_assert(sizeof(kRG15Targets) / sizeof(DWORD) == sizeof(kRG15Routines) / sizeof(ColorSpaceRoutine), "RG15");
static_assert(sizeof(kYUY2Targets) / sizeof(DWORD) == sizeof(kYUY2Routines) / sizeof(ColorSpaceRoutine), "YUY2");
static_assert(sizeof(kYVYUTargets) / sizeof(DWORD) == sizeof(kYVYURoutines) / sizeof(ColorSpaceRoutine), "YVYU");
static_assert(sizeof(kUYVYTargets) / sizeof(DWORD) == sizeof(kUYVYRoutines) / sizeof(ColorSpaceRoutine), "UYVY");
static_assert(sizeof(kVYUYTargets) / sizeof(DWORD) == sizeof(kVYUYRoutines) / sizeof(ColorSpaceRoutine), "VYUY");
static_assert(sizeof(kYV12Targets) / sizeof(DWORD) == sizeof(kYV12Routines) / sizeof(ColorSpaceRoutine), "YV12");
static_assert(sizeof(kI420Targets) / sizeof(DWORD) == sizeof(kI420Routines) / sizeof(ColorSpaceRoutine), "I420");
static_assert(sizeof(kNV12Targets) / sizeof(DWORD) == sizeof(kNV12Routines) / sizeof(ColorSpaceRoutine), "NV12");

// No code occurs in two rows, so the order of rows does not affect a lookup. GRAY has no row: it
// is a target only.
const Entry kTable[] = {
    ZQ_ENTRY(FOURCC_ARGB, FOURCC_ARGB, ARGB), ZQ_ENTRY(FOURCC_RG32, FOURCC_RG32, RG32),
    ZQ_ENTRY(FOURCC_RG24, FOURCC_RG24, RG24), ZQ_ENTRY(FOURCC_RG16, FOURCC_RG16, RG16),
    ZQ_ENTRY(FOURCC_RG15, FOURCC_RG15, RG15), ZQ_ENTRY(FOURCC_YUY2, FOURCC_YUYV, YUY2),
    ZQ_ENTRY(FOURCC_YVYU, FOURCC_YVYU, YVYU), ZQ_ENTRY(FOURCC_UYVY, FOURCC_UYVY, UYVY),
    ZQ_ENTRY(FOURCC_VYUY, FOURCC_VYUY, VYUY), ZQ_ENTRY(FOURCC_YV12, FOURCC_YV12, YV12),
    ZQ_ENTRY(FOURCC_I420, FOURCC_IYUV, I420), ZQ_ENTRY(FOURCC_NV12, FOURCC_NV12, NV12),
};

std::once_flag g_kernelsOnce;

// Converters may be constructed on several threads at once; call_once makes the later ones wait
// until all four kernel sets are ready.
void InitKernelsOnce() {
  std::call_once(g_kernelsOnce, [] {
    InitRGBToRGBKernels();
    InitYUVToYUVKernels();
    InitRGBToYUVKernels();
    InitYUVToRGBKernels();
  });
}

}  // namespace

// Each output may be null, and none is written when the source is unknown. The arrays returned are
// static constants, not to be freed. Kernel setup is started by the converter's constructor, not
// by this lookup.
int GetColorSpaceRoutines(DWORD source, DWORD* count, const DWORD** targets, const ColorSpaceRoutine** routines) {
  for (const Entry& e : kTable) {
    if (e.source != source && e.alias != source) continue;
    if (count) *count = e.count;
    if (targets) *targets = e.targets;
    if (routines) *routines = e.routines;
    return 1;
  }
  return 0;
}

int GetOutputColorSpaces(DWORD source, DWORD* count, const DWORD** targets) {
  return GetColorSpaceRoutines(source, count, targets, nullptr);
}

CColorSpaceConverter::CColorSpaceConverter() : m_source(FOURCC_UNKN), m_target(FOURCC_UNKN), m_routine(nullptr) {
  // Must come before any Convert, since routines fetch kernel pointers when they run.
  InitKernelsOnce();
}

CColorSpaceConverter::~CColorSpaceConverter() {}

// Selects the routine for later Convert calls. On 0 the previous pair stays selected and usable,
// because members are written only after a match.
int CColorSpaceConverter::SetFormats(DWORD source, DWORD target) {
  // Skips the search when the pair is unchanged. The m_routine test matters on a new object: both
  // codes start as FOURCC_UNKN, and asking for that pair would otherwise succeed with no routine.
  if (m_routine && source == m_source && target == m_target) return 1;
  DWORD count = 0;
  const DWORD* targets = nullptr;
  const ColorSpaceRoutine* routines = nullptr;
  if (!GetColorSpaceRoutines(source, &count, &targets, &routines)) return 0;
  for (DWORD i = 0; i < count; ++i) {
    // Targets match by exact code, and an alias counts only where it is listed: YUYV is found for
    // a YUY2 source but not for NV12.
    if (targets[i] != target) continue;
    m_source = source;
    m_target = target;
    m_routine = routines[i];
    return 1;
  }
  return 0;
}

// Coordinates are picture positions counted from the top, also for bottom-up images. The rectangle
// is not clipped, so the caller must keep it inside both images. One width and height serve both
// sides, as nothing is scaled.
int CColorSpaceConverter::Convert(const BYTE* src, int srcPitch, int srcWidth, int srcHeight, int srcX, int srcY,
                                  BYTE* dst, int dstPitch, int dstWidth, int dstHeight, int dstX, int dstY,
                                  int width, int height, int flags) {
  // Reached when no SetFormats call has succeeded yet; the destination is left untouched.
  if (!m_routine) {
    ZQ_CS_ASSERT("ColorSpaceConverter", m_routine != nullptr);
    return 0;
  }
  return m_routine(src, srcPitch, srcWidth, srcHeight, srcX, srcY, dst, dstPitch, dstWidth, dstHeight, dstX, dstY,
                   width, height, flags);
}
