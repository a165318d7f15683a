// Small containers of the system helper library for trivially copyable
// elements: a non-owning span, a growable vector and a vector that starts in
// storage inside the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "zs/system/Error.h"

// Keeps contiguous elements between a begin and an end pointer and layers ownership on top of that
// view. The span only reads and indexes the range; the vector inherits the two pointers, adds an
// end-of-storage pointer and moves them together whenever it grows. Growth goes through one
// reallocation step, which takes blocks from an allocator policy and copies elements as raw bytes.
// The inline variant starts those pointers in room inside the object and moves to the heap once
// that room is too small.
template <class T>
class ZSSpan {
 public:
  typedef T value_type;
  typedef T* pointer;
  typedef const T* const_pointer;
  typedef T& reference;
  typedef const T& const_reference;
  typedef uint32_t size_type;
  typedef ptrdiff_t difference_type;
  typedef T* iterator;
  typedef const T* const_iterator;
  typedef std::reverse_iterator<iterator> reverse_iterator;
  typedef std::reverse_iterator<const_iterator> const_reverse_iterator;

  ZSSpan() : mpBegin(nullptr), mpEnd(nullptr) {}
  ZSSpan(T* p, size_type n) : mpBegin(p), mpEnd(p + n) {}
  ZSSpan(T* first, T* last) : mpBegin(first), mpEnd(last) {}

  bool empty() const { return mpBegin == mpEnd; }
  size_type size() const { return size_type(mpEnd - mpBegin); }

  pointer data() { return mpBegin; }
  const_pointer data() const { return mpBegin; }
  iterator begin() { return mpBegin; }
  const_iterator begin() const { return mpBegin; }
  iterator end() { return mpEnd; }
  const_iterator end() const { return mpEnd; }
  reverse_iterator rbegin() { return reverse_iterator(mpEnd); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(mpEnd); }
  reverse_iterator rend() { return reverse_iterator(mpBegin); }
  const_reverse_iterator rend() const { return const_reverse_iterator(mpBegin); }

  reference front() { return *mpBegin; }
  const_reference front() const { return *mpBegin; }
  reference back() {
    ZS_ASSERT(mpBegin != mpEnd);
    return mpEnd[-1];
  }
  const_reference back() const {
    ZS_ASSERT(mpBegin != mpEnd);
    return mpEnd[-1];
  }
  // The index is unsigned, so a negative argument turns into a large value and the single
  // comparison covers both ends.
  reference operator[](size_type n) {
    ZS_ASSERT(n < size_type(mpEnd - mpBegin));
    return mpBegin[n];
  }
  const_reference operator[](size_type n) const {
    ZS_ASSERT(n < size_type(mpEnd - mpBegin));
    return mpBegin[n];
  }

 protected:
  T* mpBegin;
  T* mpEnd;
};

// Storage from malloc; a failed allocation raises MyMemoryError.
template <class T>
struct ZSPodAllocator {
  T* allocate(size_t n) {
    // malloc(0) may return null, so an empty request asks for one byte and null can only mean
    // failure.
    T* p = (T*)malloc(n ? n * sizeof(T) : 1);
    if (!p) RaiseOutOfMemory();
    return p;
  }
  void deallocate(T* p) { free(p); }
};

// Live elements are [mpBegin, mpEnd) and the storage ends at m.eos. All three are null before the
// first allocation, which makes size and capacity zero.
template <class T, class Allocator = ZSPodAllocator<T>>
class ZSPodVector : public ZSSpan<T> {
  static_assert(std::is_trivially_copyable<T>::value, "elements are moved as bytes");

 protected:
  using ZSSpan<T>::mpBegin;
  using ZSSpan<T>::mpEnd;

 public:
  typedef typename ZSSpan<T>::size_type size_type;
  typedef T* iterator;

  ZSPodVector() { m.eos = nullptr; }
  ZSPodVector(size_type n, const T& value) {
    m.eos = nullptr;
    if (n) {
      mpBegin = m.allocate(n);
      mpEnd = mpBegin + n;
      m.eos = mpEnd;
      for (size_type i = 0; i < n; ++i) mpBegin[i] = value;
    }
  }
  // A copy of the pointers would have two objects freeing one block.
  ZSPodVector(const ZSPodVector&) = delete;
  ZSPodVector& operator=(const ZSPodVector&) = delete;
  ~ZSPodVector() { Release(); }

