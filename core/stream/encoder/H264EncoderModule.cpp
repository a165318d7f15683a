/*
 * Feeds raw pictures to one CMfxEncoder and passes the H.264 output on to a sink. Create builds
 * the object and runs Init, which has to succeed before pictures are pushed. OnData evens out
 * irregular arrival by submitting a picture zero, one or several times, so that the encoder sees
 * the configured frame rate. OnEncodedFrame, the callback given to the encoder, restamps each
 * output frame, forwards it and keeps the statistics. Frame input, SetSink and Destroy take the
 * same m_lock.
 */
#include "encoder/H264EncoderModule.h"

#include <string.h>

#include <new>

#include "zs/system/callguard.h"

namespace {

const DWORD kFourCC_NV12 = 0x3231564E;  // "NV12"
const DWORD kFourCC_I420 = 0x30323449;  // "I420"
const DWORD kFourCC_YUYV = 0x56595559;  // "YUYV"
const DWORD kFourCC_UNKN = 0x4E4B4E55;  // "UNKN"
const uint32_t kMfxNV12 = 0x3231564E;
const uint32_t kMfxYV12 = 0x32315659;
const uint32_t kMfxYUY2 = 0x32595559;

}  // namespace

CH264EncoderModule::CH264EncoderModule() {}

CH264EncoderModule::~CH264EncoderModule() {
  if (m_encoder) {
    m_encoder->Close();
    delete m_encoder;
  }
}

// Expects a fresh object, since m_encoder is overwritten without a release. After a 0 return
// m_encoder is null, so Create can simply delete the module.
int CH264EncoderModule::Init(_ZQ_COLOR_FORMAT colorFormat, const _H264_ENCODER_PARAM* param) {
  const DWORD fourcc = ColorFormatToFourCC(colorFormat);
  if (fourcc == kFourCC_UNKN) {
    OutputDebugStringA("Colorspace is unknown!\n");
    return 0;
  }
  uint32_t layout;
  if (fourcc == kFourCC_NV12)
    layout = kMfxNV12;
  else if (fourcc == kFourCC_I420)
    layout = kMfxYV12;
  else if (fourcc == kFourCC_YUYV)
    layout = kMfxYUY2;
  else {
    OutputDebugStringA("Colorspace is unsupported!\n");
    return 0;
  }
  // A zero duration, size or bit rate is refused here rather than divided by.
  EncoderInputParams params;
  if (!FillEncoderInputParams(param, layout, 0, 0, &params)) return 0;
  m_frameDuration = param->frameDuration;
  m_frameDuration32 = param->frameDuration;
  const int64_t pixels = static_cast<int64_t>(param->width) * param->height;
  // Smallest length OnData accepts: 640x480 needs 614400 bytes as YUYV and 460800 in the two 4:2:0
  // layouts.
  m_frameBytes = layout == kMfxYUY2 ? pixels * 2 : pixels * 3 / 2;

  m_encoder = new (std::nothrow) CMfxEncoder();
  if (!m_encoder) return 0;
  if (!m_encoder->Open(&params, this)) {
    m_encoder->Close();
    delete m_encoder;
    m_encoder = nullptr;
    return 0;
  }
  m_framesDelivered = m_framesSubmitted = 0;
  m_openTick = m_lastTick = m_windowStart = GetTickCount();
  m_averageInterval = m_frameDuration;
  m_credit = 0;
  m_framesOut = m_bytesOut = 0;
  // Until the first window closes, GetStatistics reports configured values: a bitrate of 1000
  // gives 128000 bytes per second.
  m_bytesPerSecond = param->bitrate * 128;
  m_framesPerSecond = params.frameRate;
  m_windowFrames = m_windowBytes = 0;
  return 1;
}

void CH264EncoderModule::Destroy() {
  {
    // The inner block ends the lock's scope before delete this, because m_lock is itself a member.
    CVoIPAutoLock lock(&m_lock);
    if (m_encoder) {
      m_encoder->Flush();
      m_encoder->Close();
      delete m_encoder;
      m_encoder = nullptr;
    }
  }
  delete this;
}

int CH264EncoderModule::GetExtraData(BYTE** data) {
  CVoIPAutoLock lock(&m_lock);
  return m_encoder ? m_encoder->GetExtraData(data) : 0;
}

void CH264EncoderModule::ForceKeyFrame() {
  CVoIPAutoLock lock(&m_lock);
  if (m_encoder) m_encoder->ForceKeyFrame();
}

IVoIPSink* CH264EncoderModule::GetSink() { return this; }

