// The AVI recorder that captures write their streams into: one raw video
// stream and one PCM stream over the OpenDML AVI writer. This is the least
// the captures need; the AVI recording layer replaces its source.
#pragma once

#include "ColorFormat.h"
#include "VoIPFramework.h"

class IAVIMediaWriter;
class IMediaWriterStream;

class CAVIFile2 {
 public:
  CAVIFile2();
  virtual ~CAVIFile2();
  // Streams are set up between Create and Begin.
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
  IAVIMediaWriter* m_writer;
  IMediaWriterStream* m_video;
  IMediaWriterStream* m_audio;
  int m_audioBlockAlign;
  WCHAR* m_path;
};
