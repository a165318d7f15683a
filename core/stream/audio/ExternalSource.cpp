/*
 * Cuts PCM of one format into fixed-size blocks of another by feeding the resampler and draining
 * it at once. Open has to come before SetInputFormat, since it closes everything and supplies the
 * output format the resampler is opened with. Each finished block goes to the virtual OnBlock,
 * through which the module reaches its sink, and then to the callback.
 */
#include "audio/ExternalSource.h"

#include "audio/AudioSupport.h"

CExternalSource::CExternalSource()
    : m_inRate(0),
      m_inChannels(0),
      m_outRate(0),
      m_outChannels(0),
      m_outFrames(0),
      m_block(nullptr),
      m_callback(nullptr),
      m_ready(0) {}

CExternalSource::~CExternalSource() { Close(); }

void CExternalSource::OnBlock(const short*, int) {}

int CExternalSource::Open(int outRate, int outChannels, int outFrames, IExternalSourceCallback* callback) {
  Close();
  if (outRate <= 0 || outChannels <= 0 || outFrames <= 0) return 0;
  m_block = static_cast<short*>(AudioAlignedAlloc((size_t)outFrames * (size_t)outChannels * sizeof(short)));
  if (!m_block) return 0;
  m_outRate = outRate;
  m_outChannels = outChannels;
  m_outFrames = outFrames;
  m_callback = callback;
  return 1;
}

int CExternalSource::SetInputFormat(int inRate, int inChannels) {
  m_inRate = inRate;
  m_inChannels = inChannels;
  m_resampler.Close();
  m_ready = 0;
  if (!m_block) return 0;
  m_ready = m_resampler.Open(inRate, inChannels, m_outRate, m_outChannels, inRate, m_outFrames, 1);
  return m_ready;
}

void CExternalSource::Push(const short* pcm, int frames) {
  // Without both formats there is nothing to convert into, and a chunk of
  // min(frames, rate 0) would never make progress.
  if (!m_ready || !pcm) return;
  while (frames > 0) {
    // The resampler was opened with m_inRate as its largest push, so 100000 frames at 48000 go in
    // as 48000, 48000 and 4000.
    const int chunk = frames < m_inRate ? frames : m_inRate;
    if (!m_resampler.Push(pcm, chunk)) return;
    frames -= chunk;
    pcm += (size_t)chunk * m_inChannels;
    // Draining after each chunk leaves the ring room for the next one; a remainder shorter than a
    // block waits for a later push.
    while (m_resampler.Pull(m_block, m_outFrames)) {
      OnBlock(m_block, m_outFrames);
      if (m_callback) m_callback->OnSourceBlock(m_block, m_outFrames);
    }
  }
}

void CExternalSource::Close() {
  m_resampler.Close();
  m_ready = 0;
  AudioAlignedFree(m_block);
  m_block = nullptr;
  m_callback = nullptr;
  m_inRate = m_inChannels = m_outRate = m_outChannels = m_outFrames = 0;
}

CExternalSourceModule::CExternalSourceModule() : m_sink(nullptr) {}

void CExternalSourceModule::OnBlock(const short* pcm, int frames) {
  if (m_sink) m_sink->OnData(pcm, frames, nullptr, 0);
}

void CExternalSourceModule::SetSink(IVoIPSink* sink) { m_sink = sink; }

void CExternalSourceModule::OnData(const void* data, int length, const void*, int) {
  if (!m_ready || length <= 0) return;
  // m_ready implies one or two input channels, so the divisor is not zero; 1920 bytes of stereo
  // are 480 frames.
  Push(static_cast<const short*>(data), length / (2 * m_inChannels));
}
