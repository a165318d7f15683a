// DirectShow base classes of the stand-in, continued: the memory allocator
// and the transform filter with its two pins. Included by strmbase.h.
#pragma once

// Included on its own, it brings the base classes it continues first.
#include "zqplatform/strmbase.h"

#include <atomic>

// Allocates its samples' buffers in one block at commit and keeps them until
// the properties change or it is destroyed.
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(const char* name, LPUNKNOWN owner, HRESULT* result);
  ~CMemAllocator() override;
  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;

 protected:
  HRESULT Alloc() override;
  void Free() override;
  void ReallyFree();
  BYTE* m_pBuffer;
};

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* result, LPCWSTR name);

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  // Samples are taken in the allocator of this pin unless the upstream pin
  // brings one: a memory allocator is made on the first request.
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
  // Under the filter's receive lock: the base checks, then the filter's Receive.
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  // Reads only the pin's streaming flags, never the filter lock, so that the
  // receive path and a state change (filter lock, then receive lock) never
  // wait for each other.
  HRESULT CheckStreaming() override;
  HRESULT Inactive() override;
  const CMediaType& CurrentMediaType() const { return m_mt; }

 protected:
  friend class CTransformFilter;
  CTransformFilter* m_pTransformFilter;
  std::atomic<bool> m_flushing{false};
};

class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* result, LPCWSTR name);

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  // The filter's output types, only while the input is connected.
  HRESULT GetMediaType(int pos, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // A memory allocator when the downstream pin has none to offer.
  HRESULT InitAllocator(IMemAllocator** allocator) override;
  const CMediaType& CurrentMediaType() const { return m_mt; }
  IMemInputPin* DownstreamInput() const { return m_pInputPin; }
  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  CTransformFilter* m_pTransformFilter;
};

// A filter with one input and one output pin ("XForm In", "XForm Out") that
// makes one output sample of each input sample.
class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(const char* name, LPUNKNOWN owner, REFCLSID clsid);
  ~CTransformFilter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;

  // What a transform filter defines.
  virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
  virtual HRESULT CheckInputType(const CMediaType* in) = 0;
  virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT GetMediaType(int pos, CMediaType* mt) = 0;

  virtual HRESULT StartStreaming();
  virtual HRESULT StopStreaming();
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt);
  virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pin);
  virtual HRESULT BreakConnect(PIN_DIRECTION direction);
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receive);
  // Gets an output sample, transforms into it and delivers it: S_OK from the
  // transform delivers, S_FALSE drops the sample (reported as a quality
  // change once), an error goes back to the caller.
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // Samples dropped by the transform (S_FALSE), and the quality changes
  // reported for them.
  long SkippedSamples() const { return m_cSkipped.load(); }

 protected:
  // An output sample with the input's times, sync point and discontinuity.
  HRESULT InitializeOutputSample(IMediaSample* sample, IMediaSample** out);

  friend class CTransformInputPin;
  friend class CTransformOutputPin;
  BOOL m_bEOSDelivered;
  BOOL m_bSampleSkipped;
  BOOL m_bQualityChanged;
  std::atomic<bool> m_bStreaming{false};
  std::atomic<long> m_cSkipped{0};
  CCritSec m_csFilter;   // state and connections; taken before m_csReceive
  CCritSec m_csReceive;  // the streaming path
  CTransformInputPin* m_pInput;
  CTransformOutputPin* m_pOutput;
};
