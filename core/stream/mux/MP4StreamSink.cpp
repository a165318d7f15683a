#include "mux/MP4StreamSink.h"

#include <stddef.h>

#include <cmath>

#include "EncodedFrame.h"

namespace {
const int64_t kMaxDrift = 20000000;  // two seconds in 100-ns units
}

CStreamSink::CStreamSink(IMuxerModule* muxer, const WCHAR* name, int trackId, double frameDuration, int priority)
    : m_trackId(trackId), m_muxer(muxer), m_frameDuration(frameDuration), m_priority(priority) {
  if (name) m_name = name;
}

CStreamSink::~CStreamSink() = default;

void CStreamSink::Destroy() { delete this; }

int32_t CStreamSink::SampleCount() {
  CVoIPAutoLock lock(&m_lock);
  return m_sampleCount;
}

int64_t CStreamSink::CurrentTime() {
  CVoIPAutoLock lock(&m_lock);
  if (m_sampleCount <= 0) return 0;
  return static_cast<int64_t>((m_sampleCount - 1) * m_frameDuration);
}

int64_t CStreamSink::NextTimestamp() {
  CVoIPAutoLock lock(&m_lock);
  const int64_t t = static_cast<int64_t>(m_sampleCount * m_frameDuration);
  CStreamSink* reference = m_muxer->GetReferenceStream();
  // A reference that has taken no sample yet (an audio capture that never
  // delivers, say) cannot pace anything: the track runs free until it has.
  if (!reference || reference == this || reference->SampleCount() <= 0) {
    ++m_sampleCount;
    return t;
  }
  const int64_t r = reference->CurrentTime();
  const int64_t d = t - r;
  if (d >= -kMaxDrift && d <= kMaxDrift) {
    ++m_sampleCount;
    return t;
  }
  if (d > kMaxDrift) {
    OutputDebugStringA("ERROR! llDiff > 20000000LL\n");
    return t;
  }
  OutputDebugStringA("ERROR! llDiff < -20000000LL\n");
  m_sampleCount = static_cast<int32_t>(r / m_frameDuration);
  return static_cast<int64_t>(m_sampleCount * m_frameDuration);
}

bool AccessUnitHasIdr(const BYTE* data, int length) {
  for (int i = 0; i + 3 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if ((data[i + 3] & 0x1F) == 5) return true;
      i += 2;
    }
  }
  return false;
}

CVideoStreamSink::CVideoStreamSink(IMuxerModule* muxer, const WCHAR* name, int trackId, double frameDuration)
    : CStreamSink(muxer, name, trackId, frameDuration, 500) {}

void CVideoStreamSink::OnData(const void* data, int length, const void* info, int infoSize) {
  const BYTE* bytes = static_cast<const BYTE*>(data);
  if (!bytes || length <= 0) return;
  // Producers other than the library's own may hand no info record; the key
  // flag then follows from the access unit itself.
  int key;
  if (info && infoSize >= static_cast<int>(sizeof(int32_t)))
    key = static_cast<const ENCODED_FRAME_INFO*>(info)->keyFrame;
  else
    key = AccessUnitHasIdr(bytes, length) ? 1 : 0;
  {
    CVoIPAutoLock lock(&m_lock);
    if (!m_keyFrameSeen) {
      if (!key) return;
      m_keyFrameSeen = 1;
    }
  }
  const int64_t t = NextTimestamp();
  m_muxer->WriteSample(this, m_trackId, t, key, bytes, length);
}

CMP4VideoStreamSink::CMP4VideoStreamSink(uint32_t timeScale, IMuxerModule* muxer, const WCHAR* name, int trackId,
                                         double frameDuration)
    : CVideoStreamSink(muxer, name, trackId, frameDuration), m_timeScale(timeScale) {}

