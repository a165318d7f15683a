/*
 * Extends the capture graph with an application's consumers: snapshot writer, AVI file, encoder
 * slots and two callbacks. OnSample runs for each captured frame and feeds them under m_lock, the
 * lock the binding methods take as well. Encoders answer through OnEncodedFrame, which restamps
 * the frame and passes it to the slot's callback and MP4 track. A format has to be set before a
 * snapshot, an AVI file or an encoder can be bound, because each takes its picture layout from it.
 */
#include "capture/DShowCaptureEx.h"

#include <cstring>
#include <new>

#include "mux/MP4MuxerModule.h"

CDShowCaptureEx::CDShowCaptureEx()
    : m_callback(nullptr),
      m_callbackEx(nullptr),
      m_user(nullptr),
      m_frameInfo{},
      m_width(0),
      m_height(0),
      m_frameDuration(0),
      m_colorFormat(ZQ_COLOR_FORMAT_UNKNOWN),
      m_aviFile(nullptr),
      m_timeOrigin(0),
      m_firstSampleTime(0),
      m_bOriginTaken(0) {
  // All zero means an empty slot: the encoder pointer is what the other methods test.
  memset(m_slots, 0, sizeof m_slots);
}

CDShowCaptureEx::~CDShowCaptureEx() {
  Close();
  for (int slot = 0; slot < kSlotCount; ++slot) CloseH264Encoder(slot);
}

// The base class decides first; the stride and row order are copied after it has accepted the
// format. A refused format leaves the copies here as they were.
int CDShowCaptureEx::SetFormat(const VIDEO_FORMAT_INFO* format) {
  if (!CDShowCapture::SetFormat(format)) return 0;
  CVoIPAutoLock lock(&m_lock);
  m_width = format->width;
  m_height = format->height;
  m_frameDuration = format->frameDuration;
  m_colorFormat = format->colorFormat;
  m_frameInfo.stride = m_nStride;
  m_frameInfo.topDown = m_bTopDown;
  m_frameInfo.rect = {0, 0, format->width, format->height};
  return 1;
}

// Shares m_user and the delivery mode with SetCallbackEx, so the later of the two calls decides
// both values for both callbacks.
int CDShowCaptureEx::SetCallback(VIDEO_CAPTURE_CALLBACK callback, void* user, int directDelivery) {
  CVoIPAutoLock lock(&m_lock);
  m_callback = callback;
  m_user = user;
  m_bDirectDelivery = directDelivery ? 1 : 0;
  return 1;
}

int CDShowCaptureEx::SetCallbackEx(VIDEO_CAPTURE_CALLBACK_EX callback, void* user, int directDelivery) {
  CVoIPAutoLock lock(&m_lock);
  m_callbackEx = callback;
  m_user = user;
  m_bDirectDelivery = directDelivery ? 1 : 0;
  return 1;
}

int CDShowCaptureEx::CreateSnapShot(const WCHAR* path, int quality) { return CreateSnapShotEx(path, 1, quality); }

int CDShowCaptureEx::CreateSnapShotEx(const WCHAR* path, int count, int quality) {
  CVoIPAutoLock lock(&m_lock);
  // Surface buffers carry no pixels the writer could read.
  if (UsesExternalBuffers()) return 0;
  // A job in progress is not replaced; the caller has to wait until it has written its pictures.
  if (m_snapshot.IsRunning()) return 0;
  VIDEO_FORMAT_INFO format;
  if (!GetFormat(&format, nullptr)) return 0;
  const DWORD fourcc = ColorFormatToFourCC(format.colorFormat);
  if (fourcc == MAKEFOURCC('U', 'N', 'K', 'N')) return 0;
  if (!m_snapshot.SetFormat(fourcc, format.width, format.height)) return 0;
  return m_snapshot.Start(path, count, quality) ? 1 : 0;
}

// The file is borrowed, and OnSample uses it for as long as it is bound. Unbind it with null
// before destroying it.
int CDShowCaptureEx::SetAVIFile(CAVIFile2* file) {
  CVoIPAutoLock lock(&m_lock);
  if (file && UsesExternalBuffers()) return 0;
  m_aviFile = file;
  if (!file) return 1;
  VIDEO_FORMAT_INFO format;
  // A format without a frame period has no frame rate to record.
  if (!GetFormat(&format, nullptr) || format.frameDuration <= 0) return 0;
  // The exact rate: an integer one (29 for 29.97) plays 3 % slow against the
  // audio.
  return file->SetVideoFormatForDuration(format.colorFormat, format.width, format.height, format.frameDuration);
}

