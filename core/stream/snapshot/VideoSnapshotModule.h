// The still-picture writer a video capture handle holds: it takes the next
// frames it is given, converts them to 24-bit BGR and writes each as a JPEG
// (names ending in ".jpg") or BMP file. This form writes each picture on the
// thread that delivers the frame; the snapshot layer replaces it with its
// writer thread.
#pragma once

#include <string>
#include <vector>

#include "ColorFormat.h"
#include "VoIPFramework.h"
#include "libcolorspace/ColorSpaceConverter.h"

class CVideoSnapshotModule : public IVoIPSink {
 public:
  CVideoSnapshotModule();
  virtual ~CVideoSnapshotModule();

  // Raw frames with their RAW_FRAME_INFO (infoSize 24).
  void OnData(const void* data, int length, const void* info, int infoSize) override;

  // 1 while a job still has pictures to write.
  int IsRunning();
  // 0 for a format that cannot be converted to BGR.
  int SetFormat(DWORD fourcc, int width, int height);
  // Starts a job for the next count frames: with count 1 the file is path,
  // else path with its first %d (or %0Nd) replaced by the picture index.
  int Start(const WCHAR* path, int count, int quality);

  // The file name of picture index of a pattern; empty when the pattern
  // holds more than one conversion.
  static std::u16string FormatPictureName(const std::u16string& pattern, int index);

  CVideoSnapshotModule(const CVideoSnapshotModule&) = delete;
  CVideoSnapshotModule& operator=(const CVideoSnapshotModule&) = delete;

 private:
  bool WritePicture(const BYTE* data, int length, const RAW_FRAME_INFO* info);
  bool WriteFileBytes(const std::u16string& name, const BYTE* data, size_t size);

  CVoIPCritSec m_lock;
  CColorSpaceConverter m_converter;
  DWORD m_fourcc;
  int m_width;
  int m_height;
  std::u16string m_path;
  int m_count;
  int m_written;
  int m_quality;
  bool m_jpeg;
  void* m_compressor;  // TurboJPEG handle, made on the first JPEG
  std::vector<BYTE> m_picture;
};
