// Critical sections and interlocked operations.

#include <pthread.h>

#include <new>

#include "zqplatform/win32.h"

// Critical sections live as a pthread mutex built in place inside the caller's CRITICAL_SECTION,
// and the interlocked calls map onto the compiler's atomic builtins. MutexOf reinterprets the
// opaque bytes as the mutex, so it has to fit there, which this assertion checks at build time. A
// section must be initialized before it is entered and deleted only once no thread holds it. The
// interlocked calls touch just the variable passed in, with sequentially consistent ordering.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION), "mutex fits the critical section");

static pthread_mutex_t* MutexOf(LPCRITICAL_SECTION cs) { return reinterpret_cast<pthread_mutex_t*>(cs->opaque); }

extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A critical section may be entered again by the thread that already owns it. A default mutex
  // does not promise that, so a nested enter could block forever. Each successful enter needs its
  // own leave.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(MutexOf(cs), &attr);
  pthread_mutexattr_destroy(&attr);
}
extern "C" BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}
extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(MutexOf(cs)); }
extern "C" void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(MutexOf(cs)); }
extern "C" void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(MutexOf(cs)); }
extern "C" BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return pthread_mutex_trylock(MutexOf(cs)) == 0 ? TRUE : FALSE;
}

// Interlocked operations return what Windows returns: the new value for
// Increment and Decrement, the previous value for the others.
extern "C" LONG InterlockedIncrement(LONG volatile* v) { return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST); }
extern "C" LONG InterlockedDecrement(LONG volatile* v) { return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST); }
extern "C" LONG InterlockedExchange(LONG volatile* t, LONG v) { return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST); }
extern "C" LONG InterlockedExchangeAdd(LONG volatile* t, LONG v) { return __atomic_fetch_add(t, v, __ATOMIC_SEQ_CST); }
extern "C" LONG InterlockedCompareExchange(LONG volatile* t, LONG exchange, LONG comparand) {
  // On a mismatch the builtin stores the value it found into comparand; on a match comparand
  // already equals the old value. With *t at 5, comparand 5 and exchange 9 write 9 and return 5,
  // while comparand 4 writes nothing and also returns 5.
  __atomic_compare_exchange_n(t, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
extern "C" LONGLONG InterlockedIncrement64(LONGLONG volatile* v) { return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST); }
extern "C" LONGLONG InterlockedDecrement64(LONGLONG volatile* v) { return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST); }
extern "C" LONGLONG InterlockedExchange64(LONGLONG volatile* t, LONGLONG v) {
  return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST);
}
extern "C" LONGLONG InterlockedExchangeAdd64(LONGLONG volatile* t, LONGLONG v) {
  return __atomic_fetch_add(t, v, __ATOMIC_SEQ_CST);
}
extern "C" LONGLONG InterlockedCompareExchange64(LONGLONG volatile* t, LONGLONG exchange, LONGLONG comparand) {
  __atomic_compare_exchange_n(t, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
extern "C" PVOID InterlockedExchangePointer(PVOID volatile* t, PVOID v) {
  return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST);
}
extern "C" PVOID InterlockedCompareExchangePointer(PVOID volatile* t, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(t, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
