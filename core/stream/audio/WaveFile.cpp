#include "audio/WaveFile.h"

#include <cstdint>

#include "zqplatform/fileapi.h"

namespace {

// Largest data count whose RIFF size (36 + data) still fits 32 bits.
constexpr uint32_t kMaxDataBytes = 0xFFFFFFFFu - 36u;

void Put16(BYTE* p, uint32_t v) {
  p[0] = (BYTE)v;
  p[1] = (BYTE)(v >> 8);
}
void Put32(BYTE* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
uint32_t Get32(const BYTE* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Writes all of n bytes at the file's position; false when the file system
// took fewer.
bool WriteAll(HANDLE file, const void* data, DWORD n) {
  DWORD done = 0;
  return WriteFile(file, data, n, &done, nullptr) && done == n;
}

bool SeekTo(HANDLE file, uint64_t position) {
  LONG high = (LONG)(position >> 32);
  return SetFilePointer(file, (LONG)(uint32_t)position, &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
         GetLastError() == NO_ERROR;
}

}  // namespace

CWaveFile::CWaveFile() : m_file(nullptr) { memset(m_header, 0, sizeof m_header); }

CWaveFile::~CWaveFile() { Close(); }

int CWaveFile::Open(const WCHAR* path, int samplesPerSecond, int channels, int bitsPerSample) {
  // Reopening must not strand the file of an earlier recording.
  Close();
  if (!path || samplesPerSecond <= 0 || channels <= 0 || channels > 0xFFFF || bitsPerSample <= 0 ||
      bitsPerSample > 0xFFFF)
    return 0;
  const uint32_t blockAlign = (uint32_t)bitsPerSample * (uint32_t)channels / 8;
  BYTE* h = m_header;
  memcpy(h + 0, "RIFF", 4);
  Put32(h + 4, 36);
  memcpy(h + 8, "WAVE", 4);
  memcpy(h + 12, "fmt ", 4);
  Put32(h + 16, 16);
  Put16(h + 20, WAVE_FORMAT_PCM);
  Put16(h + 22, (uint32_t)channels);
  Put32(h + 24, (uint32_t)samplesPerSecond);
  Put32(h + 28, (uint32_t)samplesPerSecond * blockAlign);
  Put16(h + 32, blockAlign);
  Put16(h + 34, (uint32_t)bitsPerSample);
  memcpy(h + 36, "data", 4);
  Put32(h + 40, 0);

  // Written straight through the file system rather than a stream's buffer:
  // a full disk then refuses the very write that does not fit, not a later
  // flush that no longer knows which block it carried.
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  if (!WriteAll(file, m_header, sizeof m_header)) {
    CloseHandle(file);
    return 0;
  }
  m_file = file;
  return 1;
}

int CWaveFile::Write(const void* data, int bytes) {
  if (!m_file || !data || bytes <= 0) return 0;
  const uint32_t count = Get32(m_header + 40);
  if ((uint64_t)count + (uint64_t)bytes > kMaxDataBytes) return 0;
  if (!WriteAll(m_file, data, (DWORD)bytes)) {
    // Part of the block may have reached the file: the file ends again
    // after the last block counted, where the next write goes.
    if (SeekTo(m_file, 44 + (uint64_t)count)) SetEndOfFile(m_file);
    return 0;
  }
  Put32(m_header + 40, count + (uint32_t)bytes);
  return 1;
}

void CWaveFile::Close() {
  if (!m_file) return;
  Put32(m_header + 4, 36 + Get32(m_header + 40));
  // Overwriting the header needs no new space, so a full disk still gets it.
  if (SeekTo(m_file, 0)) WriteAll(m_file, m_header, sizeof m_header);
  CloseHandle(m_file);
  m_file = nullptr;
}
