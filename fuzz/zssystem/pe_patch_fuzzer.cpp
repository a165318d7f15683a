// Hands arbitrary bytes to the loader as a module image and redirects an
// import and an export of it. The image is followed by an inaccessible page,
// so a read past its end faults; a refused call must leave every byte as it
// was, and a successful one may change only the slot it reports.
#include <cstring>
#include <vector>

#include "zs/system/w32assist.h"
#include "zqplatform/peimage.h"
#include "zqsim/peimage.h"

namespace {

// Returns the offsets where the image differs from before.
std::vector<size_t> Changed(HMODULE m, const std::vector<uint8_t>& before) {
  std::vector<size_t> at;
  const uint8_t* now = (const uint8_t*)m;
  for (size_t i = 0; i < before.size(); ++i)
    if (now[i] != before[i]) at.push_back(i);
  return at;
}

// A change may lie only within one slot of `width` bytes.
void CheckOneSlot(const std::vector<size_t>& changed, size_t width) {
  if (!changed.empty() && changed.back() - changed.front() >= width) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  HMODULE m = ZqSimPeImageLoad(data, size);
  if (!m) return 0;
  std::vector<uint8_t> before((const uint8_t*)m, (const uint8_t*)m + size);
  void* previous = nullptr;
  const char* dll = size > 1 && (data[size - 1] & 1) ? "USER32.dll" : "KERNEL32.dll";
  if (ReplaceImportedFunction(m, dll, "ReadFile", nullptr, (void*)(uintptr_t)0x30001000, &previous)) {
    CheckOneSlot(Changed(m, before), 8);
  } else if (!Changed(m, before).empty()) {
    __builtin_trap();
  }
  before.assign((const uint8_t*)m, (const uint8_t*)m + size);
  if (ReplaceExportedFunction(m, "Beta", nullptr, (void*)((uintptr_t)m + 0x10), &previous)) {
    CheckOneSlot(Changed(m, before), 4);
  } else if (!Changed(m, before).empty()) {
    __builtin_trap();
  }
  ZqSimPeImageUnload(m);
  return 0;
}
