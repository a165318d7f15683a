/*
 * Records raw video and PCM audio into an AVI file through a writer object that does the actual
 * file work. Create makes the writer, the format setters add at most one stream of each kind,
 * Begin opens the file, WriteStream passes blocks on, and Close finalizes and frees everything.
 * These methods share the writer, the two stream pointers and the started flag, and each holds
 * m_lock for its whole run. Formats are accepted only between Create and Begin, and Begin needs at
 * least one of them.
 */
#include "mux/AVIFile2.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AVIOutputFile.h"
#include "zs/system/Error.h"

IAVIMediaWriter* CreateAVIOutputFile();

namespace {

// The writer reports its failures as exceptions; the recorder answers 0.
template <typename F>
int Guarded(F&& work) {
  try {
    // Both handlers below fall through to the final return, so an exception thrown by the work
    // ends as a 0 result and never reaches the caller.
    return work();
  } catch (const MyError& e) {
    OutputDebugStringA(e.c_str());
    OutputDebugStringA("\n");
  } catch (...) {
    OutputDebugStringA("CAVIFile2: write failed\n");
  }
  return 0;
}

}  // namespace

CAVIFile2::CAVIFile2()
    : m_boundVideoCapture(nullptr),
      m_boundAudioCapture(nullptr),
      m_started(0),
      m_writer(nullptr),
      m_video(nullptr),
      m_audio(nullptr),
      m_audioBlockAlign(0),
      m_path(nullptr) {}

CAVIFile2::~CAVIFile2() { Close(); }

int CAVIFile2::Create(const WCHAR* path) {
  CVoIPAutoLock lock(&m_lock);
  // A recorder that still holds a writer is refused, so a second Create needs a Close first.
  if (!path || !path[0] || m_writer) return 0;
  m_path = zq_wcsdup(path);
  m_writer = CreateAVIOutputFile();
  if (!m_path || !m_writer) {
    // Close takes m_lock again while this method holds it, so the lock has to be re-entrant. It
    // also copes with only one of the two allocations having succeeded.
    Close();
    return 0;
  }
  m_writer->SetCaptureMode(true);
  return 1;
}

int CAVIFile2::Begin() {
  CVoIPAutoLock lock(&m_lock);
  if (!m_writer || m_started || (!m_video && !m_audio)) return 0;
  return Guarded([&] {
    if (!m_writer->Open(m_path)) return 0;
    // Set only after Open succeeds; if Open fails or throws, the flag stays 0, WriteStream keeps
    // refusing data and Close skips Finalize.
    m_started = 1;
    return 1;
  });
}

int CAVIFile2::IsStarted() {
  CVoIPAutoLock lock(&m_lock);
  return m_started;
}

int CAVIFile2::SetVideoFormat(_ZQ_COLOR_FORMAT format, int width, int height, int framesPerSecond) {
  CVoIPAutoLock lock(&m_lock);
  // The file's header is laid out when it opens.
  if (!m_writer || m_started || m_video) return 0;
  // The upper bound 0x7FFF is the largest value the SHORT fields of rcFrame can hold.
  if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF || framesPerSecond <= 0) return 0;
  BITMAPINFOHEADER bi;
  memset(&bi, 0, sizeof bi);
  bi.biSize = sizeof bi;
  bi.biWidth = width;
  bi.biHeight = height;
  bi.biPlanes = 1;
  const int stride = GetColorFormatStride(format, width);
  switch (format) {
    case ZQ_COLOR_FORMAT_RG24: bi.biBitCount = 24; bi.biCompression = BI_RGB; break;
    case ZQ_COLOR_FORMAT_RG32: bi.biBitCount = 32; bi.biCompression = BI_RGB; break;
    case ZQ_COLOR_FORMAT_YUYV: bi.biBitCount = 16; bi.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2'); break;
    case ZQ_COLOR_FORMAT_YVYU: bi.biBitCount = 16; bi.biCompression = MAKEFOURCC('Y', 'V', 'Y', 'U'); break;
    case ZQ_COLOR_FORMAT_UYVY: bi.biBitCount = 16; bi.biCompression = MAKEFOURCC('U', 'Y', 'V', 'Y'); break;
    case ZQ_COLOR_FORMAT_VYUY: bi.biBitCount = 16; bi.biCompression = MAKEFOURCC('V', 'Y', 'U', 'Y'); break;
    case ZQ_COLOR_FORMAT_I420: bi.biBitCount = 12; bi.biCompression = MAKEFOURCC('I', '4', '2', '0'); break;
    case ZQ_COLOR_FORMAT_NV12: bi.biBitCount = 12; bi.biCompression = MAKEFOURCC('N', 'V', '1', '2'); break;
    default: return 0;
  }
  const bool planar = format == ZQ_COLOR_FORMAT_I420 || format == ZQ_COLOR_FORMAT_NV12;
  // The 12-bit formats carry a full-size luma plane plus half as much chroma: with a stride of 640
  // and a height of 480, 640 * 480 * 3 / 2 = 460800 bytes.
  bi.biSizeImage = (DWORD)(planar ? stride * height * 3 / 2 : stride * height);
  return Guarded([&] {
    IMediaWriterStream* video = m_writer->CreateVideoStream();
    if (!video) return 0;
    video->SetFormat(&bi, sizeof bi);
    AVIStreamHeader sh;
    memset(&sh, 0, sizeof sh);
    sh.fccType = MAKEFOURCC('v', 'i', 'd', 's');
    sh.fccHandler = bi.biCompression;
    // The stream's frame rate is dwRate / dwScale, so a scale of 1 leaves whole frames per second.
    sh.dwScale = 1;
    sh.dwRate = (DWORD)framesPerSecond;
    sh.dwQuality = (DWORD)-1;
    sh.rcFrame.right = (SHORT)width;
    sh.rcFrame.bottom = (SHORT)height;
    video->SetHeader(sh);
    // Stored last, so a throw while the stream is being described leaves m_video null and
    // WriteStream has no half-configured stream to use.
    m_video = video;
    return 1;
  });
}

