/*
 * Saves the next frames that reach OnData as BMP or JPEG files, with conversion, encoding and file
 * writing all done inside that call under m_lock. SetFormat has to succeed before Start, which
 * arms a job by setting m_count and clearing m_written. Each accepted frame goes to WritePicture,
 * which builds a whole BMP in m_picture and either writes it out or hands its pixels to TurboJPEG.
 * The job is over once m_written reaches m_count.
 */
#include "snapshot/VideoSnapshotModule.h"

#include <cstdio>
#include <cstring>

#include <turbojpeg.h>

#include "libcolorspace/ColorSpace.h"
#include "zqplatform/fileapi.h"

CVideoSnapshotModule::CVideoSnapshotModule()
    : m_fourcc(FOURCC_UNKN),
      m_width(0),
      m_height(0),
      m_count(0),
      m_written(0),
      m_quality(90),
      m_jpeg(false),
      m_compressor(nullptr) {}

CVideoSnapshotModule::~CVideoSnapshotModule() {
  // The compressor is made by the first Start with a .jpg name, so it can still be null here.
  if (m_compressor) tjDestroy(static_cast<tjhandle>(m_compressor));
}

int CVideoSnapshotModule::IsRunning() {
  CVoIPAutoLock lock(&m_lock);
  return m_written < m_count ? 1 : 0;
}

int CVideoSnapshotModule::SetFormat(DWORD fourcc, int width, int height) {
  CVoIPAutoLock lock(&m_lock);
  // The limit also keeps the BMP size within 32 bits: 16384 x 3 x 16384 is 805306368 bytes, plus
  // the headers.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
  if (!m_converter.SetFormats(fourcc, FOURCC_RG24)) return 0;
  m_fourcc = fourcc;
  m_width = width;
  m_height = height;
  return 1;
}

// Copies the pattern, turning %% into % and one %d, with optional width, into the index:
// "shot%03d.jpg" with 7 gives "shot007.jpg". A second conversion, another letter or a lone % at
// the end gives an empty string, which callers take as refusal.
std::u16string CVideoSnapshotModule::FormatPictureName(const std::u16string& pattern, int index) {
  // Only one integer conversion is honoured, so that a caller's name never
  // acts as a format string.
  std::u16string out;
  bool done = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != u'%') {
      out += pattern[i];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool zero = j < pattern.size() && pattern[j] == u'0';
    int width = 0;
    // Reading stops once the width has reached 100, so it ends at 999 at most and cannot overflow.
    while (j < pattern.size() && pattern[j] >= u'0' && pattern[j] <= u'9' && width < 100)
      width = width * 10 + (pattern[j++] - u'0');
    if (done || j >= pattern.size() || pattern[j] != u'd') return std::u16string();
    char digits[128];
    snprintf(digits, sizeof digits, zero ? "%0*d" : "%*d", width, index);
    for (const char* p = digits; *p; ++p) out += (char16_t)*p;
    done = true;
    i = j;
  }
  return out;
}

// The checks come before the job fields are set, so a refused call leaves a running job as it was,
// while an accepted one replaces it.
int CVideoSnapshotModule::Start(const WCHAR* path, int count, int quality) {
  CVoIPAutoLock lock(&m_lock);
  if (!path || !path[0] || count <= 0 || m_fourcc == FOURCC_UNKN) return 0;
  std::u16string name(path);
  bool jpeg = false;
  if (name.size() >= 4) {
    std::u16string tail = name.substr(name.size() - 4);
    for (auto& c : tail)
      if (c >= u'A' && c <= u'Z') c = (char16_t)(c - u'A' + u'a');
    jpeg = tail == u".jpg";
  }
  // A single picture uses the name literally, percent signs included; just a series has to pass as
  // a pattern.
  if (count > 1 && FormatPictureName(name, 0).empty()) return 0;
  if (jpeg && !m_compressor) m_compressor = tjInitCompress();
  if (jpeg && !m_compressor) return 0;
  m_jpeg = jpeg;
  m_quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  m_path = name;
  m_count = count;
  m_written = 0;
  return 1;
}

void CVideoSnapshotModule::OnData(const void* data, int length, const void* info, int infoSize) {
  CVoIPAutoLock lock(&m_lock);
  if (m_written >= m_count || !data || !info || infoSize != (int)sizeof(RAW_FRAME_INFO)) return;
  const auto* raw = static_cast<const RAW_FRAME_INFO*>(info);
  WritePicture(static_cast<const BYTE*>(data), length, raw);
  // A picture that could not be written still counts: the job ends after
  // count frames either way.
  ++m_written;
}

bool CVideoSnapshotModule::WritePicture(const BYTE* data, int length, const RAW_FRAME_INFO* info) {
  // The frame must hold the whole picture at its stride, or the converter
  // would read past it.
  if (info->stride <= 0 || GetImageSize(m_fourcc, info->stride, m_height) > length) return false;
  // BMP rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, and (15 + 3) & ~3 is 16.
  const int pitch = (m_width * 3 + 3) & ~3;
  const uint32_t imageBytes = (uint32_t)pitch * (uint32_t)m_height;
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER header{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = file.bfOffBits + imageBytes;
  header.biSize = sizeof header;
  header.biWidth = m_width;
  header.biHeight = m_height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  header.biSizeImage = imageBytes;
  // Filling with zeros also clears the row padding, which would otherwise keep bytes of the
  // previous picture.
  m_picture.assign(file.bfOffBits + imageBytes, 0);
  memcpy(m_picture.data(), &file, sizeof file);
  memcpy(m_picture.data() + sizeof file, &header, sizeof header);
  // BMP rows run bottom-up.
  const int flags = (info->topDown ? 0 : 1) | 2;
  if (!m_converter.Convert(data, info->stride, m_width, m_height, 0, 0, m_picture.data() + file.bfOffBits, pitch,
                           m_width, m_height, 0, 0, m_width, m_height, flags))
    return false;
  // m_written goes up after this method returns, so the first file of a series has number 0.
  const std::u16string name = m_count > 1 ? FormatPictureName(m_path, m_written) : m_path;
  if (!m_jpeg) return WriteFileBytes(name, m_picture.data(), m_picture.size());
  unsigned char* jpeg = nullptr;
  unsigned long jpegSize = 0;
  const bool ok = tjCompress2(static_cast<tjhandle>(m_compressor), m_picture.data() + file.bfOffBits, m_width, pitch,
                              m_height, TJPF_BGR, &jpeg, &jpegSize, TJSAMP_444, m_quality, TJFLAG_BOTTOMUP) == 0;
  const bool written = ok && WriteFileBytes(name, jpeg, jpegSize);
  // TurboJPEG allocated this buffer, so it is released with tjFree, whether or not the write
  // succeeded.
  tjFree(jpeg);
  return written;
}

bool CVideoSnapshotModule::WriteFileBytes(const std::u16string& name, const BYTE* data, size_t size) {
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  // WriteFile can succeed with fewer bytes than asked for, so the count is compared as well.
  const bool ok = WriteFile(h, data, (DWORD)size, &done, nullptr) && done == size;
  CloseHandle(h);
  return ok;
}
