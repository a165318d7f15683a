/*
 * Parses the recovery side file into a RecoveryInfoTable. The overload taking a name opens the
 * file and hands the stream to the other one, which reads track records first and then sample
 * records until input or table space runs out. Neither reports an error: a caller judges the
 * result by what the table holds.
 */
#include "RecoveryInfo.h"

namespace zqmp4 {

namespace {

// Reads a big-endian number of 1 to 4 bytes, the size of b. The bytes 00 00 03 E8 give 1000. A
// short read leaves out unchanged.
bool ReadNumber(FILE* f, int bytes, uint32_t& out) {
  uint8_t b[4];
  if (fread(b, 1, static_cast<size_t>(bytes), f) != static_cast<size_t>(bytes)) return false;
  out = 0;
  for (int i = 0; i < bytes; ++i) out = (out << 8) | b[i];
  return true;
}

// Swaps the set in only once it is complete, so a truncated one leaves out as it was. A length of
// 0 succeeds with an empty set; one above 1024 ends the load.
bool ReadSet(FILE* f, std::vector<uint8_t>& out) {
  uint32_t n;
  if (!ReadNumber(f, 2, n) || n > RecoveryInfoTable::kMaxParameterSet) return false;
  std::vector<uint8_t> set(n);
  if (n && fread(set.data(), 1, n, f) != n) return false;
  out.swap(set);
  return true;
}

}  // namespace

void LoadRecoveryInfo(FILE* f, RecoveryInfoTable& t) {
  int c;
  // Track records come first; the first other byte starts the samples.
  for (;;) {
    c = fgetc(f);
    if (c == EOF) return;
    if (c == 'a') {
      uint32_t scale, duration, profile;
      // Locals take the values first, so a record cut short changes none of the audio fields.
      if (!ReadNumber(f, 4, scale) || !ReadNumber(f, 4, duration) || !ReadNumber(f, 1, profile)) return;
      t.audioTimeScale = scale;
      t.audioSampleDuration = duration;
      t.audioProfileLevel = static_cast<uint8_t>(profile);
    } else if (c == 'v') {
      uint32_t width, height, duration, lengthSize, profile;
      if (!ReadNumber(f, 2, width) || !ReadNumber(f, 2, height) || !ReadNumber(f, 4, duration) ||
          !ReadNumber(f, 1, lengthSize) || !ReadNumber(f, 1, profile))
        return;
      t.videoWidth = static_cast<uint16_t>(width);
      t.videoHeight = static_cast<uint16_t>(height);
      t.videoSampleDuration = duration;
      t.videoLengthSizeMinusOne = static_cast<uint8_t>(lengthSize);
      t.videoProfileLevel = static_cast<uint8_t>(profile);
      if (!ReadSet(f, t.sps)) return;
      if (!ReadSet(f, t.pps)) return;
    } else {
      // c already holds the type byte of the first sample, and the loop below relies on that.
      break;
    }
  }
  // From here on every record is a sample record, whatever its first byte.
  while (t.entries.size() < RecoveryInfoTable::kMaxEntries) {
    uint32_t size;
    if (!ReadNumber(f, 4, size)) return;
    const int type = c & 3;
    // Only the low two bits count, and 3 becomes 0. Such entries are still kept, since the rebuild
    // needs their size to step over the data.
    t.entries.push_back({type == 1 || type == 2 ? type : 0, size});
    c = fgetc(f);
    if (c == EOF) return;
  }
}

void LoadRecoveryInfo(const std::string& name, RecoveryInfoTable& t) {
  if (name.empty()) return;
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) return;
  LoadRecoveryInfo(f, t);
  fclose(f);
}

}  // namespace zqmp4
