// Stream sinks of the MP4 muxer: one push sink per track. A sink drops video
// until the first key frame, keeps its track within two seconds of the
// reference stream and derives every sample's duration from its own frame
// count, never from the producers' time stamps.
#pragma once

#include <stdint.h>

#include <string>

#include "MuxerModule.h"
#include "VoIPFramework.h"

class CStreamSink : public IVoIPSink {
 public:
  CStreamSink(IMuxerModule* muxer, const WCHAR* name, int trackId, double frameDuration, int priority);
  void OnData(const void* data, int length, const void* info, int infoSize) override = 0;
  virtual ~CStreamSink();
  // Deletes the sink.
  virtual void Destroy();
  virtual int IsAudio() = 0;

  int GetPriority() const { return m_priority; }
  int GetTrackId() const { return m_trackId; }
  // Time of the sample being written (100-ns units); counts the sample
  // unless the track is more than two seconds away from the reference.
  int64_t NextTimestamp();
  // Time of the last sample taken, 0 before the first.
  int64_t CurrentTime();
  int32_t SampleCount();

 protected:
  CVoIPCritSec m_lock;
  int m_trackId;
  IMuxerModule* m_muxer;
  double m_frameDuration;
  int m_priority;
  int32_t m_sampleCount = 0;
  std::u16string m_name;
};

class CVideoStreamSink : public CStreamSink {
 public:
  CVideoStreamSink(IMuxerModule* muxer, const WCHAR* name, int trackId, double frameDuration);
  void OnData(const void* data, int length, const void* info, int infoSize) override;
  int IsAudio() override { return 0; }

 protected:
  int m_keyFrameSeen = 0;
};

class CMP4VideoStreamSink : public CVideoStreamSink {
 public:
  CMP4VideoStreamSink(uint32_t timeScale, IMuxerModule* muxer, const WCHAR* name, int trackId,
                      double frameDuration);
  // Keeps the presentation time of the frame info (90 kHz) for the sample.
  void OnData(const void* data, int length, const void* info, int infoSize) override;
  // Duration of the sample being written in time-scale units.
  uint64_t NextDuration();
  // Composition offset of the sample being written in time-scale units:
  // where the producer's presentation times put it against its place in
  // decode order, in whole frames (B-frames reorder by whole frames), below
  // 0 for a frame shown before the reference decoded ahead of it. 0 for
  // producers whose times do not move or are not presentation times.
  int64_t NextRenderingOffset();

 private:
  uint32_t m_timeScale;
  uint64_t m_lastEnd = 0;
  int m_pendingHasTime = 0;
  int64_t m_pendingTime = 0;
  int m_originSet = 0;
  int64_t m_origin = 0;
  int64_t m_offsetCount = 0;
};

class CAudioStreamSink : public CStreamSink {
 public:
  CAudioStreamSink(IMuxerModule* muxer, const WCHAR* name, int trackId, double frameDuration);
  void OnData(const void* data, int length, const void* info, int infoSize) override;
  int IsAudio() override { return 1; }
};

class CMP4AudioStreamSink : public CAudioStreamSink {
 public:
  CMP4AudioStreamSink(uint32_t timeScale, uint32_t sampleRate, uint32_t samplesPerFrame, IMuxerModule* muxer,
                      const WCHAR* name, int trackId, double frameDuration);
  void OnData(const void* data, int length, const void* info, int infoSize) override;
  uint64_t NextDuration();

 private:
  uint64_t m_frameCounter = 0;
  uint32_t m_sampleRate;
  uint32_t m_samplesPerFrame;
  uint32_t m_timeScale;
  uint64_t m_lastEnd = 0;
};

// True when an Annex B access unit holds an IDR slice.
bool AccessUnitHasIdr(const BYTE* data, int length);
