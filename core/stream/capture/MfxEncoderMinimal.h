// The H.264 encoder as the capture handle's encoder slots use it. This build
// carries no encoding pipeline yet: the encoder opens nothing, so a slot can
// never be filled. The encoder library replaces this header and its source.
#pragma once

#include "EncodedFrame.h"
#include "zqplatform/win32.h"

struct IDirect3DSurface9;
struct IDirect3DDeviceManager9;

// Receives every encoded frame on the thread that fed the encoder; data and
// info are valid during the call only.
class IMfxEncoderCallback {
 public:
  virtual void OnEncodedFrame(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize,
                              int userValue) = 0;
};

// Parameters of CMfxEncoder::Open; fields an owner does not set stay zero.
struct EncoderInputParams {
  uint16_t targetUsage;
  uint32_t codecId;
  uint32_t inputFourCC;
  uint16_t pictureStructure;
  uint16_t width;
  uint16_t height;
  double frameRate;
  uint16_t bitRateKbps;
  uint32_t numViews;
  uint16_t outputWidth;
  uint16_t outputHeight;
  int memoryType;  // 0 system memory, 1 Direct3D 9 surfaces
  uint8_t hardwareImpl;
  IDirect3DDeviceManager9* deviceManager;
  uint16_t codecProfile;
  uint16_t gopSize;
  uint16_t gopRefDist;
  uint16_t lowLatency[2];
  int userValue;
};

class CMfxEncoder {
 public:
  CMfxEncoder();
  virtual ~CMfxEncoder();
  int Open(const EncoderInputParams* params, IMfxEncoderCallback* callback);
  int EncodeFrame(const BYTE* data, int length);
  int EncodeSurface(IDirect3DSurface9* surface);
  void Flush();
  void Close();
  int ForceKeyFrame();
  int GetExtraData(BYTE** data);

  CMfxEncoder(const CMfxEncoder&) = delete;
  CMfxEncoder& operator=(const CMfxEncoder&) = delete;

 private:
  IMfxEncoderCallback* m_callback;
};
