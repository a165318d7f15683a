// Exported module interfaces of DirectShow video capture: the device list
// and the capture that pushes every frame into a sink. Objects are made by
// the static Create functions and destroyed by their first operation.
#pragma once

#include "ColorFormat.h"
#include "VoIPFramework.h"

class IDShowCaptureEnumModule {
 public:
  virtual void Destroy() = 0;
  virtual int GetCount() = 0;
  // NULL outside 0 to count - 1.
  virtual const WCHAR* GetDevicePath(int index) = 0;
  virtual const WCHAR* GetName(int index) = 0;

  // Lists the video input devices of the maker's own hardware, once.
  static int Create(IDShowCaptureEnumModule*& module);
};

class IDShowCaptureModule {
 public:
  virtual void Destroy() = 0;
  virtual int Open(const WCHAR* devicePath) = 0;
  virtual int ShowPropertyPage(HWND parent) = 0;
  virtual int IsFormatSupported(_ZQ_COLOR_FORMAT format, int width, int height, int frameDuration) = 0;
  virtual int SetFormat(_ZQ_COLOR_FORMAT format, int width, int height, int frameDuration) = 0;
  // The capture pin's current format; all four pointers must be valid.
  virtual int GetFormat(_ZQ_COLOR_FORMAT* format, int* width, int* height, int* frameDuration) = 0;
  virtual int Start() = 0;
  virtual void Stop() = 0;
  virtual int GetStatistics(int* frames, int* bytes) = 0;
  // Frames go to the sink with their RAW_FRAME_INFO; NULL detaches.
  virtual void SetSink(IVoIPSink* sink) = 0;
  virtual int SetRepeatLast(int repeat) = 0;

  static int Create(IDShowCaptureModule*& module);
};
