/*
 * Connects the mixer to its consumers. OnData receives a composed canvas and feeds a running
 * snapshot, the frame callback and then the encoder, in that order; the encoder's results come
 * back through OnEncodedFrame and go on to the encoded-frame callback and the MP4 track.
 * m_moduleLock guards the callbacks, the encoder and the packing buffer that these paths share.
 * The encoder must be open before SetMP4Muxer can add a track, and closing it also cuts the link
 * to that track.
 */
#include "mixer/VideoMixerModule.h"

#include <cstring>
#include <new>

#include "libcolorspace/ColorSpace.h"
#include "mux/MP4MuxerModule.h"

CActiveVideoMixerModule::CActiveVideoMixerModule(int width, int height, DWORD fourcc, float framesPerSecond)
    : CActiveVideoMixer(width, height, fourcc, framesPerSecond),
      m_tickCallback(nullptr),
      m_tickUser(nullptr),
      m_frameCallback(nullptr),
      m_frameUser(nullptr),
      m_encoder(nullptr),
      m_canvasFourCC(fourcc),
      m_encodedCallback(nullptr),
      m_encodedUser(nullptr),
      m_canvasWidth(width),
      m_canvasHeight(height),
      m_encoderWidth(0),
      m_encoderHeight(0),
      m_frameDuration(0),
      m_bitRate(0),
      m_encodedCount(0),
      m_mp4Sink(nullptr),
      m_packed(nullptr),
      m_packedBytes(0) {}

CActiveVideoMixerModule::~CActiveVideoMixerModule() {
  // No frame is pushed while the module is taken apart.
  MixStop();
  CloseEncoder();
  SetOutput(nullptr);
  SetTickCallback(nullptr, 0);
  // CloseEncoder leaves the packing buffer in place, so it is freed here.
  MixerFree(m_packed);
}

void CActiveVideoMixerModule::SetCallbacks(MIXER_TICK_CALLBACK tick, void* tickUser, MIXER_FRAME_CALLBACK frame,
                                           void* frameUser) {
  {
    // Under the module lock, so that a running mixer never sees half a pair.
    CVoIPAutoLock lock(&m_moduleLock);
    m_tickCallback = tick, m_tickUser = tickUser;
    m_frameCallback = frame, m_frameUser = frameUser;
  }
  // Needed even when both callbacks are null: the snapshot and the encoder get their frames
  // through OnData too.
  SetOutput(this);
  SetTickCallback(this, 0);
}

// The callback is copied under the lock and called outside it, so a slow one does not block
// OnData. A tick already past the copy can still use the old pair after SetCallbacks returns.
void CActiveVideoMixerModule::OnMixTick(int) {
  MIXER_TICK_CALLBACK tick;
  void* user;
  {
    CVoIPAutoLock lock(&m_moduleLock);
    tick = m_tickCallback, user = m_tickUser;
  }
  if (tick) tick(user);
}

void CActiveVideoMixerModule::OnData(const void* data, int length, const void* info, int infoSize) {
  CVoIPAutoLock lock(&m_moduleLock);
  if (m_snapshot.IsRunning()) m_snapshot.OnData(data, length, &m_outputInfo, (int)sizeof m_outputInfo);
  if (m_frameCallback) m_frameCallback(static_cast<const BYTE*>(data), length, info, infoSize, m_frameUser);
  if (!m_encoder) return;
  // The encoder reads rows without padding (and 32-bit RGB bottom-up, as
  // captures deliver it); the canvas rows are padded to 16 bytes and run
  // top-down, so the canvas is repacked where the two differ.
  const BYTE* canvas = static_cast<const BYTE*>(data);
  const int stride = m_canvas.GetStride();
  const int w = m_canvasWidth, h = m_canvasHeight;
  switch (m_canvasFourCC) {
    case FOURCC_RG32:
      // Canvas row 0 goes to row h - 1, which turns the picture bottom-up.
      for (int y = 0; y < h; ++y) memcpy(m_packed + (size_t)(h - 1 - y) * w * 4, canvas + (size_t)y * stride, (size_t)w * 4);
      break;
    case FOURCC_YUYV:
      for (int y = 0; y < h; ++y) memcpy(m_packed + (size_t)y * w * 2, canvas + (size_t)y * stride, (size_t)w * 2);
      break;
    case FOURCC_I420: {
      for (int y = 0; y < h; ++y) memcpy(m_packed + (size_t)y * w, canvas + (size_t)y * stride, w);
      const BYTE* c = canvas + (size_t)stride * h;
      BYTE* p = m_packed + (size_t)w * h;
      for (int y = 0; y < h; ++y) memcpy(p + (size_t)y * (w / 2), c + (size_t)y * (stride / 2), w / 2);
      break;
    }
    default:
      return;
  }
  m_encoder->EncodeFrame(m_packed, m_packedBytes);
}

int CActiveVideoMixerModule::OnEncodedFrame(const BYTE* data, int length, const ENCODED_FRAME_INFO* info,
                                            int infoSize, int) {
  if (!info || infoSize < (int)sizeof(ENCODED_FRAME_INFO)) return 0;
  CVoIPAutoLock lock(&m_moduleLock);
  // 90 kHz times in 64 bits: a 32-bit value wraps after six and a half hours.
  const int64_t base = ((int64_t)m_encodedCount - 1) * 9 * (int64_t)m_frameDuration / 1000;
  ENCODED_FRAME_INFO out;
  memset(&out, 0, sizeof out);
  out.keyFrame = info->keyFrame;
  // Just the encoder's distance between presentation and decoding is used; its absolute times are
  // replaced by those derived from the count.
  out.timeStamp = (uint64_t)(base + ((int64_t)info->timeStamp - (int64_t)info->decodeTimeStamp));
  out.decodeTimeStamp = base;
  if (m_encodedCallback) m_encodedCallback(data, length, &out, (int)sizeof out, m_encodedUser);
  if (m_mp4Sink) m_mp4Sink->OnData(data, length, &out, (int)sizeof out);
  ++m_encodedCount;
  return 1;
}

