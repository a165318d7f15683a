// Adapts PCM arriving in the producer's block size, rate and channel count to
// fixed blocks of a fixed output format, handed out synchronously inside Push.
#pragma once

#include "audio/Resampler.h"
#include "VoIPFramework.h"

// Receives every completed block; pcm holds frames frames at the output
// format and is valid only during the call.
class IExternalSourceCallback {
 public:
  virtual void OnSourceBlock(const short* pcm, int frames) = 0;
};

class CExternalSource {
 public:
  CExternalSource();
  virtual ~CExternalSource();
  // Called with every completed block before the callback.
  virtual void OnBlock(const short* pcm, int frames);

  // Output side: rate, channels, frames per block. 0 when the block buffer
  // cannot be allocated or the format is impossible.
  int Open(int outRate, int outChannels, int outFrames, IExternalSourceCallback* callback);
  // Input side; discards what is still buffered from an earlier format.
  // 0 when the resampler cannot be opened (pushes then take nothing).
  int SetInputFormat(int inRate, int inChannels);
  // frames input frames at the input format; nothing before both formats
  // are set.
  void Push(const short* pcm, int frames);
  // Back to the empty state; safe to repeat.
  void Close();

  CExternalSource(const CExternalSource&) = delete;
  CExternalSource& operator=(const CExternalSource&) = delete;

 protected:
  CResampler m_resampler;
  int m_inRate;
  int m_inChannels;
  int m_outRate;
  int m_outChannels;
  int m_outFrames;
  short* m_block;
  IExternalSourceCallback* m_callback;
  int m_ready;  // the resampler is open for the current formats
};

// The external source as a module: PCM bytes in through its IVoIPSink face,
// every block out to a downstream sink. The length passed downstream is the
// block's frame count.
class CExternalSourceModule : public CExternalSource, public IVoIPSink {
 public:
  CExternalSourceModule();
  void OnBlock(const short* pcm, int frames) override;
  // Set while the chain is built, before data flows; no lock.
  virtual void SetSink(IVoIPSink* sink);

  void OnData(const void* data, int length, const void* info, int infoSize) override;

 private:
  IVoIPSink* m_sink;
};
