// Helpers for the stand-in's own COM objects: a live-object count that tests
// read, and a reference-counting base.
#pragma once

#include <atomic>

#include "zqplatform/com.h"

namespace zqcom {

void AddLiveObject();
void RemoveLiveObject();

// Counts itself among the live stand-in objects for its whole life.
struct LiveObject {
  LiveObject() { AddLiveObject(); }
  LiveObject(const LiveObject&) { AddLiveObject(); }
  ~LiveObject() { RemoveLiveObject(); }
};

// Reference counting for a stand-in object implementing the interface Base
// (which derives from IUnknown). Subclasses answer QueryInterface through
// QueryOther for the interfaces beyond Base and IUnknown.
template <typename Base>
class RefCounted : public Base, private LiveObject {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    long n = --refs_;
    if (n == 0) delete this;
    return (ULONG)n;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == ZQ_IID_OF(Base)) {
      *ppv = static_cast<Base*>(this);
    } else {
      *ppv = QueryOther(riid);
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

 protected:
  virtual ~RefCounted() = default;
  virtual void* QueryOther(REFIID) { return nullptr; }

 private:
  std::atomic<long> refs_{1};
};

}  // namespace zqcom
