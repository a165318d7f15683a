#include "audio/Resampler.h"

#include <libresample.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "audio/AudioSupport.h"

// ---------------------------------------------------------------------------
// CAudioRingBuffer

CAudioRingBuffer::CAudioRingBuffer()
    : m_capacity(0), m_channels(0), m_storage(nullptr), m_writePos(0), m_readPos(0), m_count(0) {}

CAudioRingBuffer::~CAudioRingBuffer() {}

int CAudioRingBuffer::Alloc(int channels, int frames) {
  m_storage = nullptr;
  m_capacity = m_channels = m_writePos = m_readPos = m_count = 0;
  if (channels <= 0 || frames <= 0) return 0;
  m_storage = static_cast<short*>(AudioAlignedAlloc((size_t)frames * (size_t)channels * sizeof(short)));
  if (!m_storage) return 0;
  m_capacity = frames;
  m_channels = channels;
  return 1;
}

void CAudioRingBuffer::Free() {
  AudioAlignedFree(m_storage);
  m_storage = nullptr;
  // A freed ring must not look as if it still held frames or room.
  m_capacity = m_writePos = m_readPos = m_count = 0;
}

int CAudioRingBuffer::GetCount() { return m_count; }
int CAudioRingBuffer::GetFree() { return m_capacity - m_count; }

int CAudioRingBuffer::Write(const short* in, int frames) {
  short *first, *second;
  int firstFrames, secondFrames;
  if (!PeekWrite(frames, &first, &firstFrames, &second, &secondFrames)) return 0;
  memcpy(first, in, (size_t)firstFrames * m_channels * sizeof(short));
  if (secondFrames) memcpy(second, in + (size_t)firstFrames * m_channels, (size_t)secondFrames * m_channels * sizeof(short));
  return CommitWrite(frames);
}

int CAudioRingBuffer::Read(short* out, int frames) {
  short *first, *second;
  int firstFrames, secondFrames;
  if (!PeekRead(frames, &first, &firstFrames, &second, &secondFrames)) return 0;
  memcpy(out, first, (size_t)firstFrames * m_channels * sizeof(short));
  if (secondFrames) memcpy(out + (size_t)firstFrames * m_channels, second, (size_t)secondFrames * m_channels * sizeof(short));
  return CommitRead(frames);
}

int CAudioRingBuffer::PeekWrite(int frames, short** first, int* firstFrames, short** second, int* secondFrames) {
  if (frames < 0 || frames > GetFree() || !m_storage) return 0;
  *first = m_storage + (size_t)m_writePos * m_channels;
  *firstFrames = m_capacity - m_writePos < frames ? m_capacity - m_writePos : frames;
  if (m_writePos < m_readPos || *firstFrames >= frames) {
    *second = nullptr;
    *secondFrames = 0;
  } else {
    *second = m_storage;
    *secondFrames = frames - *firstFrames;
  }
  return 1;
}

int CAudioRingBuffer::CommitWrite(int frames) {
  if (frames < 0 || frames > GetFree()) return 0;
  if (frames) m_writePos = (m_writePos + frames) % m_capacity;
  m_count += frames;
  return 1;
}

int CAudioRingBuffer::PeekRead(int frames, short** first, int* firstFrames, short** second, int* secondFrames) {
  if (frames < 0 || frames > m_count || !m_storage) return 0;
  *first = m_storage + (size_t)m_readPos * m_channels;
  *firstFrames = m_capacity - m_readPos < frames ? m_capacity - m_readPos : frames;
  if (m_readPos < m_writePos || *firstFrames >= frames) {
    *second = nullptr;
    *secondFrames = 0;
  } else {
    *second = m_storage;
    *secondFrames = frames - *firstFrames;
  }
  return 1;
}

int CAudioRingBuffer::CommitRead(int frames) {
  if (frames < 0 || frames > m_count) return 0;
  if (frames) m_readPos = (m_readPos + frames) % m_capacity;
  m_count -= frames;
  return 1;
}

// ---------------------------------------------------------------------------
// CResampler

CResampler::CResampler()
    : m_inRate(0),
      m_inChannels(0),
      m_outRate(0),
      m_outChannels(0),
      m_filters(nullptr),
      m_factor(1.0),
      m_inFloats(nullptr),
      m_outFloats(nullptr),
      m_maxOutput(0),
      m_inFrames(0) {}

CResampler::~CResampler() {}

void CResampler::Release() {
  if (m_filters) {
    for (int c = 0; c < 2; ++c)
      if (m_filters[c]) resample_close(m_filters[c]);
    delete[] m_filters;
    m_filters = nullptr;
  }
  delete[] m_inFloats;
  m_inFloats = nullptr;
  delete[] m_outFloats;
  m_outFloats = nullptr;
  m_ring.Free();
}

void CResampler::Close() {
  Release();
  // Unconfigured again, so that a push after a failed reopen takes nothing
  // instead of running on freed buffers.
  m_inRate = m_inChannels = m_outRate = m_outChannels = 0;
  m_maxOutput = m_inFrames = 0;
  m_factor = 1.0;
}

