// Floating-point state checks.

#include "zs/system/fpucheck.h"

#include "zs/system/cpuaccel.h"

namespace {
// Null until a callback is registered, in which case ZSCheckFPUState still repairs the state but
// reports nothing.
IZSFPUCheckCallback* g_callback = nullptr;

#if defined(__x86_64__) || defined(__i386__)
uint16_t ReadControlWord() {
  uint16_t cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}
uint32_t ReadMXCSR() {
  uint32_t v;
  __asm__ __volatile__("stmxcsr %0" : "=m"(v));
  return v;
}
uint16_t ReadTagWord() {
  // The environment store masks every exception afterwards; loading it back
  // keeps the state as it was.
  uint16_t env[14];
  __asm__ __volatile__("fnstenv %0\n\tfldenv %0" : "=m"(env) : : "memory");
  // In the 32-bit protected-mode layout each field has a 4-byte slot: control at word 0, status at
  // word 2, tag at word 4.
  return env[4];
}
#endif
}  // namespace

void ZSSetFPUCheckCallback(IZSFPUCheckCallback* callback) { g_callback = callback; }

#if defined(__x86_64__) || defined(__i386__)

// The mask keeps the six exception masks, precision and rounding. 0x023F means all exceptions
// masked, 53-bit precision and round to nearest.
bool ZSIsFPUControlWordOK() { return (ReadControlWord() & 0x0F3F) == 0x023F; }

// Pending exceptions are cleared first, because fldcw could otherwise raise one of them.
void ZSResetFPUControlWord() {
  const uint16_t cw = 0x027F;
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(cw));
}

// Compares the exception masks and rounding mode only; sticky flags, flush-to-zero and
// denormals-are-zero are ignored.
bool ZSIsSSEControlWordOK() { return (ReadMXCSR() & 0x7F80) == 0x1F80; }

void ZSResetSSEControlWord() {
  const uint32_t v = 0x1F80;
  __asm__ __volatile__("ldmxcsr %0" : : "m"(v));
}

// Two tag bits of 11 mark an empty register, so 0xFFFF means all eight are empty. Leftover x87
// values count as well as MMX ones.
bool ZSIsMMXStateOn() { return ReadTagWord() != 0xFFFF; }

void ZSClearMMXState() {
  if (g_ZSEnabledMMX)
    __asm__ __volatile__("emms");
  else
    __asm__ __volatile__(
        "ffree %%st(0)\n\tffree %%st(1)\n\tffree %%st(2)\n\tffree %%st(3)\n\t"
        "ffree %%st(4)\n\tffree %%st(5)\n\tffree %%st(6)\n\tffree %%st(7)" ::: "memory");
}

// Everything is sampled before the reset, so the callback receives the faulty words while running
// with the state already restored. One call may report up to three problems. MXCSR is read or
// written only if SSE is enabled.
bool ZSCheckFPUState(const char* context, const void* value1, const void* value2) {
  const bool mmxOn = ZSIsMMXStateOn();
  const uint32_t cw = ReadControlWord();
  const bool fpuOK = (cw & 0x0F3F) == 0x023F;
  const bool sse = g_ZSEnabledSSE;
  const uint32_t mxcsr = sse ? ReadMXCSR() : 0x1F80;
  const bool sseOK = !sse || (mxcsr & 0x7F80) == 0x1F80;
  if (!mmxOn && fpuOK && sseOK) return true;
  ZSClearMMXState();
  ZSResetFPUControlWord();
  if (sse) ZSResetSSEControlWord();
  if (g_callback) {
    if (mmxOn) g_callback->OnMMXStateLeftOn(context, value1, value2);
    if (!fpuOK) g_callback->OnFPUControlWordChanged(context, value1, value2, cw);
    if (!sseOK) g_callback->OnSSEControlWordChanged(context, value1, value2, mxcsr);
  }
  return false;
}

#else

// Other processors have neither unit: every check passes.
bool ZSIsFPUControlWordOK() { return true; }
void ZSResetFPUControlWord() {}
bool ZSIsSSEControlWordOK() { return true; }
void ZSResetSSEControlWord() {}
bool ZSIsMMXStateOn() { return false; }
void ZSClearMMXState() {}
bool ZSCheckFPUState(const char*, const void*, const void*) { return true; }

#endif

// Leaves MXCSR alone; SSE needs its own reset.
void ZSResetFPUState() {
  ZSResetFPUControlWord();
  ZSClearMMXState();
}
