// The AVX2 forms of the kernels: the bodies of SimdKernels.h over 32-byte
// vectors, plus 24-bit loads and stores of their own. This file alone is
// built for AVX2, and its forms are selected only when the processor reports
// AVX2 and the operating system saves the 256-bit registers
// (GetWideVectorFeatures).
//
// The 256-bit pack and unpack instructions work within each 128-bit half;
// the operations here put the quarters back in order so that a pack or an
// unpack means what it means on one wide register, and the bodies need not
// know. Stores are ordinary ones: with 32-byte non-temporal stores of
// aligned rows, five of eight AVX2 kernels measured slower at 1920x1080 (by
// up to 36 %, 4:2:0 to YUY2), the other three faster by at most 11 %; such
// frames stay in the caches of these processors.
#include <immintrin.h>

#include "SimdKernels.h"

namespace zqsimd {
namespace {

// The per-step helpers and step bodies are forced inline: called per 32
// pixels, a call costs as much as the work.
#define ZQ_AVX2_INLINE inline __attribute__((always_inline))

struct OpsAVX2 {
  typedef __m256i V;
  enum { kBytes = 32 };
  static V fix(V v) { return _mm256_permute4x64_epi64(v, 0xD8); }  // quarters 0, 2, 1, 3
  static V load(const BYTE* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(BYTE* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static void stream(BYTE* p, V v) { store(p, v); }
  static V loadHalf(const BYTE* p) {
    return _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static void storeHalf(BYTE* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v)); }
  static V zero() { return _mm256_setzero_si256(); }
  static V set16(short s) { return _mm256_set1_epi16(s); }
  static V set32(int s) { return _mm256_set1_epi32(s); }
  static V and_(V a, V b) { return _mm256_and_si256(a, b); }
  static V or_(V a, V b) { return _mm256_or_si256(a, b); }
  static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
  static V adds16(V a, V b) { return _mm256_adds_epi16(a, b); }
  static V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
  static V madd16(V a, V b) { return _mm256_madd_epi16(a, b); }
  static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
  template <int N> static V srli16(V a) { return _mm256_srli_epi16(a, N); }
  template <int N> static V slli16(V a) { return _mm256_slli_epi16(a, N); }
  template <int N> static V srai16(V a) { return _mm256_srai_epi16(a, N); }
  template <int N> static V srli32(V a) { return _mm256_srli_epi32(a, N); }
  template <int N> static V slli32(V a) { return _mm256_slli_epi32(a, N); }
  template <int N> static V srai32(V a) { return _mm256_srai_epi32(a, N); }
  // Whole-register packs: all of a, then all of b.
  static V packus16(V a, V b) { return fix(_mm256_packus_epi16(a, b)); }
  static V packs32(V a, V b) { return fix(_mm256_packs_epi32(a, b)); }
  // Whole-register unpacks: the low (high) 16 bytes of a and b interleaved.
  static V unpacklo8(V a, V b) { return _mm256_unpacklo_epi8(fix(a), fix(b)); }
  static V unpackhi8(V a, V b) { return _mm256_unpackhi_epi8(fix(a), fix(b)); }
  static V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(fix(a), fix(b)); }
  static V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(fix(a), fix(b)); }
  static V avg8(V a, V b) { return _mm256_avg_epu8(a, b); }
  static void prefetch(const void*) {}
  static void finish() {}

  // Eight RG24 pixels (24 bytes, nothing read past them) in RG32 layout with
  // a zero fourth byte.
  ZQ_AVX2_INLINE static V load24x8(const BYTE* s) {
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));      // pixels 0-3 in bytes 0-11
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));  // pixels 4-7 in bytes 4-15
    const V spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                      4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
  }
  static void load24(const BYTE* s, V& p0, V& p1) {
    p0 = load24x8(s);
    p1 = load24x8(s + 24);
  }
  // Eight RG32-layout pixels as 24 bytes in the low 24 bytes.
  ZQ_AVX2_INLINE static V pack24x8(V p) {
    const V squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                       0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(p, squeeze), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  }
  // Eight pixels as 24 bytes; writes nothing past them.
  ZQ_AVX2_INLINE static void store24x8(BYTE* d, V p) {
    V c = pack24x8(p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(c));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(c, 1));
  }
  // 32 pixels, eight per vector, as 96 bytes: each whole-vector store but the
  // last overlaps only bytes the next one rewrites.
  static void store24x4(BYTE* d, const V px[4]) {
    store(d, pack24x8(px[0]));
    store(d + 24, pack24x8(px[1]));
    store(d + 48, pack24x8(px[2]));
    store24x8(d + 72, px[3]);
  }
};

