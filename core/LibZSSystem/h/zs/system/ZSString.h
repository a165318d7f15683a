// Narrow and wide strings of the system helper library. A string is three
// pointers; the character at mpEnd is always NUL, so c_str() is free. Strings
// that never allocated share one read-only empty buffer.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "zs/system/Error.h"
#include "zqplatform/win32.h"

// Implements an owning, growable string for narrow and WCHAR text. Members that add text call
// Reallocate when capacity is short, and assign and append first copy a source that lies in the
// string's own buffer. An allocated buffer is kept when the text is cleared or gets shorter, and
// is replaced only by growth. The shared empty buffer must not be written or freed, so writers
// either make sure of an allocated buffer first or skip the write.
template <class C>
class ZSStringT {
 public:
  // Sizes count characters in 32 bits, even where pointers have 64. Hence the casts to size_t
  // before adding 1 or multiplying by sizeof(C).
  typedef uint32_t size_type;
  typedef C value_type;
  static constexpr size_type npos = (size_type)-1;

  ZSStringT() : mpBegin(Empty()), mpEnd(Empty()), mpEOS(Empty()) {}
  // Delegating first gives assign valid pointers to test; it would otherwise read uninitialised
  // members.
  ZSStringT(const ZSStringT& other) : ZSStringT() { assign(other.mpBegin, other.mpEnd); }
  ZSStringT(const C* s) : ZSStringT() { assign(s); }
  ZSStringT(const C* s, size_type n) : ZSStringT() { assign(s, s + n); }
  explicit ZSStringT(size_type n) : ZSStringT() { resize(n); }
  ~ZSStringT() {
    if (mpBegin != Empty()) delete[] mpBegin;
  }

  size_type size() const { return size_type(mpEnd - mpBegin); }
  size_type length() const { return size_type(mpEnd - mpBegin); }
  size_type capacity() const { return size_type(mpEOS - mpBegin); }
  bool empty() const { return mpBegin == mpEnd; }
  const C* c_str() const { return mpBegin; }
  const C* data() const { return mpBegin; }
  C* begin() { return mpBegin; }
  C* end() { return mpEnd; }
  const C* begin() const { return mpBegin; }
  const C* end() const { return mpEnd; }

  // ZS_ASSERT reports and then goes on, so keeping pos below size() is the caller's duty.
  C& operator[](size_type pos) {
    ZS_ASSERT(pos < (size_type)(mpEnd - mpBegin));
    return mpBegin[pos];
  }
  const C& operator[](size_type pos) const {
    ZS_ASSERT(pos < (size_type)(mpEnd - mpBegin));
    return mpBegin[pos];
  }

  ZSStringT& assign(const C* first, const C* last);
  ZSStringT& assign(const C* s) { return assign(s, s + Length(s)); }
  ZSStringT& assign(const C* s, size_type n) { return assign(s, s + n); }
  ZSStringT& assign(const ZSStringT& other) { return assign(other.mpBegin, other.mpEnd); }
  ZSStringT& operator=(const C* s) { return assign(s); }
  ZSStringT& operator=(const ZSStringT& other) { return assign(other.mpBegin, other.mpEnd); }

  ZSStringT& append(const C* first, const C* last);
  ZSStringT& append(const C* s) { return append(s, s + Length(s)); }
  ZSStringT& append(const ZSStringT& other) { return append(other.mpBegin, other.mpEnd); }
  ZSStringT& append(const ZSStringT& other, size_type pos, size_type n) {
    size_type len = other.size();
    ZS_ASSERT(pos <= len);
    if (pos > len) return *this;
    // Comparing with len - pos avoids computing pos + n, which would wrap for npos. With 10
    // characters, pos 7 and n 5, three are appended.
    size_type k = n < len - pos ? n : len - pos;
    return append(other.mpBegin + pos, other.mpBegin + pos + k);
  }
  ZSStringT& operator+=(const C* s) { return append(s); }
  ZSStringT& operator+=(const ZSStringT& other) { return append(other); }
  ZSStringT& operator+=(C c) {
    push_back(c);
    return *this;
  }

