// Processor feature word, read once with CPUID, and the block and plane
// copies that every same-format conversion ends in.
#pragma once

#include "zqplatform/win32.h"

#define CPU_MMX 1
#define CPU_ISSE 2
#define CPU_SSE 4
#define CPU_SSE2 8
#define CPU_3DNOW 16

class CCPUFeatures {
 public:
  CCPUFeatures() : m_flags(0) {}
  DWORD GetFlags() const { return m_flags; }
  void Detect();

 private:
  DWORD m_flags;
};

// The process-wide feature word, detected on the first call (thread-safe).
CCPUFeatures& GetCPUFeatures();

// Computes the feature word from a CPUID reader: regs receives EAX, EBX,
// ECX, EDX of the leaf. Detect uses the processor's own instruction; tests
// hand in processors of their own making.
typedef void (*CPUIDReader)(unsigned leaf, unsigned regs[4]);
DWORD CPUFeatureWordFromCPUID(CPUIDReader cpuid);

// Vector extensions wider than the feature word tells, detected apart so that
// the word keeps its five flags: a bit is set only when the processor reports
// the instructions and the operating system saves their registers on a
// thread switch (XCR0), for without that state the instructions fault.
#define CPU_WIDE_AVX2 1

// The process-wide wide-vector word, detected on the first call.
DWORD GetWideVectorFeatures();
// Computes the wide-vector word from a CPUID reader (leaf 7 read with
// sub-leaf 0) and a reader of XCR0, called only when CPUID reports that the
// operating system enabled XGETBV.
typedef unsigned long long (*XCR0Reader)();
DWORD WideVectorFeaturesFromCPUID(CPUIDReader cpuid, XCR0Reader xcr0);

// Copies bytes between two ranges that do not overlap.
void FastCopy(BYTE* dst, const BYTE* src, unsigned bytes);
// FastCopy with a given feature word in place of the processor's.
void FastCopyWithFeatures(DWORD features, BYTE* dst, const BYTE* src, unsigned bytes);

// Copies rows of rowBytes bytes between two strides; with flip destination
// row i receives source row rows - 1 - i.
void CopyPlane(BYTE* dst, const BYTE* src, int dstPitch, int srcPitch, int rowBytes, int rows, bool flip);