// RGB to RGB with 24-bit pixels, eight (or sixteen) pixels per step.
void RG24To32AVX2(const BYTE* src, int sp, BYTE* dst, int dp, int w, int h, int flip, PackedToPackedKernel plain) {
  RowBlocks<OpsAVX2, 3, 4>(src, sp, dst, dp, w, h, flip, 8, plain,
                           [](const BYTE* s, BYTE* d) __attribute__((always_inline)) { OpsAVX2::store(d, OpsAVX2::load24x8(s)); });
}
void RG32To24AVX2(const BYTE* src, int sp, BYTE* dst, int dp, int w, int h, int flip, PackedToPackedKernel plain) {
  RowBlocks<OpsAVX2, 4, 3>(src, sp, dst, dp, w, h, flip, 8, plain,
                           [](const BYTE* s, BYTE* d) __attribute__((always_inline)) { OpsAVX2::store24x8(d, OpsAVX2::load(s)); });
}
template <int L>
void RG24To16AVX2(const BYTE* src, int sp, BYTE* dst, int dp, int w, int h, int flip, PackedToPackedKernel plain) {
  typedef OpsAVX2 O;
  RowBlocks<O, 3, 2>(src, sp, dst, dp, w, h, flip, 16, plain, [](const BYTE* s, BYTE* d) __attribute__((always_inline)) {
    O::store(d, O::packs32(Pack32To16<O, L>(O::load24x8(s)), Pack32To16<O, L>(O::load24x8(s + 24))));
  });
}
template <int L>
void RG16To24AVX2(const BYTE* src, int sp, BYTE* dst, int dp, int w, int h, int flip, PackedToPackedKernel plain) {
  typedef OpsAVX2 O;
  RowBlocks<O, 2, 3>(src, sp, dst, dp, w, h, flip, 16, plain, [](const BYTE* s, BYTE* d) __attribute__((always_inline)) {
    auto v = O::load(s), z = O::zero();
    O::store(d, O::pack24x8(Widen16To32<O, L>(O::unpacklo16(v, z))));
    O::store24x8(d + 24, Widen16To32<O, L>(O::unpackhi16(v, z)));
  });
}

// RGB to YUV from pixels of RG32 layout (RG24 widened on load), 32 pixels
// per step. Each pixel's 32 bits split into 16-bit lanes [B, R] and [G, A];
// one multiply-add per pair of lanes gives the plain form's 32-bit sums
// exactly, and sums of neighbours are 32-bit lane additions whose 16-bit
// halves cannot carry (at most 1020). The packs work within each 128-bit
// half and one final shuffle puts the bytes in order.
struct Split8 {
  __m256i br, ga;
};
template <int Bpp>
ZQ_AVX2_INLINE Split8 SplitPixels(const BYTE* s) {
  __m256i p = Bpp == 4 ? OpsAVX2::load(s) : OpsAVX2::load24x8(s);
  return {_mm256_and_si256(p, _mm256_set1_epi32(0x00FF00FF)), _mm256_srli_epi16(p, 8)};
}
// 66 R + 129 G + 25 B >> 8, + 16, in the 32-bit lane of each pixel.
ZQ_AVX2_INLINE __m256i Luma8(const Split8& x) {
  __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(x.br, _mm256_set1_epi32(66 << 16 | 25)),
                                 _mm256_madd_epi16(x.ga, _mm256_set1_epi32(129)));
  return _mm256_add_epi32(_mm256_srli_epi32(sum, 8), _mm256_set1_epi32(16));
}
// Four vectors of eight 32-bit lumas (pixels 0-7, 8-15, 16-23, 24-31) as 32
// bytes in pixel order.
ZQ_AVX2_INLINE __m256i LumaBytes(__m256i y0, __m256i y1, __m256i y2, __m256i y3) {
  __m256i b = _mm256_packus_epi16(_mm256_packs_epi32(y0, y1), _mm256_packs_epi32(y2, y3));
  return _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}
