// Test pictures in every input layout, a recording callback, and the ffmpeg
// tools as independent readers of what the encoder wrote.
#pragma once

#include <stdint.h>

#include <string>
#include <thread>
#include <vector>

#include <mfx/mfxvideo.h>

#include "MfxEncoder.h"

namespace enctest {

// A moving picture with smooth gradients and a few edges: frame `index` of a
// width x height I420 sequence.
std::vector<uint8_t> MakeI420(int width, int height, int index);
// The same picture in the other layouts the encoder takes.
std::vector<uint8_t> I420ToNV12(const std::vector<uint8_t>& i420, int width, int height);
std::vector<uint8_t> I420ToYUY2(const std::vector<uint8_t>& i420, int width, int height);
// Bottom-up 32-bit BGRA, as capture RGB arrives.
std::vector<uint8_t> I420ToBottomUpBGRA(const std::vector<uint8_t>& i420, int width, int height);
// The BGRA picture in 4:2:0 by libswscale (BT.601, bicubic chroma): the RGB
// input as a 4:2:0 encoder can carry it.
std::vector<uint8_t> BottomUpBGRAToI420(const std::vector<uint8_t>& bgra, int width, int height);
// I420 scaled by libswscale's bicubic filter.
std::vector<uint8_t> ScaleI420(const std::vector<uint8_t>& i420, int width, int height, int outWidth,
                               int outHeight);

// The default bit-rate rule of the SDK's MP4 helpers, in kbit/s.
int CalcH264Bitrate(int qualityIndex, int width, int height, float framesPerSecond);

struct Delivered {
  std::vector<uint8_t> bytes;
  ENCODED_FRAME_INFO info;
  int infoSize;
  int userValue;
  std::thread::id thread;
};

class RecordingCallback : public IMfxEncoderCallback {
 public:
  int OnEncodedFrame(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize,
                     int userValue) override;
  std::vector<Delivered> frames;
  // The Annex B stream of everything delivered, in order.
  std::vector<uint8_t> Stream() const;
};

std::string MakeTempDir();
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

struct CommandResult {
  int status;
  std::string out, err;
};
CommandResult Run(const std::string& command);

// ffmpeg -v error -xerror decoding the file: its standard error (empty when clean).
std::string DecodeErrors(const std::string& path);
// Average PSNR (dB) of a decoded stream against a raw I420 reference.
double Psnr(const std::string& stream, const std::string& referenceI420, int width, int height);
// ffprobe -show_frames: key_frame of every frame in presentation order.
std::vector<int> KeyFrames(const std::string& path);
// ffprobe -show_frames: best-effort presentation times in seconds, in output order.
std::vector<double> FrameTimes(const std::string& path);
// A value of ffprobe -show_streams for the first video stream ("profile", "level", ...).
std::string StreamValue(const std::string& path, const std::string& key);

// A frame allocation request of the given layout, size, count and type.
mfxFrameAllocRequest Request(mfxU32 fourcc, mfxU16 w, mfxU16 h, mfxU16 count, mfxU16 type);

// Checks a stream scaled to outWidth x outHeight against the reference
// frames (I420 at that size): ffmpeg decodes it silently, at that size, at
// 35 dB or more.
void ExpectScaledStream(const RecordingCallback& cb, const std::vector<uint8_t>& reference, int outWidth,
                        int outHeight);

// Frames a stream holds by their NAL types: IDR count and total NAL units of type t.
int CountNal(const std::vector<uint8_t>& annexB, int type);

// An EncoderInputParams block of this size and layout, at 30 fps.
EncoderInputParams Params(int width, int height, uint32_t fourcc, int bitrateKbps, int gop = 30, int refDist = 1,
                          int lowLatency = 0, int targetUsage = 7);

const uint32_t kNV12 = 0x3231564E;
const uint32_t kYV12 = 0x32315659;
const uint32_t kYUY2 = 0x32595559;
const uint32_t kRGB4 = 0x34424752;

}  // namespace enctest
