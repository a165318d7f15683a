// AAC encoding of 16-bit PCM: the encoder object (one frame of 1024 samples
// per channel per call, each call stamped with a 90 kHz time), the encoder as
// a module that pushes every frame with its ENCODED_FRAME_INFO, and the
// exported AAC encoder module, a complete chain from pushed PCM of any block
// size and rate to AAC frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/AudioJitterBuffer.h"
#include "EncodedFrame.h"
#include "audio/ExternalSource.h"
#include "VoIPFramework.h"
#include "audio/WaveMixer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class CAACEncoder {
 public:
  CAACEncoder();
  virtual ~CAACEncoder();

  // bitRate is bits per second for all channels; objectType 2 (low
  // complexity) is the one profile supported; outputFormat 0 raw frames,
  // 1 ADTS frames. 1 opened, 0 failed.
  int Open(int sampleRate, int channels, int bitRate, int objectType, int quantizerQuality, int outputFormat);
  // The decoder-specific information stays until the next Open.
  void Close();
  // One frame of GetFrameSamples() x channels interleaved samples into out
  // (room for GetMaxOutputBytes()). Bytes written, 0 while the encoder still
  // fills its look-ahead (the first three calls), negative on failure. *time
  // receives the call's 90 kHz time whether or not bytes come out.
  int Encode(const short* pcm, BYTE* out, int64_t* time);
  // 0 when no encoder is open; else the AudioSpecificConfig and its length.
  int GetDecoderSpecificInfo(const BYTE** data);
  int GetFrameSamples();
  int GetMaxOutputBytes();

  CAACEncoder(const CAACEncoder&) = delete;
  CAACEncoder& operator=(const CAACEncoder&) = delete;

 private:
  enum { kQueue = 8 };
  int WriteFrame(AVPacket* packet, BYTE* out);

  AVCodecContext* m_encoder;
  int m_samplesPerChannel;
  int m_sampleRate;
  int m_channels;
  int m_maxOutput;
  std::vector<BYTE> m_specificInfo;
  int64_t m_encodeCalls;

  int m_objectType;
  int m_frequencyIndex;
  int m_adts;
  AVFrame* m_frame;
  // Frames the library has finished but that are held back so that the
  // first one comes out of the fourth call, as the time stamps assume.
  AVPacket* m_queue[kQueue];
  int m_queueHead;
  int m_queueCount;
};

class CAACEncoderModule : public CAACEncoder, public IVoIPSink {
 public:
  CAACEncoderModule();
  ~CAACEncoderModule() override;
  virtual void SetSink(IVoIPSink* sink);

  // Object type 2, ADTS frames when adts is nonzero.
  int Open(int sampleRate, int channels, int bitRate, int adts);
  void Close();

  // data holds one frame of PCM; length and info are not read.
  void OnData(const void* data, int length, const void* info, int infoSize) override;

  int GetTotalBytes() const { return m_totalBytes.load(std::memory_order_relaxed); }
  int GetBytesPerSecond() const { return m_bytesPerSecond.load(std::memory_order_relaxed); }

 private:
  IVoIPSink* m_sink;
  BYTE* m_output;
  // Read by other threads without a lock; atomic so that the reads are
  // well defined.
  std::atomic<int> m_totalBytes;
  std::atomic<int> m_bytesPerSecond;
  DWORD m_windowStart;
  int m_windowBytes;
};

class IAudioEncoderModule {
 public:
  virtual void Destroy() = 0;
  virtual int GetFrameSamples() = 0;
  virtual int Reserved1() = 0;
  virtual IVoIPSink* GetSink() = 0;
  virtual void SetSink(IVoIPSink* sink) = 0;
  virtual int Reserved2(int value) = 0;

 protected:
  ~IAudioEncoderModule() = default;
};

class IAACEncoderModule : public IAudioEncoderModule {
 public:
  virtual int Start() = 0;
  virtual void Stop() = 0;
  virtual const BYTE* GetFormat() = 0;
  virtual int GetStatistics(int* totalBytes, int* bytesPerSecond) = 0;

  // PCM of inputRate Hz and channels channels is pushed to GetSink() in
  // packets of framesPerPacket frames; AAC frames of outputRate Hz come out
  // to the sink set with SetSink, on the module's own thread once started.
  static int Create(int inputRate, int outputRate, int channels, int bitRate, int framesPerPacket, int adts,
                    IAACEncoderModule*& module);

 protected:
  ~IAACEncoderModule() = default;
};

class CAACEncoderModuleEx : public IAACEncoderModule, public IVoIPSink {
 public:
  void Destroy() override;
  int GetFrameSamples() override;
  int Reserved1() override;
  IVoIPSink* GetSink() override;
  void SetSink(IVoIPSink* sink) override;
  int Reserved2(int value) override;
  int Start() override;
  void Stop() override;
  const BYTE* GetFormat() override;
  int GetStatistics(int* totalBytes, int* bytesPerSecond) override;

  void OnData(const void* data, int length, const void* info, int infoSize) override;

  virtual ~CAACEncoderModuleEx();

 private:
  friend class IAACEncoderModule;
  CAACEncoderModuleEx();
  int Init(int inputRate, int outputRate, int channels, int bitRate, int framesPerPacket, int adts);

  CAudioJitterBufferModule* m_jitter;
  CActiveWaveMixerModule* m_mixer;
  CExternalSourceModule m_source;
  CAACEncoderModule m_encoder;
  int m_frameSamples;
  std::vector<BYTE> m_format;
};
