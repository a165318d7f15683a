// The MPEG-4 audio configuration that an AAC encoder and an AAC track share:
// the sampling-frequency index and the two-byte AudioSpecificConfig. The
// encoder, the muxer, the box writer and the rebuild of recordings all read
// and write it here, so that they agree on the bytes recovery relies on.
// Each caller keeps its own answer for a rate the table does not hold.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace zqmp4 {

// Sampling rates by frequency index. Indices 13 and 14 are reserved; 15 says
// that the rate follows in 24 bits.
constexpr int kAacRateCount = 13;
constexpr uint32_t kAacRates[kAacRateCount] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};
constexpr int kAacExplicitRateIndex = 15;

// The frequency index of a rate, -1 for a rate the table does not hold.
inline int AacRateIndex(uint32_t rate) {
  for (int i = 0; i < kAacRateCount; ++i)
    if (kAacRates[i] == rate) return i;
  return -1;
}

// The rate of a frequency index, 0 outside the table.
inline uint32_t AacIndexRate(int index) { return index >= 0 && index < kAacRateCount ? kAacRates[index] : 0; }

// The two-byte AudioSpecificConfig: object type (5 bits), frequency index
// (4 bits), channel configuration (4 bits) and three flag bits, all zero.
inline void BuildAacConfig(unsigned objectType, unsigned rateIndex, unsigned channels, uint8_t out[2]) {
  const unsigned config = objectType << 11 | rateIndex << 7 | channels << 3;
  out[0] = static_cast<uint8_t>(config >> 8);
  out[1] = static_cast<uint8_t>(config);
}

struct AacConfig {
  unsigned objectType;
  unsigned rateIndex;  // kAacExplicitRateIndex when the rate is written out
  uint32_t rate;       // 0 for a reserved index
  unsigned channels;   // the channel configuration
};

// Reads an AudioSpecificConfig with a 5-bit object type, from the two-byte
// form or the one with the rate written out. False when the bytes are too
// few for the form they begin.
inline bool ParseAacConfig(const uint8_t* data, size_t size, AacConfig* config) {
  if (!data || size < 2) return false;
  AacConfig c;
  c.objectType = data[0] >> 3;
  c.rateIndex = (data[0] & 0x07u) << 1 | data[1] >> 7;
  if (c.rateIndex == kAacExplicitRateIndex) {
    if (size < 5) return false;
    c.rate = (data[1] & 0x7Fu) << 17 | uint32_t(data[2]) << 9 | uint32_t(data[3]) << 1 | data[4] >> 7;
    c.channels = (data[4] >> 3) & 0x0Fu;
  } else {
    c.rate = AacIndexRate(static_cast<int>(c.rateIndex));
    c.channels = (data[1] >> 3) & 0x0Fu;
  }
  *config = c;
  return true;
}

}  // namespace zqmp4
