#include "mux/MP4MuxerModule.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <cmath>
#include <new>
#include <string>

#include "mp4recovery/AACConfig.h"
#include "mp4recovery/MP4Interface.h"

namespace {

const int kH264 = 0x34363248;  // "H264" read as a little-endian 32-bit value
const size_t kMaxParameterSet = 8192;

std::u16string StreamName(size_t index) {
  const std::string narrow = "Stream" + std::to_string(index);
  return std::u16string(narrow.begin(), narrow.end());
}

// Capture frame durations are whole 100-ns units, so a 29.97 source reports
// 333667 for 333666.67. A duration within one unit of an integer or
// 1000/1001 rate is taken as that rate exactly, so that the track keeps the
// source's rate over any length of recording. The 1000/1001 rates are the
// television ones.
double ExactFrameDuration(double d) {
  for (int n = 1; n <= 240; ++n) {
    const double whole = 10000000.0 / n;
    if (std::fabs(d - whole) < 1.0) return whole;
  }
  for (int n : {24, 30, 48, 60, 120, 240}) {
    const double television = 10010000.0 / n;
    if (std::fabs(d - television) < 1.0) return television;
  }
  return d;
}

struct NalUnit {
  int begin, end;
};

// NAL units of an Annex B stream, split at every 3- or 4-byte start code,
// with the zero bytes that pad a unit before the next code removed.
std::vector<NalUnit> SplitNalUnits(const BYTE* data, int length) {
  std::vector<NalUnit> units;
  int pos = CMP4MuxerModule::FindStartCode(data, length, 0);
  while (pos >= 0) {
    const int next = CMP4MuxerModule::FindStartCode(data, length, pos);
    int end = next < 0 ? length : next - 3;
    while (end > pos && data[end - 1] == 0) --end;
    if (end > pos) units.push_back({pos, end});
    pos = next;
  }
  return units;
}

// Removes a file that a failed open created or emptied; only regular files,
// so that a device given as the path is never unlinked.
void RemoveCreated(const char* name) {
  struct stat st;
  if (name && name[0] && stat(name, &st) == 0 && S_ISREG(st.st_mode)) remove(name);
}

}  // namespace

CMP4MuxerModule::CMP4MuxerModule() = default;

CMP4MuxerModule::~CMP4MuxerModule() {
  Stop();
  if (m_file) {
    const bool finished = zqmp4::CloseFile(m_file);
    m_file = nullptr;
    // A file whose index could not be written (a full disk, say) is still
    // an unfinished recording: its side file is all that can rebuild it.
    if (finished && m_recoveryName[0]) remove(m_recoveryName);
  }
  for (CStreamSink* sink : m_sinks) delete sink;
  m_sinks.clear();
  m_reference = nullptr;
}

