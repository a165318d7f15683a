// Feeds arbitrary bytes to the firmware image reader, in memory and through
// a file, with buffers of the size the reader was told; the sanitizers catch
// any read or write outside them.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FirmwareImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char name[16];
  BYTE hw, instance;
  DWORD fw, length = 0;
  bool header = ParseFirmwareImage(data, size, name, &hw, &instance, &fw, nullptr, &length);
  if (header) {
    if (strnlen(name, sizeof(name)) >= sizeof(name)) __builtin_trap();
    if (length > kMaxFirmwarePayload || 36u + length != size) __builtin_trap();
    // The buffer is exactly as large as the header says, as the upgrade
    // worker allocates it.
    std::vector<BYTE> payload(length ? length : 1);
    DWORD given = length;
    ParseFirmwareImage(data, size, nullptr, nullptr, nullptr, nullptr, payload.data(), &given);
  }
  // The file path as well, for the seek and one-item reads.
  static std::string path = "/tmp/zq_fw_fuzz_" + std::to_string(getpid()) + ".zfb";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  std::u16string wpath(path.begin(), path.end());
  length = 0;
  if (ReadFirmwareImageFile(wpath.c_str(), name, &hw, &instance, &fw, nullptr, &length) != header) __builtin_trap();
  if (header) {
    std::vector<BYTE> payload(length ? length : 1);
    DWORD given = length;
    ReadFirmwareImageFile(wpath.c_str(), nullptr, nullptr, nullptr, nullptr, payload.data(), &given);
  }
  return 0;
}
