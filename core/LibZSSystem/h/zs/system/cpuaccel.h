// Processor extension flags of the system helper library.
#pragma once

#include <cstdint>

enum : uint32_t {
  ZS_CPUF_SUPPORTS_CPUID = 0x001,
  ZS_CPUF_SUPPORTS_FPU = 0x002,
  ZS_CPUF_SUPPORTS_MMX = 0x004,
  ZS_CPUF_SUPPORTS_INTEGER_SSE = 0x008,
  ZS_CPUF_SUPPORTS_SSE = 0x010,
  ZS_CPUF_SUPPORTS_SSE2 = 0x020,
  ZS_CPUF_SUPPORTS_3DNOW = 0x040,
  ZS_CPUF_SUPPORTS_3DNOW_EXT = 0x080,
  ZS_CPUF_SUPPORTS_SSE3 = 0x100,
  ZS_CPUF_SUPPORTS_SSSE3 = 0x200,
  ZS_CPUF_SUPPORTS_SSE41 = 0x400,
};

uint32_t ZSDetectProcessorExtensions();
uint32_t ZSEnableProcessorExtensions(uint32_t word);
uint32_t ZSGetDetectedExtensions();
uint32_t ZSGetEnabledExtensions();
void ZSClearExtensionState();

// Builds the extension word from CPUID register values (leaf 1 EDX and ECX,
// leaf 0x80000001 EDX); the highest leaves tell which of them exist.
uint32_t ZSExtensionsFromCpuid(uint32_t maxLeaf, uint32_t edx1, uint32_t ecx1, uint32_t maxExtLeaf,
                               uint32_t edxExt);

extern bool g_ZSEnabledMMX, g_ZSEnabledFPU, g_ZSEnabledSSE, g_ZSEnabledIntegerSSE, g_ZSEnabledSSE2;
