// DirectShow base classes of the stand-in: the delegating IUnknown, locks,
// the media-type class, the base filter and pins, the base renderer with its
// input pin, the base allocator and the media sample. Filters of the system
// and the simulated devices derive from them.
#pragma once

#include <vector>

#include "zqplatform/dshow.h"

// Debug assertion: reports the condition with file and line to the debugger
// output and carries on.
extern "C" void DbgAssert(const char* condition, const char* file, int line);
#ifndef ASSERT
#define ASSERT(c)                                   \
  do {                                              \
    if (!(c)) DbgAssert(#c, __FILE__, __LINE__);    \
  } while (0)
#endif

class CCritSec {
 public:
  CCritSec();
  ~CCritSec();
  void Lock();
  void Unlock();
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

 private:
  CRITICAL_SECTION m_cs;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

// An AM_MEDIA_TYPE that owns its format block (task memory) and copies deeply.
class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majorType);
  CMediaType(const AM_MEDIA_TYPE& type, HRESULT* result = nullptr);
  CMediaType(const CMediaType& type, HRESULT* result = nullptr);
  ~CMediaType();

  CMediaType& operator=(const AM_MEDIA_TYPE& type);
  CMediaType& operator=(const CMediaType& type);
  bool operator==(const CMediaType& other) const;
  bool operator!=(const CMediaType& other) const { return !(*this == other); }

  HRESULT Set(const AM_MEDIA_TYPE& type);
  // A type with a null major type counts as empty.
  BOOL IsValid() const;
  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* type) { majortype = *type; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* type) { subtype = *type; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* type) { formattype = *type; }
  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  BYTE* AllocFormatBuffer(ULONG length);
  BOOL SetFormat(const BYTE* format, ULONG length);
  void ResetFormatBuffer();
  // Frees everything and returns to the empty type.
  void InitMediaType();
  void SetSampleSize(ULONG size);
  ULONG GetSampleSize() const { return lSampleSize; }
  void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
  // True when every GUID the partial type specifies matches this type.
  BOOL MatchesPartial(const CMediaType* partial) const;
  BOOL IsPartiallySpecified() const;
};

// Same vtable shape as IUnknown: the object's own reference count, apart
// from the owner it delegates to when aggregated.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

// Every base-class object counts among the stand-in's live COM objects.
class CBaseObject {
 public:
  explicit CBaseObject(const char* name);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;

 protected:
  const char* m_pName;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(const char* name, LPUNKNOWN owner, HRESULT* result = nullptr);
  ~CUnknown() override = default;
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

 protected:
  volatile LONG m_cRef;
  // The object's own IUnknown, which forwards to the non-delegating face;
  // it is the owner when the object is not aggregated.
  IUnknown* SelfUnknown() { return &m_self; }

 private:
  struct Self : public IUnknown {
    CUnknown* object;
    explicit Self(CUnknown* o) : object(o) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      return object->NonDelegatingQueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return object->NonDelegatingAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return object->NonDelegatingRelease(); }
  };
  Self m_self;
  LPUNKNOWN const m_pUnknown;
};

// Hands out an interface with a reference.
HRESULT GetInterface(LPUNKNOWN unknown, void** ppv);

#define DECLARE_IUNKNOWN                                                                                    \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {                            \
    return GetOwner()->QueryInterface(riid, ppv);                                                           \
  }                                                                                                         \
  ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->AddRef(); }                               \
  ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->Release(); }

class CBasePin;

// ---------------------------------------------------------------------------
// Base filter: state, pins, graph membership

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  CBaseFilter(const char* name, LPUNKNOWN owner, CCritSec* lock, REFCLSID clsid, HRESULT* result = nullptr);
  ~CBaseFilter() override;
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD msTimeout, FILTER_STATE* state) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** e) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override;

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;

  FILTER_STATE StateLocked() const { return m_State; }
  BOOL IsStopped() const { return m_State == State_Stopped; }
  CCritSec* FilterLock() const { return m_pLock; }

 protected:
  FILTER_STATE m_State;
  IReferenceClock* m_pClock;
  REFERENCE_TIME m_tStart;
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR m_achName[MAX_FILTER_NAME];
  IFilterGraph* m_pGraph;
};

// ---------------------------------------------------------------------------
// Pins. A pin's reference count is its filter's.

class CBasePin : public CUnknown, public IPin {
 public:
  CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName,
           PIN_DIRECTION dir);
  ~CBasePin() override;
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  HRESULT STDMETHODCALLTYPE Connect(IPin* receive, const AM_MEDIA_TYPE* mt) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* mt) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** e) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // S_OK accepts the type.
  virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
  virtual HRESULT SetMediaType(const CMediaType* mt);
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* receive);
  // The pos-th preferred type; VFW_S_NO_MORE_ITEMS past the end.
  virtual HRESULT GetMediaType(int pos, CMediaType* mt);
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME start);

  BOOL IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }
  LPCWSTR Name() const { return m_pName; }
  const CMediaType& CurrentMediaType() const { return m_mt; }
  BOOL IsStopped() const { return m_pFilter->IsStopped(); }

 protected:
  virtual HRESULT AgreeMediaType(IPin* receive, const CMediaType* mt);
  virtual HRESULT AttemptConnection(IPin* receive, const CMediaType* mt);
  HRESULT TryMediaTypes(IPin* receive, const CMediaType* partial, IEnumMediaTypes* e);
  HRESULT DisconnectInternal();

  WCHAR* m_pName;
  IPin* m_Connected;
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  CBaseFilter* m_pFilter;
  CMediaType m_mt;
  REFERENCE_TIME m_tStart;
  REFERENCE_TIME m_tStop;
  double m_dRate;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName);
  ~CBaseOutputPin() override;

  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;

  // Takes the downstream pin's allocator when it suits, else one of its own.
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  // No allocator of its own by default: VFW_E_NO_ALLOCATOR.
  virtual HRESULT InitAllocator(IMemAllocator** allocator);
  virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                    DWORD flags);
  virtual HRESULT Deliver(IMediaSample* sample);

 protected:
  IMemAllocator* m_pAllocator;
  IMemInputPin* m_pInputPin;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName);
  ~CBaseInputPin() override;
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  // Checks the streaming state and a type carried by the sample.
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;

  HRESULT BreakConnect() override;
  HRESULT Inactive() override;
  // S_OK while samples may flow, S_FALSE while flushing, else an error.
  virtual HRESULT CheckStreaming();

 protected:
  IMemAllocator* m_pAllocator;
  BOOL m_bReadOnly;
  BOOL m_bFlushing;
};

