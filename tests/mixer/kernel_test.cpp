// Blend kernels: every form writes the plain form's bytes for any length,
// alignment and row order; transparent and opaque bytes are exact.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "libcolorspace/CPUFeatures.h"
#include "mixer/AlphaBlend.h"

namespace {

// The MMX and SSE2 blend kernels are compared with the plain C ones over the same random bytes, so
// the C form sets the expected result. Forms pairs the two kernels of an instruction set, which
// lets one loop drive both. Hand-worked values then check the C kernels as well, since a
// comparison alone would miss a mistake shared by the three. The last test covers how alpha is
// spread into a mask and which kernels are picked at run time.
struct Forms {
  const char* name;
  BlendConstantAlphaKernel constant;
  BlendAlphaMaskKernel mask;
};
const Forms kForms[] = {{"MMX", BlendConstantAlpha_MMX, BlendAlphaMask_MMX},
                        {"SSE2", BlendConstantAlpha_SSE2, BlendAlphaMask_SSE2}};

// Size and seed fix the bytes, so a failing case fails again on the next run.
std::vector<BYTE> Random(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<BYTE> v(n);
  for (auto& b : v) b = (BYTE)g();
  return v;
}

TEST(BlendKernels, EveryFormWritesThePlainBytesForEveryLengthAlignmentAndRowOrder) {
  const int rows = 3, pad = 96;
  for (const Forms& f : kForms)
    for (int rowBytes : {1, 7, 8, 9, 15, 16, 17, 31, 32, 37, 64, 70}) {
      for (int offset : {0, 1, 8, 15}) {
        for (bool bottomUp : {false, true}) {
          const int stride = bottomUp ? -(rowBytes + pad) : rowBytes + pad;
          // The 64 spare bytes hold the shift of the start: at most 15 to align it plus an offset
          // of at most 15.
          const size_t size = (size_t)(rowBytes + pad) * rows + 64;
          const auto src = Random(size, 1 + rowBytes), mask = Random(size, 2 + offset);
          const auto dst0 = Random(size, 3);
          // Aligned base plus an offset; bottom-up rows start at the last.
          auto at = [&](const std::vector<BYTE>& v) {
            // Vectors may start at different alignments, so each is first moved up to a multiple
            // of 16 (an address ending in 5 moves by 11). The offset then means the same for
            // source, mask and target.
            const BYTE* base = v.data() + ((16 - ((uintptr_t)v.data() & 15)) & 15) + offset;
            // Bottom-up begins at the last row in memory, and the negative stride walks back to
            // the first.
            return bottomUp ? base + (size_t)(rows - 1) * (rowBytes + pad) : base;
          };
          for (int alpha : {0, 1, 100, 128, 254, 255}) {
            std::vector<BYTE> plain = dst0, simd = dst0;
            BlendConstantAlpha_C(const_cast<BYTE*>(at(plain)), stride, at(src), stride, rowBytes, rows, (BYTE)alpha);
            f.constant(const_cast<BYTE*>(at(simd)), stride, at(src), stride, rowBytes, rows, (BYTE)alpha);
            // Whole buffers are compared, so a byte written into the padding or past a row's end
            // fails too.
            ASSERT_EQ(plain, simd) << f.name << " constant " << rowBytes << " +" << offset << " a" << alpha;
          }
          std::vector<BYTE> special = mask;
          // Puts exact ends among random values: byte 0 becomes 255, byte 3 becomes 0, byte 6
          // becomes 255. Transparent, opaque and partial bytes so meet within one register.
          for (size_t i = 0; i < special.size(); i += 3) special[i] = i % 2 ? 0 : 255;
          for (const std::vector<BYTE>* m : {&mask, (const std::vector<BYTE>*)&special}) {
            std::vector<BYTE> plain = dst0, simd = dst0;
            BlendAlphaMask_C(const_cast<BYTE*>(at(plain)), stride, at(src), stride, at(*m), stride, rowBytes, rows);
            f.mask(const_cast<BYTE*>(at(simd)), stride, at(src), stride, at(*m), stride, rowBytes, rows);
            ASSERT_EQ(plain, simd) << f.name << " mask " << rowBytes << " +" << offset;
          }
        }
      }
    }
}

TEST(BlendKernels, HandValuesAndExactEnds) {
  for (BlendConstantAlphaKernel k : {BlendConstantAlpha_C, BlendConstantAlpha_MMX, BlendConstantAlpha_SSE2}) {
    // 37 is two 16-byte blocks or four 8-byte ones plus 5, so the leftover bytes are checked as
    // well.
    std::vector<BYTE> d(37, 200), s(37, 100);
    k(d.data(), 37, s.data(), 37, 37, 1, 128);
    // (200 * 127 + 100 * 128) >> 8 = 38200 >> 8 = 149.
    for (BYTE b : d) ASSERT_EQ(149, b);
    std::vector<BYTE> keep(37, 16);
    k(keep.data(), 37, s.data(), 37, 37, 1, 0);
    // The formula alone would give (16 * 255) >> 8 = 15 and darken video black; alpha 255 would
    // likewise give 99 instead of 100.
    for (BYTE b : keep) ASSERT_EQ(16, b);
    k(keep.data(), 37, s.data(), 37, 37, 1, 255);
    for (BYTE b : keep) ASSERT_EQ(100, b);
  }
  for (BlendAlphaMaskKernel k : {BlendAlphaMask_C, BlendAlphaMask_MMX, BlendAlphaMask_SSE2}) {
    // A transparent overlay byte leaves video black at 16, an opaque one
    // gives the overlay's 255, a half one the formula.
    std::vector<BYTE> d(40, 16), s(40, 255), m(40, 0);
    for (int i = 0; i < 40; ++i) m[i] = i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : 128;
    k(d.data(), 40, s.data(), 40, m.data(), 40, 40, 1);
    // The half value is (32640 + 2032) >> 8 = 135.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(i % 3 == 0 ? 16 : i % 3 == 1 ? 255 : (255 * 128 + 16 * 127) >> 8, d[i]) << i;
  }
}

TEST(BlendKernels, MaskLayoutsAndTheOneChoice) {
  const BYTE argb[16] = {1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 10, 1, 1, 1, 20};
  DWORD mask[4] = {};
  ExpandAlphaMask(1, 1, argb, 16, mask, 16, 4, 1);
  // Each luma byte takes its own pixel's alpha, and the chroma bytes take the pair's average: (255
  // + 0) / 2 = 127 and (10 + 20) / 2 = 15.
  const BYTE yuy2[8] = {0xFF, 0x7F, 0x00, 0x7F, 10, 15, 20, 15};
  EXPECT_EQ(0, memcmp(mask, yuy2, 8));
  ExpandAlphaMask(1, 2, argb, 16, mask, 16, 4, 1);
  const BYTE uyvy[8] = {0x7F, 0xFF, 0x7F, 0x00, 15, 10, 15, 20};
  EXPECT_EQ(0, memcmp(mask, uyvy, 8));
  ExpandAlphaMask(1, 0, argb, 16, mask, 16, 4, 1);
  EXPECT_EQ(0xFFFFFFFFu, mask[0]);
  EXPECT_EQ(0u, mask[1]);
  // With four bytes per pixel the alpha is repeated in each: 10 becomes 0x0A0A0A0A.
  EXPECT_EQ(0x0A0A0A0Au, mask[2]);
  const BYTE plane[3] = {9, 0, 255};
  // With the first argument 0 the source is a plain plane of one alpha byte per pixel.
  ExpandAlphaMask(0, 0, plane, 3, mask, 16, 3, 1);
  EXPECT_EQ(0x09090909u, mask[0]);
  EXPECT_EQ(0xFFFFFFFFu, mask[2]);

  // The first result isn't checked, as the choice may already have been made in this process; only
  // the repeat has a fixed answer.
  const int first = InitAlphaBlend();
  EXPECT_EQ(0, InitAlphaBlend()) << "chosen once per process";
  (void)first;
  if (GetCPUFeatures().GetFlags() & CPU_SSE2) {
    EXPECT_EQ(&BlendConstantAlpha_SSE2, GetBlendConstantAlphaKernel());
    EXPECT_EQ(&BlendAlphaMask_SSE2, GetBlendAlphaMaskKernel());
  }
}

}  // namespace
