// The DirectSound audio capture handle: the application picks the device,
// rate, channels, block size and block count; every captured block goes to
// the PCM callback, a WAV file and a tee feeding the level meter, the monitor
// and the mixer's jitter buffer, whose output is AAC-encoded for the AAC
// callbacks and one MP4 audio track.
#pragma once

#include <vector>

#include "BaseModules.h"
#include "audio/AACEncoder.h"
#include "audio/AudioJitterBuffer.h"
#include "audio/ExternalSource.h"
#include "audio/VUMeter.h"
#include "audio/WaveFile.h"
#include "audio/WaveMixer.h"
#include "audiodevices/AudioTypes.h"
#include "audiodevices/DSoundModules.h"
#include "audiodevices/DirectSoundDevices.h"

class CAVIFile2;
class CMP4MuxerModule;

class CDSoundCaptureEx : public CDSoundCapture,
                         public IExternalSourceCallback,
                         public CVUMeterExModule::IMeterCallback,
                         public IVoIPSink {
 public:
  CDSoundCaptureEx();
  // Also finishes the WAV file and releases the AAC state.
  ~CDSoundCaptureEx() override;
  int Open(int rate, int channels, int framesPerBlock, int blocks) override;
  // Also finishes a WAV file and releases the AAC state: both were made for
  // the format being closed.
  void Close() override;
  int Start() override;
  void Stop() override;
  void OnAudio(const BYTE* block, int frames) override;
  // A 1024-frame block for the AAC encoder (OnEncodedAudio).
  void OnSourceBlock(const short* pcm, int frames) override;
  void OnMeter(int userValue) override;
  // A mixed block from the mixer thread (OnMixedAudio).
  void OnData(const void* data, int length, const void* info, int infoSize) override;

  int CreateDevice(const GUID* device) { return CDSoundCapture::CreateDevice(device); }
  void ReleaseDevice() { CDSoundCapture::ReleaseDevice(); }
  void SetCallback(AUDIO_CAPTURE_CALLBACK callback, void* user);
  int SetWaveFileOutput(const WCHAR* path);
  int StartMonitor(const GUID* device);
  void StopMonitor();
  void SetMeterCallback(AUDIO_METER_CALLBACK callback, void* user);
  void SetMeterCallbackEx(AUDIO_METER_CALLBACK_EX callback, void* user);
  int OpenAACEncoder(AAC_FRAME_CALLBACK callback, void* user);
  int SetAACCallback(ENCODED_FRAME_CALLBACK callback, void* user);
  void CloseAACEncoder();
  int SetMP4AudioSink(CMP4MuxerModule* muxer);
  // Binds an AVI recorder (borrowed) and sets up its audio stream in the
  // current capture format (0 before a format is set); NULL unbinds. Under
  // the handle lock, so no block is being written into the recorder when
  // unbinding returns.
  int SetAVIFile(CAVIFile2* file);

  const std::vector<BYTE>& GetAACFormat() const { return m_aacFormat; }

 private:
  void ReleaseOutputs();

  CVoIPCritSec m_lock;
  AUDIO_CAPTURE_CALLBACK m_callback;
  void* m_user;
  AAC_FRAME_CALLBACK m_aacCallback;
  void* m_aacUser;
  ENCODED_FRAME_CALLBACK m_aacCallbackEx;
  void* m_aacUserEx;
  CWaveFile* m_waveFile;
  CAACEncoder m_aac;
  BYTE* m_aacBuffer;
  std::vector<BYTE> m_aacFormat;
  CExternalSource m_aacSource;
  CVoIPCritSec m_meterLock;  // see CAudioCaptureEx
  AUDIO_METER_CALLBACK m_meterCallback;
  void* m_meterUser;
  AUDIO_METER_CALLBACK_EX m_meterCallbackEx;
  void* m_meterUserEx;
  ISinkConnectorModule* m_tee;
  CAudioJitterBufferModule* m_jitter;
  CActiveWaveMixerModule* m_mixer;
  CVUMeterExModule* m_meter;
  CVoIPCritSec m_monitorLock;
  CAudioJitterBufferModule* m_monitorJitter;
  CDSoundRendererModule* m_monitor;
  IVoIPSink* m_mp4Sink;
  CAVIFile2* m_aviFile;
  // The format the recorder's audio stream was set up with: blocks of
  // another format (after a format change) are not written into it.
  int m_aviRate;
  int m_aviChannels;
};
