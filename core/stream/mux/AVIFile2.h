// The AVI recorder that captures write their streams into: at most one raw
// video stream and one PCM stream, over the OpenDML AVI writer configured
// for capture recording (first RIFF block at most 0x3F000000 bytes, two
// 512 KiB write blocks, a segment hint naming the file).
#pragma once

#include <atomic>
#include <cstdint>

#include "ColorFormat.h"
#include "VoIPFramework.h"

class IAVIMediaWriter;
class IMediaWriterStream;

class CAVIFile2 {
 public:
  // Longest path, terminator included.
  static const int kMaxPath = 260;

  CAVIFile2();
  // Owners call Close first; a recorder deleted open is closed here rather
  // than leaking its writer and file.
  virtual ~CAVIFile2();

  // Creates and configures the writer; nothing is written until Begin. 0
  // for a path of kMaxPath characters or more: a cut path would record into
  // another file.
  int Create(const WCHAR* path);
  // Opens the file and writes its header; 1 again when already started.
  int Begin();
  int IsStarted();
  // Streams are set up between Create and Begin: the header is laid out when
  // the file opens, so a format set later is refused.
  int SetVideoFormat(_ZQ_COLOR_FORMAT format, int width, int height, int framesPerSecond);
  // The same with the exact frame period (100-nanosecond units): a 29.97
  // capture is recorded at 10,000,000 / 333,667 frames per second, not 29.
  int SetVideoFormatForDuration(_ZQ_COLOR_FORMAT format, int width, int height, int frameDuration);
  int SetAudioFormat(int samplesPerSecond, int channels, int bitsPerSample);
  // Stream 0 video, 1 audio; 0 while not started, for a stream never
  // created, and from the first failed write on (a full disk): the file then
  // keeps what was written before and Close still finishes it.
  int WriteStream(int stream, const void* data, int length, int unused, int keyFrame);
  void Close();
  // 1 once a write failed.
  int HasFailed();

  // Binding fields of the C interface; the recorder does not use them.
  void* m_boundVideoCapture;
  void* m_boundAudioCapture;

  CAVIFile2(const CAVIFile2&) = delete;
  CAVIFile2& operator=(const CAVIFile2&) = delete;

 private:
  int SetVideo(_ZQ_COLOR_FORMAT format, int width, int height, uint32_t rate, uint32_t scale);

  // Read without the lock before every write; tested again under it.
  std::atomic<int32_t> m_started;
  WCHAR m_path[kMaxPath];
  IMediaWriterStream* m_video;
  IMediaWriterStream* m_audio;
  IAVIMediaWriter* m_writer;
  CVoIPCritSec m_lock;
  int m_failed;
};
