#include "audiodevices/AudioCaptureEx.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "mux/AVIFile2.h"
#include "mux/MP4MuxerModule.h"
#include "zqplatform/mmsystem.h"

// ---------------------------------------------------------------------------
// Converter

CAudioConvertModule::CAudioConvertModule()
    : m_callback(nullptr), m_user(nullptr), m_outRate(0), m_outChannels(0), m_framesPerBlock(0), m_waveFile(nullptr) {}

CAudioConvertModule::~CAudioConvertModule() { Close(); }

int CAudioConvertModule::Init(int outRate, int outChannels, int framesPerBlock, int inRate, int inChannels) {
  if (inChannels <= 0) return 0;
  if (!m_source.Open(outRate, outChannels, framesPerBlock, this)) return 0;
  if (!m_source.SetInputFormat(inRate, inChannels)) return 0;
  m_outRate = outRate;
  m_outChannels = outChannels;
  m_framesPerBlock = framesPerBlock;
  return 1;
}

void CAudioConvertModule::SetCallback(AUDIO_CAPTURE_CALLBACK_EX callback, void* user) {
  CVoIPAutoLock lock(&m_lock);
  m_callback = callback;
  m_user = user;
}

int CAudioConvertModule::SetWaveFileOutput(const WCHAR* path) {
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
    if (m_waveFile->Open(path, m_outRate, m_outChannels, 16)) return 1;
    delete m_waveFile;
    m_waveFile = nullptr;
    return 0;
  }
  return 0;
}

void CAudioConvertModule::Close() {
  {
    CVoIPAutoLock lock(&m_lock);
    m_source.Close();
  }
  SetWaveFileOutput(nullptr);
}

void CAudioConvertModule::OnData(const void* data, int length, const void*, int) {
  CVoIPAutoLock lock(&m_lock);
  if (length > 0) m_source.Push((const short*)data, length / 4);
}

void CAudioConvertModule::OnSourceBlock(const short* pcm, int frames) {
  int bytes = frames * m_outChannels * 2;
  if (m_callback) m_callback((const BYTE*)pcm, bytes, m_user, 0);
  if (m_waveFile) m_waveFile->Write(pcm, bytes);
}

// ---------------------------------------------------------------------------
// Handle

CAudioCaptureEx::CAudioCaptureEx()
    : m_channels(2),
      m_rate(48000),
      m_framesPerBlock(480),
      m_bitsPerSample(16),
      m_outRate(48000),
      m_outChannels(2),
      m_callback(nullptr),
      m_callbackEx(nullptr),
      m_user(nullptr),
      m_aacCallback(nullptr),
      m_aacCallbackEx(nullptr),
      m_aacUser(nullptr),
      m_aacUserEx(nullptr),
      m_waveFile(nullptr),
      m_aacBuffer(nullptr),
      m_aviFile(nullptr),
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
      m_converter(nullptr),
      m_mp4Sinks() {}

CAudioCaptureEx::~CAudioCaptureEx() { Close(); }

