// The exported H.264 encoder module: raw frames in through its sink, paced
// to the configured frame rate, encoded access units out to a sink of the
// application's (an MP4 muxer's video sink, say) with 90 kHz times.
#pragma once

#include "ColorFormat.h"
#include "H264EncoderParam.h"
#include "VoIPFramework.h"

class IVideoEncoderModule {
 public:
  // Flushes the encoder (the last access units still reach the sink) and
  // deletes the module.
  virtual void Destroy() = 0;
  // Kept for the interface's layout; always 0.
  virtual int Reserved1() = 0;
  // SPS then PPS, each with a 4-byte start code; valid until Destroy.
  virtual int GetExtraData(BYTE** data) = 0;
  // Kept for the interface's layout; always 0.
  virtual int Reserved2() = 0;
  virtual void ForceKeyFrame() = 0;
  // The frame input: raw frames in the configured colour format and size,
  // with a RAW_FRAME_INFO (24) or no info (NULL, 0).
  virtual IVoIPSink* GetSink() = 0;
  // Where access units go, with an ENCODED_FRAME_INFO (32); NULL drops them.
  virtual void SetSink(IVoIPSink* sink) = 0;
};

class IH264EncoderModule : public IVideoEncoderModule {
 public:
  // Always 1; each pointer may be NULL.
  virtual int GetStatistics(int* framesOut, int* bytesOut, int* bytesPerSecond, double* framesPerSecond) = 0;

  // Accepts NV12, I420 and YUYV. 1 with `module` set, or 0 with it untouched.
  static int Create(_ZQ_COLOR_FORMAT colorFormat, const _H264_ENCODER_PARAM* param, IH264EncoderModule*& module);
};
