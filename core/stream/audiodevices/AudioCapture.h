// WASAPI capture below the handle: the process-wide list of active capture
// endpoints, and CAudioCapture, which opens one of them by id, negotiates
// 16-bit PCM and runs the endpoint's audio client in exclusive,
// event-driven mode on a thread of its own, handing every packet with its
// time to OnCapturedData.
#pragma once

#include "zqplatform/mmdevice.h"

struct tagAUDIO_DEVICE_DATA {
  WCHAR name[128];  // friendly name, at most 127 characters
  WCHAR id[256];    // the endpoint id, at most 255 characters: the key of Open
  IMMDevice* device;  // held by the list
};

// Rebuilds the list; 1 on success (also with no endpoint), 0 on failure with
// the list empty. Not locked: nothing may read the list meanwhile.
int EnumerateAudioCaptureEndpoints();
void FreeAudioCaptureEndpoints();
int GetAudioCaptureEndpointCount();
// No range check: callers check the index against the count.
const WCHAR* GetAudioCaptureEndpointName(int index);
const WCHAR* GetAudioCaptureEndpointID(int index);

class CAudioCapture : public IAudioSessionEvents, public IMMNotificationClient {
 public:
  CAudioCapture();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR name, LPCGUID context) override;
  HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR path, LPCGUID context) override;
  HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float volume, BOOL mute, LPCGUID context) override;
  HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD channels, float* volumes, DWORD changed,
                                                   LPCGUID context) override;
  HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID grouping, LPCGUID context) override;
  HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState state) override;
  HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason reason) override;
  virtual ~CAudioCapture();
  // One packet in the capture format, on the capture thread; time in
  // 100-nanosecond units of the library clock.
  virtual void OnCapturedData(const BYTE* data, int bytes, LONGLONG time);

  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD newState) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR defaultId) override;
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override;

  int Open(const WCHAR* id, int bufferMs);
  // After Open, before Start: 1 when the endpoint takes 16-bit PCM of this
  // rate and channel count in exclusive mode.
  int InitFormat(int sampleRate, int bitsPerSample, int channels);
  int Start();
  void Stop();
  void Close();

  const WAVEFORMATEX* GetFormat() const { return m_wfxMixFormat; }

  CAudioCapture(const CAudioCapture&) = delete;
  CAudioCapture& operator=(const CAudioCapture&) = delete;

 protected:
  static DWORD WINAPI CaptureThread(LPVOID param);
  DWORD CaptureLoop();
  // The stream switch: nothing registers the capture for the session or
  // endpoint notifications that would arm it, so it stays unarmed.
  int SwitchStream();

  LONG m_refs;
  IMMDevice* m_device;  // borrowed from the endpoint list
  IAudioClient* m_audioClient;
  IAudioCaptureClient* m_captureClient;
  HANDLE m_thread;
  HANDLE m_stopEvent;
  HANDLE m_readyEvent;
  WAVEFORMATEX* m_wfxMixFormat;
  UINT32 m_bufferFrames;
  ERole m_role;
  HANDLE m_switchEvent;
  HANDLE m_switchCompleteEvent;
  IAudioSessionControl* m_sessionControl;
  BOOL m_bInStreamSwitch;
  int m_bufferMs;
  LONGLONG m_firstTime;
  UINT64 m_firstPosition;
  BYTE* m_silence;  // zeros handed on for packets the endpoint marks silent
  UINT32 m_silenceBytes;
};
