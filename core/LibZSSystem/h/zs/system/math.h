// Numeric and memory helpers.
#pragma once

#include <cstddef>
#include <cstdint>

int32_t ZSRoundHalfUpToInt32(double x);
int64_t ZSRoundHalfUpToInt64(double x);

// floor(a * b / c) with a 96-bit intermediate; c != 0 and the quotient must
// fit in 64 bits. The clamped form returns all ones instead.
uint64_t ZSMulDivU64x32(uint64_t a, uint32_t b, uint32_t c, uint32_t* remainder);
uint64_t ZSMulDivU64x32Clamped(uint64_t a, uint32_t b, uint32_t c);
// a * b / c rounded to nearest, halves away from zero.
int64_t ZSMulDivRoundI64(int64_t a, int64_t b, int64_t c);

bool ZSAreFloatsFinite(const float* p, size_t n);

void* ZSMemAlloc(size_t size);
void ZSMemFree(void* p);
void* ZSMemRealloc(void* p, size_t size);
void* ZSMemCalloc(size_t count, size_t size);

// 128-bit integers as four 32-bit words, least significant first.
class ZSUInt128;
class ZSInt128 {
 public:
  ZSInt128() : v{0, 0, 0, 0} {}
  ZSInt128(int32_t x);
  static ZSInt128 FromRaw(unsigned __int128 r);
  static ZSInt128 Square(int64_t x);

  ZSInt128 operator+(const ZSInt128& o) const { return FromRaw(Raw() + o.Raw()); }
  ZSInt128 operator-(const ZSInt128& o) const { return FromRaw(Raw() - o.Raw()); }
  ZSInt128& operator+=(const ZSInt128& o) { return *this = *this + o; }
  ZSInt128& operator-=(const ZSInt128& o) { return *this = *this - o; }
  ZSInt128 operator-() const { return FromRaw(0 - Raw()); }
  ZSInt128 abs() const { return IsNegative() ? -*this : *this; }
  ZSInt128 operator*(const ZSInt128& o) const;
  ZSInt128 operator<<(int n) const;
  ZSInt128& operator<<=(int n) { return *this = *this << n; }
  ZSInt128 operator>>(int n) const;
  // Long division by 32-bit words from the top (non-negative dividends).
  ZSInt128 operator/(int32_t d) const;
  bool IsNegative() const { return (int32_t)v[3] < 0; }
  double ToDouble() const;
  unsigned __int128 Raw() const;

  uint32_t v[4];
};

class ZSUInt128 {
 public:
  ZSUInt128() : v{0, 0, 0, 0} {}
  ZSUInt128(uint64_t x) : v{(uint32_t)x, (uint32_t)(x >> 32), 0, 0} {}
  static ZSUInt128 FromRaw(unsigned __int128 r);
  static ZSUInt128 Mul64(uint64_t a, uint64_t b) { return FromRaw((unsigned __int128)a * b); }

  ZSUInt128 operator+(const ZSUInt128& o) const { return FromRaw(Raw() + o.Raw()); }
  ZSUInt128 operator-(const ZSUInt128& o) const { return FromRaw(Raw() - o.Raw()); }
  ZSUInt128& operator+=(const ZSUInt128& o) { return *this = *this + o; }
  ZSUInt128& operator-=(const ZSUInt128& o) { return *this = *this - o; }
  ZSUInt128 operator*(const ZSUInt128& o) const { return FromRaw(Raw() * o.Raw()); }
  ZSUInt128 operator<<(int n) const { return n >= 128 ? ZSUInt128() : FromRaw(Raw() << n); }
  ZSUInt128& operator<<=(int n) { return *this = *this << n; }
  ZSUInt128 operator>>(int n) const { return n >= 128 ? ZSUInt128() : FromRaw(Raw() >> n); }
  bool operator>=(const ZSUInt128& o) const;
  // 64-bit quotient and remainder; the quotient must fit in 64 bits.
  uint64_t Div64(uint64_t divisor, uint64_t* remainder) const;
  unsigned __int128 Raw() const;

  uint32_t v[4];
};

static_assert(sizeof(ZSInt128) == 16 && sizeof(ZSUInt128) == 16, "128-bit integers are 16 bytes");