uint64_t CMP4VideoStreamSink::NextDuration() {
  int32_t count;
  {
    CVoIPAutoLock lock(&m_lock);
    count = m_sampleCount;
  }
  // The end is taken from the exact product, not from a time first cut to
  // whole 100-ns units: a 29.97 track at 30000 units per second then lasts
  // 1001 units per frame, not 1000, 1001 and 1002 in turn. The small bias
  // keeps a product that is an integer from landing just below it.
  uint64_t end = 0;
  if (count > 0) {
    const long double exact = static_cast<long double>(count) * m_frameDuration * m_timeScale / 10000000.0L;
    end = static_cast<uint64_t>(exact + 1e-6L);
  }
  // After a resynchronisation the end can lie before the last one; the
  // sample then lasts 0 rather than an underflowed span.
  const uint64_t duration = end > m_lastEnd ? end - m_lastEnd : 0;
  if (end > m_lastEnd) m_lastEnd = end;
  return duration;
}

void CMP4VideoStreamSink::OnData(const void* data, int length, const void* info, int infoSize) {
  {
    CVoIPAutoLock lock(&m_lock);
    m_pendingHasTime = info && infoSize >= static_cast<int>(offsetof(ENCODED_FRAME_INFO, decodeTimeStamp));
    if (m_pendingHasTime)
      m_pendingTime = static_cast<int64_t>(static_cast<const ENCODED_FRAME_INFO*>(info)->timeStamp);
  }
  CVideoStreamSink::OnData(data, length, info, infoSize);
}

int64_t CMP4VideoStreamSink::NextRenderingOffset() {
  const int64_t kMaxReorder = 16;  // frames: the deepest reordering H.264 allows
  CVoIPAutoLock lock(&m_lock);
  const int64_t index = m_offsetCount++;
  int64_t frames = 0;
  if (m_pendingHasTime) {
    if (!m_originSet) {
      m_origin = m_pendingTime;
      m_originSet = 1;
    } else if (m_pendingTime != m_origin && m_frameDuration > 0) {
      const long double frame90k = static_cast<long double>(m_frameDuration) * 9.0L / 1000.0L;
      frames = std::llround(static_cast<long double>(m_pendingTime - m_origin) / frame90k) - index;
      if (frames < -kMaxReorder || frames > kMaxReorder) frames = 0;
    }
  }
  m_pendingHasTime = 0;
  const int64_t decoded = m_sampleCount > 0 ? m_sampleCount - 1 : 0;
  if (decoded + frames < 0) frames = 0;
  auto end = [this](int64_t n) {
    return static_cast<int64_t>(static_cast<long double>(n) * m_frameDuration * m_timeScale / 10000000.0L + 1e-6L);
  };
  return end(decoded + frames) - end(decoded);
}

CAudioStreamSink::CAudioStreamSink(IMuxerModule* muxer, const WCHAR* name, int trackId, double frameDuration)
    : CStreamSink(muxer, name, trackId, frameDuration, 1000) {}

void CAudioStreamSink::OnData(const void* data, int length, const void*, int) {
  if (!data || length <= 0) return;
  const int64_t t = NextTimestamp();
  m_muxer->WriteSample(this, m_trackId, t, 1, static_cast<const BYTE*>(data), length);
}

CMP4AudioStreamSink::CMP4AudioStreamSink(uint32_t timeScale, uint32_t sampleRate, uint32_t samplesPerFrame,
                                         IMuxerModule* muxer, const WCHAR* name, int trackId, double frameDuration)
    : CAudioStreamSink(muxer, name, trackId, frameDuration),
      m_sampleRate(sampleRate),
      m_samplesPerFrame(samplesPerFrame),
      m_timeScale(timeScale) {}

void CMP4AudioStreamSink::OnData(const void* data, int length, const void*, int) {
  if (!data || length <= 0) return;
  const int64_t t = NextTimestamp();
  {
    CVoIPAutoLock lock(&m_lock);
    ++m_frameCounter;
  }
  m_muxer->WriteSample(this, m_trackId, t, 1, static_cast<const BYTE*>(data), length);
}

uint64_t CMP4AudioStreamSink::NextDuration() {
  CVoIPAutoLock lock(&m_lock);
  const int64_t end = static_cast<int64_t>(m_frameCounter * m_samplesPerFrame * m_timeScale / m_sampleRate);
  const uint64_t duration = static_cast<uint64_t>(end) - m_lastEnd;
  m_lastEnd = static_cast<uint64_t>(end);
  return duration;
}