  size_type capacity() const { return size_type(m.eos - mpBegin); }

  // Keeps the storage, so refilling up to the old capacity allocates nothing.
  void clear() { mpEnd = mpBegin; }

  void reserve(size_type n) {
    if (n > capacity()) Reallocate(n);
  }

  // Grows to the larger of n and twice the capacity: from 10, a resize to 11 allocates 20 and a
  // resize to 50 allocates 50. Elements gained this way are not initialized; shrinking only moves
  // the end.
  void resize(size_type n) {
    size_type c = capacity();
    if (n > c) Reallocate(n > 2 * c ? n : 2 * c);
    mpEnd = mpBegin + n;
  }

  void resize(size_type n, const T& value) {
    size_type old = this->size();
    resize(n);
    for (size_type i = old; i < n; ++i) mpBegin[i] = value;
  }

  void push_back(const T& value) {
    if (mpEnd == m.eos) {
      T copy = value;  // the value may live in the storage about to move
      // The added one lets growth start from zero: capacities run 0, 1, 3, 7, 15.
      Reallocate(2 * capacity() + 1);
      *mpEnd++ = copy;
      return;
    }
    *mpEnd++ = value;
  }

  iterator insert(iterator pos, const T* first, const T* last) {
    size_type k = size_type(last - first);
    // Growth frees the old block and leaves pos dangling, so the position is kept as an index and
    // rebuilt afterwards.
    size_type offset = size_type(pos - mpBegin);
    if (capacity() - this->size() < k) Reallocate(2 * capacity() + k);
    pos = mpBegin + offset;
    if (k) {
      // The tail may overlap its new place, which memmove allows and memcpy does not.
      memmove(pos + k, pos, (mpEnd - pos) * sizeof(T));
      memcpy(pos, first, k * sizeof(T));
      mpEnd += k;
    }
    ZS_ASSERT(mpEnd <= m.eos);
    return pos;
  }

 protected:
  // Deriving from the allocator lets a stateless one take no extra space, while the inline one
  // brings its room along inside the vector.
  struct Storage : Allocator {
    T* eos;
  } m;

  // n must be at least the current size. The new block is obtained before any member changes, so a
  // failed allocation leaves the vector as it was.
  void Reallocate(size_type n) {
    size_type len = this->size();
    T* p = m.allocate(n);
    if (len) memcpy(p, mpBegin, len * sizeof(T));
    if (mpBegin) m.deallocate(mpBegin);
    mpBegin = p;
    mpEnd = p + len;
    m.eos = p + n;
  }

  void Release() {
    if (mpBegin) m.deallocate(mpBegin);
    mpBegin = mpEnd = m.eos = nullptr;
  }
};

// Releases only what did not come from the owner's inline room.
template <class T, size_t N>
struct ZSInlineAllocator {
  alignas(T) unsigned char room[N * sizeof(T)];
  T* inlineRoom() { return (T*)room; }
  T* allocate(size_t n) {
    T* p = (T*)malloc(n ? n * sizeof(T) : 1);
    if (!p) RaiseOutOfMemory();
    return p;
  }
  void deallocate(T* p) {
    // The vector calls this for whichever block it leaves, including the first move from the room
    // to the heap, where there is nothing to free.
    if (p != inlineRoom()) free(p);
  }
};

template <class T, size_t N = 256>
class ZSInlineVector : public ZSPodVector<T, ZSInlineAllocator<T, N>> {
  typedef ZSPodVector<T, ZSInlineAllocator<T, N>> Base;

 public:
  ZSInlineVector() {
    // The base constructor leaves the pointers null; setting them here gives capacity N without an
    // allocation. The room is part of the base's member m, so it still exists when the base
    // destructor compares against it.
    this->mpBegin = this->mpEnd = this->m.inlineRoom();
    this->m.eos = this->m.inlineRoom() + N;
  }
  bool IsInline() const { return this->mpBegin == const_cast<ZSInlineVector*>(this)->m.inlineRoom(); }
};
