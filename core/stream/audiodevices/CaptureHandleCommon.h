// Pieces the WASAPI and the DirectSound capture handles share: each function
// works on the members it is handed, so both handles keep their own layout.
// A function that takes a lock holds it for its whole run; the others run
// under the handle lock the caller already holds, unless noted otherwise.
// Members passed as const references are read where the original code read
// them, under the lock named beside them.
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

class CMP4MuxerModule;

namespace capturehandle {

// Sets a callback and its user value together under lock.
template <class Callback, class Value>
void SetCallbackPair(CVoIPCritSec& lock, Callback& callback, void*& user, Value newCallback, void* newUser) {
  CVoIPAutoLock hold(&lock);
  callback = newCallback;
  user = newUser;
}

// The capture chain: a tee feeding the level meter and the mixer's jitter
// buffer. False when a piece could not be made; what was made is left in the
// members for the caller's Close. Needs no lock (nothing runs yet).
bool CreateCaptureChain(int rate, int channels, int framesPerBlock, CVUMeterExModule::IMeterCallback* meterCallback,
                        ISinkConnectorModule*& tee, CVUMeterExModule*& meter, CAudioJitterBufferModule*& jitter,
                        CActiveWaveMixerModule*& mixer);
// Destroys the tee, the meter and the jitter buffer (not the mixer).
void DestroyCaptureChain(ISinkConnectorModule*& tee, CVUMeterExModule*& meter, CAudioJitterBufferModule*& jitter);

// Finishes and deletes a WAV writer, if there is one.
void CloseWaveOutput(CWaveFile*& file);
// A path starts a 16-bit WAV writer in the given format when none is
// running; NULL finishes the running one. 1 when that was done, else 0.
int SetWaveOutput(CWaveFile*& file, const WCHAR* path, int rate, int channels);

// The monitor: a jitter buffer on the tee feeding a renderer on device (NULL:
// the default one). Both run under monitorLock; the tee is read there.
// Starting replaces a running monitor; a failed start leaves none.
int StartMonitor(CVoIPCritSec& monitorLock, ISinkConnectorModule* const& tee, CAudioJitterBufferModule*& jitter,
                 CDSoundRendererModule*& renderer, const GUID* device, int rate, int channels, int framesPerBlock);
void StopMonitor(CVoIPCritSec& monitorLock, ISinkConnectorModule* const& tee, CAudioJitterBufferModule*& jitter,
                 CDSoundRendererModule*& renderer);

// The level callbacks, each given the level in dB + 100; under meterLock,
// where the meter and the callbacks are read.
void ReportMeterLevels(CVoIPCritSec& meterLock, CVUMeterExModule* const& meter, AUDIO_METER_CALLBACK const& callback,
                       void* const& user, AUDIO_METER_CALLBACK_EX const& callbackEx, void* const& userEx);

// How an AAC encoder is opened on the mixer's output.
struct AacSetup {
  int rate;  // of the encoder and its frames
  int channels;
  _AAC_ENCODER_PARAM encoder;
  int inputRate;  // of the mixed blocks
  int inputChannels;
  DWORD avgBytesPerSec;  // written into the format record
};
// Opens the encoder, the source cutting mixed blocks into encoder frames
// (handed to blockSink), the format record (WAVEFORMATEX and
// AudioSpecificConfig) and the frame buffer. 0, with all of them closed
// again, when one of them fails.
int OpenAacEncoder(const AacSetup& setup, IExternalSourceCallback* blockSink, CAACEncoder& aac, CExternalSource& source,
                   std::vector<BYTE>& format, BYTE*& buffer);
// Frees what OpenAacEncoder made and clears the AAC callbacks and MP4 sinks.
void ReleaseAacEncoder(CAACEncoder& aac, CExternalSource& source, std::vector<BYTE>& format, BYTE*& buffer,
                       AAC_FRAME_CALLBACK& callback, void*& user, ENCODED_FRAME_CALLBACK& callbackEx, void*& userEx,
                       IVoIPSink** sinks, int sinkCount);
// A mixed block into the encoder's source while an encoder is open and
// someone takes its frames; frameBytes is the size of one mixed frame.
void FeedAacEncoder(CExternalSource& source, AAC_FRAME_CALLBACK callback, ENCODED_FRAME_CALLBACK callbackEx,
                    const BYTE* buffer, const void* data, int length, int frameBytes);
// Encodes one frame into buffer and hands it to the callbacks and the sinks
// that are set; nothing when the encoder gives no output.
void DeliverAacFrame(CAACEncoder& aac, BYTE* buffer, const short* pcm, AAC_FRAME_CALLBACK callback, void* user,
                     ENCODED_FRAME_CALLBACK callbackEx, void* userEx, IVoIPSink* const* sinks, int sinkCount);
// Adds an audio track in the encoder's format to muxer and keeps its sink;
// NULL clears the sink. 0 when no encoder is open or the muxer refuses.
int BindMp4AudioSink(CMP4MuxerModule* muxer, IVoIPSink*& sink, CAACEncoder& aac, const BYTE* buffer,
                     const std::vector<BYTE>& format);

}  // namespace capturehandle
