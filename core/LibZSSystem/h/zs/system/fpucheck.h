// Checks of the processor's floating-point state, for finding code that
// leaves it changed: MMX registers left in use, a changed x87 control word
// (precision, rounding, exception masks) or a changed SSE control word.
#pragma once

#include <cstdint>

class IZSFPUCheckCallback {
 public:
  virtual void OnMMXStateLeftOn(const char* context, const void* value1, const void* value2) = 0;
  virtual void OnFPUControlWordChanged(const char* context, const void* value1, const void* value2,
                                       uint32_t controlWord) = 0;
  virtual void OnSSEControlWordChanged(const char* context, const void* value1, const void* value2,
                                       uint32_t mxcsr) = 0;
};

void ZSSetFPUCheckCallback(IZSFPUCheckCallback* callback);

// x87: the control word, masked with 0x0F3F, must be 0x023F (all exceptions
// masked, 53-bit precision, rounding to nearest).
bool ZSIsFPUControlWordOK();
void ZSResetFPUControlWord();  // clears pending exceptions, loads 0x027F
// SSE: MXCSR masked with 0x7F80 must be 0x1F80.
bool ZSIsSSEControlWordOK();
void ZSResetSSEControlWord();  // loads 0x1F80
// MMX: true when a register of the x87 stack is in use (tag word not 0xFFFF).
bool ZSIsMMXStateOn();
void ZSClearMMXState();  // EMMS when MMX is enabled, else frees the x87 registers
void ZSResetFPUState();  // x87 reset, then the MMX state cleared

// Runs the three checks (SSE only when SSE is enabled); when any fails, the
// state is put right and the callback, if set, is told of each failure in
// the order MMX, x87, SSE. True when all passed.
bool ZSCheckFPUState(const char* context, const void* value1, const void* value2 = nullptr);