// OpenEncoder refuses a canvas that gives 0. A layout accepted here also needs a packing case in
// OnData, whose default branch returns before the encoder is called.
DWORD CActiveVideoMixerModule::EncoderInputFourCC(DWORD canvas) {
  switch (canvas) {
    case FOURCC_NV12: return MAKEFOURCC('N', 'V', '1', '2');
    case FOURCC_I420: return MAKEFOURCC('Y', 'V', '1', '2');
    case FOURCC_YUYV: return MAKEFOURCC('Y', 'U', 'Y', '2');
    case FOURCC_RG32: return MAKEFOURCC('R', 'G', 'B', '4');
    default: return 0;
  }
}

// The new encoder is opened before the running one is closed, so a failure returns 0 and leaves
// the old one at work.
int CActiveVideoMixerModule::OpenEncoder(const _H264_ENCODER_PARAM* param, MIXER_ENCODED_CALLBACK callback,
                                         void* user) {
  if (!param || !HasCanvas() || param->frameDuration <= 0) return 0;
  const DWORD input = EncoderInputFourCC(m_canvasFourCC);
  if (!input) return 0;
  // The encoder reads the canvas, so its input is the canvas size whatever
  // the caller's parameters say: a larger size would read past the canvas.
  _H264_ENCODER_PARAM p = *param;
  p.width = m_canvasWidth, p.height = m_canvasHeight;
  EncoderInputParams block;
  if (!FillEncoderInputParams(&p, input, 0, 0, &block)) return 0;
  if (p.lowLatency) block.gopRefDistance = 1;
  const int packedBytes = GetImageSize(m_canvasFourCC, m_canvasFourCC == FOURCC_RG32 ? m_canvasWidth * 4
                                                       : m_canvasFourCC == FOURCC_YUYV ? m_canvasWidth * 2
                                                                                       : m_canvasWidth,
                                       m_canvasHeight);
  BYTE* packed = MixerAlloc(packedBytes);
  if (!packed) return 0;
  CMfxEncoder* encoder = new (std::nothrow) CMfxEncoder();
  if (!encoder) {
    MixerFree(packed);
    return 0;
  }
  if (!encoder->Open(&block, this)) {
    encoder->Close();
    delete encoder;
    MixerFree(packed);
    return 0;
  }
  // An encoder already open is closed first instead of being lost unclosed.
  CloseEncoder();
  // Encoder, buffer and timing change together under the lock, so OnData never pairs an encoder
  // with the wrong buffer. The count restarts at 0, and the MP4 link has to be set again because
  // CloseEncoder dropped it.
  CVoIPAutoLock lock(&m_moduleLock);
  m_encoder = encoder;
  m_encodedCallback = callback, m_encodedUser = user;
  MixerFree(m_packed);
  m_packed = packed, m_packedBytes = packedBytes;
  m_encoderWidth = p.width, m_encoderHeight = p.height;
  m_frameDuration = p.frameDuration, m_bitRate = p.bitrate;
  m_encodedCount = 0;
  return 1;
}

void CActiveVideoMixerModule::CloseEncoder() {
  CVoIPAutoLock lock(&m_moduleLock);
  // Cleared first, so nothing the encoder may deliver while closing reaches the track.
  m_mp4Sink = nullptr;
  if (!m_encoder) return;
  m_encoder->Close();
  delete m_encoder;
  m_encoder = nullptr;
}

// Describes the new track from the open encoder; a frameDuration of 400000 gives 10000000 / 400000
// = 25 frames a second. The sink is kept but not deleted here, so it must stay valid until null is
// passed or the encoder is closed.
int CActiveVideoMixerModule::SetMP4Muxer(CMP4MuxerModule* muxer) {
  CVoIPAutoLock lock(&m_moduleLock);
  if (!muxer) {
    m_mp4Sink = nullptr;
    return 1;
  }
  if (!m_encoder || m_frameDuration <= 0) return 0;
  BYTE* sets = nullptr;
  const int length = m_encoder->GetExtraData(&sets);
  const double fps = 10000000.0 / m_frameDuration;
  IVoIPSink* sink = muxer->AddVideoStream(MAKEFOURCC('H', '2', '6', '4'), sets, length, m_encoderWidth,
                                          m_encoderHeight, 12, (float)fps, 0, m_bitRate, 20000, (int)(fps * 5),
                                          m_encoderWidth, m_encoderHeight);
  m_mp4Sink = sink;
  return sink ? 1 : 0;
}

// Arms the snapshot; the picture comes from a later OnData, so 1 means started, not written.
// Another request is refused while one is running.
int CActiveVideoMixerModule::CreateSnapshot(const WCHAR* path, int quality) {
  if (!HasCanvas()) return 0;
  CVoIPAutoLock lock(&m_outputLock);
  if (m_snapshot.IsRunning()) return 0;
  if (!m_snapshot.SetFormat(m_canvasFourCC, m_canvasWidth, m_canvasHeight)) return 0;
  return m_snapshot.Start(path, 1, quality) ? 1 : 0;
}
