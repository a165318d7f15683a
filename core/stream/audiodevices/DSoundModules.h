// Exported DirectSound modules: the two device lists, a capture module that
// pushes every block to a sink, and a playback module that pulls every block
// it plays from a source (also the audio monitor of both capture handles).
#pragma once

#include "VoIPFramework.h"
#include "audiodevices/DirectSoundDevices.h"

// A snapshot of the capture devices, taken once in Create. The GUIDs and strings belong to the
// list and are valid only until Destroy; an index out of range gives NULL, or -1 as the wave
// device.
class IDSoundCaptureEnumModule {
 public:
  virtual void Destroy() = 0;
  virtual int GetCount() = 0;
  virtual const GUID* GetGUID(int index) = 0;
  virtual const WCHAR* GetDescription(int index) = 0;
  virtual int GetWaveDeviceID(int index) = 0;
  virtual const WCHAR* GetModule(int index) = 0;

  static int Create(IDSoundCaptureEnumModule*& module);

 protected:
  // Not virtual, and protected so that callers cannot delete through the interface; Destroy runs
  // in the concrete class, where the full destructor is known.
  ~IDSoundCaptureEnumModule() = default;
};

class IDSoundRendererEnumModule {
 public:
  virtual void Destroy() = 0;
  virtual int GetCount() = 0;
  virtual const GUID* GetGUID(int index) = 0;
  virtual const WCHAR* GetDescription(int index) = 0;
  virtual int GetWaveDeviceID(int index) = 0;
  virtual const WCHAR* GetModule(int index) = 0;

  static int Create(IDSoundRendererEnumModule*& module);

 protected:
  ~IDSoundRendererEnumModule() = default;
};

// Create only makes the device; Start returns 0 until Open has set a format. Stop and Destroy wait
// for the capture thread to end, so neither may be called from within the sink's OnData.
class IDSoundCaptureModule {
 public:
  virtual void Destroy() = 0;
  virtual int Open(int rate, int channels, int framesPerBlock, int blocks) = 0;
  virtual int Start() = 0;
  virtual void Stop() = 0;
  virtual int GetCapturedBytes(int* bytes) = 0;
  virtual void SetSink(IVoIPSink* sink) = 0;

  static int Create(const GUID& device, IDSoundCaptureModule*& module);

 protected:
  ~IDSoundCaptureModule() = default;
};

class IDSoundRendererModule {
 public:
  virtual void Destroy() = 0;
  // The buffer starts out silent and a block is refilled once it has played. With 8 blocks of 480
  // frames at 48000 Hz, the first pulled block is written after about 10 ms and heard at 80 ms,
  // when the buffer wraps.
  virtual int Start() = 0;
  virtual int Stop() = 0;
  virtual int SetPan(int pan) = 0;
  virtual int SetVolume(int volume) = 0;
  virtual void SetSource(IVoIPSource* source) = 0;

  static int Create(const GUID& device, int rate, int channels, int framesPerBlock, int blocks,
                    IDSoundRendererModule*& module);

 protected:
  ~IDSoundRendererModule() = default;
};

class CDSoundCaptureEnumModule : public IDSoundCaptureEnumModule {
 public:
  void Destroy() override;
  int GetCount() override;
  const GUID* GetGUID(int index) override;
  const WCHAR* GetDescription(int index) override;
  int GetWaveDeviceID(int index) override;
  const WCHAR* GetModule(int index) override;
  virtual ~CDSoundCaptureEnumModule() = default;

  CDirectSoundEnum m_list;
};

class CDSoundRendererEnumModule : public IDSoundRendererEnumModule {
 public:
  void Destroy() override;
  int GetCount() override;
  const GUID* GetGUID(int index) override;
  const WCHAR* GetDescription(int index) override;
  int GetWaveDeviceID(int index) override;
  const WCHAR* GetModule(int index) override;
  virtual ~CDSoundRendererEnumModule() = default;

  CDirectSoundEnum m_list;
};

// Open, Start and Stop each override both the interface's method and the virtual of
// CDSoundCapture, so a Stop the base makes itself, as in Close, also arrives here.
class CDSoundCaptureModule : public IDSoundCaptureModule, public CDSoundCapture {
 public:
  CDSoundCaptureModule();
  ~CDSoundCaptureModule() override;

  void Destroy() override;
  int Open(int rate, int channels, int framesPerBlock, int blocks) override;
  int Start() override;
  void Stop() override;
  int GetCapturedBytes(int* bytes) override;
  void SetSink(IVoIPSink* sink) override;
  void OnAudio(const BYTE* block, int frames) override;

 private:
  // Atomic because callers read it without the lock while the capture thread adds to it.
  std::atomic<int> m_capturedBytes;
  IVoIPSink* m_sink;
  CVoIPCritSec m_lock;
};

// Start and Stop of CDSoundRenderer are not virtual, so the base's own calls to them bypass this
// class; OnFill is the virtual through which its thread gets here.
class CDSoundRendererModule : public IDSoundRendererModule, public CDSoundRenderer {
 public:
  CDSoundRendererModule();
  ~CDSoundRendererModule() override;

  int Init(const GUID& device, int rate, int channels, int framesPerBlock, int blocks);

  void Destroy() override;
  int Start() override;
  int Stop() override;
  int SetPan(int pan) override;
  int SetVolume(int volume) override;
  void SetSource(IVoIPSource* source) override;
  void OnFill(BYTE* block, int frames) override;

 private:
  // Borrowed, and guarded by m_lock; while it is NULL, playback goes on with silence.
  IVoIPSource* m_source;
  CVoIPCritSec m_lock;
};
