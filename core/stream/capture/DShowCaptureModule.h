// The exported capture module: a DirectShow capture that pushes every
// delivered frame, with its RAW_FRAME_INFO, into one sink and counts them.
#pragma once

#include "capture/DShowCapture.h"
#include "DShowModules.h"

// Joins the capture base class to the exported interface: control calls arrive through
// IDShowCaptureModule, while frames arrive from the base through the protected OnSample override.
// Both sides meet in the members below, the sink pointer and the counters, which sit beside one
// lock.
class CDShowCaptureModule : public CDShowCapture, public IDShowCaptureModule {
 public:
  CDShowCaptureModule();
  ~CDShowCaptureModule() override;

  void Stop() override;

 protected:
  void OnSample(BYTE* data, int length, const REFERENCE_TIME* startTime) override;

 public:
  void Destroy() override;
  int Open(const WCHAR* devicePath) override;
  int ShowPropertyPage(HWND parent) override;
  int IsFormatSupported(_ZQ_COLOR_FORMAT format, int width, int height, int frameDuration) override;
  int SetFormat(_ZQ_COLOR_FORMAT format, int width, int height, int frameDuration) override;
  int GetFormat(_ZQ_COLOR_FORMAT* format, int* width, int* height, int* frameDuration) override;
  // Declaring Start here hides the base overloads from name lookup; the using declaration below
  // keeps them callable on this class.
  int Start() override;
  using CDShowCapture::Start;
  int GetStatistics(int* frames, int* bytes) override;
  void SetSink(IVoIPSink* sink) override;
  int SetRepeatLast(int repeat) override;

 private:
  IVoIPSink* m_pSink;
  CVoIPCritSec m_lock;
  int m_nFrames;
  int m_nBytes;
  RAW_FRAME_INFO m_rawFrameInfo;
};
