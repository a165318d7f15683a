/*
 * Blends rows of bytes over a destination, with one opacity for all or one per byte. The public
 * BlendConstantAlpha and BlendAlphaMask call through two atomic pointers that start at the plain
 * forms, so blending works even before InitAlphaBlend has replaced them. The vector forms process
 * whole blocks of 8 or 16 bytes and leave the rest of each row to the plain tail functions, which
 * keeps results equal at any width. ExpandAlphaMask prepares the per-byte mask for the second kind
 * of blend.
 */
#include "mixer/AlphaBlend.h"

#include <emmintrin.h>
#include <mmintrin.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "libcolorspace/CPUFeatures.h"

namespace {

// Goes from 0 to 1 once; the thread that makes this change is the one that chooses the kernels.
std::atomic<int> g_chosen{0};
std::atomic<BlendConstantAlphaKernel> g_constant{BlendConstantAlpha_C};
std::atomic<BlendAlphaMaskKernel> g_mask{BlendAlphaMask_C};

// The weights add up to 255 but the shift divides by 256, so results lean slightly low: d 100, s
// 200, a 128 give (12700 + 25600) >> 8 = 149. The sum never exceeds 255 * 255 = 65025, which lets
// the vector forms do the same sum in unsigned 16-bit lanes.
inline BYTE BlendByte(BYTE d, BYTE s, unsigned a) { return (BYTE)((d * (255u - a) + s * a) >> 8); }

// Fully transparent and fully opaque mask bytes are exact: without the two
// cases a transparent overlay pixel would darken the canvas by one step
// (video black 16 to 15) and an opaque one would lose one (255 to 254).
inline BYTE MaskByte(BYTE d, BYTE s, unsigned m) {
  if (m == 0) return d;
  if (m == 255) return s;
  return (BYTE)((s * m + d * (255u - m)) >> 8);
}

void ConstantTail(BYTE* d, const BYTE* s, int n, unsigned a) {
  for (int i = 0; i < n; ++i) d[i] = BlendByte(d[i], s[i], a);
}
void MaskTail(BYTE* d, const BYTE* s, const BYTE* m, int n) {
  for (int i = 0; i < n; ++i) d[i] = MaskByte(d[i], s[i], m[i]);
}

// Goes row by row because a stride may differ from rowBytes; bytes between rows stay as they were.
// memcpy requires that the source and destination rows do not overlap.
void CopyRows(BYTE* dst, int dstStride, const BYTE* src, int srcStride, int rowBytes, int rows) {
  for (int y = 0; y < rows; ++y) memcpy(dst + (ptrdiff_t)y * dstStride, src + (ptrdiff_t)y * srcStride, rowBytes);
}

// LoadA faults on an address that is not a multiple of 16; LoadU takes any address.
inline __m128i LoadA(const BYTE* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i LoadU(const BYTE* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The flags are template arguments, so the kind of load and store is settled at compile time
// instead of per block. A true flag is the caller's promise that each row starts at a multiple of
// 16.
template <bool kAlignedSrc, bool kAlignedDst>
void ConstantLoop(BYTE* dst, int dstStride, const BYTE* src, int srcStride, int rowBytes, int rows, unsigned a) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i va = _mm_set1_epi16((short)a);
  const __m128i vna = _mm_set1_epi16((short)(255 - a));
  // Rounds down to whole blocks: of 100 bytes, 96 go through the vector loop and 4 through
  // ConstantTail.
  const int body = rowBytes & ~15;
  for (int y = 0; y < rows; ++y) {
    BYTE* d = dst + (ptrdiff_t)y * dstStride;
    const BYTE* s = src + (ptrdiff_t)y * srcStride;
    for (int x = 0; x < body; x += 16) {
      const __m128i vs = kAlignedSrc ? LoadA(s + x) : LoadU(s + x);
      const __m128i vd = kAlignedDst ? LoadA(d + x) : LoadU(d + x);
      // Interleaving with zero widens bytes to 16 bits. The low half of each product is the whole
      // product here, but sums can pass 32767, so the shift that follows must be the logical one.
      __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(vd, zero), vna),
                                 _mm_mullo_epi16(_mm_unpacklo_epi8(vs, zero), va));
      __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(vd, zero), vna),
                                 _mm_mullo_epi16(_mm_unpackhi_epi8(vs, zero), va));
      // After the shift a lane holds at most 65025 >> 8 = 254, so packing back to bytes never
      // saturates.
      const __m128i r = _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
      if (kAlignedDst)
        _mm_store_si128(reinterpret_cast<__m128i*>(d + x), r);
      else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), r);
    }
    ConstantTail(d + body, s + body, rowBytes - body, a);
  }
}