int CAVIFile2::SetAudioFormat(int samplesPerSecond, int channels, int bitsPerSample) {
  CVoIPAutoLock lock(&m_lock);
  if (!m_writer || m_started || m_audio) return 0;
  if (samplesPerSecond <= 0 || samplesPerSecond > 384000 || channels <= 0 || channels > 8 ||
      (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32))
    return 0;
  WAVEFORMATEX wf;
  memset(&wf, 0, sizeof wf);
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = (WORD)channels;
  wf.nSamplesPerSec = (DWORD)samplesPerSecond;
  wf.wBitsPerSample = (WORD)bitsPerSample;
  // Bytes per sample across all channels: 2 channels of 16 bits give 4, and at 48000 Hz the byte
  // rate is 192000.
  wf.nBlockAlign = (WORD)(channels * bitsPerSample / 8);
  wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
  return Guarded([&] {
    IMediaWriterStream* audio = m_writer->CreateAudioStream();
    if (!audio) return 0;
    audio->SetFormat(&wf, sizeof wf);
    AVIStreamHeader sh;
    memset(&sh, 0, sizeof sh);
    sh.fccType = MAKEFOURCC('a', 'u', 'd', 's');
    // Rate over scale yields the sample rate, for example 192000 / 4 = 48000, and dwSampleSize
    // marks the samples as fixed-size.
    sh.dwScale = wf.nBlockAlign;
    sh.dwRate = wf.nAvgBytesPerSec;
    sh.dwSampleSize = wf.nBlockAlign;
    sh.dwQuality = (DWORD)-1;
    audio->SetHeader(sh);
    m_audio = audio;
    m_audioBlockAlign = wf.nBlockAlign;
    return 1;
  });
}

int CAVIFile2::WriteStream(int stream, const void* data, int length, int, int keyFrame) {
  CVoIPAutoLock lock(&m_lock);
  if (!m_started || !data || length <= 0) return 0;
  IMediaWriterStream* target = stream == 0 ? m_video : stream == 1 ? m_audio : nullptr;
  if (!target) return 0;
  char line[64];
  snprintf(line, sizeof line, "avi2 WriteStream:%d-%d\n", stream, length);
  OutputDebugStringA(line);
  // One video call counts as one frame. Audio is counted in whole blocks: 4096 bytes at a block
  // size of 4 are 1024 samples. The divisor is at least 1 here, because m_audio is set only
  // together with a validated format.
  const uint32_t samples = stream == 0 ? 1 : (uint32_t)(length / m_audioBlockAlign);
  return Guarded([&] {
    target->Write(keyFrame ? AVIIF_KEYFRAME : 0, data, (uint32_t)length, samples);
    return 1;
  });
}

void CAVIFile2::Close() {
  CVoIPAutoLock lock(&m_lock);
  if (m_writer) {
    // Finalize runs only for an opened file, and inside Guarded, so that a failure there still
    // lets the writer be deleted and the fields reset.
    if (m_started) Guarded([&] {
        m_writer->Finalize();
        return 1;
      });
    delete m_writer;
  }
  // Clearing the pointers makes a repeated Close harmless and lets Create be called again.
  m_writer = nullptr;
  m_video = m_audio = nullptr;
  m_started = 0;
  free(m_path);
  m_path = nullptr;
}