// Sixteen chroma samples from the pair sums of pixels 0-15 (br01, ga01:
// hadd of two groups) and 16-31, each sum of `1 << Shift` pixels. Result:
// the 16 U bytes in the low half, the 16 V bytes in the high half.
template <int Shift>
ZQ_AVX2_INLINE __m256i Chroma16(__m256i br01, __m256i ga01, __m256i br23, __m256i ga23) {
  const __m256i c128 = _mm256_set1_epi32(128);
  auto uv = [&](__m256i br, __m256i ga, __m256i& u, __m256i& v) __attribute__((always_inline)) {
    br = _mm256_srli_epi16(br, Shift);
    ga = _mm256_srli_epi16(ga, Shift);
    u = _mm256_add_epi32(_mm256_madd_epi16(br, _mm256_set1_epi32((int)(0xFFDAu << 16 | 112))),   // 112 B - 38 R
                         _mm256_madd_epi16(ga, _mm256_set1_epi32(0xFFB6)));                    // - 74 G
    v = _mm256_add_epi32(_mm256_madd_epi16(br, _mm256_set1_epi32((int)(112u << 16 | 0xFFEE))),  // 112 R - 18 B
                         _mm256_madd_epi16(ga, _mm256_set1_epi32(0xFFA2)));                    // - 94 G
    u = _mm256_add_epi32(_mm256_srai_epi32(u, 8), c128);
    v = _mm256_add_epi32(_mm256_srai_epi32(v, 8), c128);
  };
  __m256i u01, v01, u23, v23;
  uv(br01, ga01, u01, v01);
  uv(br23, ga23, u23, v23);
  __m256i b = _mm256_packus_epi16(_mm256_packs_epi32(u01, u23), _mm256_packs_epi32(v01, v23));
  b = _mm256_permute4x64_epi64(b, 0xD8);
  const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                         0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  return _mm256_shuffle_epi8(b, order);
}

// Sixteen pixels (two groups of eight) of a row: their lumas packed to
// 16-bit lanes within each half, and the pair sums of [B, R] and [G, A].
template <int Bpp>
struct Half16 {
  __m256i luma, br, ga;
};
template <int Bpp>
ZQ_AVX2_INLINE Half16<Bpp> Pixels16(const BYTE* s) {
  Split8 p = SplitPixels<Bpp>(s), q = SplitPixels<Bpp>(s + 8 * Bpp);
  return {_mm256_packs_epi32(Luma8(p), Luma8(q)), _mm256_hadd_epi32(p.br, q.br), _mm256_hadd_epi32(p.ga, q.ga)};
}
// The 32 luma bytes of two halves, in pixel order.
ZQ_AVX2_INLINE __m256i LumaOf(__m256i lo, __m256i hi) {
  return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

template <int Bpp>
void RGBTo420AVX2(const BYTE* src, int srcPitch, const void* planes, int width, int height, int flip,
                  PackedToPlanarKernel plain) {
  const YUV_PLANES* p = static_cast<const YUV_PLANES*>(planes);
  if (width <= 0 || height <= 0) return;
  int blocks = width / 32, tail = width % 32;
  if (tail) {
    YUV_PLANES t = *p;
    t.y += 32 * blocks, t.u += 16 * blocks, t.v += 16 * blocks;
    plain(src + Bpp * 32 * blocks, srcPitch, &t, tail, height, flip);
  }
  if (!blocks) return;
  const BYTE* s = src;
  int sp = srcPitch;
  FlipSource(s, sp, height, flip);
  for (int k = 0; k < height / 2; ++k) {
    const BYTE* s0 = s + (ptrdiff_t)sp * (2 * k);
    const BYTE* s1 = s0 + sp;
    BYTE* y0 = p->y + (ptrdiff_t)p->yPitch * (2 * k);
    BYTE* y1 = y0 + p->yPitch;
    BYTE* u = p->u + (ptrdiff_t)p->uPitch * k;
    BYTE* v = p->v + (ptrdiff_t)p->vPitch * k;
    for (int b = 0; b < blocks; ++b) {
      const BYTE* a = s0 + Bpp * 32 * b;
      const BYTE* c = s1 + Bpp * 32 * b;
      Half16<Bpp> a0 = Pixels16<Bpp>(a), c0 = Pixels16<Bpp>(c);
      Half16<Bpp> a1 = Pixels16<Bpp>(a + 16 * Bpp), c1 = Pixels16<Bpp>(c + 16 * Bpp);
      OpsAVX2::store(y0 + 32 * b, LumaOf(a0.luma, a1.luma));
      OpsAVX2::store(y1 + 32 * b, LumaOf(c0.luma, c1.luma));
      __m256i uv = Chroma16<2>(_mm256_add_epi16(a0.br, c0.br), _mm256_add_epi16(a0.ga, c0.ga),
                               _mm256_add_epi16(a1.br, c1.br), _mm256_add_epi16(a1.ga, c1.ga));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + 16 * b), _mm256_castsi256_si128(uv));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(v + 16 * b), _mm256_extracti128_si256(uv, 1));
    }
  }
}

template <int Bpp>
void RGBToGrayAVX2(const BYTE* src, int sp, BYTE* dst, int dp, int w, int h, int flip, PackedToPackedKernel plain) {
  RowBlocks<OpsAVX2, Bpp, 1>(src, sp, dst, dp, w, h, flip, 32, plain, [](const BYTE* s, BYTE* d) __attribute__((always_inline)) {
    Split8 g0 = SplitPixels<Bpp>(s), g1 = SplitPixels<Bpp>(s + 8 * Bpp);
    Split8 g2 = SplitPixels<Bpp>(s + 16 * Bpp), g3 = SplitPixels<Bpp>(s + 24 * Bpp);
    OpsAVX2::store(d, LumaBytes(Luma8(g0), Luma8(g1), Luma8(g2), Luma8(g3)));
  });
}