template <bool kAlignedSrc, bool kAlignedDst>
void MaskLoop(BYTE* dst, int dstStride, const BYTE* src, int srcStride, const BYTE* mask, int maskStride,
              int rowBytes, int rows) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(255);
  const __m128i opaque = _mm_set1_epi8((char)0xFF);
  const int body = rowBytes & ~15;
  for (int y = 0; y < rows; ++y) {
    BYTE* d = dst + (ptrdiff_t)y * dstStride;
    const BYTE* s = src + (ptrdiff_t)y * srcStride;
    const BYTE* m = mask + (ptrdiff_t)y * maskStride;
    for (int x = 0; x < body; x += 16) {
      const __m128i vs = kAlignedSrc ? LoadA(s + x) : LoadU(s + x);
      const __m128i vm = kAlignedSrc ? LoadA(m + x) : LoadU(m + x);
      const __m128i vd = kAlignedDst ? LoadA(d + x) : LoadU(d + x);
      const __m128i mlo = _mm_unpacklo_epi8(vm, zero), mhi = _mm_unpackhi_epi8(vm, zero);
      __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(vs, zero), mlo),
                                 _mm_mullo_epi16(_mm_unpacklo_epi8(vd, zero), _mm_sub_epi16(full, mlo)));
      __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(vs, zero), mhi),
                                 _mm_mullo_epi16(_mm_unpackhi_epi8(vd, zero), _mm_sub_epi16(full, mhi)));
      __m128i r = _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
      const __m128i isZero = _mm_cmpeq_epi8(vm, zero);
      const __m128i isFull = _mm_cmpeq_epi8(vm, opaque);
      // Chooses per byte without branching: vd where the mask is 0, vs where it is 255, the
      // blended value elsewhere. The compares yield 0xFF or 0x00, so the three parts never overlap
      // and can be combined with or.
      r = _mm_or_si128(_mm_andnot_si128(_mm_or_si128(isZero, isFull), r),
                       _mm_or_si128(_mm_and_si128(isZero, vd), _mm_and_si128(isFull, vs)));
      if (kAlignedDst)
        _mm_store_si128(reinterpret_cast<__m128i*>(d + x), r);
      else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), r);
    }
    MaskTail(d + body, s + body, m + body, rowBytes - body);
  }
}

// Row y starts at p + y * stride, so both need their low four bits clear: with stride 100, row 1
// is off by 4 even when p is aligned. The cast keeps the low bits of a negative stride, so -32
// counts as aligned.
inline bool Aligned16(const void* p, int stride) { return (((uintptr_t)p | (unsigned)stride) & 15) == 0; }

// Going through memcpy means p needs no alignment and the bytes are not accessed through a pointer
// of another type.
inline __m64 Load64(const BYTE* p) {
  int64_t v;
  memcpy(&v, p, 8);
  return _mm_cvtsi64_m64(v);
}
inline void Store64(BYTE* p, __m64 v) {
  const int64_t x = _mm_cvtm64_si64(v);
  memcpy(p, &x, 8);
}

}  // namespace

void BlendConstantAlpha_C(BYTE* dst, int dstStride, const BYTE* src, int srcStride, int rowBytes, int rows,
                          BYTE alpha) {
  // The two ends are more than shortcuts: through the formula, opacity 0 would turn 16 into 15 and
  // opacity 255 would turn 255 into 254.
  if (alpha == 0) return;
  if (alpha == 255) return CopyRows(dst, dstStride, src, srcStride, rowBytes, rows);
  for (int y = 0; y < rows; ++y) ConstantTail(dst + (ptrdiff_t)y * dstStride, src + (ptrdiff_t)y * srcStride, rowBytes, alpha);
}

