#include "audio/WaveFile.h"

#include <cstdint>
#include <string>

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

// The wide-character binary open: UTF-16 names reach the file system as UTF-8.
FILE* OpenWide(const WCHAR* path, const char* mode) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return nullptr;
  std::string name((size_t)bytes, '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, path, -1, &name[0], bytes, nullptr, nullptr) != bytes) return nullptr;
  name.pop_back();
  return fopen(name.c_str(), mode);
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

  m_file = OpenWide(path, "wb");
  if (!m_file) return 0;
  if (fwrite(m_header, sizeof m_header, 1, m_file) != 1) {
    fclose(m_file);
    m_file = nullptr;
    return 0;
  }
  return 1;
}

int CWaveFile::Write(const void* data, int bytes) {
  if (!m_file || !data || bytes <= 0) return 0;
  const uint32_t count = Get32(m_header + 40);
  if ((uint64_t)count + (uint64_t)bytes > kMaxDataBytes) return 0;
  if (fwrite(data, (size_t)bytes, 1, m_file) != 1) return 0;
  Put32(m_header + 40, count + (uint32_t)bytes);
  return 1;
}

void CWaveFile::Close() {
  if (!m_file) return;
  Put32(m_header + 4, 36 + Get32(m_header + 40));
  fseek(m_file, 0, SEEK_SET);
  fwrite(m_header, sizeof m_header, 1, m_file);
  fclose(m_file);
  m_file = nullptr;
}
