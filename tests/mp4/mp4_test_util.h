// Test inputs (H.264 from the ffmpeg tool, AAC from libavcodec), a reader of
// the index of MP4 files, and small file helpers.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace mp4test {

std::u16string U16(const std::string& s);
std::string MakeTempDir();
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& path);

struct CommandResult {
  int status;
  std::string out, err;
};
CommandResult RunCommand(const std::string& command);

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

// ffprobe's view: stream lines "codec_name=...,profile=...,..." and packet flags.
std::string Probe(const std::string& path, const std::string& entries);
// ffmpeg -v error -xerror -i path -f null -: its standard error.
std::string DecodeErrors(const std::string& path);

}  // namespace mp4test
