// The AVI muxer module: AVI recording behind the common muxer interface. An
// application asks it for one push sink per stream, connects the sinks to
// producers of raw frames and PCM blocks, starts it and destroys it to
// finish the file.
#pragma once

#include "MuxerModule.h"
#include "mux/AVIFile2.h"

class IAVIMuxerModule : public IBaseMuxerModule {
 public:
  // Records one AVI file at path; the file is opened by Start.
  static int Create(const WCHAR* path, IAVIMuxerModule*& module);
};

class CMuxerSink;

class IMuxerSinkOwner {
 public:
  virtual int OnSample(CMuxerSink* sink, const void* data, int length, const void* info, int infoSize) = 0;
};

// Hands every sample to its owner, which knows the stream it stands for.
// Push sinks answer nothing; the owner's result says whether it was written.
class CMuxerSink : public IVoIPSink {
 public:
  explicit CMuxerSink(IMuxerSinkOwner* owner) : m_owner(owner) {}
  void OnData(const void* data, int length, const void* info, int infoSize) override;
  virtual ~CMuxerSink() {}

 private:
  IMuxerSinkOwner* m_owner;
};

class CAVIMuxerModule : public IAVIMuxerModule, public IMuxerSinkOwner {
 public:
  CAVIMuxerModule();
  // Finishes the file and deletes the module; the sinks go with it.
  void Destroy() override;
  // The two values after the sink are not used. The video sink is handed
  // out even when the format is refused.
  int AddVideoStream(IVoIPSink** sink, int reserved1, int reserved2, _ZQ_COLOR_FORMAT colorFormat, int width,
                     int height, int frameDuration) override;
  int AddAudioStream(IVoIPSink** sink, int sampleRate, int channels, int bitsPerSample) override;
  int Start() override;
  // The file keeps accepting samples until Destroy finishes it.
  void Stop() override;
  virtual ~CAVIMuxerModule();
  // Every sample is a key frame; the info record is not read.
  int OnSample(CMuxerSink* sink, const void* data, int length, const void* info, int infoSize) override;

  CAVIFile2* GetRecorder() { return &m_file; }

 private:
  friend class IAVIMuxerModule;
  CMuxerSink m_videoSink;
  CMuxerSink m_audioSink;
  CAVIFile2 m_file;
};