int CAudioCaptureEx::Open(const WCHAR* id) {
  if (!CAudioCapture::Open(id, 10)) return 0;
  if (InitFormat(48000, 16, 2)) {
    m_rate = 48000;
    m_framesPerBlock = 480;
  } else if (InitFormat(44100, 16, 2)) {
    m_rate = 44100;
    m_framesPerBlock = 441;
  } else {
    Close();
    return 0;
  }
  m_outRate = m_rate;
  m_outChannels = 2;
  bool ok = ISinkConnectorModule::Create(m_tee) != 0;
  if (!ok) m_tee = nullptr;
  ok = ok && CreateVUMeterExModule(2, m_framesPerBlock, 50, 6553, 1, this, 0, &m_meter);
  if (ok) {
    m_jitter = new (std::nothrow) CAudioJitterBufferModule();
    ok = m_jitter && m_jitter->Init(2, m_framesPerBlock, 5);
  }
  ok = ok && CreateActiveWaveMixerModule(m_rate, 2, m_framesPerBlock, &m_mixer);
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

void CAudioCaptureEx::Close() {
  StopMonitor();
  CAudioCapture::Close();
  if (m_mixer) {
    m_mixer->Stop();
    delete m_mixer;
    m_mixer = nullptr;
  }
  CVoIPAutoLock lock(&m_lock);
  if (m_tee) m_tee->Destroy();
  m_tee = nullptr;
  delete m_meter;
  m_meter = nullptr;
  delete m_jitter;
  m_jitter = nullptr;
  if (m_converter) {
    m_converter->Close();
    delete m_converter;
    m_converter = nullptr;
  }
  if (m_waveFile) {
    m_waveFile->Close();
    delete m_waveFile;
    m_waveFile = nullptr;
  }
  ReleaseAAC();
}

int CAudioCaptureEx::Start() {
  if (!m_mixer || !CAudioCapture::Start()) return 0;
  return m_mixer->Start();
}

void CAudioCaptureEx::Stop() {
  CAudioCapture::Stop();
  if (m_mixer) m_mixer->Stop();
}

void CAudioCaptureEx::OnCapturedData(const BYTE* data, int bytes, LONGLONG time) {
  CVoIPAutoLock lock(&m_lock);
  if (!m_converter) {
    if (m_callback) m_callback(data, bytes, m_user);
    if (m_callbackEx) m_callbackEx(data, bytes, m_user, time);
  }
  if (m_waveFile) m_waveFile->Write(data, bytes);
  if (m_aviFile && m_aviFile->IsStarted()) m_aviFile->WriteStream(1, data, bytes, -1, 1);
  if (m_tee) m_tee->GetSink()->OnData(data, bytes, nullptr, 0);
}

int CAudioCaptureEx::SetAVIFile(CAVIFile2* file) {
  CVoIPAutoLock lock(&m_lock);
  m_aviFile = file;
  if (!file) return 1;
  return file->SetAudioFormat(m_rate, m_channels, m_bitsPerSample);
}

void CAudioCaptureEx::OnData(const void* data, int length, const void*, int) {
  CVoIPAutoLock lock(&m_lock);
  if ((m_aacCallback || m_aacCallbackEx) && m_aacBuffer && length > 0) m_aacSource.Push((const short*)data, length / 4);
}

void CAudioCaptureEx::OnSourceBlock(const short* pcm, int) {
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
  for (IVoIPSink* sink : m_mp4Sinks)
    if (sink) sink->OnData(m_aacBuffer, bytes, &info, (int)sizeof info);
}

void CAudioCaptureEx::OnMeter(int) {
  CVoIPAutoLock lock(&m_meterLock);
  if (!m_meter) return;
  if (m_meterCallback) m_meterCallback((short)(PeakToDecibels(m_meter->GetLevel()) + 100), m_meterUser);
  if (m_meterCallbackEx)
    m_meterCallbackEx((short)(PeakToDecibels(m_meter->GetLeftLevel()) + 100),
                      (short)(PeakToDecibels(m_meter->GetRightLevel()) + 100), m_meterUserEx);
}

int CAudioCaptureEx::SetFormat(int rate, int channels, int framesPerBlock) {
  CVoIPAutoLock lock(&m_lock);
  if (!m_tee) return 0;
  // A second format replaces the first: the old converter leaves the tee
  // before anything else is installed, so no block reaches two of them.
  if (m_converter) {
    m_tee->RemoveSink(m_converter);
    m_converter->Close();
    delete m_converter;
    m_converter = nullptr;
  }
  m_outRate = rate;
  m_outChannels = channels;
  if (rate == m_rate && channels == m_channels) return 1;
  auto* converter = new (std::nothrow) CAudioConvertModule();
  if (!converter) return 0;
  if (!converter->Init(rate, channels, framesPerBlock, m_rate, m_channels)) {
    converter->Close();
    delete converter;
    return 0;
  }
  m_converter = converter;
  m_tee->AddSink(m_converter);
  if (m_callbackEx) m_converter->SetCallback(m_callbackEx, m_user);
  return 1;
}

void CAudioCaptureEx::SetCallback(AUDIO_CAPTURE_CALLBACK callback, void* user) {
  CVoIPAutoLock lock(&m_lock);
  m_callback = callback;
  m_user = user;
}

void CAudioCaptureEx::SetCallbackEx(AUDIO_CAPTURE_CALLBACK_EX callback, void* user) {
  CVoIPAutoLock lock(&m_lock);
  m_callbackEx = callback;
  m_user = user;
  if (m_converter) m_converter->SetCallback(callback, user);
}

int CAudioCaptureEx::SetWaveFileOutput(const WCHAR* path) {
  CVoIPAutoLock lock(&m_lock);
  if (m_converter) return m_converter->SetWaveFileOutput(path);
  if (!path && m_waveFile) {
    m_waveFile->Close();
    delete m_waveFile;
    m_waveFile = nullptr;
    return 1;
  }
  if (path && !m_waveFile) {
    m_waveFile = new (std::nothrow) CWaveFile();
    if (!m_waveFile) return 0;
    if (m_waveFile->Open(path, m_rate, 2, 16)) return 1;
    delete m_waveFile;
    m_waveFile = nullptr;
  }
  return 0;
}

int CAudioCaptureEx::StartMonitor(const GUID* device) {
  CVoIPAutoLock lock(&m_monitorLock);
  StopMonitor();
  if (!m_tee) return 0;
  m_monitorJitter = new (std::nothrow) CAudioJitterBufferModule();
  bool ok = m_monitorJitter && m_monitorJitter->Init(2, m_framesPerBlock, 5);
  if (ok) {
    m_monitor = new (std::nothrow) CDSoundRendererModule();
    ok = m_monitor && m_monitor->Init(device ? *device : GUID_NULL, m_rate, 2, m_framesPerBlock, 5);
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

void CAudioCaptureEx::StopMonitor() {
  CVoIPAutoLock lock(&m_monitorLock);
  if (m_monitor) m_monitor->Stop();
  if (m_monitorJitter && m_tee) m_tee->RemoveSink(m_monitorJitter->GetSink());
  if (m_monitor) m_monitor->Destroy();
  m_monitor = nullptr;
  delete m_monitorJitter;
  m_monitorJitter = nullptr;
}

void CAudioCaptureEx::SetMeterCallback(AUDIO_METER_CALLBACK callback, void* user) {
  CVoIPAutoLock lock(&m_meterLock);
  m_meterCallback = callback;
  m_meterUser = user;
}

void CAudioCaptureEx::SetMeterCallbackEx(AUDIO_METER_CALLBACK_EX callback, void* user) {
  CVoIPAutoLock lock(&m_meterLock);
  m_meterCallbackEx = callback;
  m_meterUserEx = user;
}

int CAudioCaptureEx::OpenAACEncoder(const _AAC_ENCODER_PARAM* param, AAC_FRAME_CALLBACK callback, void* user) {
  if (!param) return 0;
  {
    CVoIPAutoLock lock(&m_lock);
    // An open encoder is closed first by the caller: reopening over live
    // state would lose its buffer and record.
    if (m_aacBuffer || !m_mixer) return 0;
    if (!m_aac.Open(m_outRate, m_outChannels, param->bitrate, param->objectType, param->quantqual,
                    param->outputFormat))
      return 0;
    int n = m_aac.GetFrameSamples();
    if (!m_aacSource.Open(m_outRate, m_outChannels, n, this) || !m_aacSource.SetInputFormat(m_rate, 2)) {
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
    f->nChannels = (WORD)m_outChannels;
    f->nSamplesPerSec = (DWORD)m_outRate;
    f->nAvgBytesPerSec = (DWORD)(m_outRate * m_outChannels * 2);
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
  // Outside the handle lock: the mixer holds its sink lock while it
  // delivers into this handle, which then takes the handle lock.
  m_mixer->SetSink(this);
  return 1;
}

int CAudioCaptureEx::SetAACCallback(ENCODED_FRAME_CALLBACK callback, void* user) {
  CVoIPAutoLock lock(&m_lock);
  m_aacCallbackEx = callback;
  m_aacUserEx = user;
  return 1;
}

void CAudioCaptureEx::CloseAACEncoder() {
  // Waits for a delivery in progress; once it returns the mixer no longer
  // calls this handle.
  if (m_mixer) m_mixer->SetSink(nullptr);
  CVoIPAutoLock lock(&m_lock);
  ReleaseAAC();
}

void CAudioCaptureEx::ReleaseAAC() {
  free(m_aacBuffer);
  m_aacBuffer = nullptr;
  m_aacFormat.clear();
  m_aacSource.Close();
  m_aac.Close();
  m_aacCallback = nullptr;
  m_aacCallbackEx = nullptr;
  m_aacUser = nullptr;
  m_aacUserEx = nullptr;
  for (IVoIPSink*& sink : m_mp4Sinks) sink = nullptr;
}

int CAudioCaptureEx::SetMP4AudioSink(CMP4MuxerModule* muxer, int slot) {
  if (slot < 0 || slot > 3) return 0;
  CVoIPAutoLock lock(&m_lock);
  if (!muxer) {
    m_mp4Sinks[slot] = nullptr;
    return 1;
  }
  // The track is made from the encoder's format record; without an open
  // encoder there is nothing to describe it with.
  if (!m_aacBuffer || m_aacFormat.size() < sizeof(WAVEFORMATEX)) return 0;
  m_mp4Sinks[slot] = muxer->AddAudioStream((const WAVEFORMATEX*)m_aacFormat.data(), m_aac.GetFrameSamples(), 20000);
  return m_mp4Sinks[slot] ? 1 : 0;
}
