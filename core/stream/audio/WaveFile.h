// Records 16-bit PCM into a canonical RIFF/WAVE file: a 44-byte header at
// Open, every block appended as it comes, both size fields patched at Close.
// Each block goes to the file system when it is written, so a block reported
// as written is in the file even when the disk fills up afterwards.
// No lock: the owner serialises every call.
#pragma once

#include "zqplatform/win32.h"

class CWaveFile {
 public:
  CWaveFile();
  virtual ~CWaveFile();

  // Creates or truncates the file and writes the header (sizes 36 and 0 until
  // Close). 1 on success; 0 for a file that cannot be created, a header the
  // disk does not take or an impossible format, and no file stays open.
  int Open(const WCHAR* path, int samplesPerSecond, int channels, int bitsPerSample);
  // Appends one block. 0 for a write the disk does not take whole (the block
  // does not count, and what part of it reached the file is cut off again),
  // for 0 bytes, and for a block that would take the data past what the
  // 32-bit size fields can describe.
  int Write(const void* data, int bytes);
  // Patches the sizes and closes the file; nothing without a file.
  void Close();

  CWaveFile(const CWaveFile&) = delete;
  CWaveFile& operator=(const CWaveFile&) = delete;

 private:
  HANDLE m_file;  // NULL without a file
  BYTE m_header[44];
};
