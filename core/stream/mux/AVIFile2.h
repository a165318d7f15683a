// The AVI recorder that captures write their streams into. This build binds
// no AVI writer into it yet: Create refuses, so a recorder never starts. The
// AVI recording layer replaces this header's source.
#pragma once

#include "ColorFormat.h"
#include "VoIPFramework.h"

class CAVIFile2 {
 public:
  CAVIFile2();
  virtual ~CAVIFile2();
  int Create(const WCHAR* path);
  int Begin();
  int IsStarted();
  int SetVideoFormat(_ZQ_COLOR_FORMAT format, int width, int height, int framesPerSecond);
  int SetAudioFormat(int samplesPerSecond, int channels, int bitsPerSample);
  // Stream 0 video, 1 audio; 0 while not started.
  int WriteStream(int stream, const void* data, int length, int unused, int keyFrame);
  void Close();

  // Binding fields of the C interface; the recorder does not use them.
  void* m_boundVideoCapture;
  void* m_boundAudioCapture;

  CAVIFile2(const CAVIFile2&) = delete;
  CAVIFile2& operator=(const CAVIFile2&) = delete;

 private:
  CVoIPCritSec m_lock;
  int m_started;
};
