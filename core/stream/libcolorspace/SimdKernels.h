// Bodies of the SIMD kernel forms, written once over a set of vector
// operations (SimdOps.h) and compiled for each processor tier. Every body
// converts whole blocks and leaves the columns that do not fill a block to
// the plain form of the same kernel, so every form writes the plain form's
// bytes.
#pragma once

#include "Kernels.h"
#include "SimdOps.h"

// The bodies have internal linkage: the files that instantiate them are built
// for different instruction sets and must share no compiled copy.
namespace zqsimd {
namespace {

// The address is computed as an integer because it may lie outside the image, two rows past the
// last pair, where plain pointer arithmetic would be undefined. The result is meant for
// prefetching and must not be dereferenced. A negative count, from a negative pitch, wraps round
// to the right lower address.
inline const BYTE* Ahead(const BYTE* p, ptrdiff_t bytes) {
  return reinterpret_cast<const BYTE*>(reinterpret_cast<uintptr_t>(p) + bytes);
}

// ---------------------------------------------------------------------------
// YUV to YUV

// Packed 4:2:2 (luma in byte Y of every word) to 4:2:0 or NV12, W pixels of a
// row pair per block. NT: luma rows are stored around the caches.
template <class O, int Y, bool Nv12, bool NT>
void PackedTo420(const BYTE* src, int srcPitch, const void* planes, int width, int height, int flip,
                 PackedToPlanarKernel plain) {
  typedef typename O::V V;
  // W counts luma bytes per vector and so pixels per block. A packed pixel takes two bytes, so a
  // block reads two vectors from each of its two rows.
  const int W = O::kBytes;
  if (width <= 0 || height <= 0) return;
  // With W = 16 and a width of 100 there are 6 blocks covering 96 columns, and the plain form gets
  // the last 4. A width below W gives no blocks and the plain form converts the whole image.
  int blocks = width / W;
  if (blocks > 0) {
    const BYTE* s = src;
    int sp = srcPitch;
    // The flip is applied to the local copies s and sp. The plain call at the end needs the
    // original src and srcPitch, because it is also given flip and handles it by itself; passing
    // the adjusted values would apply the flip twice.
    FlipSource(s, sp, height, flip);
    BYTE *py, *pu, *pv = nullptr;
    int yp, up, vp = 0;
    if (Nv12) {
      const NV12_PLANES* p = static_cast<const NV12_PLANES*>(planes);
      py = p->y, yp = p->yPitch, pu = p->uv, up = p->uvPitch;
    } else {
      const YUV_PLANES* p = static_cast<const YUV_PLANES*>(planes);
      py = p->y, yp = p->yPitch, pu = p->u, up = p->uPitch, pv = p->v, vp = p->vPitch;
    }
    const V mask = O::set16(0x00FF), z = O::zero();
    // Rows are taken in pairs, and r + 1 < height stops before an unpaired last row. r is even
    // throughout, so r / 2 is the exact chroma row.
    for (int r = 0; r + 1 < height; r += 2) {
      const BYTE* s0 = s + (ptrdiff_t)sp * r;
      const BYTE* s1 = s0 + sp;
      BYTE* y0 = py + (ptrdiff_t)yp * r;
      BYTE* y1 = y0 + yp;
      BYTE* u = pu + (ptrdiff_t)up * (r / 2);
      BYTE* v = Nv12 ? nullptr : pv + (ptrdiff_t)vp * (r / 2);
      for (int b = 0; b < blocks; ++b) {
        const BYTE* a = s0 + 2 * W * b;
        const BYTE* c = s1 + 2 * W * b;
        // Two rows down is the same column of the next row pair. For the last pair that address is
        // outside the image, hence Ahead.
        O::prefetch(Ahead(a, 2 * (ptrdiff_t)sp));
        V a0 = O::load(a), a1 = O::load(a + W), c0 = O::load(c), c1 = O::load(c + W);
        V la, lc, ca, cc;
        // In a little-endian word byte 0 is the low byte, so the mask picks it and a shift by 8
        // picks byte 1. Either way each lane holds 0 to 255, and the saturating pack changes
        // nothing. Y is a template constant, so the test costs nothing per block.
        if (Y == 0) {
          la = O::packus16(O::and_(a0, mask), O::and_(a1, mask));
          lc = O::packus16(O::and_(c0, mask), O::and_(c1, mask));
          ca = O::packus16(O::template srli16<8>(a0), O::template srli16<8>(a1));
          cc = O::packus16(O::template srli16<8>(c0), O::template srli16<8>(c1));
        } else {
          la = O::packus16(O::template srli16<8>(a0), O::template srli16<8>(a1));
          lc = O::packus16(O::template srli16<8>(c0), O::template srli16<8>(c1));
          ca = O::packus16(O::and_(a0, mask), O::and_(a1, mask));
          cc = O::packus16(O::and_(c0, mask), O::and_(c1, mask));
        }
        if (NT) {
          O::stream(y0 + W * b, la);
          O::stream(y1 + W * b, lc);
        } else {
          O::store(y0 + W * b, la);
          O::store(y1 + W * b, lc);
        }
        // 4:2:2 already has one U and V per two pixels, so going to 4:2:0 just averages the two
        // rows. ca and cc hold U and V alternately, which is the byte order of the NV12 plane. The
        // rounding of avg8 has to agree with the plain form, or the right-hand columns would
        // differ from the rest.
        V m = O::avg8(ca, cc);
        if (Nv12) {
          if (NT)
            O::stream(u + W * b, m);
          else
            O::store(u + W * b, m);
        } else {
          // The low byte of each word is U and the high byte V. Packing against zero leaves W / 2
          // useful bytes in the lower half, and storeHalf writes just those, so the next block's
          // chroma is not overwritten with zeros.
          O::storeHalf(u + (W / 2) * b, O::packus16(O::and_(m, mask), z));
          O::storeHalf(v + (W / 2) * b, O::packus16(O::template srli16<8>(m), z));
        }
      }
    }
    // Called once after the last vector operation and before the plain form runs. If no block was
    // converted, no vector operation was used and the call is skipped.
    O::finish();
  }
  // W is even, so done is even as well: the tail starts on a whole pixel pair and done / 2 is an
  // exact chroma offset. For done = 96 the source moves 192 bytes, luma 96 and U and V 48 each.
  int done = blocks * W;
  if (done < width) {
    if (Nv12) {
      NV12_PLANES p = *static_cast<const NV12_PLANES*>(planes);
      // The descriptor is copied so that the caller's stays unchanged. The interleaved plane moves
      // by done bytes, not done / 2, because each of the done / 2 chroma samples takes two bytes.
      p.y += done, p.uv += done;
      plain(src + 2 * done, srcPitch, &p, width - done, height, flip);
    } else {
      YUV_PLANES p = *static_cast<const YUV_PLANES*>(planes);
      p.y += done, p.u += done / 2, p.v += done / 2;
      plain(src + 2 * done, srcPitch, &p, width - done, height, flip);
    }
  }
}

// 4:2:0 or NV12 to packed 4:2:2; W pixels of a row per block.
template <class O, int Y, bool Nv12>
void PlanarToPacked(const void* planes, BYTE* dst, int dstPitch, int width, int height, int flip,
                    PlanarToPackedKernel plain) {
  typedef typename O::V V;
  const int W = O::kBytes;
  if (width <= 0 || height <= 0) return;
  int blocks = width / W;
  if (blocks > 0) {
    BYTE* d = dst;
    int dp = dstPitch;
    // Here the flip goes to the destination and the planes are read in memory order, the reverse
    // of PackedTo420. The plain form still receives the unflipped dst and dstPitch.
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
    // Clearing the lowest bit rounds an odd height down, 5 to 4, in step with the paired chroma
    // rows.
    int rows = height & ~1;
    for (int r = 0; r < rows; ++r) {
      const BYTE* y = py + (ptrdiff_t)yp * r;
      // Both rows of a pair read the same chroma row, rows 2 and 3 both using row 1; chroma is
      // repeated downwards, not interpolated.
      const BYTE* u = pu + (ptrdiff_t)up * (r / 2);
      const BYTE* v = Nv12 ? nullptr : pv + (ptrdiff_t)vp * (r / 2);
      BYTE* o = d + (ptrdiff_t)dp * r;
      for (int b = 0; b < blocks; ++b) {
        V l = O::load(y + W * b);
        // Separate planes are interleaved to U0 V0 U1 V1, which is what NV12 already holds, so the
        // code below serves both layouts.
        V c = Nv12 ? O::load(u + W * b) : O::unpacklo8(O::loadHalf(u + (W / 2) * b), O::loadHalf(v + (W / 2) * b));
        if (Y == 0) {
          // Interleaving luma first gives Y0 U0 Y1 V0; the other branch puts chroma first and
          // gives U0 Y0 V0 Y1. The low halves make the first output vector and the high halves the
          // second.
          O::store(o + 2 * W * b, O::unpacklo8(l, c));
          O::store(o + 2 * W * b + W, O::unpackhi8(l, c));
        } else {
          O::store(o + 2 * W * b, O::unpacklo8(c, l));
          O::store(o + 2 * W * b + W, O::unpackhi8(c, l));
        }
      }
    }
    O::finish();
  }
  int done = blocks * W;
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

// Packed 4:2:2 to GRAY, W pixels per block; every row.
template <class O, int Y>
void PackedToGray(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip,
                  PackedToPackedKernel plain) {
  typedef typename O::V V;
  const int W = O::kBytes;
  if (width <= 0 || height <= 0) return;
  int blocks = width / W;
  if (blocks > 0) {
    const BYTE* s = src;
    int sp = srcPitch;
    // The source carries the flip, so dst is filled from its first row down. No rows are paired
    // here, and an odd height is converted in full.
    FlipSource(s, sp, height, flip);
    const V mask = O::set16(0x00FF);
    for (int r = 0; r < height; ++r) {
      const BYTE* a = s + (ptrdiff_t)sp * r;
      BYTE* o = dst + (ptrdiff_t)dstPitch * r;
      for (int b = 0; b < blocks; ++b) {
        V a0 = O::load(a + 2 * W * b), a1 = O::load(a + 2 * W * b + W);
        // Chroma is simply dropped: two vectors of packed pixels shrink to one vector of their
        // luma bytes.
        V l = Y == 0 ? O::packus16(O::and_(a0, mask), O::and_(a1, mask))
                     : O::packus16(O::template srli16<8>(a0), O::template srli16<8>(a1));
        O::store(o + W * b, l);
      }
    }
    O::finish();
  }
  int done = blocks * W;
  if (done < width) plain(src + 2 * done, srcPitch, dst + done, dstPitch, width - done, height, flip);
}

// Exchanges the bytes of every byte pair: YUY2 to UYVY and back.
template <class O>
void SwapPairs(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip,
               PackedToPackedKernel plain) {
  typedef typename O::V V;
  const int W = O::kBytes;  // bytes per block: W / 2 pixels
  if (width <= 0 || height <= 0) return;
  // Blocks are counted in bytes here, as both sides take two bytes per pixel. For a width of 10
  // and W = 8, 20 / 8 gives 2 blocks, done comes to 8 pixels, and the plain form gets the last 2.
  int blocks = (2 * width) / W;
  if (blocks > 0) {
    const BYTE* s = src;
    int sp = srcPitch;
    FlipSource(s, sp, height, flip);
    for (int r = 0; r < height; ++r) {
      const BYTE* a = s + (ptrdiff_t)sp * r;
      BYTE* o = dst + (ptrdiff_t)dstPitch * r;
      for (int b = 0; b < blocks; ++b) {
        V x = O::load(a + W * b);
        // Shifting each word both ways and joining the results exchanges its bytes: 0x1234 gives
        // 0x3400 and 0x0012, together 0x3412.
        O::store(o + W * b, O::or_(O::template slli16<8>(x), O::template srli16<8>(x)));
      }
    }
    O::finish();
  }
  int done = blocks * W / 2;
  if (done < width) plain(src + 2 * done, srcPitch, dst + 2 * done, dstPitch, width - done, height, flip);
}

// ---------------------------------------------------------------------------
// RGB to RGB between 32-bit and 16-bit pixels, and between the two 16-bit
// layouts (any vector width)

enum { k565 = 0, k555 = 1 };

// Turns 32-bit lanes with B in the lowest byte, then G and R, into 16-bit pixels by keeping the
// top bits of each component. The low bits are cut off without rounding and the fourth byte is
// ignored. R 200, G 100, B 50 in k565 gives 0xC800, 0x0320 and 0x0006, joined to 0xCB26.
template <class O, int L>
inline typename O::V Pack32To16(typename O::V p) {
  typedef typename O::V V;
  V r, g, b;
  if (L == k565) {
    r = O::and_(O::template srli32<8>(p), O::set32(0xF800));
    g = O::and_(O::template srli32<5>(p), O::set32(0x07E0));
  } else {
    r = O::and_(O::template srli32<9>(p), O::set32(0x7C00));
    g = O::and_(O::template srli32<6>(p), O::set32(0x03E0));
  }
  b = O::and_(O::template srli32<3>(p), O::set32(0x001F));
  // 0xCB26 is 52006 as a positive number, which packs32 would clamp to 0x7FFF. Sign-extended to
  // 0xFFFFCB26 it is in range, and its low 16 bits come through unchanged.
  V w = O::or_(O::or_(r, g), b);
  // Sign-extend so that the saturating pack keeps all 16 bits.
  return O::template srai32<16>(O::template slli32<16>(w));
}

// The reverse of Pack32To16. Components are moved to the top of their bytes and the low bits stay
// zero, so full white 0xFFFF in k565 becomes 0x00F8FCF8, not 0x00FFFFFF. The fourth byte is zero,
// and in k555 the unused top bit is masked away.
template <class O, int L>
inline typename O::V Widen16To32(typename O::V p) {  // p: 32-bit lanes holding a 16-bit pixel
  typedef typename O::V V;
  V b = O::template slli32<3>(O::and_(p, O::set32(0x001F)));
  V g, r;
  if (L == k565) {
    g = O::template slli32<5>(O::and_(p, O::set32(0x07E0)));
    r = O::template slli32<8>(O::and_(p, O::set32(0xF800)));
  } else {
    g = O::template slli32<6>(O::and_(p, O::set32(0x03E0)));
    r = O::template slli32<9>(O::and_(p, O::set32(0x7C00)));
  }
  return O::or_(O::or_(b, g), r);
}

// Shared row loop of the RGB to RGB bodies. step is in pixels, and block converts one step at the
// pointers it is given; it must write exactly DstBytes * step bytes, or neighbouring steps would
// overlap or leave gaps. The flip is applied to the source, and columns beyond the last full step
// go to plain with the original arguments.
template <class O, int SrcBytes, int DstBytes, class Block>
void RowBlocks(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip, int step,
               PackedToPackedKernel plain, Block block) {
  if (width <= 0 || height <= 0) return;
  int blocks = width / step;
  if (blocks > 0) {
    const BYTE* s = src;
    int sp = srcPitch;
    FlipSource(s, sp, height, flip);
    for (int r = 0; r < height; ++r) {
      const BYTE* a = s + (ptrdiff_t)sp * r;
      BYTE* o = dst + (ptrdiff_t)dstPitch * r;
      for (int b = 0; b < blocks; ++b) block(a + SrcBytes * step * b, o + DstBytes * step * b);
    }
    O::finish();
  }
  int done = blocks * step;
  if (done < width)
    plain(src + SrcBytes * done, srcPitch, dst + DstBytes * done, dstPitch, width - done, height, flip);
}

// One step fills one vector of 16-bit pixels, W / 2 of them, from two vectors of 32-bit pixels.
template <class O, int L, bool NT>
void RG32To16(const BYTE* src, int sp, BYTE* dst, int dp, int w, int h, int flip, PackedToPackedKernel plain) {
  const int W = O::kBytes;
  RowBlocks<O, 4, 2>(src, sp, dst, dp, w, h, flip, W / 2, plain, [](const BYTE* s, BYTE* d) {
    auto v = O::packs32(Pack32To16<O, L>(O::load(s)), Pack32To16<O, L>(O::load(s + O::kBytes)));
    if (NT)
      O::stream(d, v);
    else
      O::store(d, v);
  });
}

template <class O, int L, bool NT>
void RG16To32(const BYTE* src, int sp, BYTE* dst, int dp, int w, int h, int flip, PackedToPackedKernel plain) {
  const int W = O::kBytes;
  RowBlocks<O, 2, 4>(src, sp, dst, dp, w, h, flip, W / 2, plain, [](const BYTE* s, BYTE* d) {
    auto v = O::load(s), z = O::zero();
    // Interleaving with zero puts each 16-bit pixel into the low half of a 32-bit lane, as
    // Widen16To32 expects.
    auto lo = Widen16To32<O, L>(O::unpacklo16(v, z)), hi = Widen16To32<O, L>(O::unpackhi16(v, z));
    if (NT) {
      O::stream(d, lo);
      O::stream(d + O::kBytes, hi);
    } else {
      O::store(d, lo);
      O::store(d + O::kBytes, hi);
    }
  });
}

template <class O, int From>
void RG16To16(const BYTE* src, int sp, BYTE* dst, int dp, int w, int h, int flip, PackedToPackedKernel plain) {
  const int W = O::kBytes;
  RowBlocks<O, 2, 2>(src, sp, dst, dp, w, h, flip, W / 2, plain, [](const BYTE* s, BYTE* d) {
    auto v = O::load(s);
    auto low = O::and_(v, O::set16(0x001F));
    // Blue sits in the same five bits in both layouts; red and green move by one. Going to 565,
    // mask 0xFFC0 clears bit 5, where the top blue bit lands after the shift, so the extra green
    // bit is zero: 0x7FFF becomes 0xFFDF. Going to 555, mask 0x7FE0 removes the lowest green bit,
    // which has no place there.
    auto out = From == k555 ? O::or_(O::and_(O::template slli16<1>(v), O::set16((short)0xFFC0)), low)
                            : O::or_(O::and_(O::template srli16<1>(v), O::set16(0x7FE0)), low);
    O::store(d, out);
  });
}

// ---------------------------------------------------------------------------
// 24-bit pixels (8-byte vectors only): four RG24 pixels in and out of two
// vectors of RG32 layout (load24, pack24 of the vector operations).

template <class O, bool NT>
inline void Put(BYTE* d, typename O::V v) {
  if (NT)
    O::stream(d, v);
  else
    O::store(d, v);
}

// Four pixels per step: load24 spreads 12 source bytes over two vectors of two pixels each, stored
// as 16 bytes. The fixed offset of 8 ties this body to 8-byte vectors.
template <class O, bool NT>
void RG24To32(const BYTE* src, int sp, BYTE* dst, int dp, int w, int h, int flip, PackedToPackedKernel plain) {
  RowBlocks<O, 3, 4>(src, sp, dst, dp, w, h, flip, 4, plain, [](const BYTE* s, BYTE* d) {
    typename O::V a, b;
    O::load24(s, a, b);
    Put<O, NT>(d, a);
    Put<O, NT>(d + 8, b);
  });
}

template <class O, bool NT>
void RG32To24(const BYTE* src, int sp, BYTE* dst, int dp, int w, int h, int flip, PackedToPackedKernel plain) {
  RowBlocks<O, 4, 3>(src, sp, dst, dp, w, h, flip, 8, plain, [](const BYTE* s, BYTE* d) {
    auto c0 = O::pack24(O::load(s)), c1 = O::pack24(O::load(s + 8));
    auto c2 = O::pack24(O::load(s + 16)), c3 = O::pack24(O::load(s + 24));
    // Each packed vector has two pixels in its low six bytes, and the upper two must be zero for
    // the joins to work. The 24 output bytes are all of c0 and two of c1, then four of c1 and four
    // of c2, then two of c2 and all of c3.
    Put<O, NT>(d, O::or_(c0, O::template slli64<48>(c1)));
    Put<O, NT>(d + 8, O::or_(O::template srli64<16>(c1), O::template slli64<32>(c2)));
    Put<O, NT>(d + 16, O::or_(O::template srli64<32>(c2), O::template slli64<16>(c3)));
  });
}

template <class O, int L, bool NT>
void RG24To16(const BYTE* src, int sp, BYTE* dst, int dp, int w, int h, int flip, PackedToPackedKernel plain) {
  RowBlocks<O, 3, 2>(src, sp, dst, dp, w, h, flip, 4, plain, [](const BYTE* s, BYTE* d) {
    typename O::V a, b;
    O::load24(s, a, b);
    // Four pixels give exactly one 8-byte vector of 16-bit output, so this body writes a single
    // vector per step.
    Put<O, NT>(d, O::packs32(Pack32To16<O, L>(a), Pack32To16<O, L>(b)));
  });
}

// Eight pixels per step so that every store is a whole 8-byte word: mixing
// non-temporal and ordinary stores in one cache line stalls the processor.
template <class O, int L, bool NT>
void RG16To24(const BYTE* src, int sp, BYTE* dst, int dp, int w, int h, int flip, PackedToPackedKernel plain) {
  RowBlocks<O, 2, 3>(src, sp, dst, dp, w, h, flip, 8, plain, [](const BYTE* s, BYTE* d) {
    auto z = O::zero();
    auto v0 = O::load(s), v1 = O::load(s + 8);
    auto c0 = O::pack24(Widen16To32<O, L>(O::unpacklo16(v0, z)));
    auto c1 = O::pack24(Widen16To32<O, L>(O::unpackhi16(v0, z)));
    auto c2 = O::pack24(Widen16To32<O, L>(O::unpacklo16(v1, z)));
    auto c3 = O::pack24(Widen16To32<O, L>(O::unpackhi16(v1, z)));
    Put<O, NT>(d, O::or_(c0, O::template slli64<48>(c1)));
    Put<O, NT>(d + 8, O::or_(O::template srli64<16>(c1), O::template slli64<32>(c2)));
    Put<O, NT>(d + 16, O::or_(O::template srli64<32>(c2), O::template slli64<16>(c3)));
  });
}

// ---------------------------------------------------------------------------
// RGB to YUV (8-byte vectors): components zero-extended to 16-bit lanes; the
// luma sum fits unsigned 16 bits (at most 56,100) and the chroma sums of the
// block averages signed 16 bits (within +-28,560), so the plain arithmetic
// is reproduced bit for bit.

enum { kSrc32, kSrc24, kSrc16, kSrc15 };

// B, G and R of kBytes / 2 pixels (four in 8-byte vectors), one 16-bit lane
// each.
template <class O, int S>
inline void Comp4(const BYTE* s, typename O::V& b, typename O::V& g, typename O::V& r) {
  // 24-bit input is first spread to the 32-bit layout, so one set of shifts serves both. Masking
  // to 0xFF removes the fourth byte, and the values are small enough for the signed pack to leave
  // them alone.
  if (S == kSrc32 || S == kSrc24) {
    typename O::V p0, p1;
    if (S == kSrc32) {
      p0 = O::load(s), p1 = O::load(s + O::kBytes);
    } else {
      O::load24(s, p0, p1);
    }
    auto m = O::set32(0xFF);
    b = O::packs32(O::and_(p0, m), O::and_(p1, m));
    g = O::packs32(O::and_(O::template srli32<8>(p0), m), O::and_(O::template srli32<8>(p1), m));
    r = O::packs32(O::and_(O::template srli32<16>(p0), m), O::and_(O::template srli32<16>(p1), m));
  } else {
    // A single load holds all the pixels of this call. Each component is moved to the top of its
    // byte with zero low bits, so 565 white gives 248, 252, 248, the same values Widen16To32
    // makes.
    auto w = O::load(s), top5 = O::set16(0xF8);
    b = O::and_(O::template slli16<3>(w), top5);
    if (S == kSrc16) {
      g = O::and_(O::template srli16<3>(w), O::set16(0xFC));
      r = O::and_(O::template srli16<8>(w), top5);
    } else {
      g = O::and_(O::template srli16<2>(w), top5);
      r = O::and_(O::template srli16<7>(w), top5);
    }
  }
}

template <class O>
inline typename O::V Luma4(typename O::V b, typename O::V g, typename O::V r) {
  // White gives 255 * (66 + 129 + 25) = 56100, shifted to 219, plus 16 is 235; black gives 16. The
  // sum can pass 32767, so the shift has to be the logical one: an arithmetic shift would take
  // bright pixels for negative numbers.
  auto sum = O::add16(O::add16(O::mullo16(r, O::set16(66)), O::mullo16(g, O::set16(129))), O::mullo16(b, O::set16(25)));
  return O::add16(O::template srli16<8>(sum), O::set16(16));
}

// kBytes pixels (eight in 8-byte vectors): their components and their luma
// bytes.
template <class O, int S, int Bpp>
struct Px8 {
  // The components stay in 16-bit lanes after loading because they are used twice, by Luma for
  // this row and by Chroma4 together with the other row of the pair.
  typename O::V b[2], g[2], r[2];
  explicit Px8(const BYTE* s) {
    Comp4<O, S>(s, b[0], g[0], r[0]);
    Comp4<O, S>(s + (O::kBytes / 2) * Bpp, b[1], g[1], r[1]);
  }
  typename O::V Luma() const { return O::packus16(Luma4<O>(b[0], g[0], r[0]), Luma4<O>(b[1], g[1], r[1])); }
};

// Averages of a component over the four 2 x 2 blocks of two rows.
template <class O>
inline typename O::V BlockAverage(const typename O::V a[2], const typename O::V c[2]) {
  auto ones = O::set16(1);
  // Adding the rows gives at most 510 per lane, and madd16 with ones adds neighbouring lanes, at
  // most 1020. The shift by 2 then drops the fraction: 10, 11, 12 and 12 sum to 45 and average to
  // 11.
  auto lo = O::madd16(O::add16(a[0], c[0]), ones), hi = O::madd16(O::add16(a[1], c[1]), ones);
  return O::template srli16<2>(O::packs32(lo, hi));
}

template <class O, int S, int Bpp>
inline void Chroma4(const Px8<O, S, Bpp>& a, const Px8<O, S, Bpp>& c, typename O::V& u, typename O::V& v) {
  auto b = BlockAverage<O>(a.b, c.b), g = BlockAverage<O>(a.g, c.g), r = BlockAverage<O>(a.r, c.r);
  auto c128 = O::set16(128), z = O::zero();
  // The weights of each chroma sum add up to zero, so equal B, G and R give exactly 128. The sums
  // are signed and need the arithmetic shift, which rounds down: pure blue gives 28560, then 111,
  // and U = 239; pure yellow gives -28560, then -112, and U = 16.
  auto us = O::add16(O::add16(O::mullo16(b, O::set16(112)), O::mullo16(r, O::set16(-38))), O::mullo16(g, O::set16(-74)));
  auto vs = O::add16(O::add16(O::mullo16(r, O::set16(112)), O::mullo16(g, O::set16(-94))), O::mullo16(b, O::set16(-18)));
  u = O::packus16(O::add16(O::template srai16<8>(us), c128), z);
  v = O::packus16(O::add16(O::template srai16<8>(vs), c128), z);
}

template <class O, int S, int Bpp>
void RGBTo420(const BYTE* src, int srcPitch, const void* planes, int width, int height, int flip,
              PackedToPlanarKernel plain) {
  const YUV_PLANES* p = static_cast<const YUV_PLANES*>(planes);
  const int N = O::kBytes;  // pixels per step
  if (width <= 0 || height <= 0) return;
  int blocks = width / N, tail = width % N;
  // The columns that do not fill a step go first, through the plain form.
  if (tail) {
    YUV_PLANES t = *p;
    // For a width of 20 and N = 8 there are 2 blocks and a tail of 4: luma moves 16 bytes, and U
    // and V 8 each. This runs before FlipSource, so the plain form sees the original source
    // pointer and pitch.
    t.y += N * blocks, t.u += (N / 2) * blocks, t.v += (N / 2) * blocks;
    plain(src + Bpp * N * blocks, srcPitch, &t, tail, height, flip);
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
      O::prefetch(Ahead(s0 + Bpp * N * b, 2 * (ptrdiff_t)sp));
      // Both rows are unpacked before anything is stored, since the chroma below needs the
      // components of all four pixels in each 2 x 2 block.
      Px8<O, S, Bpp> a(s0 + Bpp * N * b), c(s1 + Bpp * N * b);
      typename O::V uu, vv;
      O::store(y0 + N * b, a.Luma());
      O::store(y1 + N * b, c.Luma());
      Chroma4<O, S, Bpp>(a, c, uu, vv);
      O::storeHalf(u + (N / 2) * b, uu);
      O::storeHalf(v + (N / 2) * b, vv);
    }
  }
  O::finish();
}

template <class O, int S, int Bpp, bool NT>
void RGBToGray(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip,
               PackedToPackedKernel plain) {
  const int N = O::kBytes;
  if (width <= 0 || height <= 0) return;
  int blocks = width / N, tail = width % N;
  if (tail) plain(src + Bpp * N * blocks, srcPitch, dst + N * blocks, dstPitch, tail, height, flip);
  if (!blocks) return;
  const BYTE* s = src;
  int sp = srcPitch;
  FlipSource(s, sp, height, flip);
  for (int r = 0; r < height; ++r) {
    const BYTE* a = s + (ptrdiff_t)sp * r;
    BYTE* o = dst + (ptrdiff_t)dstPitch * r;
    for (int b = 0; b < blocks; ++b) {
      // The same luma calculation as in the 4:2:0 path, one row at a time, so both targets get
      // identical Y bytes from the same pixels.
      Put<O, NT>(o + N * b, Px8<O, S, Bpp>(a + Bpp * N * b).Luma());
    }
  }
  O::finish();
}

// ---------------------------------------------------------------------------
// 4:2:0 to RGB (8-byte vectors): eight pixels of a row pair per step.

enum { kOut32, kOut24, kOut16, kOut15 };

template <class O, int T, bool NT>
inline void StoreRGB8(BYTE* d, typename O::V b, typename O::V g, typename O::V r) {
  // b, g, r: eight clamped bytes each.
  auto z = O::zero();
  if (T == kOut32 || T == kOut24) {
    auto bgl = O::unpacklo8(b, g), bgh = O::unpackhi8(b, g);
    auto r0l = O::unpacklo8(r, z), r0h = O::unpackhi8(r, z);
    // Pairing B with G and R with zero, then joining those words, gives pixels in the byte order
    // B, G, R, 0. The four vectors hold the pixels from left to right.
    typename O::V px[4] = {O::unpacklo16(bgl, r0l), O::unpackhi16(bgl, r0l), O::unpacklo16(bgh, r0h),
                           O::unpackhi16(bgh, r0h)};
    if (T == kOut32) {
      for (int k = 0; k < 4; ++k) Put<O, NT>(d + O::kBytes * k, px[k]);
    } else {
      // store24x4 takes no NT argument, so the choice of stores has no effect on 24-bit output.
      O::store24x4(d, px);
    }
    return;
  }
  for (int half = 0; half < 2; ++half) {
    auto bw = half ? O::unpackhi8(b, z) : O::unpacklo8(b, z);
    auto gw = half ? O::unpackhi8(g, z) : O::unpacklo8(g, z);
    auto rw = half ? O::unpackhi8(r, z) : O::unpacklo8(r, z);
    typename O::V w;
    // Components are cut to five or six bits without rounding. R 200, G 100, B 50 gives 0xCB26 in
    // the 565 layout and 0x6586 in the 555 layout. Blue needs no mask, as a byte shifted right by
    // 3 is at most 31.
    if (T == kOut16)
      w = O::or_(O::or_(O::and_(O::template slli16<8>(rw), O::set16((short)0xF800)),
                        O::and_(O::template slli16<3>(gw), O::set16(0x07E0))),
                 O::template srli16<3>(bw));
    else
      w = O::or_(O::or_(O::and_(O::template slli16<7>(rw), O::set16(0x7C00)),
                        O::and_(O::template slli16<2>(gw), O::set16(0x03E0))),
                 O::template srli16<3>(bw));
    Put<O, NT>(d + O::kBytes * half, w);
  }
}

// Chroma terms per pixel from four U - 128 and four V - 128 lanes: each
// chroma sample serves two neighbouring pixels.
template <class O>
struct ChromaTerms {
  typename O::V ub[2], ug[2], vr[2];
  ChromaTerms(typename O::V uw, typename O::V vw) {
    // The factors are scaled by 64 and undone by the shift of 6 in RowRGB8. With inputs from -128
    // to 127 the blue term stays between -16512 and 16383, so each product fits a signed lane.
    auto ubw = O::mullo16(uw, O::set16(129));
    auto ugw = O::add16(O::mullo16(uw, O::set16(-25)), O::mullo16(vw, O::set16(-52)));
    auto vrw = O::mullo16(vw, O::set16(102));
    // Interleaving a vector with itself doubles each lane, c0 c0 c1 c1, which lines the shared
    // chroma up with the luma of its two pixels.
    ub[0] = O::unpacklo16(ubw, ubw), ub[1] = O::unpackhi16(ubw, ubw);
    ug[0] = O::unpacklo16(ugw, ugw), ug[1] = O::unpackhi16(ugw, ugw);
    vr[0] = O::unpacklo16(vrw, vrw), vr[1] = O::unpackhi16(vrw, vrw);
  }
};

// kBytes pixels of one row from their luma bytes.
template <class O, int T, bool NT>
inline void RowRGB8(BYTE* o, typename O::V yb, const ChromaTerms<O>& c) {
  auto z = O::zero();
  typename O::V bb[2], gg[2], rr[2];
  for (int h = 0; h < 2; ++h) {
    // Luma 16 becomes 0, and lower values go negative, to be clamped later. With neutral chroma,
    // 235 gives 219 * 74 = 16206, shifted to 253; 255 gives 276 and ends as 255.
    auto yw = O::mullo16(O::sub16(h ? O::unpackhi8(yb, z) : O::unpacklo8(yb, z), O::set16(16)), O::set16(74));
    // Blue reaches past a signed 16-bit lane; saturation keeps the clamp exact.
    bb[h] = O::template srai16<6>(O::adds16(yw, c.ub[h]));
    gg[h] = O::template srai16<6>(O::adds16(yw, c.ug[h]));
    rr[h] = O::template srai16<6>(O::adds16(yw, c.vr[h]));
  }
  // The pack to unsigned bytes is the final clamp: negative results become 0 and those above 255
  // become 255. At the top for blue, 17686 + 16383 saturates to 32767, which shifts to 511 and
  // clamps to 255, as the true sum would.
  StoreRGB8<O, T, NT>(o, O::packus16(bb[0], bb[1]), O::packus16(gg[0], gg[1]), O::packus16(rr[0], rr[1]));
}

template <class O, int T, int Bpp>
void From420(const void* planes, BYTE* dst, int dstPitch, int width, int height, int flip, PlanarToPackedKernel plain) {
  const YUV_PLANES* p = static_cast<const YUV_PLANES*>(planes);
  const int N = O::kBytes;
  if (width <= 0 || height <= 0) return;
  int blocks = width / N, tail = width % N;
  if (tail) {
    YUV_PLANES t = *p;
    t.y += N * blocks, t.u += (N / 2) * blocks, t.v += (N / 2) * blocks;
    // The tail is done first, with the original dst and dstPitch, because the flip below changes
    // just the local d and dp.
    plain(&t, dst + Bpp * N * blocks, dstPitch, tail, height, flip);
  }
  if (!blocks) return;
  BYTE* d = dst;
  int dp = dstPitch;
  FlipDest(d, dp, height, flip);
  auto z = O::zero(), c128 = O::set16(128);
  for (int i = 0; i < height / 2; ++i) {
    const BYTE* y0 = p->y + (ptrdiff_t)p->yPitch * (2 * i);
    const BYTE* y1 = y0 + p->yPitch;
    const BYTE* u = p->u + (ptrdiff_t)p->uPitch * i;
    const BYTE* v = p->v + (ptrdiff_t)p->vPitch * i;
    BYTE* d0 = d + (ptrdiff_t)dp * (2 * i);
    BYTE* d1 = d0 + dp;
    for (int b = 0; b < blocks; ++b) {
      // Half a vector of U and of V covers a whole step. Widening before subtracting 128 leaves
      // room for the signed range -128 to 127, and the terms are worked out once and used for both
      // rows.
      ChromaTerms<O> c(O::sub16(O::unpacklo8(O::loadHalf(u + (N / 2) * b), z), c128),
                       O::sub16(O::unpacklo8(O::loadHalf(v + (N / 2) * b), z), c128));
      // The first row of the pair asks for O::stream and the second for O::store. This affects the
      // 32-bit and 16-bit outputs; the pixel values are the same either way.
      RowRGB8<O, T, true>(d0 + Bpp * N * b, O::load(y0 + N * b), c);
      RowRGB8<O, T, false>(d1 + Bpp * N * b, O::load(y1 + N * b), c);
    }
  }
  O::finish();
}

// Packed 4:2:2 (luma in byte Y of every word) to RGB, kBytes pixels of a row
// per step; the destination carries the flip.
template <class O, int T, int Bpp, int Y>
void From422(const BYTE* src, int srcPitch, BYTE* dst, int dstPitch, int width, int height, int flip,
             PackedToPackedKernel plain) {
  const int N = O::kBytes;
  if (width <= 0 || height <= 0) return;
  int blocks = width / N, tail = width % N;
  if (tail) plain(src + 2 * N * blocks, srcPitch, dst + Bpp * N * blocks, dstPitch, tail, height, flip);
  if (!blocks) return;
  BYTE* d = dst;
  int dp = dstPitch;
  FlipDest(d, dp, height, flip);
  auto mask = O::set16(0x00FF), c128 = O::set16(128);
  for (int r = 0; r < height; ++r) {
    // Source rows are read in memory order, with the original pitch; d and dp place them in
    // flipped order where needed.
    const BYTE* s = src + (ptrdiff_t)srcPitch * r;
    BYTE* o = d + (ptrdiff_t)dp * r;
    for (int b = 0; b < blocks; ++b) {
      auto a0 = O::load(s + 2 * N * b), a1 = O::load(s + 2 * N * b + N);
      typename O::V l, c;
      if (Y == 0) {
        l = O::packus16(O::and_(a0, mask), O::and_(a1, mask));
        c = O::packus16(O::template srli16<8>(a0), O::template srli16<8>(a1));
      } else {
        l = O::packus16(O::template srli16<8>(a0), O::template srli16<8>(a1));
        c = O::packus16(O::and_(a0, mask), O::and_(a1, mask));
      }
      // c holds U in the low and V in the high byte of each word. Unlike 4:2:0, every row has its
      // own chroma, so the terms are worked out anew for each row.
      ChromaTerms<O> t(O::sub16(O::and_(c, mask), c128), O::sub16(O::template srli16<8>(c), c128));
      RowRGB8<O, T, false>(o + Bpp * N * b, l, t);
    }
  }
  O::finish();
}

}  // namespace
}  // namespace zqsimd
