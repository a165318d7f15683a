#include "audiodevices/DSoundCaptureEx.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "mux/AVIFile2.h"
#include "mux/MP4MuxerModule.h"
#include "zqplatform/mmsystem.h"

CDSoundCaptureEx::CDSoundCaptureEx()
    : m_callback(nullptr),
      m_user(nullptr),
      m_aacCallback(nullptr),
      m_aacUser(nullptr),
      m_aacCallbackEx(nullptr),
      m_aacUserEx(nullptr),
      m_waveFile(nullptr),
      m_aacBuffer(nullptr),
      m_meterCallback(nullptr),
      m_meterUser(nullptr),
      m_meterCallbackEx(nullptr),
      m_meterUserEx(nullptr),
      m_tee(nullptr),
      m_jitter(nullptr),
      m_mixer(nullptr),
      m_meter(nullptr),
      m_monitorJitter(nullptr),
      m_monitor(nullptr),
      m_mp4Sink(nullptr),
      m_aviFile(nullptr),
      m_aviRate(0),
      m_aviChannels(0) {}

CDSoundCaptureEx::~CDSoundCaptureEx() {
  CDSoundCaptureEx::Close();
  CDSoundCapture::ReleaseDevice();
}

int CDSoundCaptureEx::Open(int rate, int channels, int framesPerBlock, int blocks) {
  if (m_tee) return 0;  // callers close first
  if (!CDSoundCapture::Open(rate, channels, framesPerBlock, blocks)) return 0;
  bool ok = ISinkConnectorModule::Create(m_tee) != 0;
  if (!ok) m_tee = nullptr;
  ok = ok && CreateVUMeterExModule(channels, framesPerBlock, 50, 6553, 1, this, 0, &m_meter);
  if (ok) {
    m_jitter = new (std::nothrow) CAudioJitterBufferModule();
    ok = m_jitter && m_jitter->Init(channels, framesPerBlock, 5);
  }
  ok = ok && CreateActiveWaveMixerModule(rate, channels, framesPerBlock, &m_mixer);
  if (ok) {
    m_jitter->SetDepth(5);
    m_tee->AddSink(m_jitter->GetSink());
    m_tee->AddSink(m_meter);
    ok = m_mixer->AddInput(m_jitter->GetSource(), nullptr) != 0;
  }
  if (!ok) {
    Close();
    return 0;
  }
  return 1;
}

void CDSoundCaptureEx::Close() {
  StopMonitor();
  CDSoundCapture::Close();  // stops the capture thread and the mixer
  delete m_mixer;
  m_mixer = nullptr;
  CVoIPAutoLock lock(&m_lock);
  if (m_tee) m_tee->Destroy();
  m_tee = nullptr;
  delete m_meter;
  m_meter = nullptr;
  delete m_jitter;
  m_jitter = nullptr;
  ReleaseOutputs();
}

void CDSoundCaptureEx::ReleaseOutputs() {
  if (m_waveFile) {
    m_waveFile->Close();
    delete m_waveFile;
    m_waveFile = nullptr;
  }
  free(m_aacBuffer);
  m_aacBuffer = nullptr;
  m_aacFormat.clear();
  m_aacSource.Close();
  m_aac.Close();
  m_aacCallback = nullptr;
  m_aacCallbackEx = nullptr;
  m_aacUser = nullptr;
  m_aacUserEx = nullptr;
  m_mp4Sink = nullptr;
}

int CDSoundCaptureEx::Start() {
  if (!m_mixer || !CDSoundCapture::Start()) return 0;
  return m_mixer->Start();
}

void CDSoundCaptureEx::Stop() {
  CDSoundCapture::Stop();
  if (m_mixer) m_mixer->Stop();
}

void CDSoundCaptureEx::OnAudio(const BYTE* block, int frames) {
  {
    CVoIPAutoLock lock(&m_lock);
    int bytes = frames * GetChannels() * 2;
    if (m_callback) m_callback(block, bytes, m_user);
    if (m_waveFile) m_waveFile->Write(block, bytes);
    if (m_aviFile && m_aviRate == GetRate() && m_aviChannels == GetChannels() && m_aviFile->IsStarted())
      m_aviFile->WriteStream(1, block, bytes, -1, 1);
    if (m_tee) m_tee->GetSink()->OnData(block, bytes, nullptr, 0);
  }
  CDSoundCapture::OnAudio(block, frames);
}

