/*
 * Builds, feeds and tears down the parts of a capture handle, working on members passed by
 * reference. Captured blocks enter a tee that feeds the level meter, the mixer's jitter buffer
 * and, while monitoring, a second jitter buffer read by a renderer. Mixed blocks go through a
 * source that cuts them into encoder frames, and each encoded frame is handed to the callbacks and
 * MP4 sinks. The AAC frame buffer doubles as the sign that an encoder is open. Teardown detaches
 * or stops users before freeing what they use.
 */
#include "audiodevices/CaptureHandleCommon.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "mux/MP4MuxerModule.h"
#include "zqplatform/mmsystem.h"

namespace capturehandle {

bool CreateCaptureChain(int rate, int channels, int framesPerBlock, CVUMeterExModule::IMeterCallback* meterCallback,
                        ISinkConnectorModule*& tee, CVUMeterExModule*& meter, CAudioJitterBufferModule*& jitter,
                        CActiveWaveMixerModule*& mixer) {
  // Each later step runs only while ok still holds, so the first failure skips the rest. The tee
  // is reset to null on failure because cleanup decides by the pointer whether there is something
  // to destroy.
  bool ok = ISinkConnectorModule::Create(tee) != 0;
  if (!ok) tee = nullptr;
  ok = ok && CreateVUMeterExModule(channels, framesPerBlock, 50, 6553, 1, meterCallback, 0, &meter);
  if (ok) {
    jitter = new (std::nothrow) CAudioJitterBufferModule();
    ok = jitter && jitter->Init(channels, framesPerBlock, 5);
  }
  ok = ok && CreateActiveWaveMixerModule(rate, channels, framesPerBlock, &mixer);
  if (ok) {
    jitter->SetDepth(5);
    tee->AddSink(jitter->GetSink());
    tee->AddSink(meter);
    // The mixer now reads from the jitter buffer, so the caller has to delete the mixer before
    // DestroyCaptureChain frees that buffer.
    ok = mixer->AddInput(jitter->GetSource(), nullptr) != 0;
  }
  return ok;
}

void DestroyCaptureChain(ISinkConnectorModule*& tee, CVUMeterExModule*& meter, CAudioJitterBufferModule*& jitter) {
  // The tee goes first because it refers to the meter and to the jitter buffer's sink.
  if (tee) tee->Destroy();
  tee = nullptr;
  delete meter;
  meter = nullptr;
  delete jitter;
  jitter = nullptr;
}

void CloseWaveOutput(CWaveFile*& file) {
  if (!file) return;
  file->Close();
  delete file;
  file = nullptr;
}

// A path given while a writer is running returns 0 and leaves the running file alone; changing
// files takes a NULL call first. NULL without a writer also returns 0.
int SetWaveOutput(CWaveFile*& file, const WCHAR* path, int rate, int channels) {
  if (!path && file) {
    CloseWaveOutput(file);
    return 1;
  }
  if (path && !file) {
    file = new (std::nothrow) CWaveFile();
    if (!file) return 0;
    if (file->Open(path, rate, channels, 16)) return 1;
    // Dropping the writer after a failed open lets a later call try another path.
    delete file;
    file = nullptr;
  }
  return 0;
}

int StartMonitor(CVoIPCritSec& monitorLock, ISinkConnectorModule* const& tee, CAudioJitterBufferModule*& jitter,
                 CDSoundRendererModule*& renderer, const GUID* device, int rate, int channels, int framesPerBlock) {
  CVoIPAutoLock hold(&monitorLock);
  // This takes monitorLock a second time on the same thread, so the lock has to be re-entrant.
  StopMonitor(monitorLock, tee, jitter, renderer);
  if (!tee) return 0;
  jitter = new (std::nothrow) CAudioJitterBufferModule();
  bool ok = jitter && jitter->Init(channels, framesPerBlock, 5);
  if (ok) {
    renderer = new (std::nothrow) CDSoundRendererModule();
    ok = renderer && renderer->Init(device ? *device : GUID_NULL, rate, channels, framesPerBlock, 5);
  }
  if (ok) {
    jitter->SetDepth(5);
    // The renderer is given its source and the tee its new sink before playback starts, so the
    // renderer has a connected buffer from its first read.
    renderer->SetSource(jitter->GetSource());
    tee->AddSink(jitter->GetSink());
    ok = renderer->Start() != 0;
  }
  if (!ok) {
    StopMonitor(monitorLock, tee, jitter, renderer);
    return 0;
  }
  return 1;
}

void StopMonitor(CVoIPCritSec& monitorLock, ISinkConnectorModule* const& tee, CAudioJitterBufferModule*& jitter,
                 CDSoundRendererModule*& renderer) {
  CVoIPAutoLock hold(&monitorLock);
  // Reading stops first, then the tee stops writing, and only then are the renderer and the buffer
  // between them freed. The null tests let this run on a half-built monitor or on none.
  if (renderer) renderer->Stop();
  if (jitter && tee) tee->RemoveSink(jitter->GetSink());
  if (renderer) renderer->Destroy();
  renderer = nullptr;
  delete jitter;
  jitter = nullptr;
}

void ReportMeterLevels(CVoIPCritSec& meterLock, CVUMeterExModule* const& meter, AUDIO_METER_CALLBACK const& callback,
                       void* const& user, AUDIO_METER_CALLBACK_EX const& callbackEx, void* const& userEx) {
  CVoIPAutoLock hold(&meterLock);
  if (!meter) return;
  // Adding 100 moves decibels onto the 0 to 100 scale: 0 dB reports 100 and -40 dB reports 60. The
  // callback runs with meterLock held, so a setter on another thread waits until it returns.
  if (callback) callback((short)(PeakToDecibels(meter->GetLevel()) + 100), user);
  if (callbackEx)
    callbackEx((short)(PeakToDecibels(meter->GetLeftLevel()) + 100),
               (short)(PeakToDecibels(meter->GetRightLevel()) + 100), userEx);
}

int OpenAacEncoder(const AacSetup& setup, IExternalSourceCallback* blockSink, CAACEncoder& aac, CExternalSource& source,
                   std::vector<BYTE>& format, BYTE*& buffer) {
  const _AAC_ENCODER_PARAM& e = setup.encoder;
  if (!aac.Open(setup.rate, setup.channels, e.bitrate, e.objectType, e.quantqual, e.outputFormat)) return 0;
  // The encoder is opened first because its frame size sets the block length the source must
  // deliver.
  int n = aac.GetFrameSamples();
  if (!source.Open(setup.rate, setup.channels, n, blockSink) ||
      !source.SetInputFormat(setup.inputRate, setup.inputChannels)) {
    source.Close();
    aac.Close();
    return 0;
  }
  const BYTE* asc = nullptr;
  int ascBytes = aac.GetDecoderSpecificInfo(&asc);
  if (ascBytes < 0) ascBytes = 0;
  // The AudioSpecificConfig follows directly behind the 18-byte WAVEFORMATEX, and cbSize holds its
  // length. With 2 config bytes the record is 20 bytes long; a negative length from the encoder
  // counts as none.
  format.assign(sizeof(WAVEFORMATEX) + (size_t)ascBytes, 0);
  auto* f = (WAVEFORMATEX*)format.data();
  f->wFormatTag = WAVE_FORMAT_RAW_AAC1;
  f->nChannels = (WORD)setup.channels;
  f->nSamplesPerSec = (DWORD)setup.rate;
  f->nAvgBytesPerSec = setup.avgBytesPerSec;
  f->nBlockAlign = 1;
  f->wBitsPerSample = 16;
  f->cbSize = (WORD)ascBytes;
  if (ascBytes) memcpy(format.data() + sizeof(WAVEFORMATEX), asc, (size_t)ascBytes);
  // Allocated last, so a non-null buffer means that encoder, source and format record are all
  // ready.
  buffer = (BYTE*)malloc((size_t)aac.GetMaxOutputBytes());
  if (!buffer) {
    format.clear();
    source.Close();
    aac.Close();
    return 0;
  }
  return 1;
}

void ReleaseAacEncoder(CAACEncoder& aac, CExternalSource& source, std::vector<BYTE>& format, BYTE*& buffer,
                       AAC_FRAME_CALLBACK& callback, void*& user, ENCODED_FRAME_CALLBACK& callbackEx, void*& userEx,
                       IVoIPSink** sinks, int sinkCount) {
  free(buffer);
  buffer = nullptr;
  format.clear();
  source.Close();
  aac.Close();
  callback = nullptr;
  callbackEx = nullptr;
  user = nullptr;
  userEx = nullptr;
  // The sinks are only forgotten, not released. With nothing open the whole function is harmless,
  // as free accepts null.
  for (int i = 0; i < sinkCount; ++i) sinks[i] = nullptr;
}

void FeedAacEncoder(CExternalSource& source, AAC_FRAME_CALLBACK callback, ENCODED_FRAME_CALLBACK callbackEx,
                    const BYTE* buffer, const void* data, int length, int frameBytes) {
  // Length is turned from bytes into frames: 1920 bytes at 4 bytes per stereo frame are 480
  // frames. Encoding happens only while one of the two callbacks is set.
  if ((callback || callbackEx) && buffer && length > 0) source.Push((const short*)data, length / frameBytes);
}

void DeliverAacFrame(CAACEncoder& aac, BYTE* buffer, const short* pcm, AAC_FRAME_CALLBACK callback, void* user,
                     ENCODED_FRAME_CALLBACK callbackEx, void* userEx, IVoIPSink* const* sinks, int sinkCount) {
  int64_t time = 0;
  int bytes = aac.Encode(pcm, buffer, &time);
  // An encoder may take in a frame without giving one back, so no output is normal here and nobody
  // is called.
  if (bytes <= 0) return;
  ENCODED_FRAME_INFO info;
  info.keyFrame = 0;
  info.timeStamp = (uint64_t)time;
  info.decodeTimeStamp = 0;
  // The reserved bytes are cleared so that no stack contents reach the receivers.
  memset(info.zero, 0, sizeof info.zero);
  if (callback) callback(buffer, bytes, user);
  if (callbackEx) callbackEx(buffer, bytes, &info, (int)sizeof info, userEx);
  // All receivers share one buffer that the next frame overwrites, so whoever keeps the data must
  // copy it.
  for (int i = 0; i < sinkCount; ++i)
    if (sinks[i]) sinks[i]->OnData(buffer, bytes, &info, (int)sizeof info);
}

int BindMp4AudioSink(CMP4MuxerModule* muxer, IVoIPSink*& sink, CAACEncoder& aac, const BYTE* buffer,
                     const std::vector<BYTE>& format) {
  if (!muxer) {
    sink = nullptr;
    return 1;
  }
  // The track is made from the encoder's format record; without an open
  // encoder there is nothing to describe it with.
  if (!buffer || format.size() < sizeof(WAVEFORMATEX)) return 0;
  // A refusal stores null, which also drops a sink bound earlier.
  sink = muxer->AddAudioStream((const WAVEFORMATEX*)format.data(), aac.GetFrameSamples(), 20000);
  return sink ? 1 : 0;
}

}  // namespace capturehandle
