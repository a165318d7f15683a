// Rebuild of a recording whose writer never closed: the sample data is in
// the file, in the order the side file lists it, behind an mdat header
// whose size was never written. The rebuild replays the side file's samples
// without their data and appends a new index.
#include <stdio.h>

#include <cmath>
#include <cstdlib>

#include "AACConfig.h"
#include "MP4File.h"
#include "MP4Interface.h"
#include "RecoveryInfo.h"

namespace zqmp4 {

namespace {

// The side file keeps no AudioSpecificConfig: the rate is the one closest to
// what the track's fixed duration implies for 1024-sample frames, among the
// twelve rates from 96000 to 8000 that the muxer writes.
int NearestRateIndex(uint32_t timeScale, uint32_t sampleDuration) {
  const double implied = 1024.0 * timeScale / sampleDuration;
  int best = 3;
  double bestDistance = 1e300;
  for (int i = 0; i < 12; ++i) {
    const double d = std::fabs(kAacRates[i] - implied);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

// Checks that a video sample's bytes are the length-prefixed NAL units the
// recording wrote, and tells whether it holds an IDR picture.
bool InspectVideoSample(MP4File& file, uint64_t position, uint32_t size, int lengthBytes, bool& idr) {
  idr = false;
  uint64_t offset = 0;
  if (size == 0) return false;
  while (offset < size) {
    uint8_t head[5];
    const size_t want = static_cast<size_t>(lengthBytes) + 1;
    if (size - offset < want || !file.ReadAt(position + offset, head, want)) return false;
    uint64_t length = 0;
    for (int i = 0; i < lengthBytes; ++i) length = (length << 8) | head[i];
    if (length == 0 || length > size - offset - lengthBytes) return false;
    if ((head[lengthBytes] & 0x1F) == 5) idr = true;
    offset += lengthBytes + length;
  }
  return true;
}

// The side file keeps only the video track's truncated fixed duration
// (33 at 1000 units per second for both 30 and 29.97 frames per second).
// Rates are whole numbers or one of the 1000/1001 television rates.
// Replaying that fixed duration lets the video drift against the exactly
// rebuilt audio by one per cent. The candidates are the integer and
// 1000/1001 rates that give the recorded duration; with audio in the side
// file, the one nearest to the rate the interleaving shows is taken (the
// sinks keep both tracks within two seconds of each other). Returns 0 when
// no rate can be told, and the fixed duration is used.
double VideoFrameRate(const RecoveryInfoTable& table, uint32_t timeScale, double audioSeconds, size_t videoCount) {
  std::vector<double> candidates;
  auto consider = [&](double rate) {
    const long double exact = static_cast<long double>(timeScale) / rate;
    if (static_cast<uint64_t>(exact + 1e-6L) == table.videoSampleDuration) candidates.push_back(rate);
  };
  for (int n = 1; n <= 240; ++n) consider(n);
  for (int n : {24, 30, 48, 60, 120, 240}) consider(n * 1000.0 / 1001.0);
  if (candidates.empty()) return 0;
  if (candidates.size() == 1) return candidates[0];
  if (audioSeconds <= 0 || videoCount == 0) return 0;
  const double measured = videoCount / audioSeconds;
  double best = 0, bestDistance = 1e300;
  for (double c : candidates) {
    if (std::fabs(c - measured) < bestDistance) {
      bestDistance = std::fabs(c - measured);
      best = c;
    }
  }
  return best;
}

void Rebuild(MP4File& file, const RecoveryInfoTable& table) {
  // Every track of a recording has the file's time scale, and only the audio
  // record carries it; without audio the recording default of 1000 is used.
  const uint32_t timeScale = table.audioTimeScale ? table.audioTimeScale : 1000;
  file.SetTimeScale(timeScale);

  uint32_t audioTrack = 0;
  int rateIndex = 3;
  bool exactAudioTiming = false;
  if (table.audioTimeScale && table.audioSampleDuration) {
    audioTrack = file.AddAudioTrack(table.audioTimeScale, table.audioSampleDuration, MP4_MPEG4_AUDIO_TYPE);
    file.SetAudioProfileLevel(table.audioProfileLevel);
    rateIndex = NearestRateIndex(table.audioTimeScale, table.audioSampleDuration);
    // When the inferred rate gives the recorded fixed duration, the frames'
    // own durations can be rebuilt exactly instead of the truncated one.
    exactAudioTiming =
        uint64_t(1024) * table.audioTimeScale / kAacRates[rateIndex] == table.audioSampleDuration;
  }

  uint32_t videoTrack = 0;
  int lengthBytes = table.videoLengthSizeMinusOne + 1;
  if (table.videoSampleDuration && table.videoWidth && table.videoHeight && table.sps.size() >= 4 &&
      !table.pps.empty() && lengthBytes != 3) {
    videoTrack = file.AddH264VideoTrack(timeScale, table.videoSampleDuration, table.videoWidth,
                                        table.videoHeight, table.sps[1], table.sps[2], table.sps[3],
                                        table.videoLengthSizeMinusOne);
    file.SetVideoProfileLevel(table.videoProfileLevel);
    file.AddH264ParameterSet(videoTrack, table.sps.data(), static_cast<uint16_t>(table.sps.size()), true);
    file.AddH264ParameterSet(videoTrack, table.pps.data(), static_cast<uint16_t>(table.pps.size()), false);
  }

  double videoRate = 0;
  if (videoTrack) {
    size_t videoCount = 0, audioCount = 0;
    for (const auto& entry : table.entries) {
      videoCount += entry.type == 2;
      audioCount += entry.type == 1;
    }
    const double audioSeconds = audioTrack ? audioCount * 1024.0 / kAacRates[rateIndex] : 0;
    videoRate = VideoFrameRate(table, timeScale, audioSeconds, videoCount);
  }

  int channels = 0, audioFramesLooked = 0;
  uint64_t audioFrames = 0, audioEnd = 0;
  uint64_t videoFrames = 0, videoEnd = 0;
  for (const auto& entry : table.entries) {
    const uint64_t position = file.DataPosition();
    // A record whose data never reached the file ends the rebuild: nothing
    // after it can be trusted to lie where the side file says.
    if (position > file.PhysicalSize() || entry.size > file.PhysicalSize() - position) break;
    if (entry.type == 2 && videoTrack) {
      bool idr = false;
      if (!InspectVideoSample(file, position, entry.size, lengthBytes, idr)) break;
      uint64_t duration = MP4_INVALID_DURATION;
      if (videoRate > 0) {
        // The same cumulative rounding as the recording's sink.
        ++videoFrames;
        const long double exact = static_cast<long double>(videoFrames) * timeScale / videoRate;
        const uint64_t end = static_cast<uint64_t>(exact + 1e-6L);
        duration = end - videoEnd;
        videoEnd = end;
      }
      file.WriteSample(videoTrack, nullptr, entry.size, duration, 0, idr);
    } else if (entry.type == 1 && audioTrack) {
      if (channels == 0 && audioFramesLooked < 16) {
        // The first syntax element of a raw AAC frame: a single channel
        // element means mono, a channel pair stereo. Frames that begin with
        // a fill or data element (an encoder's first frame often does) are
        // passed over.
        ++audioFramesLooked;
        uint8_t first = 0;
        if (entry.size && file.ReadAt(position, &first, 1)) {
          if ((first >> 5) == 0) channels = 1;
          if ((first >> 5) == 1) channels = 2;
        }
      }
      uint64_t duration = MP4_INVALID_DURATION;
      if (exactAudioTiming) {
        ++audioFrames;
        const uint64_t end = audioFrames * 1024 * table.audioTimeScale / kAacRates[rateIndex];
        duration = end - audioEnd;
        audioEnd = end;
      }
      file.WriteSample(audioTrack, nullptr, entry.size, duration, 0, true);
    } else {
      file.SkipData(entry.size);
    }
  }

  if (audioTrack) {
    if (channels == 0) channels = 2;
    uint8_t asc[2];
    BuildAacConfig(2, static_cast<unsigned>(rateIndex), static_cast<unsigned>(channels), asc);  // 2: low complexity
    file.SetTrackESConfiguration(audioTrack, asc, 2);
    file.SetTrackIntegerProperty(audioTrack, "mdia.minf.stbl.stsd.mp4a.channels", channels);
  }
}

}  // namespace

void MP4File::LoadRecoveryInfo(const std::string& recoveryName, RecoveryInfoTable& table) {
  zqmp4::LoadRecoveryInfo(recoveryName, table);
}

}  // namespace zqmp4

extern "C" bool MP4Close2(const WCHAR* mp4FileName, const WCHAR* recoveryFileName, uint32_t /*flags*/) {
  using namespace zqmp4;
  if (!mp4FileName) return false;
  std::string name, recovery;
  if (!PathToUtf8(mp4FileName, name)) return false;
  if (recoveryFileName && !PathToUtf8(recoveryFileName, recovery)) recovery.clear();
  RecoveryInfoTable table;
  try {
    MP4File::LoadRecoveryInfo(recovery, table);
  } catch (const std::bad_alloc&) {
    LogError("MP4Close2", "out of memory");
    return false;
  }
  printf("mp4v2 load info %d \n", static_cast<int>(table.entries.size()));
  fflush(stdout);
  try {
    MP4File file;
    file.OpenForRecovery(name);
    Rebuild(file, table);
    file.Close();
    return true;
  } catch (const std::exception& e) {
    LogError("MP4Close2", e.what());
  } catch (...) {
    LogError("MP4Close2", "failed");
  }
  return false;
}
