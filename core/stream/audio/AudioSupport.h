// Small helpers shared by the PCM modules: 16-byte aligned blocks and the
// debug report of a broken calling rule.
#pragma once

#include <cstddef>

// 16-byte aligned allocation; NULL on failure or for 0 bytes.
void* AudioAlignedAlloc(size_t bytes);
void AudioAlignedFree(void* block);

// Reports a broken calling rule to the debugger output as
// "<source>(<line>) : assertion failed: <expression>\n" and returns, so that
// the caller goes on as it would without the report.
void AudioReportAssert(const char* source, int line, const char* expression);

#define AUDIO_ASSERT(source, line, condition) \
  do {                                        \
    if (!(condition)) AudioReportAssert(source, line, #condition); \
  } while (0)
