// Rebuild of an unfinished recording from an arbitrary side file and
// arbitrary sample data. Input: byte 0 selects the mdat header form and
// whether a valid track header leads the side file, bytes 1-2 give the
// length of the sample data that follows; the rest is the side file.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "MP4Interface.h"

namespace {

std::string g_dir;

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void Write(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}

void RemoveFiles() {
  unlink((g_dir + "/f.mp4").c_str());
  unlink((g_dir + "/f.mp4.info").c_str());
  rmdir(g_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/zq-mp4-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) abort();
  g_dir = pattern;
  atexit(RemoveFiles);
  // The rebuild reports its entry count on standard output.
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  size_t dataLength = (size_t(data[1]) << 8) | data[2];
  data += 3;
  size -= 3;
  if (dataLength > size) dataLength = size;

  static const uint8_t ftyp[24] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'm', 'p', '4', '2', 0, 0, 0, 0,
                                   'm', 'p', '4', '2', 'i', 's', 'o', 'm'};
  static const uint8_t mdat64[16] = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 0};
  static const uint8_t mdat32[16] = {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 'm', 'd', 'a', 't'};
  std::vector<uint8_t> mp4(ftyp, ftyp + sizeof ftyp);
  const uint8_t* header = (mode & 1) ? mdat32 : mdat64;
  mp4.insert(mp4.end(), header, header + 16);
  if (mode & 4) mp4.resize(mp4.size() - 4 - (mode >> 5));  // a damaged header
  mp4.insert(mp4.end(), data, data + dataLength);

  std::vector<uint8_t> side;
  if (mode & 2) {
    static const uint8_t tracks[] = {'v', 0, 160, 0, 120, 0, 0, 0, 33, 3, 0x7F, 0, 4, 0x67, 0x42, 0xC0, 0x1E,
                                     0, 2, 0x68, 0xCE, 'a', 0, 0, 3, 0xE8, 0, 0, 0, 21, 2};
    side.assign(tracks, tracks + sizeof tracks);
  }
  side.insert(side.end(), data + dataLength, data + size);

  const std::string mp4Name = g_dir + "/f.mp4", sideName = g_dir + "/f.mp4.info";
  Write(mp4Name, mp4.data(), mp4.size());
  Write(sideName, side.data(), side.size());
  const std::u16string m = U16(mp4Name), s = U16(sideName);
  MP4Close2(m.c_str(), (mode & 8) ? nullptr : s.c_str(), 0);
  return 0;
}