void CDSoundCaptureEx::OnData(const void* data, int length, const void*, int) {
  CVoIPAutoLock lock(&m_lock);
  if ((m_aacCallback || m_aacCallbackEx) && m_aacBuffer && length > 0)
    m_aacSource.Push((const short*)data, length / (2 * GetChannels()));
}

void CDSoundCaptureEx::OnSourceBlock(const short* pcm, int) {
  int64_t time = 0;
  int bytes = m_aac.Encode(pcm, m_aacBuffer, &time);
  if (bytes <= 0) return;
  ENCODED_FRAME_INFO info;
  info.keyFrame = 0;
  info.timeStamp = (uint64_t)time;
  info.decodeTimeStamp = 0;
  memset(info.zero, 0, sizeof info.zero);
  if (m_aacCallback) m_aacCallback(m_aacBuffer, bytes, m_aacUser);
  if (m_aacCallbackEx) m_aacCallbackEx(m_aacBuffer, bytes, &info, (int)sizeof info, m_aacUserEx);
  if (m_mp4Sink) m_mp4Sink->OnData(m_aacBuffer, bytes, &info, (int)sizeof info);
}

void CDSoundCaptureEx::OnMeter(int) {
  CVoIPAutoLock lock(&m_meterLock);
  if (!m_meter) return;
  if (m_meterCallback) m_meterCallback((short)(PeakToDecibels(m_meter->GetLevel()) + 100), m_meterUser);
  if (m_meterCallbackEx)
    m_meterCallbackEx((short)(PeakToDecibels(m_meter->GetLeftLevel()) + 100),
                      (short)(PeakToDecibels(m_meter->GetRightLevel()) + 100), m_meterUserEx);
}

void CDSoundCaptureEx::SetCallback(AUDIO_CAPTURE_CALLBACK callback, void* user) {
  CVoIPAutoLock lock(&m_lock);
  m_callback = callback;
  m_user = user;
}

int CDSoundCaptureEx::SetWaveFileOutput(const WCHAR* path) {
  CVoIPAutoLock lock(&m_lock);
  if (!path && m_waveFile) {
    m_waveFile->Close();
    delete m_waveFile;
    m_waveFile = nullptr;
    return 1;
  }
  if (path && !m_waveFile) {
    m_waveFile = new (std::nothrow) CWaveFile();
    if (!m_waveFile) return 0;
    if (m_waveFile->Open(path, GetRate(), GetChannels(), 16)) return 1;
    delete m_waveFile;
    m_waveFile = nullptr;
  }
  return 0;
}

int CDSoundCaptureEx::StartMonitor(const GUID* device) {
  CVoIPAutoLock lock(&m_monitorLock);
  StopMonitor();
  if (!m_tee) return 0;
  m_monitorJitter = new (std::nothrow) CAudioJitterBufferModule();
  bool ok = m_monitorJitter && m_monitorJitter->Init(GetChannels(), GetFramesPerBlock(), 5);
  if (ok) {
    m_monitor = new (std::nothrow) CDSoundRendererModule();
    ok = m_monitor && m_monitor->Init(device ? *device : GUID_NULL, GetRate(), GetChannels(), GetFramesPerBlock(), 5);
  }
  if (ok) {
    m_monitorJitter->SetDepth(5);
    m_monitor->SetSource(m_monitorJitter->GetSource());
    m_tee->AddSink(m_monitorJitter->GetSink());
    ok = m_monitor->Start() != 0;
  }
  if (!ok) {
    StopMonitor();
    return 0;
  }
  return 1;
}

void CDSoundCaptureEx::StopMonitor() {
  CVoIPAutoLock lock(&m_monitorLock);
  if (m_monitor) m_monitor->Stop();
  if (m_monitorJitter && m_tee) m_tee->RemoveSink(m_monitorJitter->GetSink());
  if (m_monitor) m_monitor->Destroy();
  m_monitor = nullptr;
  delete m_monitorJitter;
  m_monitorJitter = nullptr;
}

