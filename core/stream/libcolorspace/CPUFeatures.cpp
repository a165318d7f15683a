#include "CPUFeatures.h"

#include <cpuid.h>
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

namespace {

void NativeCPUID(unsigned leaf, unsigned regs[4]) {
  __cpuid_count(leaf, 0, regs[0], regs[1], regs[2], regs[3]);
}

unsigned long long NativeXCR0() {
  unsigned lo, hi;
  // xgetbv with ECX = 0, spelled out so that this file needs no AVX flag.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
  return ((unsigned long long)hi << 32) | lo;
}

// The feature word is read on every copy; caching it keeps FastCopy free of
// the function-local static guard.
DWORD CachedFeatures() {
  static const DWORD flags = GetCPUFeatures().GetFlags();
  return flags;
}

// 128-byte blocks of aligned 16-byte moves, prefetching the next block.
// Only SSE instructions are used. The prefetch keeps the source in all cache
// levels: with the non-temporal hint a frame that was in the cache leaves it,
// and the next reader of the same frame (or the next copy of it) goes to
// memory, which made whole-plane copies 2.5 times slower here.
void CopyBlocksSSE(BYTE* dst, const BYTE* src, unsigned blocks) {
  for (unsigned b = 0; b < blocks; ++b, src += 128, dst += 128) {
    _mm_prefetch(reinterpret_cast<const char*>(src + 128), _MM_HINT_T0);
    const float* s = reinterpret_cast<const float*>(src);
    float* d = reinterpret_cast<float*>(dst);
    __m128 r0 = _mm_load_ps(s), r1 = _mm_load_ps(s + 4), r2 = _mm_load_ps(s + 8), r3 = _mm_load_ps(s + 12);
    __m128 r4 = _mm_load_ps(s + 16), r5 = _mm_load_ps(s + 20), r6 = _mm_load_ps(s + 24), r7 = _mm_load_ps(s + 28);
    _mm_store_ps(d, r0);
    _mm_store_ps(d + 4, r1);
    _mm_store_ps(d + 8, r2);
    _mm_store_ps(d + 12, r3);
    _mm_store_ps(d + 16, r4);
    _mm_store_ps(d + 20, r5);
    _mm_store_ps(d + 24, r6);
    _mm_store_ps(d + 28, r7);
  }
}

inline __m64 Load64(const BYTE* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return _mm_cvtsi64_m64((long long)v);
}
inline void Store64(BYTE* p, __m64 v) {
  uint64_t x = (uint64_t)_mm_cvtm64_si64(v);
  memcpy(p, &x, 8);
}

void CopyBlocksMMX(BYTE* dst, const BYTE* src, unsigned blocks) {
  for (unsigned b = 0; b < blocks; ++b, src += 64, dst += 64) {
    __m64 r0 = Load64(src), r1 = Load64(src + 8), r2 = Load64(src + 16), r3 = Load64(src + 24);
    __m64 r4 = Load64(src + 32), r5 = Load64(src + 40), r6 = Load64(src + 48), r7 = Load64(src + 56);
    Store64(dst, r0);
    Store64(dst + 8, r1);
    Store64(dst + 16, r2);
    Store64(dst + 24, r3);
    Store64(dst + 32, r4);
    Store64(dst + 40, r5);
    Store64(dst + 48, r6);
    Store64(dst + 56, r7);
  }
  _mm_empty();
}

}  // namespace

DWORD CPUFeatureWordFromCPUID(CPUIDReader cpuid) {
  DWORD flags = 0;
  unsigned r[4] = {0, 0, 0, 0};
  cpuid(1, r);
  unsigned edx = r[3];
  if (edx & (1u << 23)) flags |= CPU_MMX;
  if (edx & (1u << 25)) flags |= CPU_ISSE | CPU_SSE;
  if (edx & (1u << 26)) flags |= CPU_SSE2;
  cpuid(0x80000000u, r);
  if (r[0] >= 0x80000001u) {
    cpuid(0x80000001u, r);
    if (r[3] & (1u << 31)) flags |= CPU_3DNOW;
    if (r[3] & (1u << 22)) flags |= CPU_ISSE;
  }
  return flags;
}

DWORD WideVectorFeaturesFromCPUID(CPUIDReader cpuid, XCR0Reader xcr0) {
  unsigned r[4] = {0, 0, 0, 0};
  cpuid(0, r);
  unsigned maxLeaf = r[0];
  if (maxLeaf < 7) return 0;
  cpuid(1, r);
  const unsigned kOSXSAVE = 1u << 27, kAVX = 1u << 28;
  if ((r[2] & (kOSXSAVE | kAVX)) != (kOSXSAVE | kAVX)) return 0;
  // XMM (bit 1) and YMM (bit 2) state saved by the operating system.
  if ((xcr0() & 6) != 6) return 0;
  cpuid(7, r);
  DWORD wide = 0;
  if (r[1] & (1u << 5)) wide |= CPU_WIDE_AVX2;
  return wide;
}

DWORD GetWideVectorFeatures() {
  static const DWORD wide = WideVectorFeaturesFromCPUID(NativeCPUID, NativeXCR0);
  return wide;
}

void CCPUFeatures::Detect() { m_flags = CPUFeatureWordFromCPUID(NativeCPUID); }

CCPUFeatures& GetCPUFeatures() {
  // A function-local static is built once even when the first calls race.
  static CCPUFeatures* features = [] {
    static CCPUFeatures f;
    f.Detect();
    return &f;
  }();
  return *features;
}

void FastCopyWithFeatures(DWORD features, BYTE* dst, const BYTE* src, unsigned n) {
  if (n == 0) return;
  if ((features & CPU_SSE) && n >= 128 && ((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) & 15) == 0) {
    unsigned blocks = n / 128;
    CopyBlocksSSE(dst, src, blocks);
    for (unsigned i = blocks * 128; i < n; ++i) dst[i] = src[i];
    return;
  }
  if ((features & CPU_MMX) && n >= 64) {
    unsigned blocks = n / 64;
    CopyBlocksMMX(dst, src, blocks);
    for (unsigned i = blocks * 64; i < n; ++i) dst[i] = src[i];
    return;
  }
  memcpy(dst, src, n);
}

void FastCopy(BYTE* dst, const BYTE* src, unsigned bytes) { FastCopyWithFeatures(CachedFeatures(), dst, src, bytes); }

void CopyPlane(BYTE* dst, const BYTE* src, int dstPitch, int srcPitch, int rowBytes, int rows, bool flip) {
  if (rows <= 0 || rowBytes <= 0) return;
  if (srcPitch == dstPitch && srcPitch == rowBytes && !flip) {
    FastCopy(dst, src, (unsigned)rowBytes * (unsigned)rows);
    return;
  }
  ptrdiff_t step = srcPitch;
  if (flip) {
    src += (ptrdiff_t)srcPitch * (rows - 1);
    step = -step;
  }
  for (int i = 0; i < rows; ++i, src += step, dst += dstPitch) FastCopy(dst, src, (unsigned)rowBytes);
}
