// The MP4 writer behind the C interface. Samples go to the file in the order
// of WriteSample calls; a chunk is a run of consecutive samples of one track
// (ended by a sample of another track or after one second of the track's
// time). The sample data therefore lies in the order the side file lists it,
// which lets a rebuild find every sample from the side file alone.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zqplatform/win32.h"

namespace zqmp4 {

struct RecoveryInfoTable;

// Failures inside the writer; the C functions catch them and log them.
class MP4Error : public std::runtime_error {
 public:
  explicit MP4Error(const std::string& what) : std::runtime_error(what) {}
};

// The writer's log: failures go to standard error.
void LogError(const char* function, const char* text);

// Seconds since 1904-01-01, the epoch of the movie and track headers.
uint64_t Mp4Now();

// UTF-16 to UTF-8 with '\' turned into '/'. False on a malformed name.
bool PathToUtf8(const WCHAR* name, std::string& out);

struct MP4Track {
  uint32_t id = 0;
  bool video = false;
  uint32_t timeScale = 1000;
  uint64_t fixedDuration = 0;
  // video
  uint16_t width = 0, height = 0;
  uint8_t profile = 0, profileCompat = 0, level = 0, lengthSizeMinusOne = 3;
  std::vector<std::vector<uint8_t>> sps, pps;
  // audio
  uint8_t audioType = 0;
  uint16_t channels = 2;
  std::vector<uint8_t> esConfig;
  // sample tables
  std::vector<uint32_t> sizes;
  std::vector<std::pair<uint32_t, uint32_t>> stts;   // {count, delta}
  std::vector<std::pair<uint32_t, uint32_t>> ctts;   // {count, offset as a signed 32-bit value}
  bool anyRenderingOffset = false;
  bool anyNegativeOffset = false;  // written as a version 1 (signed) table
  std::vector<uint32_t> syncSamples;                 // 1-based
  struct Chunk {
    uint64_t offset;
    uint32_t samples;
  };
  std::vector<Chunk> chunks;
  uint64_t chunkDuration = 0;  // of the last chunk
  uint64_t duration = 0;       // sum of the sample durations
};

class MP4File {
 public:
  MP4File();
  ~MP4File();

  // Creates the file: ftyp, the mdat header, and the side file when
  // recoveryName is not empty.
  void Create(const std::string& name, const std::string& recoveryName, uint32_t flags, bool addFtyp,
              bool addIods, const char* majorBrand, uint32_t minorVersion, char** compatibleBrands,
              uint32_t compatibleBrandsCount);
  // Opens a recording that never closed for the rebuild. Throws when the file
  // is not an unfinished recording (a finished file among them) and then
  // leaves it untouched.
  void OpenForRecovery(const std::string& name);
  // Reads a side file into the table; a missing or damaged file gives what
  // could be read, possibly nothing.
  static void LoadRecoveryInfo(const std::string& recoveryName, RecoveryInfoTable& table);

  void SetTimeScale(uint32_t value);
  void SetVideoProfileLevel(uint8_t value) { m_videoProfile = value; }
  void SetAudioProfileLevel(uint8_t value) { m_audioProfile = value; }
  uint32_t AddH264VideoTrack(uint32_t timeScale, uint64_t sampleDuration, uint16_t width, uint16_t height,
                             uint8_t profile, uint8_t compat, uint8_t level, uint8_t lengthSizeMinusOne);
  void AddH264ParameterSet(uint32_t trackId, const uint8_t* data, uint16_t length, bool sequence);
  uint32_t AddAudioTrack(uint32_t timeScale, uint64_t sampleDuration, uint8_t audioType);
  void SetTrackESConfiguration(uint32_t trackId, const uint8_t* config, uint32_t size);
  void SetTrackIntegerProperty(uint32_t trackId, const char* name, int64_t value);
  // data NULL: the sample's bytes are already in the file at the current
  // position (rebuild); the position moves past them.
  void WriteSample(uint32_t trackId, const uint8_t* data, uint32_t size, uint64_t duration,
                   uint64_t renderingOffset, bool sync);
  // Moves the position past bytes that belong to no track (rebuild).
  void SkipData(uint64_t size);
  // Writes the index and closes. Throws on a write failure.
  void Close();

  // Rebuild support.
  uint64_t DataPosition() const { return m_position; }
  uint64_t PhysicalSize() const { return m_physicalSize; }
  // False when the bytes are not all in the file.
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t size);

  MP4Track* FindTrack(uint32_t trackId);

 private:
  // The boxes a new file starts with (ftyp, the mdat header).
  void WriteStart(uint32_t flags, bool addFtyp, bool addIods, const char* majorBrand, uint32_t minorVersion,
                  char** compatibleBrands, uint32_t compatibleBrandsCount);
  void WriteRaw(const void* data, size_t size);
  void RecordByte(uint8_t value);
  void RecordNumber(uint32_t value, int bytes);
  void RecordBlock(const uint8_t* data, size_t size);
  void RecordFlush();
  void CloseRecovery();
  std::vector<uint8_t> BuildMoov();

  FILE* m_file = nullptr;
  bool m_writing = false;
  bool m_use64 = false;
  uint64_t m_mdatStart = 0;     // first byte of the mdat box
  uint64_t m_mdatHeader = 0;    // 8 or 16
  bool m_freeBeforeMdat = false;
  uint64_t m_position = 0;      // end of the sample data
  uint64_t m_physicalSize = 0;  // of a reopened file
  uint32_t m_timeScale = 1000;
  uint64_t m_creationTime = 0;
  bool m_addIods = false;
  uint8_t m_audioProfile = 0xFF, m_videoProfile = 0xFF;
  std::vector<std::unique_ptr<MP4Track>> m_tracks;
  MP4Track* m_chunkTrack = nullptr;  // track of the chunk being filled
  // recovery side file
  FILE* m_recovery = nullptr;
  uint8_t m_scratch[4] = {0, 0, 0, 0};
  uint32_t m_recoveryVideoTrack = 0;
  uint32_t m_recoveryAudioTrack = 0;
};

}  // namespace zqmp4
