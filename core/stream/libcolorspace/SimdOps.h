// Vector operations the SIMD kernel templates are written in. One set per
// processor tier: the 8-byte MMX sets differ only in their rounded average,
// their prefetch, their non-temporal store and how they leave the MMX state;
// the SSE2 set works on 16 bytes.
#pragma once

#include <emmintrin.h>
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "zqplatform/win32.h"

// Internal linkage: see SimdKernels.h.
namespace zqsimd {
namespace {

struct M64Base {
  typedef __m64 V;
  enum { kBytes = 8 };
  static V load(const BYTE* p) {
    long long v;
    memcpy(&v, p, 8);
    return _mm_cvtsi64_m64(v);
  }
  static void store(BYTE* p, V v) {
    long long x = _mm_cvtm64_si64(v);
    memcpy(p, &x, 8);
  }
  static V loadHalf(const BYTE* p) {
    int v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si64(v);
  }
  static void storeHalf(BYTE* p, V v) {
    int x = _mm_cvtsi64_si32(v);
    memcpy(p, &x, 4);
  }
  static V zero() { return _mm_setzero_si64(); }
  static V set16(short s) { return _mm_set1_pi16(s); }
  static V set32(int s) { return _mm_set1_pi32(s); }
  static V set4x16(short w3, short w2, short w1, short w0) { return _mm_set_pi16(w3, w2, w1, w0); }
  static V and_(V a, V b) { return _mm_and_si64(a, b); }
  static V or_(V a, V b) { return _mm_or_si64(a, b); }
  static V add16(V a, V b) { return _mm_add_pi16(a, b); }
  static V adds16(V a, V b) { return _mm_adds_pi16(a, b); }
  static V sub16(V a, V b) { return _mm_sub_pi16(a, b); }
  static V mullo16(V a, V b) { return _mm_mullo_pi16(a, b); }
  static V madd16(V a, V b) { return _mm_madd_pi16(a, b); }
  static V add32(V a, V b) { return _mm_add_pi32(a, b); }
  template <int N> static V srli16(V a) { return _mm_srli_pi16(a, N); }
  template <int N> static V slli16(V a) { return _mm_slli_pi16(a, N); }
  template <int N> static V srai16(V a) { return _mm_srai_pi16(a, N); }
  template <int N> static V srli32(V a) { return _mm_srli_pi32(a, N); }
  template <int N> static V slli32(V a) { return _mm_slli_pi32(a, N); }
  template <int N> static V srai32(V a) { return _mm_srai_pi32(a, N); }
  template <int N> static V srli64(V a) { return _mm_srli_si64(a, N); }
  template <int N> static V slli64(V a) { return _mm_slli_si64(a, N); }
  static V packus16(V a, V b) { return _mm_packs_pu16(a, b); }
  static V packs32(V a, V b) { return _mm_packs_pi32(a, b); }
  static V unpacklo8(V a, V b) { return _mm_unpacklo_pi8(a, b); }
  static V unpackhi8(V a, V b) { return _mm_unpackhi_pi8(a, b); }
  static V unpacklo16(V a, V b) { return _mm_unpacklo_pi16(a, b); }
  static V unpackhi16(V a, V b) { return _mm_unpackhi_pi16(a, b); }
  static V unpacklo32(V a, V b) { return _mm_unpacklo_pi32(a, b); }
  static V unpackhi32(V a, V b) { return _mm_unpackhi_pi32(a, b); }
  static V set64(uint32_t hi, uint32_t lo) { return _mm_set_pi32((int)hi, (int)lo); }

