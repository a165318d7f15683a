// Control of the stand-in loader's portable-executable images, for tests
// only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zqplatform/win32.h"

extern "C" {

// Makes the loader hold a module whose image (as it lies in memory: offsets
// are addresses relative to the module base) is the given bytes. The image
// is copied to fresh pages and its handle returned. The bytes need not form
// a sound image: what cannot be read as a section table leaves every page
// read-only. Sections take the protection their characteristics ask for
// (writable, executable, else read-only); the headers are read-only.
// NULL for no bytes.
HMODULE ZqSimPeImageLoad(const void* image, size_t size);
// Releases the image; its handle and addresses are invalid afterwards.
void ZqSimPeImageUnload(HMODULE module);

// The current protection (PAGE_...) of the page holding base + offset; 0
// when that is not a page of the image.
DWORD ZqSimPeImageProtection(HMODULE module, uint32_t offset);

// VirtualProtect calls on images since the last clear, oldest first.
struct ZqSimProtectCall {
  uintptr_t address;
  size_t size;
  DWORD newProtect;
  DWORD oldProtect;  // what the call reported
  BOOL result;
};
int ZqSimPeImageProtectCallCount(void);
BOOL ZqSimPeImageProtectCall(int index, ZqSimProtectCall* call);
void ZqSimPeImageClearProtectCalls(void);
}
