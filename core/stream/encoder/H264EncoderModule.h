// The H.264 encoder module: one CMfxEncoder behind the module framework.
#pragma once

#include <stdint.h>

#include "EncoderModule.h"
#include "MfxEncoder.h"
#include "VoIPFramework.h"

// Raw pictures enter through the sink side (OnData), and encoded frames come back through the
// callback side (OnEncodedFrame) and leave for m_sink. GetSink returns the object itself.
class CH264EncoderModule : public IMfxEncoderCallback, public IVoIPSink, public IH264EncoderModule {
 public:
  CH264EncoderModule();
  int OnEncodedFrame(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize,
                     int userValue) override;
  virtual ~CH264EncoderModule();

  void OnData(const void* data, int length, const void* info, int infoSize) override;

  void Destroy() override;
  int Reserved1() override { return 0; }
  int GetExtraData(BYTE** data) override;
  int Reserved2() override { return 0; }
  void ForceKeyFrame() override;
  IVoIPSink* GetSink() override;
  void SetSink(IVoIPSink* sink) override;
  int GetStatistics(int* framesOut, int* bytesOut, int* bytesPerSecond, double* framesPerSecond) override;

  int Init(_ZQ_COLOR_FORMAT colorFormat, const _H264_ENCODER_PARAM* param);

 private:
  // Owned; null before Init succeeds and after Destroy has released it.
  CMfxEncoder* m_encoder = nullptr;
  IVoIPSink* m_sink = nullptr;
  CVoIPCritSec m_lock;
  int32_t m_framesSubmitted = 0;
  int32_t m_framesDelivered = 0;
  uint32_t m_openTick = 0;
  // Smoothed time between incoming pictures, in 100 ns units.
  int64_t m_averageInterval = 0;
  int64_t m_frameDuration = 0;
  // Picture time received but not yet submitted; OnData leaves it at zero or below.
  int64_t m_credit = 0;
  uint32_t m_lastTick = 0;
  int32_t m_framesOut = 0;
  int32_t m_bytesOut = 0;
  int32_t m_bytesPerSecond = 0;
  double m_framesPerSecond = 0;
  // Tick at which the current statistics window began; windows last just over 5 seconds.
  uint32_t m_windowStart = 0;
  int32_t m_windowFrames = 0;
  int32_t m_windowBytes = 0;
  // 32-bit copy of m_frameDuration, used for the output time stamps.
  int32_t m_frameDuration32 = 0;
  // Bytes of one frame of the configured format and size.
  int64_t m_frameBytes = 0;
};
