/*
 * Gives the audio code aligned blocks and a bounded assertion message.
 */
#include "audio/AudioSupport.h"

#include <cstdio>
#include <cstdlib>

#include "zqplatform/win32.h"

void* AudioAlignedAlloc(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* block = nullptr;
  if (posix_memalign(&block, 16, bytes) != 0) return nullptr;
  return block;
}

void AudioAlignedFree(void* block) { free(block); }

void AudioReportAssert(const char* source, int line, const char* expression) {
  char text[256];
  // snprintf cuts the text at 255 characters, so a long expression loses its tail and the newline.
  snprintf(text, sizeof text, "%s(%d) : assertion failed: %s\n", source, line, expression);
  OutputDebugStringA(text);
}