// YUV to RGB, 32 pixels of a row per step, with the arithmetic of the
// generic bodies (ChromaTerms, RowRGB8) lane for lane. The unpacks and packs
// work within each 128-bit half: chroma lanes hold samples 0-7 in the low
// half and 8-15 in the high half, which is what the halves of the luma
// unpacks need, and the packed colour bytes come out in pixel order.
struct Terms32 {
  __m256i ub[2], ug[2], vr[2];
};
// A multiplier the compiler may not turn into shifts and adds: for these
// constants that sequence is longer than the one multiply.
ZQ_AVX2_INLINE __m256i Multiplier(short m) {
  __m256i v = _mm256_set1_epi16(m);
  __asm__("" : "+x"(v));
  return v;
}
// uw, vw: U - 128 and V - 128 of chroma samples 0-7 (low half), 8-15 (high).
ZQ_AVX2_INLINE Terms32 ChromaTerms32(__m256i uw, __m256i vw) {
  __m256i ubw = _mm256_mullo_epi16(uw, Multiplier(129));
  __m256i ugw = _mm256_add_epi16(_mm256_mullo_epi16(uw, Multiplier(-25)), _mm256_mullo_epi16(vw, Multiplier(-52)));
  __m256i vrw = _mm256_mullo_epi16(vw, Multiplier(102));
  return {{_mm256_unpacklo_epi16(ubw, ubw), _mm256_unpackhi_epi16(ubw, ubw)},
          {_mm256_unpacklo_epi16(ugw, ugw), _mm256_unpackhi_epi16(ugw, ugw)},
          {_mm256_unpacklo_epi16(vrw, vrw), _mm256_unpackhi_epi16(vrw, vrw)}};
}

template <int T>
ZQ_AVX2_INLINE void RowRGB32(BYTE* o, __m256i y, const Terms32& c) {
  const __m256i z = _mm256_setzero_si256(), c16 = _mm256_set1_epi16(16), c74 = Multiplier(74);
  __m256i bb[2], gg[2], rr[2];
  for (int h = 0; h < 2; ++h) {
    __m256i yw = _mm256_mullo_epi16(_mm256_sub_epi16(h ? _mm256_unpackhi_epi8(y, z) : _mm256_unpacklo_epi8(y, z), c16), c74);
    bb[h] = _mm256_srai_epi16(_mm256_adds_epi16(yw, c.ub[h]), 6);
    gg[h] = _mm256_srai_epi16(_mm256_adds_epi16(yw, c.ug[h]), 6);
    rr[h] = _mm256_srai_epi16(_mm256_adds_epi16(yw, c.vr[h]), 6);
  }
  __m256i b = _mm256_packus_epi16(bb[0], bb[1]), g = _mm256_packus_epi16(gg[0], gg[1]),
          r = _mm256_packus_epi16(rr[0], rr[1]);
  if (T == kOut32 || T == kOut24) {
    __m256i bgl = _mm256_unpacklo_epi8(b, g), bgh = _mm256_unpackhi_epi8(b, g);
    __m256i r0l = _mm256_unpacklo_epi8(r, z), r0h = _mm256_unpackhi_epi8(r, z);
    __m256i p0 = _mm256_unpacklo_epi16(bgl, r0l), p1 = _mm256_unpackhi_epi16(bgl, r0l);  // 0-3 | 16-19, 4-7 | 20-23
    __m256i p2 = _mm256_unpacklo_epi16(bgh, r0h), p3 = _mm256_unpackhi_epi16(bgh, r0h);  // 8-11 | 24-27, ...
    if (T == kOut32) {
      OpsAVX2::store(o, _mm256_permute2x128_si256(p0, p1, 0x20));
      OpsAVX2::store(o + 32, _mm256_permute2x128_si256(p2, p3, 0x20));
      OpsAVX2::store(o + 64, _mm256_permute2x128_si256(p0, p1, 0x31));
      OpsAVX2::store(o + 96, _mm256_permute2x128_si256(p2, p3, 0x31));
    } else {
      OpsAVX2::store(o, OpsAVX2::pack24x8(_mm256_permute2x128_si256(p0, p1, 0x20)));
      OpsAVX2::store(o + 24, OpsAVX2::pack24x8(_mm256_permute2x128_si256(p2, p3, 0x20)));
      OpsAVX2::store(o + 48, OpsAVX2::pack24x8(_mm256_permute2x128_si256(p0, p1, 0x31)));
      OpsAVX2::store24x8(o + 72, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    return;
  }
  __m256i w[2];
  for (int h = 0; h < 2; ++h) {
    __m256i bw = h ? _mm256_unpackhi_epi8(b, z) : _mm256_unpacklo_epi8(b, z);
    __m256i gw = h ? _mm256_unpackhi_epi8(g, z) : _mm256_unpacklo_epi8(g, z);
    __m256i rw = h ? _mm256_unpackhi_epi8(r, z) : _mm256_unpacklo_epi8(r, z);
    if (T == kOut16)
      w[h] = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(rw, 8), _mm256_set1_epi16((short)0xF800)),
                                             _mm256_and_si256(_mm256_slli_epi16(gw, 3), _mm256_set1_epi16(0x07E0))),
                             _mm256_srli_epi16(bw, 3));
    else
      w[h] = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(rw, 7), _mm256_set1_epi16(0x7C00)),
                                             _mm256_and_si256(_mm256_slli_epi16(gw, 2), _mm256_set1_epi16(0x03E0))),
                             _mm256_srli_epi16(bw, 3));
  }
  OpsAVX2::store(o, _mm256_permute2x128_si256(w[0], w[1], 0x20));
  OpsAVX2::store(o + 32, _mm256_permute2x128_si256(w[0], w[1], 0x31));
}

