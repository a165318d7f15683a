/*
 * Hands captured frames to one bound sink, counts them, and then passes them on to the base
 * capture. The other methods mostly translate plain arguments into the base class's format
 * structure. One lock covers the sink pointer and the counters, which the thread delivering frames
 * shares with the callers.
 */
#include "capture/DShowCaptureModule.h"

#include <new>

CDShowCaptureModule::CDShowCaptureModule() : m_pSink(nullptr), m_nFrames(0), m_nBytes(0) {
  memset(&m_rawFrameInfo, 0, sizeof(m_rawFrameInfo));
}

// The delivery thread ends before the lock it takes goes away.
CDShowCaptureModule::~CDShowCaptureModule() { Close(); }

void CDShowCaptureModule::Stop() { CDShowCapture::Stop(); }

// Frames that arrive with no sink bound are not counted, though the base class still gets them.
void CDShowCaptureModule::OnSample(BYTE* data, int length, const REFERENCE_TIME* startTime) {
  CVoIPAutoLock lock(&m_lock);
  if (m_pSink) {
    m_pSink->OnData(data, length, &m_rawFrameInfo, (int)sizeof(m_rawFrameInfo));
    m_nFrames += 1;
    // Counted in unsigned arithmetic: the count wraps instead of overflowing.
    m_nBytes = (int)((unsigned)m_nBytes + (unsigned)length);
  }
  CDShowCapture::OnSample(data, length, startTime);
}

void CDShowCaptureModule::Destroy() { delete this; }

int CDShowCaptureModule::Open(const WCHAR* devicePath) { return CDShowCapture::Open(devicePath); }

int CDShowCaptureModule::ShowPropertyPage(HWND parent) { return ShowFilterPropertyPage(parent); }

int CDShowCaptureModule::IsFormatSupported(_ZQ_COLOR_FORMAT format, int width, int height, int frameDuration) {
  VIDEO_FORMAT_INFO f = {width, height, format, frameDuration};
  return CDShowCapture::IsFormatSupported(&f);
}

int CDShowCaptureModule::SetFormat(_ZQ_COLOR_FORMAT format, int width, int height, int frameDuration) {
  VIDEO_FORMAT_INFO f = {width, height, format, frameDuration};
  if (!CDShowCapture::SetFormat(&f)) return 0;
  // Read after the base class has accepted the format; a refused one leaves the description the
  // sink receives unchanged.
  m_rawFrameInfo.stride = m_nStride;
  m_rawFrameInfo.topDown = m_bTopDown;
  SetRect(&m_rawFrameInfo.rect, 0, 0, width, height);
  return 1;
}

// All four pointers must be valid, and they are written on success only.
int CDShowCaptureModule::GetFormat(_ZQ_COLOR_FORMAT* format, int* width, int* height, int* frameDuration) {
  VIDEO_FORMAT_INFO f;
  float aspect;
  if (!CDShowCapture::GetFormat(&f, &aspect)) return 0;
  *format = f.colorFormat;
  *width = f.width;
  *height = f.height;
  *frameDuration = f.frameDuration;
  return 1;
}

int CDShowCaptureModule::Start() {
  {
    // Released before the graph runs, because frames arriving from then on need this lock in
    // OnSample.
    CVoIPAutoLock lock(&m_lock);
    m_nFrames = 0;
    m_nBytes = 0;
  }
  return CDShowCapture::Start(1);
}

// Both values are read under one lock, so they belong to the same frame.
int CDShowCaptureModule::GetStatistics(int* frames, int* bytes) {
  CVoIPAutoLock lock(&m_lock);
  if (frames) *frames = m_nFrames;
  if (bytes) *bytes = m_nBytes;
  return 1;
}

// OnSample calls the sink with the lock held, so once this returns to another thread, no call into
// the previous sink is still running.
void CDShowCaptureModule::SetSink(IVoIPSink* sink) {
  CVoIPAutoLock lock(&m_lock);
  m_pSink = sink;
}

int CDShowCaptureModule::SetRepeatLast(int repeat) { return CDShowCapture::SetRepeatLast(repeat); }

// The new object is still closed: Open and SetFormat come before Start, and Destroy ends it.
int IDShowCaptureModule::Create(IDShowCaptureModule*& module) {
  auto* m = new (std::nothrow) CDShowCaptureModule();
  if (!m) return 0;
  module = m;
  return 1;
}
