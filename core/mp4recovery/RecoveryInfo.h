// The recovery side file: what a recording wrote about its tracks and the
// type and size of every sample, in file order. Numbers are big-endian.
//   'a' u32 time scale, u32 sample duration, u8 profile level
//   'v' u16 width, u16 height, u32 sample duration, u8 NAL length size - 1,
//       u8 profile level, then u16 n + n bytes SPS, u16 n + n bytes PPS
//   sample: u8 type (1 audio, 2 video, 0 other), u32 size
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace zqmp4 {

struct RecoveryInfoTable {
  static const size_t kMaxEntries = 8388608;
  static const size_t kMaxParameterSet = 1024;

  uint32_t audioTimeScale = 0;
  uint32_t audioSampleDuration = 0;
  uint8_t audioProfileLevel = 0;
  uint16_t videoWidth = 0;
  uint16_t videoHeight = 0;
  uint32_t videoSampleDuration = 0;
  uint8_t videoLengthSizeMinusOne = 0;
  uint8_t videoProfileLevel = 0;
  std::vector<uint8_t> sps, pps;
  struct Entry {
    int type;  // 1 audio, 2 video, 0 other
    uint32_t size;
  };
  std::vector<Entry> entries;
};

// Reads records until the end of the stream, the first incomplete record, or
// kMaxEntries samples; what was read before a fault stays in the table.
void LoadRecoveryInfo(FILE* stream, RecoveryInfoTable& table);
// A missing or unreadable file leaves the table empty.
void LoadRecoveryInfo(const std::string& name, RecoveryInfoTable& table);

}  // namespace zqmp4
