// The MP4 muxer: one MP4 file with at most one H.264 video track and one AAC
// audio track, each fed through a stream sink, and a recovery side file
// "<path>.info" from which an unfinished recording can be rebuilt.
#pragma once

#include <stdint.h>

#include <vector>

#include "mux/MP4StreamSink.h"
#include "MuxerModule.h"
#include "VoIPFramework.h"

class CMP4MuxerModule : public IMuxerModule {
 public:
  // Longest narrow path, terminator included, of a recording and of its
  // side file; longer names are refused, never cut.
  static const int kMaxPath = 260;

  CMP4MuxerModule();
  CStreamSink* GetReferenceStream() override;
  int WriteSample(CStreamSink* sink, int trackId, int64_t time, int sync, const BYTE* data, int length) override;
  virtual ~CMP4MuxerModule();
  virtual int Open(const WCHAR* path, int timeScale, int use64BitData, int recoverable);
  virtual void Release();
  virtual IVoIPSink* AddAudioStream(const WAVEFORMATEX* format, int samplesPerFrame, int unused);
  virtual int Start();
  virtual void Stop();

  IVoIPSink* AddVideoStream(int codec, const BYTE* data, int length, int width, int height, int reserved1,
                            float framesPerSecond, int reserved2, int bitrateKbps, int reserved3, int reserved4,
                            int width2, int height2);

  // Binding fields of the C interface: the producers a stop detaches.
  void* m_boundVideoCapture = nullptr;
  void* m_boundAudioCapture = nullptr;
  void* m_boundDSoundCapture = nullptr;
  void* m_boundMainRenderer = nullptr;
  void* m_boundVideoMixer = nullptr;
  int m_boundEncoderSlot = 0;

  static int CreatePathFolders(const char* path);
  // Offset just past the next 00 00 01 at or after from, or -1.
  static int FindStartCode(const BYTE* data, int length, int from);
  // Finds the first SPS and PPS of an Annex B stream; false without both.
  static bool FindParameterSets(const BYTE* data, int length, std::vector<BYTE>& sps, std::vector<BYTE>& pps);
  // Rebuilds an Annex B access unit as length-prefixed NAL units, leading
  // parameter sets, SEI and delimiters left out. False when no picture data
  // remains.
  static bool StartCodesToLengths(const BYTE* data, int length, std::vector<BYTE>& out, size_t& outLength);

 protected:
  // The frame duration in 100-ns units, carried exactly.
  IVoIPSink* AddH264Stream(const BYTE* data, int length, int width, int height, double frameDuration);
  void AddSink(CStreamSink* sink);

  CVoIPCritSec m_lock;
  std::vector<CStreamSink*> m_sinks;
  CStreamSink* m_reference = nullptr;
  void* m_file = nullptr;
  uint32_t m_timeScale = 0;
  std::vector<BYTE> m_buffer;
  int m_accepting = 0;
  char m_recoveryName[kMaxPath] = {0};
};

class CMP4MuxerModuleEx : public CMP4MuxerModule, public IMP4MuxerModule {
 public:
  void Destroy() override;
  // The module object ends through either name: Release deletes it as
  // Destroy does.
  void Release() override { Destroy(); }
  int AddVideoStream(IVoIPSink** sink, int reserved1, int reserved2, _ZQ_COLOR_FORMAT colorFormat, int width, int height,
                     int frameDuration) override;
  int AddAudioStream(IVoIPSink** sink, int sampleRate, int channels, int bitsPerSample) override;
  IVoIPSink* AddAudioStream(const WAVEFORMATEX* format, int samplesPerFrame, int unused) override {
    return CMP4MuxerModule::AddAudioStream(format, samplesPerFrame, unused);
  }
  int Start() override { return CMP4MuxerModule::Start(); }
  void Stop() override { CMP4MuxerModule::Stop(); }
  int AddH264VideoStream(IVoIPSink** sink, const BYTE* data, int length, int width, int height, int frameDuration,
                         int quality) override;
  int AddAACAudioStream(IVoIPSink** sink, const WAVEFORMATEX* format, int samplesPerFrame) override;
};
