// A bounded queue of referenced media samples between the DirectShow
// streaming thread and one consumer that reads at its own pace. Reading
// starts once two samples are queued; at most four are kept (the oldest gives
// way); with repeat on, a reader that finds the queue empty gets the sample it
// was given last again.
#pragma once

#include <deque>

#include "VoIPFramework.h"
#include "zqplatform/dshow.h"

class CDShowCaptureSampleBuffer {
 public:
  CDShowCaptureSampleBuffer();
  virtual ~CDShowCaptureSampleBuffer();

  // Queues the sample with a reference of its own; never blocks.
  void Push(IMediaSample* sample);
  // The sample to use now, with a reference the caller releases, or NULL.
  IMediaSample* Pop();
  // Releases every queued sample and the current one; reading waits for two
  // new samples again.
  void Flush();
  int SetRepeatLast(int repeat);

  CDShowCaptureSampleBuffer(const CDShowCaptureSampleBuffer&) = delete;
  CDShowCaptureSampleBuffer& operator=(const CDShowCaptureSampleBuffer&) = delete;

 private:
  IMediaSample* m_pCurrent;
  std::deque<IMediaSample*> m_samples;
  int m_nMaxDepth;
  int m_nStartDepth;
  int m_bReady;
  CVoIPCritSec m_lock;
  int m_bRepeatLast;
};