  void push_back(C c);
  void reserve(size_type n) {
    if (n > capacity()) Reallocate(n);
  }
  void resize(size_type n);
  void clear() {
    if (mpEnd != mpBegin) {
      mpEnd = mpBegin;
      *mpEnd = 0;
    }
  }

  // A pos equal to size() is accepted and gives npos.
  size_type find(C c, size_type pos = 0) const {
    ZS_ASSERT(pos <= (size_type)(mpEnd - mpBegin));
    for (const C* p = mpBegin + pos; p < mpEnd; ++p)
      if (*p == c) return size_type(p - mpBegin);
    return npos;
  }

  // Writes no terminator; the caller uses the returned count, which is smaller than n when the
  // text ends first.
  size_type copy(C* dst, size_type n, size_type pos = 0) const {
    size_type len = size();
    ZS_ASSERT(pos <= len);
    if (pos > len) return 0;
    size_type k = n < len - pos ? n : len - pos;
    if (k) memcpy(dst, mpBegin + pos, k * sizeof(C));
    return k;
  }

  // printf-style formatting; in the wide class %s takes a wide string and
  // %hs a narrow one. A text that does not fit in 65,536 characters (65,535
  // wide) is not appended.
  ZSStringT& format(const C* fmt, ...);
  ZSStringT& append_format(const C* fmt, ...);
  ZSStringT& append_format_list(const C* fmt, va_list args);

  // s must not be null: it is read at once.
  static size_type Length(const C* s) {
    const C* p = s;
    while (*p) ++p;
    return size_type(p - s);
  }

 protected:
  // The cast only lets the shared constant sit in the C* members; the object itself is const, so
  // writing through it is not allowed.
  static C* Empty() { return const_cast<C*>(&kEmpty); }
  void Reallocate(size_type n);
  bool Aliases(const C* p) const { return mpBegin != Empty() && p >= mpBegin && p <= mpEOS; }

  C* mpBegin;
  C* mpEnd;
  // End of the usable capacity. The slot it points at is allocated too and holds the terminator
  // when the string is full.
  C* mpEOS;
  static const C kEmpty;
};

template <class C>
const C ZSStringT<C>::kEmpty = 0;

// Moves the text to a buffer for n characters plus terminator, so n = 10 allocates 11. Pointers
// obtained earlier from c_str() or begin() become invalid.
template <class C>
void ZSStringT<C>::Reallocate(size_type n) {
  ZS_ASSERT(n > capacity());
  size_type len = size();
  C* p = new C[(size_t)n + 1];  // allocated before anything changes
  memcpy(p, mpBegin, ((size_t)len + 1) * sizeof(C));
  if (mpBegin != Empty()) delete[] mpBegin;
  mpBegin = p;
  mpEnd = p + len;
  mpEOS = p + n;
}

template <class C>
ZSStringT<C>& ZSStringT<C>::assign(const C* first, const C* last) {
  if (Aliases(first)) {
    // A source inside this string would be freed by a reallocation.
    ZSStringT copy(first, size_type(last - first));
    return assign(copy.mpBegin, copy.mpEnd);
  }
  size_type k = size_type(last - first);
  if (capacity() < k) Reallocate(k);
  // Still on the shared buffer here means capacity 0 and so k = 0: there is nothing to copy, and
  // its NUL must not be written.
  if (mpBegin != Empty()) {
    if (k) memcpy(mpBegin, first, (size_t)k * sizeof(C));
    mpEnd = mpBegin + k;
    *mpEnd = 0;
  }
  return *this;
}

