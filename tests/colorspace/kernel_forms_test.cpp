// Every SIMD form against the plain form of its kernel: widths that leave
// columns over, unaligned rows and planes, odd pitches, both flips, small and
// odd heights, guard bytes everywhere around the destination.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ColorSpaceConverter.h"
#include "Kernels.h"

namespace {

// Selects the function type that RunKernel casts to, and which side is described by planes.
enum Shape { kP2P, kP2PL, kPL2P };
enum Planes { kNone, kYUV, kNV12 };

// One SIMD form paired with its plain form. The pointers are untyped so that all kernels fit one
// list; shape has to match the real signature, or RunKernel calls through the wrong type.
struct Form {
  const char* name;
  Shape shape;
  int srcBpp, dstBpp;  // packed sides: bytes per pixel
  Planes planes;
  void* plain;
  void* form;
  DWORD needs;  // feature bits the form's instructions need
  DWORD wide = 0;  // wide-vector bits (GetWideVectorFeatures) they need
};

// Found by GoogleTest through argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

// The adjacent strings #k #sfx join into one name, such as "RG24ToRG32_MMX". The wide member is
// left at its default of 0, and the planar side of the two macros below gets 0 bytes per pixel.
#define P2P(k, sb, db, sfx, need) Form{#k #sfx, kP2P, sb, db, kNone, (void*)&k##_C, (void*)&k##sfx, need}
#define P2PL(k, sb, pl, sfx, need) Form{#k #sfx, kP2PL, sb, 0, pl, (void*)&k##_C, (void*)&k##sfx, need}
#define PL2P(k, pl, db, sfx, need) Form{#k #sfx, kPL2P, 0, db, pl, (void*)&k##_C, (void*)&k##sfx, need}

std::vector<Form> AllForms() {
  std::vector<Form> f;
  // The integer SSE and 3DNow! forms also ask for CPU_MMX, as they work on the MMX registers; the
  // SSE2 forms ask for their own bit only.
  const DWORD M = CPU_MMX, I = CPU_MMX | CPU_ISSE, S2 = CPU_SSE2, D = CPU_MMX | CPU_3DNOW;
  // RGB to RGB
#define RGBF(k, sb, db) f.push_back(P2P(k, sb, db, _MMX, M))
  RGBF(RG24ToRG32, 3, 4); RGBF(RG32ToRG24, 4, 3); RGBF(RG15ToRG16, 2, 2); RGBF(RG16ToRG15, 2, 2);
  RGBF(RG32ToRG16, 4, 2); RGBF(RG32ToRG15, 4, 2); RGBF(RG24ToRG16, 3, 2); RGBF(RG24ToRG15, 3, 2);
  RGBF(RG16ToRG32, 2, 4); RGBF(RG15ToRG32, 2, 4); RGBF(RG16ToRG24, 2, 3); RGBF(RG15ToRG24, 2, 3);
// Only eight of the twelve kernels have an _ISSE form and six have an _SSE2 form, so each tier has
// its own rows. The byte counts must agree with the formats, since they size the buffers.
#define RGBI(k, sb, db) f.push_back(P2P(k, sb, db, _ISSE, I))
  RGBI(RG24ToRG32, 3, 4); RGBI(RG32ToRG24, 4, 3); RGBI(RG32ToRG16, 4, 2); RGBI(RG32ToRG15, 4, 2);
  RGBI(RG24ToRG16, 3, 2); RGBI(RG24ToRG15, 3, 2); RGBI(RG16ToRG24, 2, 3); RGBI(RG15ToRG24, 2, 3);
#define RGBS(k, sb, db) f.push_back(P2P(k, sb, db, _SSE2, S2))
  RGBS(RG15ToRG16, 2, 2); RGBS(RG16ToRG15, 2, 2); RGBS(RG32ToRG16, 4, 2); RGBS(RG32ToRG15, 4, 2);
  RGBS(RG16ToRG32, 2, 4); RGBS(RG15ToRG32, 2, 4);
  // RGB to YUV, YUV to RGB: MMX, integer SSE and 3DNow! forms
#define TIERS(X) X(_MMX, M) X(_ISSE, I) X(_3DNow, D)
// Sixteen kernels per tier, each present in all three tiers. RGB to YUY2 and UYVY are absent here
// because they have only plain and AVX2 forms.
#define R2Y(sfx, need)                                                                                  \
  f.push_back(P2PL(RG32ToYUV420, 4, kYUV, sfx, need)); f.push_back(P2PL(RG24ToYUV420, 3, kYUV, sfx, need)); \
  f.push_back(P2PL(RG16ToYUV420, 2, kYUV, sfx, need)); f.push_back(P2PL(RG15ToYUV420, 2, kYUV, sfx, need)); \
  f.push_back(P2P(RG32ToGRAY, 4, 1, sfx, need)); f.push_back(P2P(RG24ToGRAY, 3, 1, sfx, need));               \
  f.push_back(P2P(RG16ToGRAY, 2, 1, sfx, need)); f.push_back(P2P(RG15ToGRAY, 2, 1, sfx, need));               \
  f.push_back(PL2P(YUV420ToRG32, kYUV, 4, sfx, need)); f.push_back(PL2P(YUV420ToRG24, kYUV, 3, sfx, need));   \
  f.push_back(PL2P(YUV420ToRG16, kYUV, 2, sfx, need)); f.push_back(PL2P(YUV420ToRG15, kYUV, 2, sfx, need));   \
  f.push_back(P2P(YUY2ToRG32, 2, 4, sfx, need)); f.push_back(P2P(YUY2ToRG24, 2, 3, sfx, need));               \
  f.push_back(P2P(UYVYToRG32, 2, 4, sfx, need)); f.push_back(P2P(UYVYToRG24, 2, 3, sfx, need));
  TIERS(R2Y)
  // YUV to YUV
#define TOPLANAR(sfx, need)                                                                                    \
  f.push_back(P2PL(YUY2ToYUV420, 2, kYUV, sfx, need)); f.push_back(P2PL(YVYUToYUV420, 2, kYUV, sfx, need));  \
  f.push_back(P2PL(UYVYToYUV420, 2, kYUV, sfx, need)); f.push_back(P2PL(VYUYToYUV420, 2, kYUV, sfx, need));  \
  f.push_back(P2PL(YUY2ToNV12, 2, kNV12, sfx, need)); f.push_back(P2PL(UYVYToNV12, 2, kNV12, sfx, need));
  TIERS(TOPLANAR)
  f.push_back(P2PL(YUY2ToYUV420, 2, kYUV, _SSE2, S2));
  f.push_back(P2PL(YVYUToYUV420, 2, kYUV, _SSE2, S2));
  f.push_back(P2PL(YUY2ToNV12, 2, kNV12, _SSE2, S2));
  f.push_back(PL2P(YUV420ToYUY2, kYUV, 2, _MMX, M));
  f.push_back(PL2P(YUV420ToYVYU, kYUV, 2, _MMX, M));
  f.push_back(PL2P(YUV420ToUYVY, kYUV, 2, _MMX, M));
  f.push_back(PL2P(YUV420ToVYUY, kYUV, 2, _MMX, M));
  f.push_back(PL2P(NV12ToYUY2, kNV12, 2, _MMX, M));
  f.push_back(PL2P(NV12ToUYVY, kNV12, 2, _MMX, M));
  f.push_back(P2P(YUY2ToGRAY, 2, 1, _MMX, M));
  f.push_back(P2P(UYVYToGRAY, 2, 1, _MMX, M));
  f.push_back(P2P(YUY2ToUYVY, 2, 2, _MMX, M));
  f.push_back(P2P(YUY2ToGRAY, 2, 1, _SSE2, S2));
  f.push_back(P2P(UYVYToGRAY, 2, 1, _SSE2, S2));
  f.push_back(P2P(YUY2ToUYVY, 2, 2, _SSE2, S2));
  // AVX2: every kernel of the four families.
  auto wide = [&](Form x) {
    // The macros cannot set this member, so it is filled in here. These forms pass 0 for needs,
    // which makes the first skip test let them through and leaves the decision to the wide word.
    x.wide = CPU_WIDE_AVX2;
    f.push_back(x);
  };
// The semicolon is part of this macro, so the rows below have none.
#define RGBW(k, sb, db) wide(P2P(k, sb, db, _AVX2, 0));
  RGBW(RG24ToRG32, 3, 4) RGBW(RG32ToRG24, 4, 3) RGBW(RG15ToRG16, 2, 2) RGBW(RG16ToRG15, 2, 2)
  RGBW(RG32ToRG16, 4, 2) RGBW(RG32ToRG15, 4, 2) RGBW(RG24ToRG16, 3, 2) RGBW(RG24ToRG15, 3, 2)
  RGBW(RG16ToRG32, 2, 4) RGBW(RG15ToRG32, 2, 4) RGBW(RG16ToRG24, 2, 3) RGBW(RG15ToRG24, 2, 3)
  wide(P2PL(RG32ToYUV420, 4, kYUV, _AVX2, 0)); wide(P2PL(RG24ToYUV420, 3, kYUV, _AVX2, 0));
  wide(P2PL(RG16ToYUV420, 2, kYUV, _AVX2, 0)); wide(P2PL(RG15ToYUV420, 2, kYUV, _AVX2, 0));
  wide(P2P(RG32ToGRAY, 4, 1, _AVX2, 0)); wide(P2P(RG24ToGRAY, 3, 1, _AVX2, 0));
  wide(P2P(RG16ToGRAY, 2, 1, _AVX2, 0)); wide(P2P(RG15ToGRAY, 2, 1, _AVX2, 0));
  wide(P2P(RG32ToYUY2, 4, 2, _AVX2, 0)); wide(P2P(RG24ToYUY2, 3, 2, _AVX2, 0));
  wide(P2P(RG32ToUYVY, 4, 2, _AVX2, 0)); wide(P2P(RG24ToUYVY, 3, 2, _AVX2, 0));
  wide(PL2P(YUV420ToRG32, kYUV, 4, _AVX2, 0)); wide(PL2P(YUV420ToRG24, kYUV, 3, _AVX2, 0));
  wide(PL2P(YUV420ToRG16, kYUV, 2, _AVX2, 0)); wide(PL2P(YUV420ToRG15, kYUV, 2, _AVX2, 0));
  wide(P2P(YUY2ToRG32, 2, 4, _AVX2, 0)); wide(P2P(YUY2ToRG24, 2, 3, _AVX2, 0));
  wide(P2P(UYVYToRG32, 2, 4, _AVX2, 0)); wide(P2P(UYVYToRG24, 2, 3, _AVX2, 0));
  wide(P2PL(YUY2ToYUV420, 2, kYUV, _AVX2, 0)); wide(P2PL(YVYUToYUV420, 2, kYUV, _AVX2, 0));
  wide(P2PL(UYVYToYUV420, 2, kYUV, _AVX2, 0)); wide(P2PL(VYUYToYUV420, 2, kYUV, _AVX2, 0));
  wide(P2PL(YUY2ToNV12, 2, kNV12, _AVX2, 0)); wide(P2PL(UYVYToNV12, 2, kNV12, _AVX2, 0));
  wide(PL2P(YUV420ToYUY2, kYUV, 2, _AVX2, 0)); wide(PL2P(YUV420ToYVYU, kYUV, 2, _AVX2, 0));
  wide(PL2P(YUV420ToUYVY, kYUV, 2, _AVX2, 0)); wide(PL2P(YUV420ToVYUY, kYUV, 2, _AVX2, 0));
  wide(PL2P(NV12ToYUY2, kNV12, 2, _AVX2, 0)); wide(PL2P(NV12ToUYVY, kNV12, 2, _AVX2, 0));
  wide(P2P(YUY2ToGRAY, 2, 1, _AVX2, 0)); wide(P2P(UYVYToGRAY, 2, 1, _AVX2, 0));
  wide(P2P(YUY2ToUYVY, 2, 2, _AVX2, 0));
  return f;
}

// A buffer with guard bytes: rows of `pitch` bytes starting `offset` bytes
// into it, so that rows start at every alignment.
struct Plane {
  std::vector<uint8_t> buf;
  int pitch = 0;
  int offset = 0;
  // Computed from the buffer at each call, so it stays right in a copied Plane.
  BYTE* Row0() { return buf.data() + offset; }
};

// The row count and pitch may differ for each plane of an image, so the kernels must use every
// pitch they are given. About one plane in three takes the first branch.
Plane MakePlane(std::mt19937& rng, int rowBytes, int rows) {
  Plane p;
  if (rng() % 3 == 0) {
    // Rows at multiples of 16, for the forms that take aligned moves then.
    p.pitch = (rowBytes + 15) / 16 * 16 + 16 * (int)(rng() % 2);
    // The pitch is rounded up to a multiple of 16, with 16 more half of the time: 33 row bytes
    // give 48 or 64.
    p.offset = 32;
  } else {
    // Between 0 and 18 spare bytes per row. Zero makes the rows touch, so a store past the end of
    // one row would land in the next.
    p.pitch = rowBytes + (int)(rng() % 19);  // odd and even pitches
    p.offset = 32 + (int)(rng() % 16);
  }
  p.buf.resize(p.offset + (size_t)p.pitch * std::max(rows, 1) + 32);
  // The rows' alignment is counted from a 16-byte boundary.
  p.offset += (int)((16 - reinterpret_cast<uintptr_t>(p.buf.data()) % 16) % 16);
  // Makes room for the shift of up to 15 bytes, so at least 32 guard bytes still follow the last
  // row.
  p.buf.resize(p.buf.size() + 16);
  // Guards and row gaps are random as well; the comparison works because both destinations start
  // from the same bytes.
  for (auto& b : p.buf) b = (uint8_t)rng();
  return p;
}

struct Side {
  std::vector<Plane> planes;  // packed: one; YUV: Y, U, V; NV12: Y, UV
  YUV_PLANES yuv;
  NV12_PLANES nv12;
  // The descriptors hold raw pointers into the plane buffers, so this must run again after a Side
  // is copied. The plane count tells the layouts apart; a packed side needs no descriptor.
  void Describe() {
    if (planes.size() == 3)
      yuv = {planes[0].Row0(), planes[0].pitch, planes[1].Row0(), planes[1].pitch, planes[2].Row0(), planes[2].pitch};
    if (planes.size() == 2) nv12 = {planes[0].Row0(), planes[0].pitch, planes[1].Row0(), planes[1].pitch};
  }
  // Meaningful only for a planar side, and RunKernel asks for it only there.
  const void* Descriptor() const { return planes.size() == 3 ? (const void*)&yuv : (const void*)&nv12; }
};

Side MakeSide(std::mt19937& rng, int bpp, Planes kind, int width, int height) {
  Side s;
  if (kind == kNone) {
    s.planes.push_back(MakePlane(rng, bpp * width, height));
  } else {
    s.planes.push_back(MakePlane(rng, width, height));
    // Chroma rounds up in both directions: 5 rows give 3 chroma rows and a width of 7 gives 4
    // samples.
    int ch = (height + 1) / 2;
    if (kind == kYUV) {
      s.planes.push_back(MakePlane(rng, (width + 1) / 2, ch));
      s.planes.push_back(MakePlane(rng, (width + 1) / 2, ch));
    } else {
      // An odd width needs one byte more for the last U and V pair: 7 pixels take 8 bytes. With an
      // even width the extra byte is just spare.
      s.planes.push_back(MakePlane(rng, width + 1, ch));
    }
  }
  // Returning the Side moves or elides the vectors, which keeps their storage, so the pointers set
  // here remain valid for the caller.
  s.Describe();
  return s;
}

// Casts the untyped pointer back to the type named by the shape. The plain and the SIMD form go
// through the same path and so get the same kind of arguments.
void RunKernel(const Form& f, void* fn, Side& src, Side& dst, int w, int h, int flip) {
  switch (f.shape) {
    case kP2P:
      reinterpret_cast<PackedToPackedKernel>(fn)(src.planes[0].Row0(), src.planes[0].pitch, dst.planes[0].Row0(),
                                                 dst.planes[0].pitch, w, h, flip);
      break;
    case kP2PL:
      reinterpret_cast<PackedToPlanarKernel>(fn)(src.planes[0].Row0(), src.planes[0].pitch, dst.Descriptor(), w, h,
                                                 flip);
      break;
    case kPL2P:
      reinterpret_cast<PlanarToPackedKernel>(fn)(src.Descriptor(), dst.planes[0].Row0(), dst.planes[0].pitch, w, h,
                                                 flip);
      break;
  }
}

class KernelForm : public testing::TestWithParam<Form> {};

TEST_P(KernelForm, WritesThePlainFormsBytes) {
  const Form& f = GetParam();
  // Has to exist before the first plain kernel runs, although nothing calls it by name.
  CColorSpaceConverter tables;  // the first converter fills the lookup tables of the plain forms
  // All needed bits must be present, not just one: a 3DNow! form is skipped on a processor that
  // has MMX alone.
  if ((GetCPUFeatures().GetFlags() & f.needs) != f.needs) {
    GTEST_SKIP() << f.name << ": this processor lacks the instructions of the form (CPUID feature word 0x"
                 << std::hex << GetCPUFeatures().GetFlags() << ", form needs 0x" << f.needs << ")";
  }
  if ((GetWideVectorFeatures() & f.wide) != f.wide) {
    GTEST_SKIP() << f.name << ": this processor or its operating system lacks the wide vectors of the form (word 0x"
                 << std::hex << GetWideVectorFeatures() << ", form needs 0x" << f.wide << ")";
  }
  // Seeding from the name gives each form its own data that does not depend on which other tests
  // run or in what order.
  std::mt19937 rng(std::hash<std::string>()(f.name));
  std::vector<int> widths;
  // Widths 0 to 40 give short rows and every remainder of small blocks; the longer ones lie mostly
  // on and beside multiples of 16, 32 and 64. The 55 widths, 5 heights and 2 flips make 550 runs
  // per form.
  for (int w = 0; w <= 40; ++w) widths.push_back(w);
  for (int w : {47, 48, 49, 63, 64, 65, 70, 95, 96, 97, 129, 191, 192, 193}) widths.push_back(w);
  for (int w : widths)
    for (int h : {1, 2, 3, 4, 5})
      for (int flip : {0, 1}) {
        // Only the side named by the shape is built from planes; the other is a single packed
        // plane.
        Side src = MakeSide(rng, f.srcBpp, f.shape == kPL2P ? f.planes : kNone, w, h);
        Side want = MakeSide(rng, f.dstBpp, f.shape == kP2PL ? f.planes : kNone, w, h);
        // A full copy, with the same pitches, offsets and random bytes. A byte that neither form
        // writes stays equal, and one that only one of them changes shows up as a difference.
        Side got = want;
        // Until this call the copied descriptor still points into the planes of want, and the SIMD
        // form would write there.
        got.Describe();
        RunKernel(f, f.plain, src, want, w, h, flip);
        RunKernel(f, f.form, src, got, w, h, flip);
        // Compares whole buffers, so guard bytes, row gaps and leftover columns are checked
        // together with the pixels.
        for (size_t p = 0; p < want.planes.size(); ++p)
          ASSERT_EQ(want.planes[p].buf, got.planes[p].buf)
              << f.name << " width " << w << " height " << h << " flip " << flip << " plane " << p << " src pitch "
              << src.planes[0].pitch << " offset " << src.planes[0].offset;
      }
}

// The form names become the test names, so they have to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(AllForms, KernelForm, testing::ValuesIn(AllForms()),
                         [](const testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

}  // namespace
