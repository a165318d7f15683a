// Test inputs (H.264 from the ffmpeg tool, AAC from libavcodec), a reader of
// the index of MP4 files, and small file helpers.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/tools.h"

namespace mp4test {

std::u16string U16(const std::string& s);
inline std::string MakeTempDir() { return zqtest::MakeTempDir("mp4"); }
using zqtest::ReadFile;
using zqtest::WriteFile;
bool FileExists(const std::string& path);

using CommandResult = zqtest::ToolResult;
inline CommandResult RunCommand(const std::string& command) { return zqtest::RunTool(command); }

struct AccessUnit {
  std::vector<uint8_t> bytes;  // Annex B, as the encoder delivers it
  bool key;
  bool idr;
};
// Encodes a test picture with libx264 through the ffmpeg tool; every access
// unit is led by its delimiter (and, for IDR pictures, SPS, PPS, SEI).
std::vector<AccessUnit> MakeH264(int width, int height, int frames, int gop, int slices,
                                 const std::string& profile = "high");
// NAL units of an Annex B buffer: {offset of the header byte, length}.
std::vector<std::pair<size_t, size_t>> SplitAnnexB(const std::vector<uint8_t>& bytes);

// Raw AAC LC frames of a tone, from libavcodec's encoder.
std::vector<std::vector<uint8_t>> MakeAac(int sampleRate, int channels, int frames);
std::vector<uint8_t> WithAdts(const std::vector<uint8_t>& raw, int sampleRate, int channels, bool crc = false);

struct Mp4Track {
  std::string handler;  // "vide" or "soun"
  uint32_t timeScale = 0;
  std::vector<uint32_t> sizes, durations;
  std::vector<uint64_t> offsets;  // per sample
  bool hasStss = false;
  std::vector<uint32_t> sync;  // 1-based
  std::vector<uint8_t> decoderConfig;  // AudioSpecificConfig of the esds
  uint16_t channels = 0;
  uint64_t mdhdDuration = 0;
};
struct Mp4Info {
  bool ok = false;
  std::string error;
  uint32_t movieTimeScale = 0;
  std::vector<Mp4Track> tracks;
  const Mp4Track* Find(const std::string& handler) const;
};
Mp4Info ReadMp4(const std::string& path);

// ffprobe's view: stream lines "codec_name=...,profile=...,..." and packet
// flags; ffmpeg -v error -xerror -i path -f null -: its standard error.
using zqtest::DecodeErrors;
using zqtest::Lines;
using zqtest::Probe;

}  // namespace mp4test