// Creates and opens the encoder first and touches the slot last, so a failure on the way leaves an
// encoder already in that slot at work. The input layout comes from the current capture format;
// one outside the four cases is refused.
int CDShowCaptureEx::OpenH264Encoder(const _H264_ENCODER_PARAM* param, ENCODED_FRAME_CALLBACK callback, void* user,
                                     int slot) {
  if (!param || slot < 0 || slot >= kSlotCount) return 0;
  // The frame rate and the 90 kHz times divide by the duration.
  if (param->frameDuration <= 0 || param->width <= 0 || param->height <= 0) return 0;
  if (UsesExternalBuffers()) return 0;
  DWORD input;
  switch (m_colorFormat) {
    case ZQ_COLOR_FORMAT_NV12: input = MAKEFOURCC('N', 'V', '1', '2'); break;
    case ZQ_COLOR_FORMAT_I420: input = MAKEFOURCC('Y', 'V', '1', '2'); break;
    case ZQ_COLOR_FORMAT_YUYV: input = MAKEFOURCC('Y', 'U', 'Y', '2'); break;
    case ZQ_COLOR_FORMAT_RG32: input = MAKEFOURCC('R', 'G', 'B', '4'); break;
    default: return 0;
  }
  EncoderInputParams p;
  // The exact rate (10,000,000 / duration, never an integer one: 29 for
  // 29.97 would make the video run 3 % long against its audio), the output
  // size defaulting to the input size.
  if (!FillEncoderInputParams(param, input, 0, slot, &p)) return 0;
  // Low latency means no reordering: no B frames.
  if (param->lowLatency) p.gopRefDistance = 1;

  // Opened outside the lock, so that frames keep flowing while it starts.
  CMfxEncoder* encoder = new (std::nothrow) CMfxEncoder();
  if (!encoder) return 0;
  if (!encoder->Open(&p, this)) {
    encoder->Close();
    delete encoder;
    return 0;
  }
  CVoIPAutoLock lock(&m_lock);
  // Takes m_lock a second time on the same thread, so the lock must allow re-entry. Frames wait
  // here while the old encoder drains.
  if (m_slots[slot].encoder) CloseH264Encoder(slot);
  H264_ENCODER_SLOT& s = m_slots[slot];
  // OnSample needs the same lock, so no frame can reach the new encoder before its callback,
  // duration and count are in place.
  s.encoder = encoder;
  s.callback = callback;
  s.user = user;
  s.width = p.outputWidth;
  s.height = p.outputHeight;
  s.frameDuration = param->frameDuration;
  s.bitRate = param->bitrate;
  s.mp4Sink = nullptr;
  s.count = 0;
  return 1;
}

// Empties the slot under the lock, then drains the encoder after this scope has given the lock up.
// Once the slot is empty OnSample can no longer feed the encoder, which makes it possible to
// delete it without holding up frames.
void CDShowCaptureEx::CloseH264Encoder(int slot) {
  if (slot < 0 || slot >= kSlotCount) return;
  CMfxEncoder* encoder;
  {
    CVoIPAutoLock lock(&m_lock);
    encoder = m_slots[slot].encoder;
    m_slots[slot].encoder = nullptr;
    m_slots[slot].callback = nullptr;
    m_slots[slot].user = nullptr;
    m_slots[slot].mp4Sink = nullptr;
  }
  ReleaseSlotEncoder(encoder);
}

void CDShowCaptureEx::ReleaseSlotEncoder(CMfxEncoder* encoder) {
  if (!encoder) return;
  // The slot is already empty: what the drain hands back is dropped.
  encoder->Flush();
  encoder->Close();
  delete encoder;
}

int CDShowCaptureEx::ForceKeyFrame(int slot) {
  if (slot < 0 || slot >= kSlotCount) return 0;
  CVoIPAutoLock lock(&m_lock);
  return m_slots[slot].encoder ? m_slots[slot].encoder->ForceKeyFrame() : 0;
}

// Needs an open encoder in the slot, whose parameter sets and picture size describe the new track.
// The sink is borrowed: unbind it with a null muxer before the muxer goes away.
int CDShowCaptureEx::SetMP4VideoSink(CMP4MuxerModule* muxer, int slot) {
  if (slot < 0 || slot >= kSlotCount) return 0;
  CVoIPAutoLock lock(&m_lock);
  H264_ENCODER_SLOT& s = m_slots[slot];
  if (!muxer) {
    s.mp4Sink = nullptr;
    return 1;
  }
  if (!s.encoder || s.frameDuration <= 0) return 0;
  BYTE* sets = nullptr;
  const int length = s.encoder->GetExtraData(&sets);
  // The track's frame rate is carried exactly, as the encoder's is.
  const double fps = 10000000.0 / s.frameDuration;
  // A duration of 333667 gives about 29.97 frames per second, and 5 * fps, the frames in five
  // seconds, is cut from 149.85 to 149.
  IVoIPSink* sink = muxer->AddVideoStream(MAKEFOURCC('H', '2', '6', '4'), sets, length, s.width, s.height, 12,
                                          (float)fps, 0, s.bitRate, 20000, (int)(5 * fps), s.width, s.height);
  s.mp4Sink = sink;
  return sink ? 1 : 0;
}

