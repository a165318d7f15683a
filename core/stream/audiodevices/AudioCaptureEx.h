// The WASAPI audio capture handle: captures one endpoint as 16-bit stereo
// PCM in 10 ms blocks and fans every block out to the application's PCM
// callbacks (directly or through a rate and channel converter), a WAV file
// and a tee feeding the level meter, the monitor and the mixer's jitter
// buffer; the mixer's output is AAC-encoded for the AAC callbacks and up to
// four MP4 audio tracks.
#pragma once

#include <vector>

#include "BaseModules.h"
#include "audio/AACEncoder.h"
#include "audio/AudioJitterBuffer.h"
#include "audio/ExternalSource.h"
#include "audio/VUMeter.h"
#include "audio/WaveFile.h"
#include "audio/WaveMixer.h"
#include "audiodevices/AudioCapture.h"
#include "audiodevices/AudioTypes.h"
#include "audiodevices/DSoundModules.h"

class CAVIFile2;
class CMP4MuxerModule;

// Converts captured PCM to another rate and channel count for the timed PCM
// callback and its own WAV writer.
class CAudioConvertModule : public IExternalSourceCallback, public IVoIPSink {
 public:
  CAudioConvertModule();
  // The converted block (OnConverted).
  void OnSourceBlock(const short* pcm, int frames) override;
  virtual ~CAudioConvertModule();
  void OnData(const void* data, int length, const void* info, int infoSize) override;

  int Init(int outRate, int outChannels, int framesPerBlock, int inRate, int inChannels);
  void SetCallback(AUDIO_CAPTURE_CALLBACK_EX callback, void* user);
  int SetWaveFileOutput(const WCHAR* path);
  void Close();

 private:
  CVoIPCritSec m_lock;
  CExternalSource m_source;
  AUDIO_CAPTURE_CALLBACK_EX m_callback;
  void* m_user;
  int m_outRate;
  int m_outChannels;
  int m_framesPerBlock;
  CWaveFile* m_waveFile;
};

class CAudioCaptureEx : public CAudioCapture,
                        public IExternalSourceCallback,
                        public CVUMeterExModule::IMeterCallback,
                        public IVoIPSink {
 public:
  CAudioCaptureEx();
  ~CAudioCaptureEx() override;
  // The captured packet (OnAudio).
  void OnCapturedData(const BYTE* data, int bytes, LONGLONG time) override;
  // A 1024-frame block for the AAC encoder (OnEncodedAudio).
  void OnSourceBlock(const short* pcm, int frames) override;
  void OnMeter(int userValue) override;
  // A mixed block from the mixer thread (OnMixedAudio).
  void OnData(const void* data, int length, const void* info, int infoSize) override;

  int Open(const WCHAR* id);
  void Close();
  int Start();
  void Stop();
  int SetFormat(int rate, int channels, int framesPerBlock);
  void SetCallback(AUDIO_CAPTURE_CALLBACK callback, void* user);
  void SetCallbackEx(AUDIO_CAPTURE_CALLBACK_EX callback, void* user);
  int SetWaveFileOutput(const WCHAR* path);
  int StartMonitor(const GUID* device);
  void StopMonitor();
  void SetMeterCallback(AUDIO_METER_CALLBACK callback, void* user);
  void SetMeterCallbackEx(AUDIO_METER_CALLBACK_EX callback, void* user);
  int OpenAACEncoder(const _AAC_ENCODER_PARAM* param, AAC_FRAME_CALLBACK callback, void* user);
  int SetAACCallback(ENCODED_FRAME_CALLBACK callback, void* user);
  void CloseAACEncoder();
  int SetMP4AudioSink(CMP4MuxerModule* muxer, int slot);
  // Binds an AVI recorder (borrowed) and sets up its audio stream in the
  // capture format; NULL unbinds. Under the handle lock, so no block is being
  // written into the recorder when unbinding returns.
  int SetAVIFile(CAVIFile2* file);

  int GetCaptureRate() const { return m_rate; }
  int GetFramesPerBlock() const { return m_framesPerBlock; }
  // The AAC format record (WAVEFORMATEX and AudioSpecificConfig); empty
  // while no AAC encoder is open.
  const std::vector<BYTE>& GetAACFormat() const { return m_aacFormat; }

 private:
  void ReleaseAAC();

  CVoIPCritSec m_lock;
  int m_channels;
  int m_rate;
  int m_framesPerBlock;
  unsigned short m_bitsPerSample;
  int m_outRate;
  int m_outChannels;
  AUDIO_CAPTURE_CALLBACK m_callback;
  AUDIO_CAPTURE_CALLBACK_EX m_callbackEx;
  void* m_user;
  AAC_FRAME_CALLBACK m_aacCallback;
  ENCODED_FRAME_CALLBACK m_aacCallbackEx;
  void* m_aacUser;
  void* m_aacUserEx;
  CWaveFile* m_waveFile;
  CAACEncoder m_aac;
  BYTE* m_aacBuffer;
  std::vector<BYTE> m_aacFormat;
  CExternalSource m_aacSource;
  CAVIFile2* m_aviFile;
  // The level callbacks have a lock of their own: the meter's timer thread
  // calls them without the handle lock, and a setter must not return while
  // the old pair may still be called.
  CVoIPCritSec m_meterLock;
  AUDIO_METER_CALLBACK m_meterCallback;
  void* m_meterUser;
  AUDIO_METER_CALLBACK_EX m_meterCallbackEx;
  void* m_meterUserEx;
  ISinkConnectorModule* m_tee;
  CAudioJitterBufferModule* m_jitter;
  CActiveWaveMixerModule* m_mixer;
  CVUMeterExModule* m_meter;
  // Start and stop of the monitor from different threads do not interleave.
  CVoIPCritSec m_monitorLock;
  CAudioJitterBufferModule* m_monitorJitter;
  CDSoundRendererModule* m_monitor;
  CAudioConvertModule* m_converter;
  IVoIPSink* m_mp4Sinks[4];
};
