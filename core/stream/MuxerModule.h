// Muxer interfaces: the face stream sinks hand their samples to, the common
// base of the exported muxer modules, and the exported MP4 muxer module.
#pragma once

#include <stdint.h>

#include "ColorFormat.h"
#include "VoIPFramework.h"

class CStreamSink;

class IMuxerModule {
 public:
  // The sink that paces the others, or NULL.
  virtual CStreamSink* GetReferenceStream() = 0;
  virtual int WriteSample(CStreamSink* sink, int trackId, int64_t time, int sync, const BYTE* data,
                          int length) = 0;
};

class IBaseMuxerModule {
 public:
  virtual void Destroy() = 0;
  virtual int AddVideoStream(IVoIPSink** sink, int reserved1, int reserved2, _ZQ_COLOR_FORMAT colorFormat, int width,
                             int height, int frameDuration) = 0;
  virtual int AddAudioStream(IVoIPSink** sink, int sampleRate, int channels, int bitsPerSample) = 0;
  virtual int Start() = 0;
  virtual void Stop() = 0;
};

class IMP4MuxerModule : public IBaseMuxerModule {
 public:
  // data holds the encoder's extra data (or an access unit) with the SPS and
  // PPS; frameDuration is in 100-nanosecond units. *sink is NULL when the
  // track could not be added.
  virtual int AddH264VideoStream(IVoIPSink** sink, const BYTE* data, int length, int width, int height,
                                 int frameDuration, int quality) = 0;
  // format: a WAVEFORMATEX of the AAC output (nChannels, nSamplesPerSec).
  virtual int AddAACAudioStream(IVoIPSink** sink, const WAVEFORMATEX* format, int samplesPerFrame) = 0;

  // Records one MP4 file with a recovery side file "<path>.info".
  static int Create(const WCHAR* path, int timeScale, IMP4MuxerModule*& module);
};