template <int T, int Bpp>
void From420AVX2(const void* planes, BYTE* dst, int dstPitch, int width, int height, int flip,
                 PlanarToPackedKernel plain) {
  const YUV_PLANES* p = static_cast<const YUV_PLANES*>(planes);
  if (width <= 0 || height <= 0) return;
  int blocks = width / 32, tail = width % 32;
  if (tail) {
    YUV_PLANES t = *p;
    t.y += 32 * blocks, t.u += 16 * blocks, t.v += 16 * blocks;
    plain(&t, dst + Bpp * 32 * blocks, dstPitch, tail, height, flip);
  }
  if (!blocks) return;
  BYTE* d = dst;
  int dp = dstPitch;
  FlipDest(d, dp, height, flip);
  const __m256i c128 = _mm256_set1_epi16(128);
  for (int i = 0; i < height / 2; ++i) {
    const BYTE* y0 = p->y + (ptrdiff_t)p->yPitch * (2 * i);
    const BYTE* y1 = y0 + p->yPitch;
    const BYTE* u = p->u + (ptrdiff_t)p->uPitch * i;
    const BYTE* v = p->v + (ptrdiff_t)p->vPitch * i;
    BYTE* d0 = d + (ptrdiff_t)dp * (2 * i);
    BYTE* d1 = d0 + dp;
    for (int b = 0; b < blocks; ++b) {
      __m256i uw = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 16 * b))), c128);
      __m256i vw = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 16 * b))), c128);
      Terms32 c = ChromaTerms32(uw, vw);
      RowRGB32<T>(d0 + Bpp * 32 * b, OpsAVX2::load(y0 + 32 * b), c);
      RowRGB32<T>(d1 + Bpp * 32 * b, OpsAVX2::load(y1 + 32 * b), c);
    }
  }
}

template <int T, int Bpp, int Y>
void From422AVX2(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip,
                 PackedToPackedKernel plain) {
  if (width <= 0 || height <= 0) return;
  int blocks = width / 32, tail = width % 32;
  if (tail) plain(src + 64 * blocks, srcPitch, dst + Bpp * 32 * blocks, dstPitch, tail, height, flip);
  if (!blocks) return;
  BYTE* d = dst;
  int dp = dstPitch;
  FlipDest(d, dp, height, flip);
  const __m256i mask = _mm256_set1_epi16(0x00FF), c128 = _mm256_set1_epi16(128);
  for (int r = 0; r < height; ++r) {
    const BYTE* s = src + (ptrdiff_t)srcPitch * r;
    BYTE* o = d + (ptrdiff_t)dp * r;
    for (int b = 0; b < blocks; ++b) {
      __m256i a0 = OpsAVX2::load(s + 64 * b), a1 = OpsAVX2::load(s + 64 * b + 32);
      __m256i lo = _mm256_and_si256(a0, mask), hi = _mm256_and_si256(a1, mask);
      __m256i so = _mm256_srli_epi16(a0, 8), sh = _mm256_srli_epi16(a1, 8);
      __m256i l = OpsAVX2::fix(Y == 0 ? _mm256_packus_epi16(lo, hi) : _mm256_packus_epi16(so, sh));
      __m256i c = OpsAVX2::fix(Y == 0 ? _mm256_packus_epi16(so, sh) : _mm256_packus_epi16(lo, hi));
      Terms32 t = ChromaTerms32(_mm256_sub_epi16(_mm256_and_si256(c, mask), c128),
                                _mm256_sub_epi16(_mm256_srli_epi16(c, 8), c128));
      RowRGB32<T>(o + Bpp * 32 * b, l, t);
    }
  }
}