int CMP4MuxerModule::FindStartCode(const BYTE* data, int length, int from) {
  if (!data || from < 0) return -1;
  for (int i = from; i + 3 <= length; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
  return -1;
}

bool CMP4MuxerModule::FindParameterSets(const BYTE* data, int length, std::vector<BYTE>& sps,
                                        std::vector<BYTE>& pps) {
  sps.clear();
  pps.clear();
  if (!data || length <= 0) return false;
  for (const NalUnit& u : SplitNalUnits(data, length)) {
    const size_t size = static_cast<size_t>(u.end - u.begin);
    const int type = data[u.begin] & 0x1F;
    if (size > kMaxParameterSet) continue;
    if (type == 7 && sps.empty()) sps.assign(data + u.begin, data + u.end);
    if (type == 8 && pps.empty()) pps.assign(data + u.begin, data + u.end);
    if (!sps.empty() && !pps.empty()) return true;
  }
  return false;
}

bool CMP4MuxerModule::StartCodesToLengths(const BYTE* data, int length, std::vector<BYTE>& out,
                                          size_t& outLength) {
  outLength = 0;
  if (!data || length <= 0) return false;
  const std::vector<NalUnit> units = SplitNalUnits(data, length);
  size_t first = 0;
  while (first < units.size()) {
    const int type = data[units[first].begin] & 0x1F;
    if (type < 6 || type > 9) break;
    ++first;
  }
  if (first == units.size()) return false;
  size_t total = 0;
  for (size_t i = first; i < units.size(); ++i) total += 4 + static_cast<size_t>(units[i].end - units[i].begin);
  if (out.size() < total) out.resize(total);  // the work buffer only grows
  BYTE* p = out.data();
  for (size_t i = first; i < units.size(); ++i) {
    const uint32_t n = static_cast<uint32_t>(units[i].end - units[i].begin);
    p[0] = static_cast<BYTE>(n >> 24);
    p[1] = static_cast<BYTE>(n >> 16);
    p[2] = static_cast<BYTE>(n >> 8);
    p[3] = static_cast<BYTE>(n);
    memcpy(p + 4, data + units[i].begin, n);
    p += 4 + n;
  }
  outLength = total;
  return true;
}

int CMP4MuxerModule::CreatePathFolders(const char* path) {
  if (!path) return 0;
  const size_t length = strlen(path);
  if (length >= static_cast<size_t>(kMaxPath)) return 0;
  char buffer[kMaxPath];
  memcpy(buffer, path, length + 1);
  for (size_t i = 0; i < length; ++i) {
    if (buffer[i] != '\\' && buffer[i] != '/') continue;
    if (i == 0 || buffer[i - 1] == '/' || buffer[i - 1] == '\\') continue;  // root or doubled separator
    buffer[i] = 0;
    struct stat st;
    const bool exists = stat(buffer, &st) == 0 && S_ISDIR(st.st_mode);
    if (!exists && mkdir(buffer, 0777) != 0) return 0;
    buffer[i] = '/';
  }
  return 1;
}

int CMP4MuxerModule::Open(const WCHAR* path, int timeScale, int use64BitData, int recoverable) {
  if (!path || m_file) return 0;
  // A time scale the file cannot take is refused before anything is created
  // or emptied on the disk.
  if (timeScale == 0) return 0;
  CAutoConvertString convert(path, 0);
  const char* narrowText = convert.GetNarrow();
  if (!narrowText) return 0;
  std::string narrow(narrowText);
  for (char& c : narrow)
    if (c == '\\') c = '/';
  // A name that does not fit is refused: a cut name would create, and at
  // the end delete, some other file.
  const size_t limit = static_cast<size_t>(kMaxPath) - 1 - (recoverable ? strlen(".info") : 0);
  // Messages show the path as the caller wrote it.
  if (narrow.empty() || narrow.size() > limit) {
    printf("CMP4MuxerModule: Invalid path %s\n", narrowText);
    fflush(stdout);
    return 0;
  }
  FILE* probe = fopen(narrow.c_str(), "w");
  if (probe) {
    fclose(probe);
  } else {
    printf("CMP4MuxerModule: Build Path %s \n", narrowText);
    fflush(stdout);
    if (!CreatePathFolders(narrow.c_str())) {
      printf("CMP4MuxerModule: Invalid path %s\n", narrowText);
      fflush(stdout);
      return 0;
    }
  }
  if (recoverable) snprintf(m_recoveryName, sizeof m_recoveryName, "%s.info", narrow.c_str());
  CAutoConvertString recoveryWide(m_recoveryName, 0);
  const WCHAR* recovery = nullptr;
  // A failed open leaves no file behind: not the probe's empty file, not a
  // header without a recording, not a side file.
  auto fail = [&]() {
    if (m_file) {
      MP4Close(m_file, 0);
      m_file = nullptr;
    }
    RemoveCreated(narrow.c_str());
    RemoveCreated(m_recoveryName);
    m_recoveryName[0] = 0;
    return 0;
  };
  if (m_recoveryName[0]) {
    recovery = recoveryWide.GetWide();
    if (!recovery) return fail();
  }
  m_file = MP4Create(path, recovery, use64BitData ? MP4_CREATE_64BIT_DATA : 0);
  if (!m_file) return fail();
  m_timeScale = static_cast<uint32_t>(timeScale);
  if (!MP4SetTimeScale(m_file, m_timeScale)) return fail();
  return 1;
}

void CMP4MuxerModule::Release() {}

CStreamSink* CMP4MuxerModule::GetReferenceStream() { return m_reference; }

void CMP4MuxerModule::AddSink(CStreamSink* sink) {
  m_sinks.push_back(sink);
  if (!m_reference || m_reference->GetPriority() < sink->GetPriority()) m_reference = sink;
}

IVoIPSink* CMP4MuxerModule::AddVideoStream(int codec, const BYTE* data, int length, int width, int height, int,
                                           float framesPerSecond, int, int, int, int, int, int) {
  if (codec != kH264) return nullptr;
  if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond)) return nullptr;
  return AddH264Stream(data, length, width, height, 10000000.0 / framesPerSecond);
}

