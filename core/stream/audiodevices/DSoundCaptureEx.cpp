/*
 * Runs a DirectSound capture and distributes its blocks. OnAudio hands each block to the PCM
 * callback, the WAV and AVI writers and the tee; from there it reaches the mixer, whose output
 * returns through OnData, is cut into encoder frames and leaves through OnSourceBlock. m_lock
 * guards the outputs and the encoder, while the meter callbacks and the monitor have locks of
 * their own. Open must succeed before Start, and calls that wait for the capture or mixer thread
 * are made without m_lock, because both threads take it.
 */
#include "audiodevices/DSoundCaptureEx.h"

#include "audiodevices/CaptureHandleCommon.h"
#include "mux/AVIFile2.h"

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
  // The qualified calls name the exact versions to run, since virtual dispatch no longer reaches
  // derived classes in a destructor. The device is released only after everything using it is
  // closed.
  CDSoundCaptureEx::Close();
  CDSoundCapture::ReleaseDevice();
}

int CDSoundCaptureEx::Open(int rate, int channels, int framesPerBlock, int blocks) {
  // m_tee serves as the mark of an open handle.
  if (m_tee) return 0;  // callers close first
  if (!CDSoundCapture::Open(rate, channels, framesPerBlock, blocks)) return 0;
  if (!capturehandle::CreateCaptureChain(rate, channels, framesPerBlock, this, m_tee, m_meter, m_jitter, m_mixer)) {
    // Undoes the base open as well as whatever part of the chain was made.
    Close();
    return 0;
  }
  return 1;
}

void CDSoundCaptureEx::Close() {
  // The monitor goes first because detaching it needs the tee, which is destroyed below.
  StopMonitor();
  CDSoundCapture::Close();  // stops the capture thread and the mixer
  // The mixer is deleted while its input, the jitter buffer, still exists. This stays outside
  // m_lock because the mixer thread takes that lock in OnData, and waiting for it with the lock
  // held could deadlock.
  delete m_mixer;
  m_mixer = nullptr;
  CVoIPAutoLock lock(&m_lock);
  capturehandle::DestroyCaptureChain(m_tee, m_meter, m_jitter);
  ReleaseOutputs();
}

// Runs under the m_lock its caller holds. The borrowed AVI recorder stays bound; the format test
// in OnAudio decides whether it still gets blocks after a reopen.
void CDSoundCaptureEx::ReleaseOutputs() {
  capturehandle::CloseWaveOutput(m_waveFile);
  capturehandle::ReleaseAacEncoder(m_aac, m_aacSource, m_aacFormat, m_aacBuffer, m_aacCallback, m_aacUser,
                                   m_aacCallbackEx, m_aacUserEx, &m_mp4Sink, 1);
}

int CDSoundCaptureEx::Start() {
  if (!m_mixer || !CDSoundCapture::Start()) return 0;
  return m_mixer->Start();
}

void CDSoundCaptureEx::Stop() {
  // Capture stops before the mixer, so the source of new blocks ends first.
  CDSoundCapture::Stop();
  if (m_mixer) m_mixer->Stop();
}

void CDSoundCaptureEx::OnAudio(const BYTE* block, int frames) {
  {
    CVoIPAutoLock lock(&m_lock);
    // Samples are 16-bit, so 480 stereo frames make 480 * 2 * 2 = 1920 bytes.
    int bytes = frames * GetChannels() * 2;
    if (m_callback) m_callback(block, bytes, m_user);
    if (m_waveFile) m_waveFile->Write(block, bytes);
    // Blocks are written only in the format the recorder was set up with. Bound at 48000 Hz and
    // reopened at 44100 Hz, the recorder gets nothing until SetAVIFile is called again.
    if (m_aviFile && m_aviRate == GetRate() && m_aviChannels == GetChannels() && m_aviFile->IsStarted())
      m_aviFile->WriteStream(1, block, bytes, -1, 1);
    if (m_tee) m_tee->GetSink()->OnData(block, bytes, nullptr, 0);
  }
  // The base class gets the block after m_lock is released, so its work does not hold up the
  // setters.
  CDSoundCapture::OnAudio(block, frames);
}

void CDSoundCaptureEx::OnData(const void* data, int length, const void*, int) {
  CVoIPAutoLock lock(&m_lock);
  // A mixed frame has one 2-byte sample per channel, 4 bytes for stereo. Holding m_lock across the
  // push keeps the encoder from being closed in the middle of a frame.
  capturehandle::FeedAacEncoder(m_aacSource, m_aacCallback, m_aacCallbackEx, m_aacBuffer, data, length,
                                2 * GetChannels());
}

