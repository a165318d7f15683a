// The still-picture writer: a job asks for a number of files; the module
// copies that many incoming frames into a queue and a writer thread of its
// own converts each to 24-bit BGR and writes it as a JPEG (names ending in
// ".jpg", any case) or a 24-bit BMP file, so the producer never waits for the
// disk. Video capture handles and the video mixer embed one; applications
// get one of their own through IVideoSnapshotModule::Create.
#pragma once

#include <atomic>
#include <string>

#include "ColorFormat.h"
#include "VoIPFramework.h"
#include "libcolorspace/ColorSpaceConverter.h"

class IVideoSnapshotModule {
 public:
  // Deletes the module (stopping its job).
  virtual void Destroy() = 0;
  // The frame input: raw frames with their RAW_FRAME_INFO (24).
  virtual IVoIPSink* GetSink() = 0;
  // 0 for a format without a FOURCC or one the writer cannot convert.
  virtual int SetColorFormat(_ZQ_COLOR_FORMAT format, int width, int height) = 0;
  // count files from the next count frames: with count 1 the file is path,
  // else path with its one integer conversion replaced by the file index.
  virtual int Start(const WCHAR* path, int count, int quality) = 0;

  // 1 with `out` set, 0 when no module could be made.
  static int Create(IVideoSnapshotModule*& out);
};

class CVideoSnapshotModule : public IVideoSnapshotModule, public IVoIPSink {
 public:
  CVideoSnapshotModule();

  void Destroy() override;
  IVoIPSink* GetSink() override;
  int SetColorFormat(_ZQ_COLOR_FORMAT format, int width, int height) override;
  int Start(const WCHAR* path, int count, int quality) override;
  // Stops a running job, joining its writer.
  virtual ~CVideoSnapshotModule();

  void OnData(const void* data, int length, const void* info, int infoSize) override;
  // 1 while the job's writer thread runs. Producers feed frames only then.
  int IsRunning();
  int SetFormat(DWORD fourcc, int width, int height);

  // The file name of the picture `index` of a pattern: the pattern's one
  // integer conversion (flags and a width allowed, "%%" for a percent sign)
  // formatted with index; empty for any other pattern or a name longer than
  // MAX_PATH characters.
  static std::u16string FormatPictureName(const std::u16string& pattern, int index);

  CVideoSnapshotModule(const CVideoSnapshotModule&) = delete;
  CVideoSnapshotModule& operator=(const CVideoSnapshotModule&) = delete;

 protected:
  virtual DWORD WriterThread();

 private:
  // A frame copied for the writer: its info record, then its bytes.
  struct FRAME_BUFFER {
    FRAME_BUFFER* next;
    BYTE* bytes;
    int capacity;
    int length;
  };

  static DWORD WINAPI WriterEntry(LPVOID param);
  int WriteSnapshot(const BYTE* frame, int length, const RAW_FRAME_INFO* info);
  void StopJob();
  void FreeBuffers();
  int FrameBytesNeeded(int stride) const;

  CVoIPCritSec m_writerLock;
  CVoIPCritSec m_queueLock;
  int m_convert;
  int m_twoStage;
  CColorSpaceConverter m_first;
  CColorSpaceConverter m_second;
  int m_stride;
  int m_middleStride;
  BYTE* m_bgr;
  BYTE* m_middle;
  DWORD m_fourcc;
  int m_width;
  int m_height;
  HANDLE m_thread;
  HANDLE m_wakeup;
  std::atomic<int> m_running;
  std::atomic<int> m_threadAlive;
  int m_quality;
  std::u16string m_path;
  int m_requested;
  int m_written;
  int m_taken;
  FRAME_BUFFER* m_queueHead;
  FRAME_BUFFER* m_queueTail;
  FRAME_BUFFER* m_free;
};

// Writes a 24-bit (or other depth) BI_RGB bitmap file with bottom-up rows:
// 1 only when the headers and all pixels were written.
int WriteBitmapFile(const WCHAR* name, int width, int height, int bitsPerPixel, const BYTE* pixels, DWORD size);
