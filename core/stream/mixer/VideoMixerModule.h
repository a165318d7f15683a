// The video mixer handle of the C interface: an active mixer whose output
// fans every composed frame out to a one-shot snapshot, the application's
// frame callback and an optional H.264 encoder, whose access units go to the
// application's encoded-frame callback and an optional MP4 video track.
#pragma once

#include "EncodedFrame.h"
#include "H264EncoderParam.h"
#include "MfxEncoder.h"
#include "mixer/ActiveVideoMixer.h"
#include "snapshot/VideoSnapshotModule.h"

class CMP4MuxerModule;

struct MixerCaptionStyle {
  int32_t fontSize;      // em height in pixels
  int32_t outlineWidth;  // pixels
  int32_t textColor;     // R, G, B in the low three bytes
  int32_t outlineColor;
  int32_t underline;
  int32_t bold;
  int32_t italic;
};
static_assert(sizeof(MixerCaptionStyle) == 28, "MixerCaptionStyle");

typedef void (*MIXER_TICK_CALLBACK)(void* user);
typedef void (*MIXER_FRAME_CALLBACK)(const BYTE* data, int length, const void* info, int infoSize, void* user);
typedef void (*MIXER_ENCODED_CALLBACK)(const BYTE* data, int length, const void* info, int infoSize, void* user);

class CActiveVideoMixerModule : public CActiveVideoMixer,
                                public IVoIPSink,
                                public IActiveVideoMixerCallback,
                                public IMfxEncoderCallback {
 public:
  CActiveVideoMixerModule(int width, int height, DWORD fourcc, float framesPerSecond);
  ~CActiveVideoMixerModule() override;

  void OnData(const void* data, int length, const void* info, int infoSize) override;
  void OnMixTick(int value) override;
  int OnEncodedFrame(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize,
                     int userValue) override;

  void SetCallbacks(MIXER_TICK_CALLBACK tick, void* tickUser, MIXER_FRAME_CALLBACK frame, void* frameUser);
  int OpenEncoder(const _H264_ENCODER_PARAM* param, MIXER_ENCODED_CALLBACK callback, void* user);
  void CloseEncoder();
  int SetMP4Muxer(CMP4MuxerModule* muxer);
  int CreateSnapshot(const WCHAR* path, int quality);

  // Encoder input layout for a canvas; 0 for a canvas that cannot be encoded.
  static DWORD EncoderInputFourCC(DWORD canvas);

 private:
  MIXER_TICK_CALLBACK m_tickCallback;
  void* m_tickUser;
  MIXER_FRAME_CALLBACK m_frameCallback;
  void* m_frameUser;
  CVoIPCritSec m_moduleLock;
  CMfxEncoder* m_encoder;
  DWORD m_canvasFourCC;
  MIXER_ENCODED_CALLBACK m_encodedCallback;
  void* m_encodedUser;
  int m_canvasWidth;
  int m_canvasHeight;
  int m_encoderWidth;
  int m_encoderHeight;
  int m_frameDuration;
  int m_bitRate;
  int m_encodedCount;
  IVoIPSink* m_mp4Sink;
  CVideoSnapshotModule m_snapshot;
  // The canvas packed the way the encoder reads it: rows without padding,
  // 32-bit RGB bottom-up.
  BYTE* m_packed;
  int m_packedBytes;
};
