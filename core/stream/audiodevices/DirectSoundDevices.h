// DirectSound building blocks: the list of capture or render devices with
// their wave device numbers and interface paths, a looping capture buffer cut
// into notified blocks, and a looping playback buffer refilled block by
// block.
#pragma once

#include <atomic>
#include <vector>

#include "zqplatform/dsound.h"

struct tagDSOUND_DEVICE_DATA {
  int waveDeviceID;    // -1 when the property set did not give it
  GUID guid;           // all zero for the primary device
  WCHAR* description;  // owned, or NULL
  WCHAR* module;       // owned interface path, or NULL
};

class CDirectSoundEnum {
 public:
  CDirectSoundEnum();
  virtual ~CDirectSoundEnum();

  // Appends the capture (nonzero) or render devices; 1 when the list then
  // holds at least one device.
  int Enumerate(int capture);
  int GetCount();
  const GUID* GetGUID(int i);
  const WCHAR* GetDescription(int i);
  int GetWaveDeviceID(int i);
  const WCHAR* GetModule(int i);

  CDirectSoundEnum(const CDirectSoundEnum&) = delete;
  CDirectSoundEnum& operator=(const CDirectSoundEnum&) = delete;

 private:
  friend BOOL CALLBACK EnumDirectSoundDevice(LPGUID guid, LPCWSTR description, LPCWSTR module, LPVOID context);
  tagDSOUND_DEVICE_DATA* At(int i);
  std::vector<tagDSOUND_DEVICE_DATA*> m_devices;
};

BOOL CALLBACK EnumDirectSoundDevice(LPGUID guid, LPCWSTR description, LPCWSTR module, LPVOID context);

// The private property set of DirectSound; the caller releases it.
HRESULT GetDirectSoundPropertySet(IKsPropertySet** out);
// The device's description record with its strings, or NULL.
PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA GetDirectSoundDeviceDescription(IKsPropertySet* set,
                                                                                   const GUID& device);
void FreeDirectSoundDeviceDescription(PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA record);

class CDSoundCapture {
 public:
  CDSoundCapture();
  virtual ~CDSoundCapture();
  // blocks is held to 8..64; 16-bit PCM.
  virtual int Open(int rate, int channels, int framesPerBlock, int blocks);
  virtual void Close();
  virtual int Start();
  virtual void Stop();
  virtual DWORD ThreadProc();
  // One full block on the capture thread; the base counts blocks.
  virtual void OnAudio(const BYTE* block, int frames);

  // NULL selects the default capture device.
  int CreateDevice(const GUID* device);
  void ReleaseDevice();

  int GetRate() const { return (int)m_format.nSamplesPerSec; }
  int GetChannels() const { return m_format.nChannels; }
  int GetFramesPerBlock() const { return m_framesPerBlock; }
  int GetBlockBytes() const { return (int)m_blockBytes; }
  int GetBlockCount() const { return (int)m_blockCount; }
  int GetBufferBytes() const { return (int)m_bufferBytes; }

  CDSoundCapture(const CDSoundCapture&) = delete;
  CDSoundCapture& operator=(const CDSoundCapture&) = delete;

 protected:
  static DWORD WINAPI ThreadEntry(LPVOID param);
  int ReadBlocks();

  std::atomic<int> m_running;
  HANDLE m_thread;
  WAVEFORMATEX m_format;
  IDirectSoundCapture* m_device;
  IDirectSoundCaptureBuffer* m_buffer;
  IDirectSoundNotify* m_notify;
  HANDLE m_events[64];
  DWORD m_blockBytes;
  DWORD m_framesPerBlock;
  DWORD m_bufferBytes;
  DWORD m_blockCount;
  DWORD m_readPosition;
  DWORD m_delivered;
  DWORD m_startTick;
};

class CDSoundRenderer {
 public:
  CDSoundRenderer();
  virtual ~CDSoundRenderer();
  virtual DWORD ThreadProc();
  // Fills one block on the playback thread; the base writes silence.
  virtual void OnFill(BYTE* block, int frames);

  int CreateDevice(const GUID* device);
  void ReleaseDevice();
  // blocks is held to 3..128; 16-bit PCM.
  int Open(int rate, int channels, int framesPerBlock, int blocks);
  void Close();
  int Start();
  void Stop();
  int SetPan(int pan);
  int SetVolume(int volume);
  int Refill(int prefill);

  int GetBufferBytes() const { return (int)m_bufferBytes; }

  CDSoundRenderer(const CDSoundRenderer&) = delete;
  CDSoundRenderer& operator=(const CDSoundRenderer&) = delete;

 protected:
  static DWORD WINAPI ThreadEntry(LPVOID param);

  std::atomic<int> m_running;
  HANDLE m_thread;
  WAVEFORMATEX m_format;
  IDirectSound* m_device;
  IDirectSoundBuffer* m_buffer;
  IDirectSoundNotify* m_notify;
  HANDLE m_event;
  DWORD m_blockBytes;
  DWORD m_framesPerBlock;
  DWORD m_bufferBytes;
  DWORD m_writePosition;
};
