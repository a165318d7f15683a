// Numeric and memory helpers.

#include "zs/system/math.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Rounds doubles, scales 64-bit integers through wider products, forwards allocation to the C heap
// and implements 128-bit integers. Those integers are four 32-bit words, least significant first;
// Raw packs them into the compiler's 128-bit type and FromRaw unpacks the result. ZSMulDivRoundI64
// builds on ZSUInt128, while the 64x32 forms work in 32-bit digits. Rounding takes halves upwards,
// so -2.5 gives floor(-2.0) = -2.
int32_t ZSRoundHalfUpToInt32(double x) { return (int32_t)floor(x + 0.5); }
int64_t ZSRoundHalfUpToInt64(double x) { return (int64_t)floor(x + 0.5); }

// Long division in base 2^32: hi holds the upper 64 bits of the 96-bit product, and its remainder
// is carried into the low digit. For a = 2^32, b = 3, c = 2, hi is 3, q1 is 1, r is 1 and q0 is
// 2^31, giving 0x180000000. c must be nonzero and the quotient must fit 64 bits.
uint64_t ZSMulDivU64x32(uint64_t a, uint32_t b, uint32_t c, uint32_t* remainder) {
  uint64_t lo = (uint64_t)(uint32_t)a * b;
  uint64_t hi = (a >> 32) * b + (lo >> 32);
  uint64_t q1 = hi / c;
  uint64_t r = hi % c;
  uint64_t low = (r << 32) | (uint32_t)lo;
  uint64_t q0 = low / c;
  if (remainder) *remainder = (uint32_t)(low % c);
  return (q1 << 32) + q0;
}

uint64_t ZSMulDivU64x32Clamped(uint64_t a, uint32_t b, uint32_t c) {
  if (c == 0) return ~0ull;
  uint64_t lo = (uint64_t)(uint32_t)a * b;
  uint64_t hi = (a >> 32) * b + (lo >> 32);
  // The quotient needs more than 64 bits exactly when the product's top 32 bits reach c.
  if ((hi >> 32) >= c) return ~0ull;
  return ZSMulDivU64x32(a, b, c, nullptr);
}

// Works on magnitudes and rounds halves away from zero: -5 * 1 / 2 gives q = 2, r = 1, then 3,
// returned as -3. c must be nonzero.
int64_t ZSMulDivRoundI64(int64_t a, int64_t b, int64_t c) {
  bool negative = (a < 0) ^ (b < 0) ^ (c < 0);
  // Negating as unsigned keeps INT64_MIN defined; its magnitude is 2^63.
  uint64_t ma = a < 0 ? 0 - (uint64_t)a : (uint64_t)a;
  uint64_t mb = b < 0 ? 0 - (uint64_t)b : (uint64_t)b;
  uint64_t mc = c < 0 ? 0 - (uint64_t)c : (uint64_t)c;
  uint64_t r;
  uint64_t q = ZSUInt128::Mul64(ma, mb).Div64(mc, &r);
  if (r >= mc - r) ++q;  // 2r >= |c| without overflow
  return negative ? -(int64_t)q : (int64_t)q;
}

bool ZSAreFloatsFinite(const float* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t bits;
    memcpy(&bits, &p[i], 4);
    // An exponent field of all ones marks an infinity or a NaN.
    if ((bits & 0x7F800000u) == 0x7F800000u) return false;
  }
  return true;
}

void* ZSMemAlloc(size_t size) { return malloc(size); }
void ZSMemFree(void* p) { free(p); }
void* ZSMemRealloc(void* p, size_t size) { return realloc(p, size); }
void* ZSMemCalloc(size_t count, size_t size) { return calloc(count, size); }

// ---------------------------------------------------------------------------

ZSInt128::ZSInt128(int32_t x) {
  // Sign extension: -1 fills all four words with 0xFFFFFFFF.
  uint32_t ext = x < 0 ? 0xFFFFFFFFu : 0;
  v[0] = (uint32_t)x;
  v[1] = v[2] = v[3] = ext;
}

unsigned __int128 ZSInt128::Raw() const {
  return ((unsigned __int128)v[3] << 96) | ((unsigned __int128)v[2] << 64) | ((unsigned __int128)v[1] << 32) | v[0];
}

ZSInt128 ZSInt128::FromRaw(unsigned __int128 r) {
  ZSInt128 x;
  for (int i = 0; i < 4; ++i) x.v[i] = (uint32_t)(r >> (32 * i));
  return x;
}

ZSInt128 ZSInt128::Square(int64_t x) {
  // The magnitude is at most 2^63, so the square is at most 2^126 and stays positive as a signed
  // value.
  uint64_t m = x < 0 ? 0 - (uint64_t)x : (uint64_t)x;
  return FromRaw((unsigned __int128)m * m);
}

// Multiplies magnitudes and restores the sign afterwards; bits beyond 128 are lost.
ZSInt128 ZSInt128::operator*(const ZSInt128& o) const {
  bool negative = IsNegative() != o.IsNegative();
  unsigned __int128 p = abs().Raw() * o.abs().Raw();
  ZSInt128 r = FromRaw(p);
  return negative ? -r : r;
}

ZSInt128 ZSInt128::operator<<(int n) const { return n >= 128 ? ZSInt128() : FromRaw(Raw() << n); }

ZSInt128 ZSInt128::operator>>(int n) const {
  __int128 s = (__int128)Raw();
  // From 127 on only the sign is left, and a shift by 128 or more would be undefined.
  if (n >= 127) return FromRaw((unsigned __int128)(s < 0 ? (__int128)-1 : 0));
  return FromRaw((unsigned __int128)(s >> n));
}

ZSInt128 ZSInt128::operator/(int32_t d) const {
  ZSInt128 q;
  int64_t top = (int32_t)v[3];
  q.v[3] = (uint32_t)(top / d);
  int64_t r = top % d;
  for (int i = 2; i >= 0; --i) {
    int64_t cur = (int64_t)(((uint64_t)r << 32) | v[i]);
    q.v[i] = (uint32_t)(cur / d);
    r = cur % d;
  }
  return q;
}

// Summing the words in double would cancel small negative values to 0; the
// signed 128-bit value converts with a single rounding.
double ZSInt128::ToDouble() const { return (double)(__int128)Raw(); }

unsigned __int128 ZSUInt128::Raw() const {
  return ((unsigned __int128)v[3] << 96) | ((unsigned __int128)v[2] << 64) | ((unsigned __int128)v[1] << 32) | v[0];
}

ZSUInt128 ZSUInt128::FromRaw(unsigned __int128 r) {
  ZSUInt128 x;
  for (int i = 0; i < 4; ++i) x.v[i] = (uint32_t)(r >> (32 * i));
  return x;
}

// The highest differing word decides; equal values compare true.
bool ZSUInt128::operator>=(const ZSUInt128& o) const {
  for (int i = 3; i >= 0; --i)
    if (v[i] != o.v[i]) return v[i] > o.v[i];
  return true;
}

// Keeps the low 64 bits of the quotient, which is exact only while the upper 64 bits of the value
// are below the divisor. The divisor must be nonzero.
uint64_t ZSUInt128::Div64(uint64_t divisor, uint64_t* remainder) const {
  unsigned __int128 x = Raw();
  if (remainder) *remainder = (uint64_t)(x % divisor);
  return (uint64_t)(x / divisor);
}
