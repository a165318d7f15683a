/*
 * Builds the capture handle on top of CAudioCapture: each packet goes to the callbacks, a wave
 * file, an AVI file and a tee, which feeds the optional format converter. On a second path the
 * mixer delivers even stereo blocks to OnData, from which AAC frames are made for callbacks and
 * MP4 sinks. The two paths run on different threads and meet at the handle lock. Threads must
 * therefore be stopped, and the mixer's sink changed, before that lock is taken.
 */
#include "audiodevices/AudioCaptureEx.h"

#include <iterator>
#include <new>

#include "audiodevices/CaptureHandleCommon.h"
#include "mux/AVIFile2.h"

// ---------------------------------------------------------------------------
// Converter

CAudioConvertModule::CAudioConvertModule()
    : m_callback(nullptr), m_user(nullptr), m_outRate(0), m_outChannels(0), m_framesPerBlock(0), m_waveFile(nullptr) {}

CAudioConvertModule::~CAudioConvertModule() { Close(); }

// The object registers itself as the receiver of the converted blocks, which come back through
// OnSourceBlock. A 0 may leave the source open, so the caller closes the converter, as SetFormat
// does.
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
  return capturehandle::SetWaveOutput(m_waveFile, path, m_outRate, m_outChannels);
}

void CAudioConvertModule::Close() {
  {
    // Scoped so that the lock is released before SetWaveFileOutput takes it again.
    CVoIPAutoLock lock(&m_lock);
    m_source.Close();
  }
  SetWaveFileOutput(nullptr);
}

void CAudioConvertModule::OnData(const void* data, int length, const void*, int) {
  CVoIPAutoLock lock(&m_lock);
  // Four bytes are one frame of 16-bit stereo, the handle's capture format: 1920 bytes are 480
  // frames.
  if (length > 0) m_source.Push((const short*)data, length / 4);
}