// Called inside OnData's Push, under the handle lock.
void CDSoundCaptureEx::OnSourceBlock(const short* pcm, int) {
  capturehandle::DeliverAacFrame(m_aac, m_aacBuffer, pcm, m_aacCallback, m_aacUser, m_aacCallbackEx, m_aacUserEx,
                                 &m_mp4Sink, 1);
}

void CDSoundCaptureEx::OnMeter(int) {
  capturehandle::ReportMeterLevels(m_meterLock, m_meter, m_meterCallback, m_meterUser, m_meterCallbackEx,
                                   m_meterUserEx);
}

void CDSoundCaptureEx::SetCallback(AUDIO_CAPTURE_CALLBACK callback, void* user) {
  capturehandle::SetCallbackPair(m_lock, m_callback, m_user, callback, user);
}

int CDSoundCaptureEx::SetWaveFileOutput(const WCHAR* path) {
  CVoIPAutoLock lock(&m_lock);
  // OnAudio writes blocks unconverted, so the file is opened with the current capture format.
  return capturehandle::SetWaveOutput(m_waveFile, path, GetRate(), GetChannels());
}

int CDSoundCaptureEx::StartMonitor(const GUID* device) {
  return capturehandle::StartMonitor(m_monitorLock, m_tee, m_monitorJitter, m_monitor, device, GetRate(), GetChannels(),
                                     GetFramesPerBlock());
}

void CDSoundCaptureEx::StopMonitor() { capturehandle::StopMonitor(m_monitorLock, m_tee, m_monitorJitter, m_monitor); }

void CDSoundCaptureEx::SetMeterCallback(AUDIO_METER_CALLBACK callback, void* user) {
  capturehandle::SetCallbackPair(m_meterLock, m_meterCallback, m_meterUser, callback, user);
}

void CDSoundCaptureEx::SetMeterCallbackEx(AUDIO_METER_CALLBACK_EX callback, void* user) {
  capturehandle::SetCallbackPair(m_meterLock, m_meterCallbackEx, m_meterUserEx, callback, user);
}

int CDSoundCaptureEx::OpenAACEncoder(AAC_FRAME_CALLBACK callback, void* user) {
  {
    CVoIPAutoLock lock(&m_lock);
    // A second open is refused until CloseAACEncoder has freed the buffer.
    if (m_aacBuffer || !m_mixer) return 0;
    int rate = GetRate(), channels = GetChannels();
    // In the capture format, at 320 kbit/s (low complexity).
    const capturehandle::AacSetup setup = {rate, channels, {2, 320000, 30, 0}, rate, channels, 320000 / 8};
    if (!capturehandle::OpenAacEncoder(setup, this, m_aac, m_aacSource, m_aacFormat, m_aacBuffer)) return 0;
    m_aacCallback = callback;
    m_aacUser = user;
  }
  // Outside the handle lock, as in the WASAPI handle.
  m_mixer->SetSink(this);
  return 1;
}

int CDSoundCaptureEx::SetAACCallback(ENCODED_FRAME_CALLBACK callback, void* user) {
  // Works before or after OpenAACEncoder, which leaves this pair alone. Closing the encoder clears
  // it, so it must be set again for the next one.
  capturehandle::SetCallbackPair(m_lock, m_aacCallbackEx, m_aacUserEx, callback, user);
  return 1;
}

void CDSoundCaptureEx::CloseAACEncoder() {
  // The sink is removed first, so the mixer sends no new blocks here; one already inside OnData
  // holds m_lock, and the release below waits for it.
  if (m_mixer) m_mixer->SetSink(nullptr);
  CVoIPAutoLock lock(&m_lock);
  capturehandle::ReleaseAacEncoder(m_aac, m_aacSource, m_aacFormat, m_aacBuffer, m_aacCallback, m_aacUser,
                                   m_aacCallbackEx, m_aacUserEx, &m_mp4Sink, 1);
}

int CDSoundCaptureEx::SetMP4AudioSink(CMP4MuxerModule* muxer) {
  CVoIPAutoLock lock(&m_lock);
  return capturehandle::BindMp4AudioSink(muxer, m_mp4Sink, m_aac, m_aacBuffer, m_aacFormat);
}

int CDSoundCaptureEx::SetAVIFile(CAVIFile2* file) {
  CVoIPAutoLock lock(&m_lock);
  m_aviFile = file;
  // Zero marks the recorder as having no agreed format. If SetAudioFormat fails the pointer stays
  // bound, but the zeros match no running capture, so OnAudio writes nothing to it.
  m_aviRate = 0;
  m_aviChannels = 0;
  if (!file) return 1;
  if (GetRate() <= 0 || GetChannels() <= 0 || !file->SetAudioFormat(GetRate(), GetChannels(), 16)) return 0;
  m_aviRate = GetRate();
  m_aviChannels = GetChannels();
  return 1;
}
