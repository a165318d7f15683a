// Reading and writing firmware image files.

#include "FirmwareImage.h"

#include <cstdio>
#include <string>

#include "PropertyRecords.h"

namespace {

// Stores a flash image in a file behind a fixed header and reads it back, from a file or from
// memory. Both readers pass the header through CheckHeader, copy the payload only if the caller
// gave a buffer and its size, check its byte sum, and fill the other results through Outputs last.
// The writer builds a header that meets the same checks and puts the finished file in place by
// renaming.
bool Utf8Path(const WCHAR* path, std::string* out) {
  if (!path || !path[0]) return false;
  int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out->assign((size_t)n, '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, path, -1, &(*out)[0], n, nullptr, nullptr) != n) return false;
  // The count n includes the terminator because the input length was -1. Left in, it would cut off
  // the ".part" suffix added later.
  out->resize((size_t)n - 1);
  return true;
}

// The header checks shared by both readers: magic, a name terminated within
// its 16 bytes (it is compared as text later), and a payload that is the
// rest of the file and fits a flash.
bool CheckHeader(const FirmwareImageHeader& h, uint64_t fileSize) {
  if (memcmp(h.magic, "ZFB1", 4) != 0) return false;
  if (memchr(h.name, 0, sizeof(h.name)) == nullptr) return false;
  // The size is tested first because the unsigned subtraction would wrap for a file shorter than
  // the header. A 1036-byte file must declare a payload of 1000.
  if (fileSize < sizeof(h) || (uint64_t)h.payloadLength != fileSize - sizeof(h)) return false;
  if (h.payloadLength > kMaxFirmwarePayload) return false;
  return true;
}

// Null outputs are skipped. A given name must have room for 16 bytes, as all of them are cleared
// first.
void Outputs(const FirmwareImageHeader& h, char* name, BYTE* hardwareVersion, BYTE* instanceId,
             DWORD* firmwareVersion, DWORD* length) {
  if (name) {
    memset(name, 0, 16);
    memcpy(name, h.name, strnlen(h.name, 16));
  }
  if (hardwareVersion) *hardwareVersion = h.hardwareVersion;
  if (instanceId) *instanceId = h.instanceId;
  if (firmwareVersion) *firmwareVersion = h.firmwareVersion;
  if (length) *length = h.payloadLength;
}

}  // namespace

// At the largest payload the sum is at most 8388608 * 255 = 2139095040, so it does not wrap.
DWORD ComputeByteSum(const BYTE* payload, DWORD length) {
  DWORD sum = 0;
  for (DWORD i = 0; i < length; ++i) sum += payload[i];
  return sum;
}

bool ReadFirmwareImageFile(const WCHAR* path, char* name, BYTE* hardwareVersion, BYTE* instanceId,
                           DWORD* firmwareVersion, BYTE* payload, DWORD* length) {
  std::string p;
  if (!Utf8Path(path, &p)) return false;
  FILE* f = fopen(p.c_str(), "rb");
  if (!f) return false;
  bool ok = false;
  FirmwareImageHeader h;
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size >= 0 && fseek(f, 0, SEEK_SET) == 0 && fread(&h, sizeof(h), 1, f) == 1 && CheckHeader(h, (uint64_t)size)) {
    ok = true;
    // Without both pointers this is a header-only read: the byte sum is not checked and length
    // serves purely as output.
    if (payload && length) {
      // A zero-length payload is no image: a one-item read of nothing fails.
      ok = *length >= h.payloadLength && h.payloadLength > 0 && fread(payload, h.payloadLength, 1, f) == 1 &&
           ComputeByteSum(payload, h.payloadLength) == h.byteSum;
      if (!ok) *length = 0;
    }
    if (ok) Outputs(h, name, hardwareVersion, instanceId, firmwareVersion, length);
  }
  fclose(f);
  return ok;
}

bool ParseFirmwareImage(const BYTE* data, size_t size, char* name, BYTE* hardwareVersion, BYTE* instanceId,
                        DWORD* firmwareVersion, BYTE* payload, DWORD* length) {
  FirmwareImageHeader h;
  if (!data || size < sizeof(h)) return false;
  // Copied out because data need not be aligned for the header type.
  memcpy(&h, data, sizeof(h));
  if (!CheckHeader(h, size)) return false;
  if (payload && length) {
    bool ok = *length >= h.payloadLength && h.payloadLength > 0;
    if (ok) {
      // The sum is taken over the copy, so a mismatch leaves the caller's buffer already
      // overwritten.
      memcpy(payload, data + sizeof(h), h.payloadLength);
      ok = ComputeByteSum(payload, h.payloadLength) == h.byteSum;
    }
    if (!ok) {
      *length = 0;
      return false;
    }
  }
  Outputs(h, name, hardwareVersion, instanceId, firmwareVersion, length);
  return true;
}

bool WriteFirmwareImageFile(const WCHAR* path, const char* name, BYTE hardwareVersion, BYTE instanceId,
                            DWORD firmwareVersion, const BYTE* payload, DWORD length) {
  std::string p;
  if (!Utf8Path(path, &p) || !payload || length == 0) return false;
  FirmwareImageHeader h;
  memset(&h, 0, sizeof(h));
  memcpy(h.magic, "ZFB1", 4);
  // At most 15 bytes are copied into the cleared field, which keeps the terminator CheckHeader
  // requires.
  if (name) memcpy(h.name, name, strnlen(name, sizeof(h.name) - 1));
  h.hardwareVersion = hardwareVersion;
  h.instanceId = instanceId;
  h.firmwareVersion = firmwareVersion;
  h.payloadLength = length;
  h.byteSum = ComputeByteSum(payload, length);
  // Written beside the target and renamed over it only when complete, so a
  // failed backup leaves an earlier image at that path as it was.
  std::string temp = p + ".part";
  FILE* f = fopen(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(&h, sizeof(h), 1, f) == 1 && fwrite(payload, length, 1, f) == 1;
  // fclose comes first so the file is closed even after a failed write. Buffered data may be
  // written only now, so its result counts too.
  ok = (fclose(f) == 0) && ok;
  if (ok) ok = rename(temp.c_str(), p.c_str()) == 0;
  if (!ok) remove(temp.c_str());
  return ok;
}