void CAudioConvertModule::OnSourceBlock(const short* pcm, int frames) {
  // Two bytes per sample in the output format: 480 mono frames make 960 bytes.
  int bytes = frames * m_outChannels * 2;
  // Converted blocks no longer line up with single packets, and the time argument is passed as 0.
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

// Ends the capture thread while this class's OnCapturedData still exists; the base destructor
// would be too late.
CAudioCaptureEx::~CAudioCaptureEx() { Close(); }

int CAudioCaptureEx::Open(const WCHAR* id) {
  if (!CAudioCapture::Open(id, 10)) return 0;
  // Either rate yields blocks of 10 ms, matching the buffer length passed to the base: 48000 / 100
  // = 480 frames, 44100 / 100 = 441.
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
  // Until SetFormat is called, the output format equals the capture format and no converter is
  // needed.
  m_outRate = m_rate;
  m_outChannels = 2;
  if (!capturehandle::CreateCaptureChain(m_rate, 2, m_framesPerBlock, this, m_tee, m_meter, m_jitter, m_mixer)) {
    Close();
    return 0;
  }
  return 1;
}

// The capture thread and the mixer are stopped before the handle lock is taken, because
// OnCapturedData and OnData both wait for that lock; joining them while holding it would deadlock.
void CAudioCaptureEx::Close() {
  StopMonitor();
  CAudioCapture::Close();
  if (m_mixer) {
    m_mixer->Stop();
    delete m_mixer;
    m_mixer = nullptr;
  }
  CVoIPAutoLock lock(&m_lock);
  // The tee goes before the converter, which it may still list as a sink.
  capturehandle::DestroyCaptureChain(m_tee, m_meter, m_jitter);
  if (m_converter) {
    m_converter->Close();
    delete m_converter;
    m_converter = nullptr;
  }
  capturehandle::CloseWaveOutput(m_waveFile);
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

// Runs on the capture thread and holds the handle lock throughout, so a slow callback delays the
// next packet and blocks the setters.
void CAudioCaptureEx::OnCapturedData(const BYTE* data, int bytes, LONGLONG time) {
  CVoIPAutoLock lock(&m_lock);
  // With a converter installed, raw packets no longer reach the callbacks; the converter calls the
  // extended one with converted blocks instead.
  if (!m_converter) {
    if (m_callback) m_callback(data, bytes, m_user);
    if (m_callbackEx) m_callbackEx(data, bytes, m_user, time);
  }
  if (m_waveFile) m_waveFile->Write(data, bytes);
  if (m_aviFile && m_aviFile->IsStarted()) m_aviFile->WriteStream(1, data, bytes, -1, 1);
  if (m_tee) m_tee->GetSink()->OnData(data, bytes, nullptr, 0);
}

// The file is borrowed: the handle never deletes it, so the owner must detach it with NULL before
// destroying it.
int CAudioCaptureEx::SetAVIFile(CAVIFile2* file) {
  CVoIPAutoLock lock(&m_lock);
  m_aviFile = file;
  if (!file) return 1;
  return file->SetAudioFormat(m_rate, m_channels, m_bitsPerSample);
}

// Arrives from the mixer, not from the capture thread; the lock keeps the AAC state consistent
// between this path and the setters.
void CAudioCaptureEx::OnData(const void* data, int length, const void*, int) {
  CVoIPAutoLock lock(&m_lock);
  // The mixer's output is always stereo.
  capturehandle::FeedAacEncoder(m_aacSource, m_aacCallback, m_aacCallbackEx, m_aacBuffer, data, length, 4);
}

// Called inside OnData's Push, under the handle lock.
void CAudioCaptureEx::OnSourceBlock(const short* pcm, int) {
  capturehandle::DeliverAacFrame(m_aac, m_aacBuffer, pcm, m_aacCallback, m_aacUser, m_aacCallbackEx, m_aacUserEx,
                                 m_mp4Sinks, (int)std::size(m_mp4Sinks));
}

// The meter callbacks have a lock of their own, so setting them does not wait for a packet
// delivery.
void CAudioCaptureEx::OnMeter(int) {
  capturehandle::ReportMeterLevels(m_meterLock, m_meter, m_meterCallback, m_meterUser, m_meterCallbackEx,
                                   m_meterUserEx);
}

// Needs the tee, so it works only after Open. The output format stored here is also what a later
// OpenAACEncoder encodes to; an encoder already open keeps its own.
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
  // Asking for the capture format itself needs no conversion: packets go straight to the callbacks
  // again.
  if (rate == m_rate && channels == m_channels) return 1;
  auto* converter = new (std::nothrow) CAudioConvertModule();
  if (!converter) return 0;
  if (!converter->Init(rate, channels, framesPerBlock, m_rate, m_channels)) {
    converter->Close();
    delete converter;
    return 0;
  }
  // Installed only after Init has succeeded, so the tee never feeds a half-built converter. The
  // handle lock held here keeps packets out until the callback is set as well.
  m_converter = converter;
  m_tee->AddSink(m_converter);
  if (m_callbackEx) m_converter->SetCallback(m_callbackEx, m_user);
  return 1;
}

// Both data callbacks share m_user, so whichever setter ran last decides the user pointer for
// both.
void CAudioCaptureEx::SetCallback(AUDIO_CAPTURE_CALLBACK callback, void* user) {
  capturehandle::SetCallbackPair(m_lock, m_callback, m_user, callback, user);
}

void CAudioCaptureEx::SetCallbackEx(AUDIO_CAPTURE_CALLBACK_EX callback, void* user) {
  CVoIPAutoLock lock(&m_lock);
  m_callbackEx = callback;
  m_user = user;
  if (m_converter) m_converter->SetCallback(callback, user);
}

// With a converter present the file receives the converted format, otherwise the raw capture
// format.
int CAudioCaptureEx::SetWaveFileOutput(const WCHAR* path) {
  CVoIPAutoLock lock(&m_lock);
  if (m_converter) return m_converter->SetWaveFileOutput(path);
  return capturehandle::SetWaveOutput(m_waveFile, path, m_rate, 2);
}

int CAudioCaptureEx::StartMonitor(const GUID* device) {
  return capturehandle::StartMonitor(m_monitorLock, m_tee, m_monitorJitter, m_monitor, device, m_rate, 2,
                                     m_framesPerBlock);
}

void CAudioCaptureEx::StopMonitor() { capturehandle::StopMonitor(m_monitorLock, m_tee, m_monitorJitter, m_monitor); }

void CAudioCaptureEx::SetMeterCallback(AUDIO_METER_CALLBACK callback, void* user) {
  capturehandle::SetCallbackPair(m_meterLock, m_meterCallback, m_meterUser, callback, user);
}

void CAudioCaptureEx::SetMeterCallbackEx(AUDIO_METER_CALLBACK_EX callback, void* user) {
  capturehandle::SetCallbackPair(m_meterLock, m_meterCallbackEx, m_meterUserEx, callback, user);
}

int CAudioCaptureEx::OpenAACEncoder(const _AAC_ENCODER_PARAM* param, AAC_FRAME_CALLBACK callback, void* user) {
  if (!param) return 0;
  {
    CVoIPAutoLock lock(&m_lock);
    // An open encoder is closed first by the caller: reopening over live
    // state would lose its buffer and record.
    if (m_aacBuffer || !m_mixer) return 0;
    // In the output format, from the mixer's stereo blocks at the capture rate.
    const capturehandle::AacSetup setup = {
        m_outRate, m_outChannels, *param, m_rate, 2, (DWORD)(m_outRate * m_outChannels * 2)};
    // The last setup value is the output's bytes per second, for example 48000 * 2 * 2 = 192000.
    if (!capturehandle::OpenAacEncoder(setup, this, m_aac, m_aacSource, m_aacFormat, m_aacBuffer)) return 0;
    // Stored before the mixer gets its sink, so the first encoded frame already finds its
    // callback.
    m_aacCallback = callback;
    m_aacUser = user;
  }
  // Outside the handle lock: the mixer holds its sink lock while it
  // delivers into this handle, which then takes the handle lock.
  m_mixer->SetSink(this);
  return 1;
}

int CAudioCaptureEx::SetAACCallback(ENCODED_FRAME_CALLBACK callback, void* user) {
  capturehandle::SetCallbackPair(m_lock, m_aacCallbackEx, m_aacUserEx, callback, user);
  return 1;
}

void CAudioCaptureEx::CloseAACEncoder() {
  // Waits for a delivery in progress; once it returns the mixer no longer
  // calls this handle.
  if (m_mixer) m_mixer->SetSink(nullptr);
  // Taken only after SetSink has returned: a delivery in progress needs this lock to finish, and
  // SetSink waits for that delivery.
  CVoIPAutoLock lock(&m_lock);
  ReleaseAAC();
}

// The caller holds the handle lock and has already detached or deleted the mixer.
void CAudioCaptureEx::ReleaseAAC() {
  capturehandle::ReleaseAacEncoder(m_aac, m_aacSource, m_aacFormat, m_aacBuffer, m_aacCallback, m_aacUser,
                                   m_aacCallbackEx, m_aacUserEx, m_mp4Sinks, (int)std::size(m_mp4Sinks));
}

int CAudioCaptureEx::SetMP4AudioSink(CMP4MuxerModule* muxer, int slot) {
  if (slot < 0 || slot > 3) return 0;
  // Frames are delivered under the same lock, so a slot cannot change in the middle of one.
  CVoIPAutoLock lock(&m_lock);
  return capturehandle::BindMp4AudioSink(muxer, m_mp4Sinks[slot], m_aac, m_aacBuffer, m_aacFormat);
}