int CResampler::Open(int inRate, int inChannels, int outRate, int outChannels, int inFrames, int minRingFrames,
                     int highQuality) {
  Close();  // an earlier configuration is never stranded
  if (inChannels < 1 || inChannels > 2 || outChannels < 1 || outChannels > 2) return 0;
  if (inRate <= 0 || outRate <= 0 || inFrames <= 0 || minRingFrames < 0) return 0;
  m_factor = (double)outRate / (double)inRate;
  const double maxOutput = std::trunc((double)inFrames * m_factor) + 1;
  if (maxOutput > (double)(INT32_MAX / 4)) return 0;
  m_maxOutput = (int)maxOutput;

  if (inRate != outRate) {
    m_filters = new (std::nothrow) void*[2]();
    m_inFloats = new (std::nothrow) float[(size_t)inFrames];
    m_outFloats = new (std::nothrow) float[(size_t)m_maxOutput];
    bool ok = m_filters && m_inFloats && m_outFloats;
    for (int c = 0; ok && c < inChannels; ++c) {
      m_filters[c] = resample_open(highQuality, m_factor, m_factor);
      ok = m_filters[c] != nullptr;
    }
    if (!ok) {
      Close();
      return 0;
    }
  }
  const int ringFrames = 2 * (m_maxOutput > minRingFrames ? m_maxOutput : minRingFrames);
  if (!m_ring.Alloc(inChannels, ringFrames)) {
    Close();
    return 0;
  }
  m_inRate = inRate;
  m_inChannels = inChannels;
  m_outRate = outRate;
  m_outChannels = outChannels;
  m_inFrames = inFrames;
  return 1;
}

// Float from the filter back to 16 bits: scaled to 32 bits, rounded to
// nearest (ties to even), then the top 16 bits. Values at or beyond full
// scale saturate instead of overflowing the integer conversion.
static short FloatToSample(float y) {
  const float x = (float)((double)y * 2147483648.0);
  if (x >= 2147483647.0f) return 32767;
  if (!(x > -2147483648.0f)) return -32768;  // also catches NaN
  const int32_t v = (int32_t)std::nearbyint(x);
  return (short)(v >> 16);
}

int CResampler::ConvertPiece(const short* pcm, int* consumed, short* out, int* produced) {
  for (int c = 0; c < m_inChannels; ++c) {
    const int offered = *consumed;
    for (int i = 0; i < offered; ++i) m_inFloats[i] = (float)(pcm[(size_t)i * m_inChannels + c] / 32768.0);
    const int room = *produced < m_maxOutput ? *produced : m_maxOutput;
    int used = 0;
    int made = resample_process(m_filters[c], m_factor, m_inFloats, offered, 0, &used, m_outFloats, room);
    if (made < 0) return 0;
    *consumed = used;
    *produced = made;
    for (int i = 0; i < made; ++i) out[(size_t)i * m_inChannels + c] = FloatToSample(m_outFloats[i]);
  }
  return 1;
}

int CResampler::Push(const short* pcm, int frames) {
  if (m_inChannels == 0 || frames < 0 || frames > m_inFrames || (frames && !pcm)) return 0;
  if (m_inRate == m_outRate) return m_ring.Write(pcm, frames);
  // Room for the whole push, formed exactly before the division. A piece
  // that fills the region up to the end of the storage may leave converted
  // frames waiting inside the filters even when all input was taken; the
  // conversion then goes on at the start of the storage with a fresh peek,
  // so that those frames are not held back until a later push.
  const int64_t total = (int64_t)frames * m_outRate / m_inRate + 1;
  int64_t given = 0;
  if (frames == 0) return 1;
  for (;;) {
    const int64_t need = total - given > 1 ? total - given : 1;
    short *first, *second;
    int firstFrames, secondFrames;
    if (need > INT32_MAX || !m_ring.PeekWrite((int)need, &first, &firstFrames, &second, &secondFrames))
      return frames == 0 ? 1 : 0;  // with all input taken, the rest waits in the filters
    int consumed = frames;
    int produced = firstFrames;
    if (!ConvertPiece(pcm, &consumed, first, &produced)) return 0;
    m_ring.CommitWrite(produced);
    given += produced;
    frames -= consumed;
    pcm += (size_t)consumed * m_inChannels;
    const bool metTheEnd = produced == firstFrames && secondFrames > 0;
    if (frames > 0) {
      // A filter that neither takes nor gives anything would make this loop
      // spin for ever; report it as a refused push instead.
      if (consumed <= 0 && produced <= 0) return 0;
      continue;
    }
    if (!metTheEnd || produced == 0) return 1;
  }
}

static void ConvertChannels(const short* in, int frames, int inChannels, short* out) {
  if (inChannels == 1) {
    for (int i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
  } else {
    for (int i = 0; i < frames; ++i) {
      int sum = (int)in[2 * i] + (int)in[2 * i + 1];
      out[i] = (short)(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
    }
  }
}

int CResampler::Pull(short* out, int frames) {
  if (m_inChannels == 0 || !out) return 0;
  if (m_inChannels == m_outChannels) return m_ring.Read(out, frames);
  short *first, *second;
  int firstFrames, secondFrames;
  if (!m_ring.PeekRead(frames, &first, &firstFrames, &second, &secondFrames)) return 0;
  ConvertChannels(first, firstFrames, m_inChannels, out);
  if (secondFrames) ConvertChannels(second, secondFrames, m_inChannels, out + (size_t)firstFrames * m_outChannels);
  m_ring.CommitRead(frames);
  return 1;
}
