// Feature word from CPUID, and the block and plane copies.
#include <gtest/gtest.h>

#include <random>

#include "CPUFeatures.h"

namespace {

// A processor of the test's making: leaf 1 EDX, highest extended leaf and
// extended leaf 1 EDX.
unsigned g_edx1, g_maxExt, g_edxExt;
// Answers from the globals, which each case sets before the call. The registers are in the order
// EAX, EBX, ECX, EDX, and a leaf not handled here reads as zeros.
void FakeCPUID(unsigned leaf, unsigned regs[4]) {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  if (leaf == 1) regs[3] = g_edx1;
  if (leaf == 0x80000000u) regs[0] = g_maxExt;
  if (leaf == 0x80000001u) regs[3] = g_edxExt;
}

TEST(CPUFeatures, FeatureWordFromCPUIDBits) {
  // The first three are bits of leaf 1 EDX, the last two of extended leaf 1 EDX; the rows must
  // keep them in the matching column.
  const unsigned mmx = 1u << 23, sse = 1u << 25, sse2 = 1u << 26, now3d = 1u << 31, mmxext = 1u << 22;
  struct Case {
    unsigned edx1, maxExt, edxExt;
    DWORD word;
  } cases[] = {
      {0, 0, 0, 0},
      {mmx, 0, 0, CPU_MMX},
      {mmx | sse, 0x80000000u, now3d | mmxext, CPU_MMX | CPU_ISSE | CPU_SSE},  // no extended leaf 1
      {mmx | sse | sse2, 0x80000008u, 0, CPU_MMX | CPU_ISSE | CPU_SSE | CPU_SSE2},
      {mmx, 0x80000001u, mmxext, CPU_MMX | CPU_ISSE},  // extended MMX without SSE
      {mmx, 0x80000001u, now3d, CPU_MMX | CPU_3DNOW},
      {mmx | sse, 0x80000001u, now3d | mmxext, CPU_MMX | CPU_ISSE | CPU_SSE | CPU_3DNOW},
  };
  for (const Case& c : cases) {
    // In the third row the highest extended leaf is 0x80000000, so the 3DNow! and extended MMX
    // bits of leaf 0x80000001 must be ignored; CPU_ISSE then comes from the SSE bit alone.
    g_edx1 = c.edx1, g_maxExt = c.maxExt, g_edxExt = c.edxExt;
    EXPECT_EQ(c.word, CPUFeatureWordFromCPUID(FakeCPUID)) << std::hex << c.edx1 << " " << c.maxExt;
  }
}

// A processor and operating system for the wide-vector word: highest leaf,
// leaf 1 ECX, leaf 7 EBX and XCR0.
unsigned g_maxLeaf, g_ecx1, g_ebx7;
unsigned long long g_xcr0;
// Records whether XCR0 was read at all, which the returned word cannot show.
bool g_xcr0Read;
void FakeWideCPUID(unsigned leaf, unsigned regs[4]) {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  if (leaf == 0) regs[0] = g_maxLeaf;
  if (leaf == 1) regs[2] = g_ecx1;
  if (leaf == 7) regs[1] = g_ebx7;
}
// Stands in for XGETBV, which faults on a real processor unless the operating system has enabled
// it.
unsigned long long FakeXCR0() {
  g_xcr0Read = true;
  return g_xcr0;
}

TEST(CPUFeatures, WideVectorsNeedTheProcessorAndTheOperatingSystem) {
  // OSXSAVE and AVX are bits of leaf 1 ECX, AVX2 is a bit of leaf 7 EBX.
  const unsigned osxsave = 1u << 27, avx = 1u << 28, avx2 = 1u << 5;
  struct Case {
    unsigned maxLeaf, ecx1, ebx7;
    unsigned long long xcr0;
    DWORD wide;
    bool readsXCR0;
  } cases[] = {
      {0x10, osxsave | avx, avx2, 0x7, CPU_WIDE_AVX2, true},
      {0x10, osxsave | avx, avx2, 0xE7, CPU_WIDE_AVX2, true},
      {0x10, osxsave | avx, avx2, 0x3, 0, true},   // the OS saves no 256-bit state
      {0x10, osxsave | avx, avx2, 0x5, 0, true},   // nor XMM state
      {0x10, avx, avx2, 0x7, 0, false},            // XGETBV not enabled: it would fault
      {0x10, osxsave, avx2, 0x7, 0, false},       // no AVX
      {0x10, osxsave | avx, 0, 0x7, 0, true},      // AVX without AVX2
      {0x6, osxsave | avx, avx2, 0x7, 0, false},   // no leaf 7
  };
  for (const Case& c : cases) {
    // The flag is cleared for each case; otherwise a read in an earlier row would still show in
    // the rows that expect none. XCR0 needs both bits 1 and 2: 0xE7 & 6 is 6 and passes, 0x3 & 6
    // is 2 and 0x5 & 6 is 4, and both fail.
    g_maxLeaf = c.maxLeaf, g_ecx1 = c.ecx1, g_ebx7 = c.ebx7, g_xcr0 = c.xcr0, g_xcr0Read = false;
    EXPECT_EQ(c.wide, WideVectorFeaturesFromCPUID(FakeWideCPUID, FakeXCR0)) << std::hex << c.ecx1 << " " << c.xcr0;
    EXPECT_EQ(c.readsXCR0, g_xcr0Read) << std::hex << c.ecx1 << " " << c.xcr0;
  }
  // The feature word is not touched by the wide bits.
  EXPECT_EQ(0u, GetCPUFeatures().GetFlags() & ~(DWORD)(CPU_MMX | CPU_ISSE | CPU_SSE | CPU_SSE2 | CPU_3DNOW));
}

TEST(CPUFeatures, ThisProcessorHasTheBaseline) {
  // Every x86-64 processor has MMX, SSE and SSE2.
  DWORD f = GetCPUFeatures().GetFlags();
  // CPU_ISSE is part of the baseline because SSE includes the integer instructions it stands for.
  EXPECT_EQ((DWORD)(CPU_MMX | CPU_ISSE | CPU_SSE | CPU_SSE2), f & (CPU_MMX | CPU_ISSE | CPU_SSE | CPU_SSE2));
  // Every call must return the same object, not a fresh one.
  EXPECT_EQ(&GetCPUFeatures(), &GetCPUFeatures());
}

TEST(FastCopy, EveryPathCopiesExactlyTheBytes) {
  // The largest case ends at 16 + 16 + 1000 = 1032 of the 1088 destination bytes, so guard bytes
  // remain on both sides in every combination.
  alignas(16) static uint8_t src[1024 + 32], dst[1024 + 64];
  std::mt19937 rng(1);
  for (auto& b : src) b = (uint8_t)rng();
  // One word for each kind of path. The lengths below lie on and around multiples of 64, and the
  // offsets mix aligned and unaligned ends.
  const DWORD words[] = {0, CPU_MMX, CPU_MMX | CPU_ISSE | CPU_SSE | CPU_SSE2};
  for (DWORD features : words)
    for (unsigned n : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 200u, 256u, 1000u})
      for (unsigned so : {0u, 3u, 16u})
        for (unsigned dofs : {0u, 16u, 5u}) {
          // Refilled for every combination, so bytes left by the previous copy cannot pass for a
          // correct result.
          memset(dst, 0xEE, sizeof(dst));
          FastCopyWithFeatures(features, dst + 16 + dofs, src + so, n);
          for (unsigned i = 0; i < 16 + dofs; ++i) ASSERT_EQ(0xEE, dst[i]);
          ASSERT_EQ(0, memcmp(dst + 16 + dofs, src + so, n)) << features << " " << n << " " << so << " " << dofs;
          for (unsigned i = 16 + dofs + n; i < sizeof(dst); ++i) ASSERT_EQ(0xEE, dst[i]) << n;
        }
}

