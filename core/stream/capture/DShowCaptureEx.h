// The object behind every video capture handle of the C interface: the
// capture graph plus what an application binds to it. Each frame is fanned
// out under the handle's one lock in a fixed order: snapshot writer, AVI
// recorder, encoder slots 0 to 3, plain frame callback, timed frame callback.
#pragma once

#include "capture/DShowCapture.h"
#include "MfxEncoder.h"
#include "mux/AVIFile2.h"
#include "snapshot/VideoSnapshotModule.h"
#include "VoIPFramework.h"
#include "ZQStream.h"

class CMP4MuxerModule;

struct H264_ENCODER_SLOT {
  CMfxEncoder* encoder;  // owned by the slot
  ENCODED_FRAME_CALLBACK callback;
  void* user;
  int width;   // encoded picture size
  int height;
  int frameDuration;  // 100-nanosecond units
  int bitRate;        // kbit/s
  IVoIPSink* mp4Sink;  // borrowed from the MP4 muxer
  int count;           // encoded frames that came back since the slot was filled
};

class CDShowCaptureEx : public CDShowCapture, public IVoIPSourceEx, public IMfxEncoderCallback {
 public:
  static const int kSlotCount = 4;

  CDShowCaptureEx();
  // Closes the graph first, so that no frame arrives while the rest goes,
  // then any encoder the application left open.
  ~CDShowCaptureEx() override;

  int SetFormat(const VIDEO_FORMAT_INFO* format);
  int SetCallback(VIDEO_CAPTURE_CALLBACK callback, void* user, int directDelivery);
  int SetCallbackEx(VIDEO_CAPTURE_CALLBACK_EX callback, void* user, int directDelivery);
  int CreateSnapShot(const WCHAR* path, int quality);
  int CreateSnapShotEx(const WCHAR* path, int count, int quality);
  // 1 while the snapshot writer's job still has pictures to write.
  int IsSnapshotRunning() { return m_snapshot.IsRunning(); }
  // NULL unbinds. A file stays bound when the current format cannot be read.
  int SetAVIFile(CAVIFile2* file);
  int OpenH264Encoder(const _H264_ENCODER_PARAM* param, ENCODED_FRAME_CALLBACK callback, void* user, int slot);
  // Frames the drain produces reach neither the callback nor the MP4 track.
  void CloseH264Encoder(int slot);
  int ForceKeyFrame(int slot);
  int SetMP4VideoSink(CMP4MuxerModule* muxer, int slot);

  // IVoIPSourceEx: frames from the pull queue; neither takes the lock.
  UINT_PTR GetFrame(const BYTE** data, int* length, const void** info, int* infoSize) override;
  void ReleaseFrame(UINT_PTR token) override;

  // IMfxEncoderCallback: userValue is the slot index.
  int OnEncodedFrame(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize,
                     int userValue) override;

  void OnSample(BYTE* data, int length, const REFERENCE_TIME* startTime) override;

  // The 90 kHz time of an encoded frame: the frame index one frame early
  // plus the encoder's own reordering delay, in 64 bits throughout.
  static int64_t EncodedFrameTime(int count, int frameDuration, uint64_t encoderTime, int64_t encoderDecodeTime);

 protected:
  CVoIPCritSec m_lock;
  VIDEO_CAPTURE_CALLBACK m_callback;
  VIDEO_CAPTURE_CALLBACK_EX m_callbackEx;
  void* m_user;
  CVideoSnapshotModule m_snapshot;
  RAW_FRAME_INFO m_frameInfo;
  int m_width;
  int m_height;
  int m_frameDuration;
  _ZQ_COLOR_FORMAT m_colorFormat;
  CAVIFile2* m_aviFile;
  H264_ENCODER_SLOT m_slots[kSlotCount];
  LONGLONG m_timeOrigin;
  LONGLONG m_firstSampleTime;
  // The origin is taken at the first frame; a reference time of 0 is a
  // valid reading, so the origin's own value cannot say whether it was taken.
  int m_bOriginTaken;

 private:
  void ReleaseSlotEncoder(CMfxEncoder* encoder);
};