  // Four RG24 pixels as two vectors of RG32 layout (bytes B, G, R, 0).
  static void load24(const BYTE* s, V& p01, V& p23) {
    V m0 = set64(0, 0x00FFFFFF), m1 = set64(0x00FFFFFF, 0);
    V q0 = load(s), q1 = load(s + 4);
    p01 = or_(and_(q0, m0), and_(slli64<8>(q0), m1));
    p23 = or_(and_(srli64<16>(q1), m0), and_(srli64<8>(q1), m1));
  }
  // Two RG32-layout pixels packed into the low six bytes.
  static V pack24(V p) { return or_(and_(p, set64(0, 0x00FFFFFF)), and_(srli64<8>(p), set64(0x0000FFFF, 0xFF000000))); }
  // Eight RG32-layout pixels (two per vector) stored as 24 bytes of RG24.
  static void store24x4(BYTE* d, const V px[4]) {
    V c0 = pack24(px[0]), c1 = pack24(px[1]), c2 = pack24(px[2]), c3 = pack24(px[3]);
    store(d, or_(c0, slli64<48>(c1)));
    store(d + 8, or_(srli64<16>(c1), slli64<32>(c2)));
    store(d + 16, or_(srli64<32>(c2), slli64<16>(c3)));
  }
};

// MMX alone: the rounded byte average is built from word additions.
struct OpsMMX : M64Base {
  static V avg8(V a, V b) {
    V z = zero(), one = set16(1);
    V lo = srli16<1>(add16(add16(unpacklo8(a, z), unpacklo8(b, z)), one));
    V hi = srli16<1>(add16(add16(unpackhi8(a, z), unpackhi8(b, z)), one));
    return packus16(lo, hi);
  }
  static void stream(BYTE* p, V v) { store(p, v); }
  static void prefetch(const void*) {}
  static void finish() { _mm_empty(); }
};

// MMX with the integer SSE additions: rounded average and prefetch; a store
// fence before the MMX state is cleared. Its stores are ordinary ones: 8-byte
// non-temporal stores (movntq) fill a cache line in eight pieces, and at
// 1920x1080 they made seven of ten integer-SSE kernels slower, by up to 40 %
// (UYVY to NV12), the other three faster by at most 13 %; frames of that size
// stay in the caches of the processors measured. The 16-byte SSE2 stores of
// aligned rows keep the non-temporal hint (13 % faster for RG32 to RG16).
struct OpsISSE : M64Base {
  static V avg8(V a, V b) { return _mm_avg_pu8(a, b); }
  static void stream(BYTE* p, V v) { store(p, v); }
  static void prefetch(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_NTA); }
  static void finish() {
    _mm_sfence();
    _mm_empty();
  }
};

// AlignedLoads and AlignedStores: the caller has found every row address of
// that side to be a multiple of 16.
template <bool AlignedLoads, bool AlignedStores>
struct OpsSSE2T {
  typedef __m128i V;
  enum { kBytes = 16 };
  static V load(const BYTE* p) {
    return AlignedLoads ? _mm_load_si128(reinterpret_cast<const __m128i*>(p))
                        : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void store(BYTE* p, V v) {
    if (AlignedStores)
      _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  // Rows whose address is a multiple of 16 are written around the caches.
  static void stream(BYTE* p, V v) {
    if ((reinterpret_cast<uintptr_t>(p) & 15) == 0)
      _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
      store(p, v);
  }
  static V loadHalf(const BYTE* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
  static void storeHalf(BYTE* p, V v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
  static V zero() { return _mm_setzero_si128(); }
  static V set16(short s) { return _mm_set1_epi16(s); }
  static V set32(int s) { return _mm_set1_epi32(s); }
  static V and_(V a, V b) { return _mm_and_si128(a, b); }
  static V or_(V a, V b) { return _mm_or_si128(a, b); }
  static V add16(V a, V b) { return _mm_add_epi16(a, b); }
  template <int N> static V srli16(V a) { return _mm_srli_epi16(a, N); }
  template <int N> static V slli16(V a) { return _mm_slli_epi16(a, N); }
  template <int N> static V srli32(V a) { return _mm_srli_epi32(a, N); }
  template <int N> static V slli32(V a) { return _mm_slli_epi32(a, N); }
  template <int N> static V srai32(V a) { return _mm_srai_epi32(a, N); }
  static V packus16(V a, V b) { return _mm_packus_epi16(a, b); }
  static V packs32(V a, V b) { return _mm_packs_epi32(a, b); }
  static V unpacklo8(V a, V b) { return _mm_unpacklo_epi8(a, b); }
  static V unpackhi8(V a, V b) { return _mm_unpackhi_epi8(a, b); }
  static V unpacklo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  static V unpackhi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  static V avg8(V a, V b) { return _mm_avg_epu8(a, b); }
  static void prefetch(const void*) {}
  static void finish() { _mm_sfence(); }
};
typedef OpsSSE2T<false, false> OpsSSE2;

inline bool Aligned16(const void* p, int pitch) {
  return ((reinterpret_cast<uintptr_t>(p) | (uintptr_t)(unsigned)pitch) & 15) == 0;
}

// Runs body<Ops>() with the SSE2 operations that fit the alignment of both
// sides, chosen once per call.
template <class Body>
inline void WithSSE2(bool srcAligned, bool dstAligned, Body body) {
  if (srcAligned && dstAligned)
    body(OpsSSE2T<true, true>());
  else if (srcAligned)
    body(OpsSSE2T<true, false>());
  else if (dstAligned)
    body(OpsSSE2T<false, true>());
  else
    body(OpsSSE2T<false, false>());
}

}  // namespace
}  // namespace zqsimd