// 4:2:0 or NV12 to packed 4:2:2, 32 pixels of a row per step. The chroma
// pairs are interleaved in 128-bit halves so that the within-half unpacks
// with the luma give pixels 0-7 | 16-23 and 8-15 | 24-31, put in order by
// two cross-half moves.
template <int Y, bool Nv12>
void PlanarToPackedAVX2(const void* planes, BYTE* dst, int dstPitch, int width, int height, int flip,
                        PlanarToPackedKernel plain) {
  if (width <= 0 || height <= 0) return;
  int blocks = width / 32;
  if (blocks > 0) {
    BYTE* d = dst;
    int dp = dstPitch;
    FlipDest(d, dp, height, flip);
    const BYTE *py, *pu, *pv = nullptr;
    int yp, up, vp = 0;
    if (Nv12) {
      const NV12_PLANES* p = static_cast<const NV12_PLANES*>(planes);
      py = p->y, yp = p->yPitch, pu = p->uv, up = p->uvPitch;
    } else {
      const YUV_PLANES* p = static_cast<const YUV_PLANES*>(planes);
      py = p->y, yp = p->yPitch, pu = p->u, up = p->uPitch, pv = p->v, vp = p->vPitch;
    }
    int rows = height & ~1;
    for (int r = 0; r < rows; ++r) {
      const BYTE* y = py + (ptrdiff_t)yp * r;
      const BYTE* u = pu + (ptrdiff_t)up * (r / 2);
      const BYTE* v = Nv12 ? nullptr : pv + (ptrdiff_t)vp * (r / 2);
      BYTE* o = d + (ptrdiff_t)dp * r;
      for (int b = 0; b < blocks; ++b) {
        __m256i l = OpsAVX2::load(y + 32 * b), c;
        if (Nv12) {
          c = OpsAVX2::load(u + 32 * b);
        } else {
          __m128i uu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 16 * b));
          __m128i vv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 16 * b));
          c = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi8(uu, vv)), _mm_unpackhi_epi8(uu, vv), 1);
        }
        __m256i lo = Y == 0 ? _mm256_unpacklo_epi8(l, c) : _mm256_unpacklo_epi8(c, l);
        __m256i hi = Y == 0 ? _mm256_unpackhi_epi8(l, c) : _mm256_unpackhi_epi8(c, l);
        OpsAVX2::store(o + 64 * b, _mm256_permute2x128_si256(lo, hi, 0x20));
        OpsAVX2::store(o + 64 * b + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
      }
    }
  }
  int done = blocks * 32;
  if (done < width) {
    if (Nv12) {
      NV12_PLANES p = *static_cast<const NV12_PLANES*>(planes);
      p.y += done, p.uv += done;
      plain(&p, dst + 2 * done, dstPitch, width - done, height, flip);
    } else {
      YUV_PLANES p = *static_cast<const YUV_PLANES*>(planes);
      p.y += done, p.u += done / 2, p.v += done / 2;
      plain(&p, dst + 2 * done, dstPitch, width - done, height, flip);
    }
  }
}

// RGB to packed 4:2:2, 32 pixels of a row per step: luma per pixel, chroma
// from the truncated means of each pixel pair, as the plain form computes.
template <int Bpp, bool Uyvy>
void RGBTo422AVX2(const BYTE* src, int sp, BYTE* dst, int dp, int w, int h, int flip, PackedToPackedKernel plain) {
  RowBlocks<OpsAVX2, Bpp, 2>(src, sp, dst, dp, w, h, flip, 32, plain, [](const BYTE* s, BYTE* d) __attribute__((always_inline)) {
    Half16<Bpp> a0 = Pixels16<Bpp>(s), a1 = Pixels16<Bpp>(s + 16 * Bpp);
    __m256i y = LumaOf(a0.luma, a1.luma);
    __m256i uv = Chroma16<1>(a0.br, a0.ga, a1.br, a1.ga);
    __m128i u = _mm256_castsi256_si128(uv), v = _mm256_extracti128_si256(uv, 1);
    __m128i c0 = _mm_unpacklo_epi8(u, v), c1 = _mm_unpackhi_epi8(u, v);  // U0 V0 ... U15 V15
    __m128i l0 = _mm256_castsi256_si128(y), l1 = _mm256_extracti128_si256(y, 1);
    __m128i* o = reinterpret_cast<__m128i*>(d);
    if (Uyvy) {
      _mm_storeu_si128(o, _mm_unpacklo_epi8(c0, l0));
      _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(c0, l0));
      _mm_storeu_si128(o + 2, _mm_unpacklo_epi8(c1, l1));
      _mm_storeu_si128(o + 3, _mm_unpackhi_epi8(c1, l1));
    } else {
      _mm_storeu_si128(o, _mm_unpacklo_epi8(l0, c0));
      _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(l0, c0));
      _mm_storeu_si128(o + 2, _mm_unpacklo_epi8(l1, c1));
      _mm_storeu_si128(o + 3, _mm_unpackhi_epi8(l1, c1));
    }
  });
}

}  // namespace
}  // namespace zqsimd