IVoIPSink* CMP4MuxerModule::AddH264Stream(const BYTE* data, int length, int width, int height,
                                          double frameDuration) {
  if (!m_file || !data || length <= 0 || !(frameDuration > 0) || !std::isfinite(frameDuration)) return nullptr;
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return nullptr;
  frameDuration = ExactFrameDuration(frameDuration);
  std::vector<BYTE> sps, pps;
  // The profile and level are read from SPS bytes 1 to 3.
  if (!FindParameterSets(data, length, sps, pps) || sps.size() < 4) return nullptr;
  MP4SetVideoProfileLevel(m_file, 0x7F);
  // Truncated like the sinks' ends: a product that is a whole number must
  // not land just below it (90000 units at 9 frames per second are 10000).
  const long double exact = static_cast<long double>(m_timeScale) * frameDuration / 10000000.0L;
  const MP4Duration sampleDuration = static_cast<MP4Duration>(exact + 1e-6L);
  const MP4TrackId track =
      MP4AddH264VideoTrack(m_file, m_timeScale, sampleDuration, static_cast<uint16_t>(width),
                           static_cast<uint16_t>(height), sps[1], sps[2], sps[3], 3);
  if (track == MP4_INVALID_TRACK_ID) return nullptr;
  MP4AddH264SequenceParameterSet(m_file, track, sps.data(), static_cast<uint16_t>(sps.size()));
  MP4AddH264PictureParameterSet(m_file, track, pps.data(), static_cast<uint16_t>(pps.size()));
  const std::u16string name = StreamName(m_sinks.size());
  CMP4VideoStreamSink* sink = new (std::nothrow)
      CMP4VideoStreamSink(m_timeScale, this, name.c_str(), static_cast<int>(track), frameDuration);
  if (!sink) return nullptr;
  AddSink(sink);
  return sink;
}

IVoIPSink* CMP4MuxerModule::AddAudioStream(const WAVEFORMATEX* format, int samplesPerFrame, int) {
  if (!m_file || !format || samplesPerFrame <= 0) return nullptr;
  const uint32_t rate = format->nSamplesPerSec;
  const uint32_t channels = format->nChannels;
  // The AudioSpecificConfig below carries 1 to 7 channels.
  if (rate == 0 || channels < 1 || channels > 7) return nullptr;
  const uint32_t sampleDuration =
      static_cast<uint32_t>(uint64_t(samplesPerFrame) * m_timeScale / rate);
  const MP4TrackId track = MP4AddAudioTrack(m_file, m_timeScale, sampleDuration, MP4_MPEG4_AUDIO_TYPE);
  if (track == MP4_INVALID_TRACK_ID) return nullptr;
  MP4SetAudioProfileLevel(m_file, 2);
  // The muxer knows the twelve rates from 96000 to 8000; any other is written
  // with the index of 44100.
  int index = zqmp4::AacRateIndex(rate);
  if (index < 0 || index > 11) index = 4;
  uint8_t asc[2];
  zqmp4::BuildAacConfig(2, static_cast<unsigned>(index), channels, asc);  // 2: low complexity
  MP4SetTrackESConfiguration(m_file, track, asc, 2);
  MP4SetTrackIntegerProperty(m_file, track, "mdia.minf.stbl.stsd.mp4a.channels", channels);
  const std::u16string name = StreamName(m_sinks.size());
  CMP4AudioStreamSink* sink = new (std::nothrow) CMP4AudioStreamSink(
      m_timeScale, rate, 1024, this, name.c_str(), static_cast<int>(track), samplesPerFrame * 10000000.0 / rate);
  if (!sink) return nullptr;
  AddSink(sink);
  return sink;
}

