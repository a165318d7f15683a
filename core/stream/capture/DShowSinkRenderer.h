// The terminal filter of every capture graph: a renderer that shows nothing,
// accepts only the media type its owner approves, hands every sample to its
// owner at once and supplies the 8 buffers the capture filter writes into,
// from one heap block or from the owner.
#pragma once

#include "zqplatform/strmbase.h"

// Asked of a sample of the sink's allocator, returns the sample itself.
DEFINE_GUID(IID_IDShowSinkMediaSample, 0x3A3E1E35, 0xD744, 0x427A, 0x80, 0x91, 0x5C, 0x6A, 0x7D, 0x85, 0xCA, 0x40);

class CDShowSinkRenderer : public CBaseRenderer {
 public:
  // The owner's face. The renderer holds it without a reference: the owner
  // outlives the renderer.
  class ICallback {
   public:
    virtual HRESULT CheckMediaType(const CMediaType* type, int user) = 0;
    virtual HRESULT SetMediaType(const CMediaType* type, int user) = 0;
    // On the streaming thread; the sample is valid during the call.
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    // The remaining five are called only while UsesExternalBuffers says yes.
    virtual int UsesExternalBuffers() = 0;
    virtual int AllocBuffers(int count) = 0;
    virtual void FreeBuffers() = 0;
    virtual UINT_PTR GetBuffer(int index) = 0;
    virtual BYTE* LockBuffer(UINT_PTR buffer) = 0;
    virtual void UnlockBuffer(UINT_PTR buffer) = 0;
  };

  CDShowSinkRenderer(IUnknown* owner, HRESULT* result);
  ~CDShowSinkRenderer() override;

  CBasePin* GetPin(int n) override;
  HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;
  HRESULT CheckMediaType(const CMediaType* type) override;
  // The present state at once: a live source never waits for a first sample.
  HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE* state) override;

  void SetCallback(ICallback* callback, int user);
  void SetRenderImmediately(int on);
  int GetMaxBuffers();

  // Buffer operations of the allocator.
  HRESULT AllocBuffers(LONG size, LONG count);
  UINT_PTR GetBuffer(LONG iSample);
  void FreeBuffers();
  BYTE* LockBuffer(UINT_PTR buffer);
  void UnlockBuffer(UINT_PTR buffer);

 private:
  bool External();

  CCritSec m_SinkLock;
  ICallback* m_pCallback;
  int m_nCallbackUser;
  CMediaType m_mtSink;
  int m_bRenderImmediately;
  BYTE* m_pBufferBlock;
  LONG m_lBufferSize;
  LONG m_lCount;
};

class CDShowSinkRendererInputPin : public CRendererInputPin {
 public:
  CDShowSinkRendererInputPin(CDShowSinkRenderer* renderer, HRESULT* result, LPCWSTR name);
  ~CDShowSinkRendererInputPin() override;

  // The upstream pin is always offered the sink's own allocator and cannot
  // bring one of its own.
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;

 private:
  IMemAllocator* m_pSinkAllocator;
};

class CDShowSinkAllocator : public CBaseAllocator {
 public:
  CDShowSinkAllocator(const char* name, LPUNKNOWN owner, HRESULT* result, CDShowSinkRenderer* renderer);
  ~CDShowSinkAllocator() override;

  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                      DWORD flags) override;
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override;

  // The renderer is going away: its buffers go with it.
  void DetachRenderer();

 protected:
  void Free() override;
  HRESULT Alloc() override;

 private:
  void FreeSamples();

  CDShowSinkRenderer* m_pRenderer;
};

class CDShowSinkMediaSample : public CMediaSample {
 public:
  CDShowSinkMediaSample(const char* name, CDShowSinkAllocator* allocator, HRESULT* result, UINT_PTR bufferId,
                        LONG length);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ~CDShowSinkMediaSample() override;

  UINT_PTR BufferId() const { return m_pBufferId; }
  // The data pointer is set only while the sample is handed out.
  void SetData(BYTE* data) { m_pBuffer = data; }

 private:
  UINT_PTR m_pBufferId;
};