template <class C>
ZSStringT<C>& ZSStringT<C>::append(const C* first, const C* last) {
  size_type k = size_type(last - first);
  if (k == 0) return *this;
  // As in assign, the copy keeps s.append(s) from reading freed memory; it has a buffer of its
  // own, so the nested call passes this test.
  if (Aliases(first)) {
    ZSStringT copy(first, k);
    return append(copy.mpBegin, copy.mpEnd);
  }
  size_type len = size();
  // Grows to at least twice the length, which keeps repeated short appends cheap: length 10 plus 3
  // reserves 20, length 10 plus 15 reserves 25.
  if (capacity() - len < k) Reallocate(len + k > 2 * len ? len + k : 2 * len);
  memcpy(mpBegin + len, first, (size_t)k * sizeof(C));
  mpEnd += k;
  *mpEnd = 0;
  return *this;
}

template <class C>
void ZSStringT<C>::push_back(C c) {
  // The extra 1 gets growth going from the empty string: capacities run 0, 1, 3, 7. c is passed by
  // value, so pushing one of the string's own characters survives the move.
  if (mpEnd == mpEOS) Reallocate(2 * capacity() + 1);
  *mpEnd++ = c;
  *mpEnd = 0;
}

template <class C>
void ZSStringT<C>::resize(size_type n) {
  size_type len = size();
  if (n < len) {
    mpEnd = mpBegin + n;
    *mpEnd = 0;
  } else if (n > len) {
    // Grows to exactly n, without the spare room append leaves; the added characters are NUL and
    // count towards size().
    if (capacity() < n) Reallocate(n);
    for (C* p = mpBegin + len; p < mpBegin + n; ++p) *p = 0;
    mpEnd = mpBegin + n;
    *mpEnd = 0;
  }
}

template <class C>
ZSStringT<C>& ZSStringT<C>::format(const C* fmt, ...) {
  // Runs before the arguments are read, so none of them may point into this string.
  clear();
  va_list ap;
  va_start(ap, fmt);
  append_format_list(fmt, ap);
  va_end(ap);
  return *this;
}

template <class C>
ZSStringT<C>& ZSStringT<C>::append_format(const C* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  append_format_list(fmt, ap);
  va_end(ap);
  return *this;
}

// Only these two character types have a formatter. The specialisations are declared here so that
// callers use them in place of the generic member.
template <>
ZSStringT<char>& ZSStringT<char>::append_format_list(const char* fmt, va_list args);
template <>
ZSStringT<WCHAR>& ZSStringT<WCHAR>::append_format_list(const WCHAR* fmt, va_list args);

typedef ZSStringT<char> ZSStringA;
typedef ZSStringT<WCHAR> ZSStringW;

template <class C>
ZSStringT<C> operator+(const ZSStringT<C>& a, const ZSStringT<C>& b) {
  ZSStringT<C> s;
  // One allocation covers both parts: sizes 5 and 7 reserve 12, and neither assign nor append has
  // to grow.
  s.reserve(a.size() + b.size());
  s.assign(a);
  s.append(b);
  return s;
}

template <class C>
ZSStringT<C> operator+(const ZSStringT<C>& a, C c) {
  ZSStringT<C> s;
  s.reserve(a.size() + 1);
  s.assign(a);
  s.push_back(c);
  return s;
}

template <class C>
bool operator==(const ZSStringT<C>& a, const C* b) {
  typename ZSStringT<C>::size_type n = ZSStringT<C>::Length(b);
  // Lengths are compared first, so memcmp stays within both texts. A string with an embedded NUL
  // never equals a C string, whose length ends at its first NUL.
  return n == a.size() && memcmp(a.c_str(), b, (size_t)n * sizeof(C)) == 0;
}
template <class C>
bool operator!=(const ZSStringT<C>& a, const C* b) {
  return !(a == b);
}
template <class C>
bool operator==(const ZSStringT<C>& a, const ZSStringT<C>& b) {
  return a.size() == b.size() && memcmp(a.c_str(), b.c_str(), (size_t)a.size() * sizeof(C)) == 0;
}

namespace zs_detail {
// Formats printf-style into UTF-16 with the Windows reading of %s (wide) and
// %hs (narrow); returns false when the format is malformed.
class WideSink;
bool FormatWide(ZSStringT<WCHAR>& out, const WCHAR* fmt, va_list args);
}  // namespace zs_detail