// ---------------------------------------------------------------------------
// Base renderer

class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
 public:
  CRendererInputPin(CBaseRenderer* renderer, HRESULT* result, LPCWSTR name);
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

 protected:
  CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter {
 public:
  CBaseRenderer(REFCLSID clsid, const char* name, LPUNKNOWN owner, HRESULT* result);
  ~CBaseRenderer() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  // Paused before the first sample arrived: VFW_S_STATE_INTERMEDIATE.
  HRESULT STDMETHODCALLTYPE GetState(DWORD msTimeout, FILTER_STATE* state) override;

  virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
  virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
  virtual HRESULT SetMediaType(const CMediaType* mt);
  // S_OK renders at once; S_FALSE schedules against the reference clock
  // (without a clock the sample is due at once as well).
  virtual HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* end);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* receive);
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT EndOfStream();
  // The receive path of the input pin, on the upstream streaming thread.
  virtual HRESULT Receive(IMediaSample* sample);

 protected:
  CRendererInputPin* m_pInputPin;
  CCritSec m_InterfaceLock;
  CCritSec m_RendererLock;
  CCritSec m_ObjectCreationLock;
  BOOL m_bSampleSincePause;
};

// ---------------------------------------------------------------------------
// Allocator and samples

class CBaseAllocator;

class CMediaSample : public IMediaSample {
 public:
  CMediaSample(const char* name, CBaseAllocator* allocator, HRESULT* result, LPBYTE buffer = nullptr,
               LONG length = 0);
  virtual ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  // The last reference gives the sample back to its allocator.
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT SetPointer(BYTE* buffer, LONG length);

  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override;
  LONG STDMETHODCALLTYPE GetSize() override;
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL sync) override;
  HRESULT STDMETHODCALLTYPE IsPreroll() override;
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) override;
  LONG STDMETHODCALLTYPE GetActualDataLength() override;
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** mt) override;
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) override;
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* end) override;
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* end) override;

 protected:
  friend class CBaseAllocator;
  enum {
    Sample_SyncPoint = 0x01,
    Sample_Preroll = 0x02,
    Sample_Discontinuity = 0x04,
    Sample_TypeChanged = 0x08,
    Sample_TimeValid = 0x10,
    Sample_MediaTimeValid = 0x20,
    Sample_StopValid = 0x100,
  };
  const char* m_pName;
  DWORD m_dwFlags;
  BYTE* m_pBuffer;
  LONG m_lActual;
  LONG m_cbBuffer;
  CBaseAllocator* m_pAllocator;
  REFERENCE_TIME m_Start;
  REFERENCE_TIME m_End;
  LONGLONG m_MediaStart;
  LONGLONG m_MediaEnd;
  AM_MEDIA_TYPE* m_pMediaType;
  volatile LONG m_cRef;
};

// Hands out samples from a free list; GetBuffer waits for a free sample
// unless told not to. A sample that is out holds a reference on its
// allocator, so the allocator outlives every sample in use.
class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  CBaseAllocator(const char* name, LPUNKNOWN owner, HRESULT* result, BOOL event = TRUE,
                 BOOL enableReleaseCallback = FALSE);
  ~CBaseAllocator() override;
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* props) override;
  HRESULT STDMETHODCALLTYPE Commit() override;
  HRESULT STDMETHODCALLTYPE Decommit() override;
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                      DWORD flags) override;
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override;

 protected:
  // VFW_E_SIZENOTSET without properties; S_FALSE when nothing changed since
  // the last allocation (the samples can be used again); else S_OK.
  virtual HRESULT Alloc();
  // Called when a decommit completes (every sample is back).
  virtual void Free() = 0;

  class CSampleList {
   public:
    void Add(CMediaSample* sample) { m_list.push_back(sample); }
    CMediaSample* RemoveHead() {
      if (m_list.empty()) return nullptr;
      CMediaSample* s = m_list.front();
      m_list.erase(m_list.begin());
      return s;
    }
    int GetCount() const { return (int)m_list.size(); }
    CMediaSample* Get(int i) const { return m_list[i]; }

   private:
    std::vector<CMediaSample*> m_list;
  };

  CSampleList m_lFree;
  HANDLE m_hSem;
  LONG m_lWaiting;
  LONG m_lCount;
  LONG m_lAllocated;
  LONG m_lSize;
  LONG m_lAlignment;
  LONG m_lPrefix;
  BOOL m_bChanged;
  BOOL m_bCommitted;
  BOOL m_bDecommitInProgress;
  BOOL m_fEnableReleaseCallback;
  CCritSec m_cObjectLock;
};

#include "zqplatform/strmbase_transform.h"
#include "zqplatform/strmbase_server.h"