using namespace zqsimd;

// RGB to RGB
void RG24ToRG32_AVX2(ZQ_P2P_ARGS) { RG24To32AVX2(s, sp, d, dp, w, h, f, RG24ToRG32_C); }
void RG32ToRG24_AVX2(ZQ_P2P_ARGS) { RG32To24AVX2(s, sp, d, dp, w, h, f, RG32ToRG24_C); }
void RG15ToRG16_AVX2(ZQ_P2P_ARGS) { RG16To16<OpsAVX2, k555>(s, sp, d, dp, w, h, f, RG15ToRG16_C); }
void RG16ToRG15_AVX2(ZQ_P2P_ARGS) { RG16To16<OpsAVX2, k565>(s, sp, d, dp, w, h, f, RG16ToRG15_C); }
void RG32ToRG16_AVX2(ZQ_P2P_ARGS) { RG32To16<OpsAVX2, k565, false>(s, sp, d, dp, w, h, f, RG32ToRG16_C); }
void RG32ToRG15_AVX2(ZQ_P2P_ARGS) { RG32To16<OpsAVX2, k555, false>(s, sp, d, dp, w, h, f, RG32ToRG15_C); }
void RG24ToRG16_AVX2(ZQ_P2P_ARGS) { RG24To16AVX2<k565>(s, sp, d, dp, w, h, f, RG24ToRG16_C); }
void RG24ToRG15_AVX2(ZQ_P2P_ARGS) { RG24To16AVX2<k555>(s, sp, d, dp, w, h, f, RG24ToRG15_C); }
void RG16ToRG32_AVX2(ZQ_P2P_ARGS) { RG16To32<OpsAVX2, k565, false>(s, sp, d, dp, w, h, f, RG16ToRG32_C); }
void RG15ToRG32_AVX2(ZQ_P2P_ARGS) { RG16To32<OpsAVX2, k555, false>(s, sp, d, dp, w, h, f, RG15ToRG32_C); }
void RG16ToRG24_AVX2(ZQ_P2P_ARGS) { RG16To24AVX2<k565>(s, sp, d, dp, w, h, f, RG16ToRG24_C); }
void RG15ToRG24_AVX2(ZQ_P2P_ARGS) { RG16To24AVX2<k555>(s, sp, d, dp, w, h, f, RG15ToRG24_C); }

// RGB to YUV
void RG32ToYUV420_AVX2(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  RGBTo420AVX2<4>(s, sp, d, w, h, f, RG32ToYUV420_C);
}
void RG24ToYUV420_AVX2(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  RGBTo420AVX2<3>(s, sp, d, w, h, f, RG24ToYUV420_C);
}
void RG16ToYUV420_AVX2(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  RGBTo420<OpsAVX2, kSrc16, 2>(s, sp, d, w, h, f, RG16ToYUV420_C);
}
void RG15ToYUV420_AVX2(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("RGB2YUVMMX", w, h);
  RGBTo420<OpsAVX2, kSrc15, 2>(s, sp, d, w, h, f, RG15ToYUV420_C);
}
void RG32ToYUY2_AVX2(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("RGB2YUV", w);
  RGBTo422AVX2<4, false>(s, sp, d, dp, w, h, f, RG32ToYUY2_C);
}
void RG24ToYUY2_AVX2(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("RGB2YUV", w);
  RGBTo422AVX2<3, false>(s, sp, d, dp, w, h, f, RG24ToYUY2_C);
}
void RG32ToUYVY_AVX2(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("RGB2YUV", w);
  RGBTo422AVX2<4, true>(s, sp, d, dp, w, h, f, RG32ToUYVY_C);
}
void RG24ToUYVY_AVX2(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("RGB2YUV", w);
  RGBTo422AVX2<3, true>(s, sp, d, dp, w, h, f, RG24ToUYVY_C);
}
void RG32ToGRAY_AVX2(ZQ_P2P_ARGS) { RGBToGrayAVX2<4>(s, sp, d, dp, w, h, f, RG32ToGRAY_C); }
void RG24ToGRAY_AVX2(ZQ_P2P_ARGS) { RGBToGrayAVX2<3>(s, sp, d, dp, w, h, f, RG24ToGRAY_C); }
void RG16ToGRAY_AVX2(ZQ_P2P_ARGS) { RGBToGray<OpsAVX2, kSrc16, 2, false>(s, sp, d, dp, w, h, f, RG16ToGRAY_C); }
void RG15ToGRAY_AVX2(ZQ_P2P_ARGS) { RGBToGray<OpsAVX2, kSrc15, 2, false>(s, sp, d, dp, w, h, f, RG15ToGRAY_C); }

