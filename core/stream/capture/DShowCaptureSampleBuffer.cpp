#include "capture/DShowCaptureSampleBuffer.h"

CDShowCaptureSampleBuffer::CDShowCaptureSampleBuffer()
    : m_pCurrent(nullptr), m_nMaxDepth(4), m_nStartDepth(2), m_bReady(0), m_bRepeatLast(1) {}

CDShowCaptureSampleBuffer::~CDShowCaptureSampleBuffer() { Flush(); }

// Releasing a sample's last reference hands its buffer back to the sink's
// allocator, which takes the allocator lock: the lock order is queue, then
// allocator, and the allocator never calls back into a queue.
void CDShowCaptureSampleBuffer::Push(IMediaSample* sample) {
  if (!sample) return;
  CVoIPAutoLock lock(&m_lock);
  int count = (int)m_samples.size();
  if (count < m_nMaxDepth) {
    ++count;
  } else {
    // The oldest leaves and becomes the current sample, which the next Pop
    // replaces: the four newest survive.
    IMediaSample* oldest = m_samples.front();
    m_samples.pop_front();
    if (m_pCurrent) m_pCurrent->Release();
    m_pCurrent = oldest;
  }
  sample->AddRef();
  m_samples.push_back(sample);
  if (count >= m_nStartDepth) m_bReady = 1;
}

IMediaSample* CDShowCaptureSampleBuffer::Pop() {
  CVoIPAutoLock lock(&m_lock);
  const size_t count = m_samples.size();
  if (count == 0 && !m_bRepeatLast) return nullptr;
  if (count > 0 && m_bReady) {
    IMediaSample* next = m_samples.front();
    m_samples.pop_front();
    if (m_pCurrent) m_pCurrent->Release();
    m_pCurrent = next;
  } else {
    m_bReady = 0;
  }
  if (!m_pCurrent) return nullptr;
  m_pCurrent->AddRef();
  return m_pCurrent;
}

void CDShowCaptureSampleBuffer::Flush() {
  CVoIPAutoLock lock(&m_lock);
  for (IMediaSample* s : m_samples) s->Release();
  m_samples.clear();
  if (m_pCurrent) {
    m_pCurrent->Release();
    m_pCurrent = nullptr;
  }
  m_bReady = 0;
}

int CDShowCaptureSampleBuffer::SetRepeatLast(int repeat) {
  CVoIPAutoLock lock(&m_lock);
  m_bRepeatLast = repeat;
  return 1;
}