// The token is the sample pointer itself and must go back through ReleaseFrame. With no sample the
// answer is 0 and the outputs stay untouched. info points at this object's own m_frameInfo, not at
// a copy, so a later SetFormat changes what it shows.
UINT_PTR CDShowCaptureEx::GetFrame(const BYTE** data, int* length, const void** info, int* infoSize) {
  BYTE* p = nullptr;
  int n = 0;
  IMediaSample* sample = PullSample(&p, &n);
  if (!sample) return 0;
  if (data) *data = p;
  if (length) *length = n;
  if (info) *info = &m_frameInfo;
  if (infoSize) *infoSize = (int)sizeof(RAW_FRAME_INFO);
  return (UINT_PTR)sample;
}

void CDShowCaptureEx::ReleaseFrame(UINT_PTR token) { ReleasePulledSample((IMediaSample*)token); }

int64_t CDShowCaptureEx::EncodedFrameTime(int count, int frameDuration, uint64_t encoderTime,
                                          int64_t encoderDecodeTime) {
  // 100-nanosecond units become 90 kHz ticks by 9 / 1000. Dividing last keeps rounding from adding
  // up: with a duration of 333667, count 1001 gives 3003003, where 1000 steps of 3003 would give
  // 3003000. Count 0 gives minus one frame, -3600 at 400000, which a reordering delay of 3600
  // brings to 0.
  const int64_t index = ((int64_t)count - 1) * 9 * (int64_t)frameDuration / 1000;
  return index + ((int64_t)encoderTime - encoderDecodeTime);
}

int CDShowCaptureEx::OnEncodedFrame(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize,
                                    int userValue) {
  if (userValue < 0 || userValue >= kSlotCount || !info || infoSize < (int)sizeof(ENCODED_FRAME_INFO)) return 0;
  H264_ENCODER_SLOT& s = m_slots[userValue];
  ENCODED_FRAME_INFO out;
  memset(&out, 0, sizeof out);
  out.keyFrame = info->keyFrame;
  out.timeStamp = (uint64_t)EncodedFrameTime(s.count, s.frameDuration, info->timeStamp, info->decodeTimeStamp);
  out.decodeTimeStamp = 0;
  if (s.callback) s.callback(data, length, &out, (int)sizeof out, s.user);
  if (s.mp4Sink) s.mp4Sink->OnData(data, length, &out, (int)sizeof out);
  // Counts the frame even with no callback or track bound, so one bound later continues on the
  // same time line.
  ++s.count;
  return 1;
}

void CDShowCaptureEx::OnSample(BYTE* data, int length, const REFERENCE_TIME* startTime) {
  // A sample that carries no picture is no frame: nothing downstream could
  // read it.
  if (!data || length <= 0) return;
  // Held through the callbacks below: a callback must not wait for another thread that is calling
  // a method which takes this lock.
  CVoIPAutoLock lock(&m_lock);
  const LONGLONG start = startTime ? *startTime : 0;
  LONGLONG time;
  if (!m_bOriginTaken) {
    m_timeOrigin = GetReferenceTime();
    m_firstSampleTime = start;
    m_bOriginTaken = 1;
    time = m_timeOrigin;
  } else {
    // Moves the sample's time onto the reference clock. With an origin of 5000000 and a first
    // sample at 1000, a sample at 334667 gets 5333667.
    time = m_timeOrigin + (start - m_firstSampleTime);
  }
  CDShowCapture::OnSample(data, length, startTime);
  // With surface buffers the data is a surface, not pixels: only the
  // application's callbacks know what to do with it.
  if (!UsesExternalBuffers()) {
    if (m_snapshot.IsRunning()) m_snapshot.OnData(data, length, &m_frameInfo, (int)sizeof m_frameInfo);
    if (m_aviFile && m_aviFile->IsStarted()) m_aviFile->WriteStream(0, data, length, -1, 1);
    for (int slot = 0; slot < kSlotCount; ++slot)
      if (m_slots[slot].encoder) m_slots[slot].encoder->EncodeFrame(data, length);
  }
  // The second argument is the row stride, not the data length.
  if (m_callback) m_callback(data, m_frameInfo.stride, m_user);
  if (m_callbackEx) m_callbackEx(data, m_frameInfo.stride, m_user, time);
}