TEST(CopyPlane, RowsPitchesAndFlip) {
  struct Case {
    int srcPitch, dstPitch, rowBytes, rows;
    bool flip;
  } cases[] = {{16, 16, 16, 4, false}, {16, 16, 16, 4, true}, {20, 13, 11, 5, false}, {13, 20, 11, 5, true},
               {8, 8, 8, 1, true},    {9, 9, 9, 0, false},   {200, 300, 199, 3, true}};
  std::mt19937 rng(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcPitch << "/" << c.dstPitch << "/" << c.rowBytes << "x" << c.rows
                                    << (c.flip ? " flip" : ""));
    // max() keeps the buffers non-empty for the case of zero rows. The 8 extra destination bytes
    // guard the end of the last row.
    std::vector<uint8_t> src(c.srcPitch * std::max(c.rows, 1)), dst(c.dstPitch * std::max(c.rows, 1) + 8, 0xEE);
    for (auto& b : src) b = (uint8_t)rng();
    // Starting from the untouched destination makes the gaps between rows and the tail part of the
    // expectation: pitch 13 with 11 row bytes leaves 2 bytes per row that must stay 0xEE.
    std::vector<uint8_t> want = dst;
    for (int i = 0; i < c.rows; ++i) {
      // With 4 rows and flip, destination row 0 takes source row 3 and row 3 takes row 0. Both
      // pitches stay positive; only the row order changes.
      int from = c.flip ? c.rows - 1 - i : i;
      memcpy(&want[i * c.dstPitch], &src[from * c.srcPitch], c.rowBytes);
    }
    CopyPlane(dst.data(), src.data(), c.dstPitch, c.srcPitch, c.rowBytes, c.rows, c.flip);
    EXPECT_EQ(want, dst);
  }
}

}  // namespace
