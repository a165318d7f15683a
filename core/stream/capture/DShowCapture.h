// A DirectShow video capture: one device's capture filter and the system's
// own sink renderer in a graph of their own. Frames reach OnSample either
// from a delivery thread, once per frame period, or straight from the
// streaming thread; a second queue serves a consumer that sets its own pace.
#pragma once

#include "capture/CaptureFormatList.h"
#include "ColorFormat.h"
#include "capture/DShowCaptureSampleBuffer.h"
#include "capture/DShowSinkRenderer.h"
#include "TimedTask.h"
#include "zqplatform/d3d9.h"
#include "zqplatform/dshow.h"
#include "zqplatform/oleauto.h"

class CDShowCapture : public CTimedTask, public CDShowSinkRenderer::ICallback {
 public:
  CDShowCapture();
  ~CDShowCapture() override;

 protected:
  int OnTimedTaskStart() override;
  // One tick of the delivery thread: one sample, the previous one again, or
  // none.
  int OnTimedTask() override;

 public:
  // Connects the pins, runs the graph and, with startTask set and direct
  // delivery off, starts the delivery thread. Refused before a format is
  // chosen.
  virtual int Start(int startTask);
  // Stops the graph, empties both queues, ends the delivery thread and
  // disconnects the pins.
  virtual void Stop();
  // The frame hook; data and startTime are valid during the call only.
  virtual void OnSample(BYTE* data, int length, const REFERENCE_TIME* startTime);

  // ICallback face, called by the sink renderer.
  HRESULT CheckMediaType(const CMediaType* type, int user) override;
  HRESULT SetMediaType(const CMediaType* type, int user) override;
  HRESULT Receive(IMediaSample* sample) override;
  int UsesExternalBuffers() override;
  int AllocBuffers(int count) override;
  void FreeBuffers() override;
  UINT_PTR GetBuffer(int index) override;
  BYTE* LockBuffer(UINT_PTR buffer) override;
  void UnlockBuffer(UINT_PTR buffer) override;

  // Makes the sample buffers offscreen surfaces of that size and format on
  // that device (neither referenced nor owned: the caller keeps it alive
  // until Close). Called before Open. The buffers are made only for a
  // format of exactly that size and layout, with direct delivery on.
  void SetExternalBuffers(int width, int height, D3DFORMAT format, IDirect3DDevice9* device);

  // Graph life. Open expects a closed object; a path of 260 characters or
  // more is refused.
  int Open(const WCHAR* devicePath);
  void Close();
  int IsStarted();

  // Formats
  int IsFormatSupported(const VIDEO_FORMAT_INFO* format);
  // Refuses a frame duration of 0 or less (it would give the delivery thread
  // no period); a failure keeps the previous format.
  int SetFormat(const VIDEO_FORMAT_INFO* format);
  int GetFormat(VIDEO_FORMAT_INFO* format, float* aspectRatio);
  int GetFormatCount();
  VIDEO_STREAM_CONFIG_CAPS* GetFormatCaps(int index, VIDEO_FORMAT_INFO* format);

  // Frames for a consumer that sets its own pace: the token keeps the data
  // valid until ReleasePulledSample.
  IMediaSample* PullSample(BYTE** data, int* length);
  void ReleasePulledSample(IMediaSample* token);
  // Repeat on the delivery queue; the pull queue always repeats.
  int SetRepeatLast(int repeat);

  // Device access
  IBaseFilter* GetCaptureFilter();
  const WCHAR* GetDevicePath();
  int QueryFilterInterface(REFIID iid, void** ppv);
  int ShowFilterPropertyPage(HWND parent);
  int ShowPinPropertyPage(HWND parent);
  // values: minimum, maximum, step, default, flags, value.
  int GetProcAmp(LONG property, LONG values[6]);
  int SetProcAmp(LONG property, LONG value, LONG flags);

  // Format list and matching; no object state.
  static int ParseMediaType(const AM_MEDIA_TYPE* mt, VIDEO_FORMAT_INFO* format, float* aspectRatio);
  static int ApplyFormat(AM_MEDIA_TYPE* mt, const VIDEO_FORMAT_INFO* format);
  static int FormatsEqual(const VIDEO_FORMAT_INFO* a, const VIDEO_FORMAT_INFO* b);
  static int BuildFormatList(IAMStreamConfig* streamConfig, IPin* capturePin, MEDIA_TYPE_LIST& list);
  static void FreeFormatList(MEDIA_TYPE_LIST& list);
  static int FindFormat(const MEDIA_TYPE_LIST& list, const VIDEO_FORMAT_INFO* request);

 protected:
  HRESULT BindMoniker(const WCHAR* devicePath, IBaseFilter** filter);
  HRESULT CreateSinkRenderer(CDShowSinkRenderer** renderer, const WCHAR* name, IPin** inputPin, int user);

  ICaptureGraphBuilder2* m_pCaptureGraphBuilder;
  IGraphBuilder* m_pGraphBuilder;
  IBaseFilter* m_pCaptureFilter;
  IMediaControl* m_pMediaControl;
  IAMStreamConfig* m_pStreamConfig;
  IPin* m_pCapturePin;
  IPin* m_pSinkPin;
  CMediaType m_mtCurrent;
  CDShowSinkRenderer* m_pSinkRenderer;
  MEDIA_TYPE_LIST m_formatList;
  IAMVideoProcAmp* m_pVideoProcAmp;
  int m_bStarted;
  int m_nFrameCount;
  CDShowCaptureSampleBuffer m_deliveryQueue;
  CDShowCaptureSampleBuffer m_pullQueue;
  int m_nStride;
  int m_bTopDown;
  int m_bDirectDelivery;
  WCHAR m_szDevicePath[260];
  int m_nBufferWidth;
  int m_nBufferHeight;
  D3DFORMAT m_BufferFormat;
  IDirect3DDevice9* m_pDevice;
  IDirect3DSurface9** m_ppSurfaces;
  BYTE** m_ppLockedBits;
  int m_nBufferCount;

 private:
  int ShowPropertyFrame(IUnknown* object, const WCHAR* caption, HWND parent);
  void DisconnectPins();
};