void BlendConstantAlpha_MMX(BYTE* dst, int dstStride, const BYTE* src, int srcStride, int rowBytes, int rows,
                            BYTE alpha) {
  // Both early returns come before any MMX register is used, so they need no _mm_empty.
  if (alpha == 0) return;
  if (alpha == 255) return CopyRows(dst, dstStride, src, srcStride, rowBytes, rows);
  const __m64 zero = _mm_setzero_si64();
  const __m64 va = _mm_set1_pi16((short)alpha);
  const __m64 vna = _mm_set1_pi16((short)(255 - alpha));
  const int body = rowBytes & ~7;
  for (int y = 0; y < rows; ++y) {
    BYTE* d = dst + (ptrdiff_t)y * dstStride;
    const BYTE* s = src + (ptrdiff_t)y * srcStride;
    for (int x = 0; x < body; x += 8) {
      const __m64 vs = Load64(s + x), vd = Load64(d + x);
      const __m64 lo = _mm_add_pi16(_mm_mullo_pi16(_mm_unpacklo_pi8(vd, zero), vna),
                                    _mm_mullo_pi16(_mm_unpacklo_pi8(vs, zero), va));
      const __m64 hi = _mm_add_pi16(_mm_mullo_pi16(_mm_unpackhi_pi8(vd, zero), vna),
                                    _mm_mullo_pi16(_mm_unpackhi_pi8(vs, zero), va));
      Store64(d + x, _mm_packs_pu16(_mm_srli_pi16(lo, 8), _mm_srli_pi16(hi, 8)));
    }
    ConstantTail(d + body, s + body, rowBytes - body, alpha);
  }
  // MMX registers share storage with the x87 ones; without this, later x87 floating-point code on
  // the thread would find them marked as in use.
  _mm_empty();
}

void BlendConstantAlpha_SSE2(BYTE* dst, int dstStride, const BYTE* src, int srcStride, int rowBytes, int rows,
                             BYTE alpha) {
  if (alpha == 0) return;
  if (alpha == 255) return CopyRows(dst, dstStride, src, srcStride, rowBytes, rows);
  // Alignment is judged once for the whole picture from pointer and stride, then one of four loop
  // variants runs for all rows.
  const bool as = Aligned16(src, srcStride), ad = Aligned16(dst, dstStride);
  if (as && ad) ConstantLoop<true, true>(dst, dstStride, src, srcStride, rowBytes, rows, alpha);
  else if (as) ConstantLoop<true, false>(dst, dstStride, src, srcStride, rowBytes, rows, alpha);
  else if (ad) ConstantLoop<false, true>(dst, dstStride, src, srcStride, rowBytes, rows, alpha);
  else ConstantLoop<false, false>(dst, dstStride, src, srcStride, rowBytes, rows, alpha);
}

// Needs no early return for the whole picture, since MaskByte handles 0 and 255 for each byte.
void BlendAlphaMask_C(BYTE* dst, int dstStride, const BYTE* src, int srcStride, const BYTE* mask, int maskStride,
                      int rowBytes, int rows) {
  for (int y = 0; y < rows; ++y)
    MaskTail(dst + (ptrdiff_t)y * dstStride, src + (ptrdiff_t)y * srcStride, mask + (ptrdiff_t)y * maskStride,
             rowBytes);
}

void BlendAlphaMask_MMX(BYTE* dst, int dstStride, const BYTE* src, int srcStride, const BYTE* mask, int maskStride,
                        int rowBytes, int rows) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 full = _mm_set1_pi16(255);
  const __m64 opaque = _mm_set1_pi8((char)0xFF);
  const int body = rowBytes & ~7;
  for (int y = 0; y < rows; ++y) {
    BYTE* d = dst + (ptrdiff_t)y * dstStride;
    const BYTE* s = src + (ptrdiff_t)y * srcStride;
    const BYTE* m = mask + (ptrdiff_t)y * maskStride;
    for (int x = 0; x < body; x += 8) {
      const __m64 vs = Load64(s + x), vd = Load64(d + x), vm = Load64(m + x);
      const __m64 mlo = _mm_unpacklo_pi8(vm, zero), mhi = _mm_unpackhi_pi8(vm, zero);
      const __m64 lo = _mm_add_pi16(_mm_mullo_pi16(_mm_unpacklo_pi8(vs, zero), mlo),
                                    _mm_mullo_pi16(_mm_unpacklo_pi8(vd, zero), _mm_sub_pi16(full, mlo)));
      const __m64 hi = _mm_add_pi16(_mm_mullo_pi16(_mm_unpackhi_pi8(vs, zero), mhi),
                                    _mm_mullo_pi16(_mm_unpackhi_pi8(vd, zero), _mm_sub_pi16(full, mhi)));
      __m64 r = _mm_packs_pu16(_mm_srli_pi16(lo, 8), _mm_srli_pi16(hi, 8));
      const __m64 isZero = _mm_cmpeq_pi8(vm, zero), isFull = _mm_cmpeq_pi8(vm, opaque);
      // The same three-way choice as in MaskLoop, on 8 bytes; leaving it out would make this form
      // differ from the plain one at mask 0 and 255.
      r = _mm_or_si64(_mm_andnot_si64(_mm_or_si64(isZero, isFull), r),
                      _mm_or_si64(_mm_and_si64(isZero, vd), _mm_and_si64(isFull, vs)));
      Store64(d + x, r);
    }
    MaskTail(d + body, s + body, m + body, rowBytes - body);
  }
  _mm_empty();
}