// YUV to RGB
void YUV420ToRG32_AVX2(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  From420AVX2<kOut32, 4>(s, d, dp, w, h, f, YUV420ToRG32_C);
}
void YUV420ToRG24_AVX2(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  From420AVX2<kOut24, 3>(s, d, dp, w, h, f, YUV420ToRG24_C);
}
void YUV420ToRG16_AVX2(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  From420AVX2<kOut16, 2>(s, d, dp, w, h, f, YUV420ToRG16_C);
}
void YUV420ToRG15_AVX2(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2RGBMMX", w, h);
  From420AVX2<kOut15, 2>(s, d, dp, w, h, f, YUV420ToRG15_C);
}
void YUY2ToRG32_AVX2(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2RGBMMX", w);
  From422AVX2<kOut32, 4, 0>(s, sp, d, dp, w, h, f, YUY2ToRG32_C);
}
void YUY2ToRG24_AVX2(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2RGBMMX", w);
  From422AVX2<kOut24, 3, 0>(s, sp, d, dp, w, h, f, YUY2ToRG24_C);
}
void UYVYToRG32_AVX2(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2RGBMMX", w);
  From422AVX2<kOut32, 4, 1>(s, sp, d, dp, w, h, f, UYVYToRG32_C);
}
void UYVYToRG24_AVX2(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2RGBMMX", w);
  From422AVX2<kOut24, 3, 1>(s, sp, d, dp, w, h, f, UYVYToRG24_C);
}

// YUV to YUV
void YUY2ToYUV420_AVX2(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedTo420<OpsAVX2, 0, false, false>(s, sp, d, w, h, f, YUY2ToYUV420_C);
}
void YVYUToYUV420_AVX2(ZQ_P2PL_ARGS) {
  YUV_PLANES p = SwapUV(d);
  YUY2ToYUV420_AVX2(s, sp, &p, w, h, f);
}
void YUY2ToNV12_AVX2(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedTo420<OpsAVX2, 0, true, false>(s, sp, d, w, h, f, YUY2ToNV12_C);
}
void UYVYToYUV420_AVX2(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedTo420<OpsAVX2, 1, false, false>(s, sp, d, w, h, f, UYVYToYUV420_C);
}
void VYUYToYUV420_AVX2(ZQ_P2PL_ARGS) {
  YUV_PLANES p = SwapUV(d);
  UYVYToYUV420_AVX2(s, sp, &p, w, h, f);
}
void UYVYToNV12_AVX2(ZQ_P2PL_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedTo420<OpsAVX2, 1, true, false>(s, sp, d, w, h, f, UYVYToNV12_C);
}
void YUV420ToYUY2_AVX2(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PlanarToPackedAVX2<0, false>(s, d, dp, w, h, f, YUV420ToYUY2_C);
}
void YUV420ToUYVY_AVX2(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PlanarToPackedAVX2<1, false>(s, d, dp, w, h, f, YUV420ToUYVY_C);
}
void YUV420ToYVYU_AVX2(ZQ_PL2P_ARGS) {
  YUV_PLANES p = SwapUV(s);
  YUV420ToYUY2_AVX2(&p, d, dp, w, h, f);
}
void YUV420ToVYUY_AVX2(ZQ_PL2P_ARGS) {
  YUV_PLANES p = SwapUV(s);
  YUV420ToUYVY_AVX2(&p, d, dp, w, h, f);
}
void NV12ToYUY2_AVX2(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PlanarToPackedAVX2<0, true>(s, d, dp, w, h, f, NV12ToYUY2_C);
}
void NV12ToUYVY_AVX2(ZQ_PL2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PlanarToPackedAVX2<1, true>(s, d, dp, w, h, f, NV12ToUYVY_C);
}
void YUY2ToGRAY_AVX2(ZQ_P2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedToGray<OpsAVX2, 0>(s, sp, d, dp, w, h, f, YUY2ToGRAY_C);
}
void UYVYToGRAY_AVX2(ZQ_P2P_ARGS) {
  ZQ_EVEN_WH("YUV2YUVMMX", w, h);
  PackedToGray<OpsAVX2, 1>(s, sp, d, dp, w, h, f, UYVYToGRAY_C);
}
void YUY2ToUYVY_AVX2(ZQ_P2P_ARGS) {
  ZQ_EVEN_W("YUV2YUVMMX", w);
  SwapPairs<OpsAVX2>(s, sp, d, dp, w, h, f, YUY2ToUYVY_C);
}