int CMP4MuxerModule::Start() {
  CVoIPAutoLock lock(&m_lock);
  m_accepting = 1;
  return 1;
}

void CMP4MuxerModule::Stop() {
  CVoIPAutoLock lock(&m_lock);
  m_accepting = 0;
}

int CMP4MuxerModule::WriteSample(CStreamSink* sink, int trackId, int64_t, int sync, const BYTE* data, int length) {
  CVoIPAutoLock lock(&m_lock);
  if (!m_accepting || !m_file || !sink || !data || length <= 0) return 0;
  const BYTE* sample = data;
  size_t size = static_cast<size_t>(length);
  MP4Duration duration;
  int64_t renderingOffset = 0;
  if (sink->IsAudio()) {
    CMP4AudioStreamSink* audio = dynamic_cast<CMP4AudioStreamSink*>(sink);
    if (!audio) return 0;
    if (length >= 2 && data[0] == 0xFF && (data[1] & 0xF0) == 0xF0) {
      // ADTS header: 7 bytes, 9 with its CRC (protection_absent 0).
      const size_t header = (data[1] & 0x01) ? 7 : 9;
      if (size <= header) return 0;
      sample += header;
      size -= header;
    }
    duration = audio->NextDuration();
  } else {
    CMP4VideoStreamSink* video = dynamic_cast<CMP4VideoStreamSink*>(sink);
    if (!video) return 0;
    if (!StartCodesToLengths(data, length, m_buffer, size)) return 0;
    sample = m_buffer.data();
    duration = video->NextDuration();
    renderingOffset = video->NextRenderingOffset();
  }
  return MP4WriteSample(m_file, static_cast<MP4TrackId>(trackId), sample, static_cast<uint32_t>(size), duration,
                        static_cast<MP4Duration>(renderingOffset), sync != 0)
             ? 1
             : 0;
}

void CMP4MuxerModuleEx::Destroy() { delete this; }

int CMP4MuxerModuleEx::AddVideoStream(IVoIPSink**, int, int, _ZQ_COLOR_FORMAT, int, int, int) { return 0; }

int CMP4MuxerModuleEx::AddAudioStream(IVoIPSink**, int, int, int) { return 0; }

int CMP4MuxerModuleEx::AddH264VideoStream(IVoIPSink** sink, const BYTE* data, int length, int width, int height,
                                          int frameDuration, int) {
  // The frame duration is carried as given: an integer rate would make a
  // 29.97 source run 3 % long against its audio.
  IVoIPSink* result = frameDuration > 0 ? AddH264Stream(data, length, width, height, frameDuration) : nullptr;
  if (sink) *sink = result;
  return 1;
}

int CMP4MuxerModuleEx::AddAACAudioStream(IVoIPSink** sink, const WAVEFORMATEX* format, int samplesPerFrame) {
  IVoIPSink* result = CMP4MuxerModule::AddAudioStream(format, samplesPerFrame, 20000);
  if (sink) *sink = result;
  return 1;
}

int IMP4MuxerModule::Create(const WCHAR* path, int timeScale, IMP4MuxerModule*& module) {
  CMP4MuxerModuleEx* muxer = new (std::nothrow) CMP4MuxerModuleEx();
  if (!muxer) return 0;
  if (!muxer->Open(path, timeScale, 1, 1)) {
    delete muxer;
    return 0;
  }
  module = muxer;
  return 1;
}
