// The H.264 encoder of the core library: one facade over the encoding
// pipeline. Owners fill an EncoderInputParams block, open the encoder with a
// callback, push raw frames and receive every access unit through the
// callback, on their own thread, inside a later push or inside Flush.
#pragma once

#include <stdint.h>

#include "EncodedFrame.h"
#include "H264EncoderParam.h"
#include "zqplatform/win32.h"

class CEncodingPipeline;
struct IDirect3DSurface9;
struct IDirect3DDeviceManager9;

// Receives the encoder's access units (Annex B with start codes); data and
// info are valid only during the call, infoSize is 32.
class IMfxEncoderCallback {
 public:
  IMfxEncoderCallback() {}
  virtual int OnEncodedFrame(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize,
                             int userValue) = 0;
};

struct EncoderInputParams {
  uint16_t targetUsage;
  uint32_t codecId;            // FourCC, "AVC "
  uint32_t fourcc;             // input layout: "NV12", "YV12", "YUY2" or "RGB4"
  uint16_t pictureStructure;   // 1 progressive
  uint16_t sourceWidth;
  uint16_t sourceHeight;
  double frameRate;
  uint16_t bitrateKbps;
  uint16_t multiViewFlags;
  uint16_t jpegQuality;
  uint32_t viewCount;
  uint16_t outputWidth;
  uint16_t outputHeight;
  uint32_t memoryType;         // 0 system, 1 Direct3D 9, 2 Direct3D 11 video memory
  uint8_t useHardware;
  uint8_t lookAheadRateControl;
  uint16_t lookAheadDepth;
  IDirect3DDeviceManager9* deviceManager;
  uint32_t codecProfile;
  uint32_t gopSize;
  uint32_t gopRefDistance;
  uint16_t lowLatency;
  uint16_t refPicMarkRepetition;
  int32_t userValue;
};

// Fills a zeroed block from an application's parameters the way every owner
// does: the exact frame rate 10,000,000 / duration (never an integer
// division: a 29.97 source stays 30000/1001), the output size defaulting to
// the input size. Returns 0, leaving the block zeroed, for parameters no
// encoder can take: a size outside 2..4096 or odd, a duration of 0 or less,
// a bit rate outside 1..65,535 kbit/s (the block carries 16 bits) or an
// output size outside 2..4096.
int FillEncoderInputParams(const _H264_ENCODER_PARAM* param, uint32_t fourcc, uint32_t memoryType, int32_t userValue,
                           EncoderInputParams* out);

class CMfxEncoder {
 public:
  CMfxEncoder();
  virtual ~CMfxEncoder();

  int Open(const EncoderInputParams* params, IMfxEncoderCallback* callback);
  void Close();
  int ForceKeyFrame();
  // A frame shorter than its layout (Width x Height in `fourcc`) is refused.
  int EncodeFrame(const BYTE* data, int length);
  // Only for an encoder opened with memory type 1 or 2 (EncodeFrame only
  // for the others): the device copies the surface during the call.
  int EncodeSurface(IDirect3DSurface9* surface);
  void Flush();
  int GetExtraData(BYTE** data);

 private:
  CEncodingPipeline* m_pipeline;
};

// 1 when the MFX layer finds a hardware implementation (on any adapter, or
// on the default one), else 0. The answer behind ZQS_IsSupportH264HD.
int IsSupportH264HD();
