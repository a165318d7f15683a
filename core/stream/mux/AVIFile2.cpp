/*
 * Records uncompressed video and PCM audio into an AVI file through a writer object. Calls go in
 * order: Create makes the writer, the format methods declare the streams, Begin opens the file,
 * WriteStream adds chunks and Close completes it. The methods that touch the writer run under
 * m_lock, and exceptions from the steps wrapped in Guarded become a return of 0. A failed write
 * sets m_failed, after which further chunks are refused until a new recording is created.
 */
#include "mux/AVIFile2.h"

#include <cstdio>
#include <cstring>

#include "AVIOutputFile.h"
#include "zs/system/Error.h"

namespace {

// The writer reports its failures as exceptions; the recorder answers 0.
template <typename F>
int Guarded(const char* what, F&& work) {
  // The step runs at once, with the caller's lock still held, and its own result is passed on, so
  // a step must return 1 itself to report success.
  try {
    return work();
  } catch (const MyError& e) {
    char line[300];
    snprintf(line, sizeof line, "avi2 %s failed: %s\n", what, e.c_str());
    OutputDebugStringA(line);
  } catch (...) {
    char line[64];
    snprintf(line, sizeof line, "avi2 %s failed\n", what);
    OutputDebugStringA(line);
  }
  return 0;
}

uint32_t Gcd(uint32_t a, uint32_t b) {
  while (b) {
    const uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

struct VideoLayout {
  FOURCC fourcc;  // handler and compression; 0 for bottom-up RGB
  WORD bits;
};

// Every capture layout has its FOURCC (the RGB ones 0, as DIBs), so every
// file the recorder writes says what its frames hold.
bool LayoutOf(_ZQ_COLOR_FORMAT format, VideoLayout* out) {
  switch (format) {
    case ZQ_COLOR_FORMAT_RG24: *out = {0, 24}; return true;
    case ZQ_COLOR_FORMAT_RG32: *out = {0, 32}; return true;
    case ZQ_COLOR_FORMAT_YUYV: *out = {MAKEFOURCC('Y', 'U', 'Y', '2'), 16}; return true;
    case ZQ_COLOR_FORMAT_YVYU: *out = {MAKEFOURCC('Y', 'V', 'Y', 'U'), 16}; return true;
    case ZQ_COLOR_FORMAT_UYVY: *out = {MAKEFOURCC('U', 'Y', 'V', 'Y'), 16}; return true;
    case ZQ_COLOR_FORMAT_VYUY: *out = {MAKEFOURCC('V', 'Y', 'U', 'Y'), 16}; return true;
    case ZQ_COLOR_FORMAT_I420: *out = {MAKEFOURCC('I', '4', '2', '0'), 12}; return true;
    case ZQ_COLOR_FORMAT_NV12: *out = {MAKEFOURCC('N', 'V', '1', '2'), 12}; return true;
    default: return false;
  }
}

}  // namespace

CAVIFile2::CAVIFile2()
    : m_boundVideoCapture(nullptr),
      m_boundAudioCapture(nullptr),
      m_started(0),
      m_path{},
      m_video(nullptr),
      m_audio(nullptr),
      m_writer(nullptr),
      m_failed(0) {}

CAVIFile2::~CAVIFile2() { Close(); }

int CAVIFile2::Create(const WCHAR* path) {
  CVoIPAutoLock lock(&m_lock);
  // One recording at a time: another Create is refused until Close has removed the writer. The
  // path is stored for Begin, which opens the file.
  if (!path || !path[0] || m_writer) return 0;
  if (zq_wcslen(path) >= (size_t)kMaxPath) return 0;
  IAVIMediaWriter* writer = CreateAVIOutputFile();
  if (!writer) return 0;
  writer->LimitFirstRIFF();
  writer->SetIndexLimits(256, 8192);
  writer->SetCaptureMode(true);
  writer->SetBuffering(1048576, 524288);
  writer->SetSegmentHint(true, nullptr, 261);
  zq_wcslcpy(m_path, path, kMaxPath);
  m_writer = writer;
  // Cleared here and not in Close, so HasFailed still answers after the file is closed.
  m_failed = 0;
  return 1;
}

int CAVIFile2::Begin() {
  CVoIPAutoLock lock(&m_lock);
  if (m_started) return 1;
  // A file without a stream has nothing a reader could play.
  if (!m_writer || (!m_video && !m_audio)) return 0;
  return Guarded("Begin", [&] {
    if (!m_writer->Open(m_path)) return 0;
    CAutoConvertString narrow(m_path, CP_ACP);
    m_writer->SetSegmentHint(false, narrow.GetNarrow(), 261);
    // Set after Open has succeeded: if Open fails or throws, this stays 0 and Close skips
    // Finalize.
    m_started = 1;
    return 1;
  });
}

int CAVIFile2::IsStarted() { return m_started; }

int CAVIFile2::HasFailed() {
  CVoIPAutoLock lock(&m_lock);
  return m_failed;
}

int CAVIFile2::SetVideoFormat(_ZQ_COLOR_FORMAT format, int width, int height, int framesPerSecond) {
  if (framesPerSecond <= 0) return 0;
  return SetVideo(format, width, height, (uint32_t)framesPerSecond, 1);
}

int CAVIFile2::SetVideoFormatForDuration(_ZQ_COLOR_FORMAT format, int width, int height, int frameDuration) {
  if (frameDuration <= 0) return 0;
  // 10000000 is one second in 100 ns units. Reducing the fraction keeps the rate exact: 400000
  // gives 25 / 1, while 333333 shares no factor with it and stays 10000000 / 333333.
  const uint32_t g = Gcd(10000000u, (uint32_t)frameDuration);
  return SetVideo(format, width, height, 10000000u / g, (uint32_t)frameDuration / g);
}

int CAVIFile2::SetVideo(_ZQ_COLOR_FORMAT format, int width, int height, uint32_t rate, uint32_t scale) {
  CVoIPAutoLock lock(&m_lock);
  // Streams can be declared only between Create and Begin.
  if (!m_writer || m_started) return 0;
  // The stream header carries the frame rectangle in 16 bits.
  if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) return 0;
  VideoLayout layout;
  if (!LayoutOf(format, &layout)) return 0;
  BITMAPINFOHEADER bi;
  memset(&bi, 0, sizeof bi);
  bi.biSize = sizeof bi;
  bi.biWidth = width;
  bi.biHeight = height;
  bi.biPlanes = 1;
  bi.biBitCount = layout.bits;
  bi.biCompression = layout.fourcc;
  const int stride = GetColorFormatStride(format, width);
  const bool planar = format == ZQ_COLOR_FORMAT_I420 || format == ZQ_COLOR_FORMAT_NV12;
  // Planar frames take 12 bits a pixel without row padding: 640 x 480 is 460800 bytes. The
  // products are 64-bit because 32767 * 32767 * 3 exceeds an int before the division.
  bi.biSizeImage = (DWORD)(planar ? (int64_t)width * height * 3 / 2 : (int64_t)stride * height);
  return Guarded("SetVideoFormat", [&] {
    IMediaWriterStream* video = m_writer->CreateVideoStream();
    if (!video) return 0;
    AVIStreamHeader sh;
    memset(&sh, 0, sizeof sh);
    sh.fccType = MAKEFOURCC('v', 'i', 'd', 's');
    sh.fccHandler = layout.fourcc;
    // Rate over scale is the number of frames per second. dwSampleSize stays 0, which in AVI means
    // that samples are whole chunks, here one frame each.
    sh.dwScale = scale;
    sh.dwRate = rate;
    sh.dwQuality = (DWORD)-1;
    sh.rcFrame.right = (SHORT)width;
    sh.rcFrame.bottom = (SHORT)height;
    video->SetHeader(sh);
    video->SetFormat(&bi, sizeof bi);
    m_video = video;
    return 1;
  });
}

int CAVIFile2::SetAudioFormat(int samplesPerSecond, int channels, int bitsPerSample) {
  CVoIPAutoLock lock(&m_lock);
  if (!m_writer || m_started) return 0;
  const WORD bits = (WORD)bitsPerSample;
  // Bytes of one sample across the channels: 2 channels of 16 bits give 4. WriteStream later
  // divides by this value, read back from dwSampleSize.
  const int blockAlign = channels * bits / 8;
  // A block alignment of 0 would leave the sample count of a chunk
  // undefined.
  if (samplesPerSecond <= 0 || channels <= 0 || channels > 0xFFFF || blockAlign <= 0 || blockAlign > 0xFFFF) return 0;
  WAVEFORMATEX wf;
  memset(&wf, 0, sizeof wf);
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = (WORD)channels;
  wf.nSamplesPerSec = (DWORD)samplesPerSecond;
  wf.wBitsPerSample = bits;
  wf.nBlockAlign = (WORD)blockAlign;
  wf.nAvgBytesPerSec = (DWORD)((uint64_t)samplesPerSecond * (uint32_t)blockAlign);
  wf.cbSize = 0;
  return Guarded("SetAudioFormat", [&] {
    IMediaWriterStream* audio = m_writer->CreateAudioStream();
    if (!audio) return 0;
    AVIStreamHeader sh;
    memset(&sh, 0, sizeof sh);
    sh.fccType = MAKEFOURCC('a', 'u', 'd', 's');
    sh.dwScale = 1;
    sh.dwRate = (DWORD)samplesPerSecond;
    sh.dwQuality = (DWORD)-1;
    sh.dwSampleSize = wf.nBlockAlign;
    audio->SetHeader(sh);
    // 18 is the size of a WAVEFORMATEX with no extra bytes after it, in line with cbSize = 0.
    audio->SetFormat(&wf, 18);
    m_audio = audio;
    return 1;
  });
}

int CAVIFile2::WriteStream(int stream, const void* data, int length, int, int keyFrame) {
  CVoIPAutoLock lock(&m_lock);
  if (!m_started || m_failed || !data || length <= 0) return 0;
  // Stream 0 is video; any other number means audio.
  IMediaWriterStream* target = stream == 0 ? m_video : m_audio;
  if (!target) return 0;
  char line[64];
  snprintf(line, sizeof line, "avi2 WriteStream:%d-%d\n", stream, length);
  OutputDebugStringA(line);
  uint32_t samples = 1;
  if (stream != 0) {
    const uint32_t sampleSize = target->GetHeader()->dwSampleSize;
    // With 4-byte blocks, 1764 bytes are 441 samples. A video chunk keeps the count of 1 set
    // above.
    samples = sampleSize ? (uint32_t)length / sampleSize : 0;
  }
  const int written = Guarded("WriteStream", [&] {
    target->Write(keyFrame ? AVIIF_KEYFRAME : 0, data, (uint32_t)length, samples);
    return 1;
  });
  // The writer keeps what reached the file; later chunks would only widen
  // the gap, so the recording ends here and Close finishes the file.
  if (!written) m_failed = 1;
  return written;
}

void CAVIFile2::Close() {
  CVoIPAutoLock lock(&m_lock);
  if (m_writer) {
    // The streams finish before the writer finalizes, and the writer is deleted last. Separate
    // guards let the later steps run even when an earlier one has failed.
    if (m_video) Guarded("Finish", [&] {
        m_video->Finish();
        return 1;
      });
    if (m_audio) Guarded("Finish", [&] {
        m_audio->Finish();
        return 1;
      });
    if (m_started) Guarded("Finalize", [&] {
        m_writer->Finalize();
        return 1;
      });
    delete m_writer;
  }
  // The stream pointers came from the writer and are not deleted here. With everything cleared, a
  // second Close, such as the destructor's, finds nothing to do.
  m_writer = nullptr;
  m_video = m_audio = nullptr;
  m_started = 0;
}
