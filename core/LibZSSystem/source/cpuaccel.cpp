// Processor extension flags.

#include "zs/system/cpuaccel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

// Translates CPUID register bits into a word of extension flags and keeps two such words, one
// detected and one enabled. Detection just records what the processor offers; nothing counts as
// enabled until ZSEnableProcessorExtensions is called with a word chosen by the caller. That call
// also sets the public booleans, which ZSClearExtensionState reads to decide which instructions it
// may run.
bool g_ZSEnabledMMX = false, g_ZSEnabledFPU = false, g_ZSEnabledSSE = false, g_ZSEnabledIntegerSSE = false,
     g_ZSEnabledSSE2 = false;

namespace {
uint32_t g_detected = 0;
uint32_t g_enabled = 0;
}  // namespace

// Depends on its arguments alone, so it can be tried with made-up register values. An edx1 of
// 0x07800000 has bits 23 to 26 set and yields MMX, integer SSE, SSE and SSE2.
uint32_t ZSExtensionsFromCpuid(uint32_t maxLeaf, uint32_t edx1, uint32_t ecx1, uint32_t maxExtLeaf,
                               uint32_t edxExt) {
  uint32_t word = ZS_CPUF_SUPPORTS_CPUID | ZS_CPUF_SUPPORTS_FPU;
  if (maxLeaf == 0) return word;
  if (edx1 & (1u << 23)) word |= ZS_CPUF_SUPPORTS_MMX;
  if (edx1 & (1u << 25)) word |= ZS_CPUF_SUPPORTS_INTEGER_SSE | ZS_CPUF_SUPPORTS_SSE;
  if (edx1 & (1u << 26)) word |= ZS_CPUF_SUPPORTS_SSE2;
  if (ecx1 & (1u << 0)) word |= ZS_CPUF_SUPPORTS_SSE3;
  if (ecx1 & (1u << 9)) word |= ZS_CPUF_SUPPORTS_SSSE3;
  if (ecx1 & (1u << 19)) word |= ZS_CPUF_SUPPORTS_SSE41;
  if (maxExtLeaf >= 0x80000001u) {
    if (edxExt & (1u << 31)) word |= ZS_CPUF_SUPPORTS_3DNOW;
    if (edxExt & (1u << 30)) word |= ZS_CPUF_SUPPORTS_3DNOW_EXT;
    // AMD's extended MMX bit stands for the integer part of SSE, so that flag can be set while the
    // full SSE flag is not.
    if (edxExt & (1u << 22)) word |= ZS_CPUF_SUPPORTS_INTEGER_SSE;
  }
  return word;
}

// Every x86-64 processor has CPUID, and its operating system saves the SSE
// registers, so the probe for OS support of SSE that older processors need
// has nothing to find here.
uint32_t ZSDetectProcessorExtensions() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  unsigned maxLeaf = __get_cpuid_max(0, nullptr);
  unsigned edx1 = 0, ecx1 = 0;
  // The registers stay zero when the leaf is not available, which reads as no extensions.
  if (maxLeaf >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
    edx1 = d;
    ecx1 = c;
  }
  unsigned maxExt = __get_cpuid_max(0x80000000u, nullptr);
  unsigned edxExt = 0;
  if (maxExt >= 0x80000001u && __get_cpuid(0x80000001u, &a, &b, &c, &d)) edxExt = d;
  g_detected = ZSExtensionsFromCpuid(maxLeaf, edx1, ecx1, maxExt, edxExt);
#else
  g_detected = 0;
#endif
  return g_detected;
}

// Replaces the whole set: a flag missing from word is switched off. The word is not compared with
// the detected one.
uint32_t ZSEnableProcessorExtensions(uint32_t word) {
  g_enabled = word;
  g_ZSEnabledMMX = (word & ZS_CPUF_SUPPORTS_MMX) != 0;
  g_ZSEnabledFPU = (word & ZS_CPUF_SUPPORTS_FPU) != 0;
  g_ZSEnabledSSE = (word & ZS_CPUF_SUPPORTS_SSE) != 0;
  g_ZSEnabledIntegerSSE = (word & ZS_CPUF_SUPPORTS_INTEGER_SSE) != 0;
  g_ZSEnabledSSE2 = (word & ZS_CPUF_SUPPORTS_SSE2) != 0;
  return word;
}

uint32_t ZSGetDetectedExtensions() { return g_detected; }
uint32_t ZSGetEnabledExtensions() { return g_enabled; }

void ZSClearExtensionState() {
#if defined(__x86_64__) || defined(__i386__)
  // The fence orders earlier non-temporal stores before later ones. The instruction came with
  // integer SSE, so that flag guards it.
  if (g_ZSEnabledIntegerSSE) _mm_sfence();
  // MMX shares its registers with the x87 unit; without this, later x87 code would find its
  // register stack full.
  if (g_ZSEnabledMMX) _mm_empty();
#endif
}