// The sink is borrowed and not deleted here; while it is null, OnEncodedFrame drops its frames.
void CH264EncoderModule::SetSink(IVoIPSink* sink) {
  CVoIPAutoLock lock(&m_lock);
  m_sink = sink;
}

int CH264EncoderModule::GetStatistics(int* framesOut, int* bytesOut, int* bytesPerSecond, double* framesPerSecond) {
  CVoIPAutoLock lock(&m_lock);
  if (framesOut) *framesOut = m_framesOut;
  if (bytesOut) *bytesOut = m_bytesOut;
  if (bytesPerSecond) *bytesPerSecond = m_bytesPerSecond;
  if (framesPerSecond) *framesPerSecond = m_framesPerSecond;
  return 1;
}

void CH264EncoderModule::OnData(const void* data, int length, const void* info, int infoSize) {
  // An application's frame is checked before anything reads it: no data, a
  // frame shorter than the configured picture, or an info record that is
  // not a RAW_FRAME_INFO is dropped, and later frames go on.
  if (!data || length < m_frameBytes) return;
  if (info ? infoSize != static_cast<int>(sizeof(RAW_FRAME_INFO)) : infoSize != 0) return;
  CVoIPAutoLock lock(&m_lock);
  const DWORD now = GetTickCount();
  // Unsigned subtraction survives the wrap of GetTickCount: from 0xFFFFFFF0 to 0x10 is 32 ms. The
  // factor 10000 turns milliseconds into the 100 ns units of m_frameDuration.
  const int64_t interval = static_cast<int64_t>(static_cast<uint32_t>(now - m_lastTick)) * 10000;
  m_lastTick = now;
  // A new interval weighs one eighth, so a single late picture hardly moves the rate.
  m_averageInterval = interval / 8 + m_averageInterval * 7 / 8;
  m_credit += m_averageInterval;
  // With a duration of 333333 and pictures every 66 ms, credit 660000 submits the picture twice
  // and leaves -6666. At 16 ms, credit 160000 submits once and leaves -173333, so the next picture
  // is skipped.
  while (m_credit > 0) {
    if (m_encoder) {
      ++m_framesSubmitted;
      m_encoder->EncodeFrame(static_cast<const BYTE*>(data), length);
    }
    m_credit -= m_frameDuration;
  }
}

int CH264EncoderModule::OnEncodedFrame(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int, int) {
  if (!m_sink || !info) return 0;
  ENCODED_FRAME_INFO out;
  memset(&out, 0, sizeof(out));
  out.keyFrame = info->keyFrame;
  // 64-bit 90 kHz time: a 32-bit one would wrap after 6 h 37 min.
  const int64_t t = (static_cast<int64_t>(m_framesDelivered) - 1) * 9 * m_frameDuration32 / 1000;
  // Decode time is sent as 0, so the reorder offset between the two encoder times is added to the
  // frame-count clock instead.
  out.timeStamp = static_cast<uint64_t>(t + static_cast<int64_t>(info->timeStamp) - info->decodeTimeStamp);
  out.decodeTimeStamp = 0;
  m_sink->OnData(data, length, &out, static_cast<int>(sizeof(out)));
  ++m_framesDelivered;
  ++m_framesOut;
  m_bytesOut += length;
  const DWORD now = GetTickCount();
  const DWORD elapsed = now - m_windowStart;
  // The frame that closes a window is counted in the next one, as the counters are reset before it
  // is added. 150 frames in 5010 ms give about 29.94 per second.
  if (elapsed > 5000) {
    m_bytesPerSecond = static_cast<int32_t>(static_cast<int64_t>(m_windowBytes) * 1000 / elapsed);
    m_framesPerSecond = m_windowFrames * 1000.0 / elapsed;
    m_windowStart = now;
    m_windowFrames = 0;
    m_windowBytes = 0;
  }
  m_windowBytes += length;
  ++m_windowFrames;
  return 0;
}

int IH264EncoderModule::Create(_ZQ_COLOR_FORMAT colorFormat, const _H264_ENCODER_PARAM* param,
                               IH264EncoderModule*& module) {
  return zs::CallGuard("IH264EncoderModule::Create", 0, [&]() -> int {
    CH264EncoderModule* m = new (std::nothrow) CH264EncoderModule();
    if (!m) return 0;
    if (!m->Init(colorFormat, param)) {
      delete m;
      return 0;
    }
    // module is written only on success; the caller then ends the object through Destroy.
    module = m;
    return 1;
  });
}