void BlendAlphaMask_SSE2(BYTE* dst, int dstStride, const BYTE* src, int srcStride, const BYTE* mask, int maskStride,
                         int rowBytes, int rows) {
  // MaskLoop uses one flag for loading both source and mask, so a misaligned mask alone is enough
  // to send both to the unaligned variant.
  const bool as = Aligned16(src, srcStride) && Aligned16(mask, maskStride), ad = Aligned16(dst, dstStride);
  if (as && ad) MaskLoop<true, true>(dst, dstStride, src, srcStride, mask, maskStride, rowBytes, rows);
  else if (as) MaskLoop<true, false>(dst, dstStride, src, srcStride, mask, maskStride, rowBytes, rows);
  else if (ad) MaskLoop<false, true>(dst, dstStride, src, srcStride, mask, maskStride, rowBytes, rows);
  else MaskLoop<false, false>(dst, dstStride, src, srcStride, mask, maskStride, rowBytes, rows);
}

int InitAlphaBlend() {
  int expected = 0;
  // A caller that loses the exchange returns at once, possibly before the winner has stored its
  // pointers. A blend made in that moment runs the plain form and writes the same bytes.
  if (!g_chosen.compare_exchange_strong(expected, 1)) return 0;
  const DWORD flags = GetCPUFeatures().GetFlags();
  // SSE2 is tested first because processors that have it have MMX too, and the narrower form would
  // otherwise be taken.
  if (flags & CPU_SSE2) {
    g_constant = BlendConstantAlpha_SSE2;
    g_mask = BlendAlphaMask_SSE2;
  } else if (flags & CPU_MMX) {
    g_constant = BlendConstantAlpha_MMX;
    g_mask = BlendAlphaMask_MMX;
  }
  // 0 also stands for a first call that settled on MMX or plain, so it does not prove that the
  // choice had been made earlier.
  return (flags & CPU_SSE2) ? 1 : 0;
}

BlendConstantAlphaKernel GetBlendConstantAlphaKernel() { return g_constant.load(); }
BlendAlphaMaskKernel GetBlendAlphaMaskKernel() { return g_mask.load(); }

void BlendConstantAlpha(BYTE* dst, int dstStride, const BYTE* src, int srcStride, int rowBytes, int rows,
                        BYTE alpha) {
  // The pointer is read once per call, so one kernel blends the whole picture even if
  // InitAlphaBlend runs meanwhile.
  g_constant.load()(dst, dstStride, src, srcStride, rowBytes, rows, alpha);
}

void BlendAlphaMask(BYTE* dst, int dstStride, const BYTE* src, int srcStride, const BYTE* mask, int maskStride,
                    int rowBytes, int rows) {
  g_mask.load()(dst, dstStride, src, srcStride, mask, maskStride, rowBytes, rows);
}

// maskStride counts bytes although mask is a DWORD pointer. An unknown kind or layout, or a null
// pointer, leaves the mask untouched.
void ExpandAlphaMask(int sourceKind, int layout, const BYTE* source, int sourceStride, DWORD* mask, int maskStride,
                     int width, int height) {
  if ((sourceKind != 0 && sourceKind != 1) || layout < 0 || layout > 2 || !source || !mask) return;
  const int step = sourceKind == 1 ? 4 : 1;
  // Added once to the start of each row, so that s[x * step] is the opacity of pixel x for both
  // kinds of source.
  const int offset = sourceKind == 1 ? 3 : 0;
  for (int y = 0; y < height; ++y) {
    const BYTE* s = source + (ptrdiff_t)y * sourceStride + offset;
    BYTE* m = reinterpret_cast<BYTE*>(mask) + (ptrdiff_t)y * maskStride;
    if (layout == 0) {
      for (int x = 0; x < width; ++x) memset(m + 4 * x, s[x * step], 4);
      continue;
    }
    // The two pixels of a pair share their chroma, so the chroma bytes take the mean opacity,
    // rounded down: 0 and 255 give 127. An odd last pixel has no partner, and its mask bytes are
    // not written.
    for (int x = 0; x + 1 < width; x += 2) {
      const BYTE a0 = s[x * step], a1 = s[(x + 1) * step];
      const BYTE c = (BYTE)((a0 + a1) >> 1);
      // These layouts use two mask bytes a pixel, so the pair at x = 2 fills bytes 4 to 7.
      BYTE* w = m + 2 * x;
      if (layout == 1) w[0] = a0, w[1] = c, w[2] = a1, w[3] = c;
      else w[0] = c, w[1] = a0, w[2] = c, w[3] = a1;
    }
  }
}