void CDSoundCaptureEx::SetMeterCallback(AUDIO_METER_CALLBACK callback, void* user) {
  CVoIPAutoLock lock(&m_meterLock);
  m_meterCallback = callback;
  m_meterUser = user;
}

void CDSoundCaptureEx::SetMeterCallbackEx(AUDIO_METER_CALLBACK_EX callback, void* user) {
  CVoIPAutoLock lock(&m_meterLock);
  m_meterCallbackEx = callback;
  m_meterUserEx = user;
}

int CDSoundCaptureEx::OpenAACEncoder(AAC_FRAME_CALLBACK callback, void* user) {
  {
    CVoIPAutoLock lock(&m_lock);
    if (m_aacBuffer || !m_mixer) return 0;
    int rate = GetRate(), channels = GetChannels();
    if (!m_aac.Open(rate, channels, 320000, 2, 30, 0)) return 0;
    int n = m_aac.GetFrameSamples();
    if (!m_aacSource.Open(rate, channels, n, this) || !m_aacSource.SetInputFormat(rate, channels)) {
      m_aacSource.Close();
      m_aac.Close();
      return 0;
    }
    const BYTE* asc = nullptr;
    int ascBytes = m_aac.GetDecoderSpecificInfo(&asc);
    if (ascBytes < 0) ascBytes = 0;
    m_aacFormat.assign(sizeof(WAVEFORMATEX) + (size_t)ascBytes, 0);
    auto* f = (WAVEFORMATEX*)m_aacFormat.data();
    f->wFormatTag = WAVE_FORMAT_RAW_AAC1;
    f->nChannels = (WORD)channels;
    f->nSamplesPerSec = (DWORD)rate;
    f->nAvgBytesPerSec = 320000 / 8;
    f->nBlockAlign = 1;
    f->wBitsPerSample = 16;
    f->cbSize = (WORD)ascBytes;
    if (ascBytes) memcpy(m_aacFormat.data() + sizeof(WAVEFORMATEX), asc, (size_t)ascBytes);
    m_aacBuffer = (BYTE*)malloc((size_t)m_aac.GetMaxOutputBytes());
    if (!m_aacBuffer) {
      m_aacFormat.clear();
      m_aacSource.Close();
      m_aac.Close();
      return 0;
    }
    m_aacCallback = callback;
    m_aacUser = user;
  }
  // Outside the handle lock, as in the WASAPI handle.
  m_mixer->SetSink(this);
  return 1;
}

int CDSoundCaptureEx::SetAACCallback(ENCODED_FRAME_CALLBACK callback, void* user) {
  CVoIPAutoLock lock(&m_lock);
  m_aacCallbackEx = callback;
  m_aacUserEx = user;
  return 1;
}

void CDSoundCaptureEx::CloseAACEncoder() {
  if (m_mixer) m_mixer->SetSink(nullptr);
  CVoIPAutoLock lock(&m_lock);
  free(m_aacBuffer);
  m_aacBuffer = nullptr;
  m_aacFormat.clear();
  m_aacSource.Close();
  m_aac.Close();
  m_aacCallback = nullptr;
  m_aacCallbackEx = nullptr;
  m_aacUser = nullptr;
  m_aacUserEx = nullptr;
  m_mp4Sink = nullptr;
}

int CDSoundCaptureEx::SetMP4AudioSink(CMP4MuxerModule* muxer) {
  CVoIPAutoLock lock(&m_lock);
  if (!muxer) {
    m_mp4Sink = nullptr;
    return 1;
  }
  if (!m_aacBuffer || m_aacFormat.size() < sizeof(WAVEFORMATEX)) return 0;
  m_mp4Sink = muxer->AddAudioStream((const WAVEFORMATEX*)m_aacFormat.data(), m_aac.GetFrameSamples(), 20000);
  return m_mp4Sink ? 1 : 0;
}

int CDSoundCaptureEx::SetAVIFile(CAVIFile2* file) {
  CVoIPAutoLock lock(&m_lock);
  m_aviFile = file;
  m_aviRate = 0;
  m_aviChannels = 0;
  if (!file) return 1;
  if (GetRate() <= 0 || GetChannels() <= 0 || !file->SetAudioFormat(GetRate(), GetChannels(), 16)) return 0;
  m_aviRate = GetRate();
  m_aviChannels = GetChannels();
  return 1;
}
