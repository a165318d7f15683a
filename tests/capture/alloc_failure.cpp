#include "alloc_failure.h"

#include <cstdlib>
#include <new>

namespace {

// -1: disarmed. Otherwise the number of allocations still allowed before the
// one that fails.
thread_local int t_allowed = -1;
thread_local bool t_fired = false;


void* Allocate(std::size_t size) {
  if (t_allowed == 0) {
    t_allowed = -1;
    t_fired = true;
    throw std::bad_alloc();
  }
  if (t_allowed > 0) --t_allowed;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace captest {

void FailAllocationAfter(int skip) {
  t_fired = false;
  t_allowed = skip < 0 ? -1 : skip;
}

bool StopFailingAllocations() {
  const bool fired = t_fired;
  t_allowed = -1;
  t_fired = false;
  return fired;
}

}  // namespace captest

// Every plain form goes through Allocate and malloc, so that the code under
// test sees the failure whichever form it uses, and every delete matches.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
