// The filter graph manager and the capture graph builder.

#include <algorithm>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "com/comobject.h"
#include "zqplatform/dshow.h"

namespace {

// Implements the graph that owns filters, connects their pins and drives their state, and the
// builder that searches a filter's pins and neighbours. State changes go through the graph's lock
// and visit filters in an order computed from the current connections, renderers before sources.
// The graph keeps one reference on each filter from AddFilter until RemoveFilter or its own
// destruction. The builder must be given a graph once through SetFiltergraph to hand it out again,
// but its searches work from the filter passed in. Both classes are registered with COM at load
// time.
template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  ~Ref() {
    if (p) p->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};

// Filters in the order they are passed a state change: the ones furthest
// downstream first, so that a renderer is ready before its source streams and
// stops taking samples before its source is stopped.
int DownstreamDepth(IBaseFilter* f, int guard = 0) {
  // Bounds the recursion in case the connections form a loop.
  if (guard > 32) return 0;
  int depth = 0;
  IEnumPins* e = nullptr;
  // A filter whose pins cannot be listed counts as depth 0, like a renderer.
  if (FAILED(f->EnumPins(&e)) || !e) return 0;
  IPin* pin = nullptr;
  while (e->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION dir;
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT && SUCCEEDED(pin->ConnectedTo(&peer)) &&
        peer) {
      PIN_INFO info;
      if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
        // The longest path counts. In source -> transform -> renderer the renderer gets 0, the
        // transform 1 and the source 2.
        depth = std::max(depth, 1 + DownstreamDepth(info.pFilter, guard + 1));
        info.pFilter->Release();
      }
      peer->Release();
    }
    pin->Release();
  }
  e->Release();
  return depth;
}

// Walks a snapshot of the graph's filters. It holds its own reference on each, so they outlive
// removal from the graph while the enumerator exists.
class EnumFilters : public zqcom::RefCounted<IEnumFilters> {
 public:
  explicit EnumFilters(std::vector<IBaseFilter*> filters) : filters_(std::move(filters)) {
    for (auto* f : filters_) f->AddRef();
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IBaseFilter** out, ULONG* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG got = 0;
    while (got < count && pos_ < filters_.size()) {
      out[got] = filters_[pos_++];
      // The caller receives a reference of its own, separate from the one the enumerator keeps.
      out[got]->AddRef();
      ++got;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    pos_ = std::min(filters_.size(), pos_ + count);
    return pos_ < filters_.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** out) override {
    if (!out) return E_POINTER;
    // The constructor takes fresh references for the copy, so both enumerators can be released
    // independently.
    auto* e = new (std::nothrow) EnumFilters(filters_);
    if (!e) return E_OUTOFMEMORY;
    e->pos_ = pos_;
    *out = e;
    return S_OK;
  }

 private:
  ~EnumFilters() override {
    for (auto* f : filters_) f->Release();
  }
  std::vector<IBaseFilter*> filters_;
  size_t pos_ = 0;
};

class FilterGraph : public zqcom::RefCounted<IGraphBuilder>, public IMediaControl {
 public:
  // Both base interfaces bring in the IUnknown methods. Forwarding all three to RefCounted gives
  // the object a single reference count, whichever interface pointer a caller holds.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return RefCounted<IGraphBuilder>::QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return RefCounted<IGraphBuilder>::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return RefCounted<IGraphBuilder>::Release(); }

  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    if (!filter) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lk(lock_);
    for (auto& e : filters_)
      if (e.filter == filter) return E_INVALIDARG;
    std::u16string n = name ? name : u"";
    // Names must be unique in the graph, so a taken one gets a numbered suffix: adding a second
    // "Cam" stores it as "Cam 1". A null name is treated as empty and follows the same rule.
    for (int suffix = 1; NameTaken(n); ++suffix) {
      n = (name ? std::u16string(name) : std::u16string()) + u" " + std::u16string(1, (char16_t)(u'0' + suffix % 10));
      if (suffix > 100) return E_FAIL;
    }
    HRESULT hr = filter->JoinFilterGraph(static_cast<IFilterGraph*>(this), n.c_str());
    if (FAILED(hr)) return hr;
    // Referenced and listed only after the filter has agreed to join, so a refusal leaves the
    // graph unchanged.
    filter->AddRef();
    filters_.push_back({filter, n});
    // A changed name is still a success, but a distinct code tells the caller that the filter is
    // not stored under the name it asked for.
    return n == (name ? name : u"") ? S_OK : (HRESULT)0x00040216L;  // VFW_S_DUPLICATE_NAME
  }

  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) override {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
      if (it->filter == filter) {
        // The filter is stopped before its pins are disconnected, and the graph's reference goes
        // last because it may be the final one.
        filter->Stop();
        DisconnectAll(filter);
        filter->JoinFilterGraph(nullptr, nullptr);
        filters_.erase(it);
        filter->Release();
        return S_OK;
      }
    }
    return E_FAIL;
  }

  // Within this class the method name hides the enumerator class of the same name, hence the :: in
  // the body.
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** e) override {
    if (!e) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lk(lock_);
    // The most recently added filter comes first.
    std::vector<IBaseFilter*> list;
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) list.push_back(it->filter);
    *e = new (std::nothrow) ::EnumFilters(list);
    return *e ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
    if (!name || !filter) return E_POINTER;
    *filter = nullptr;
    std::lock_guard<std::recursive_mutex> lk(lock_);
    for (auto& e : filters_) {
      if (e.name == name) {
        *filter = e.filter;
        e.filter->AddRef();
        return S_OK;
      }
    }
    return VFW_E_NOT_FOUND;
  }

  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override {
    if (!out || !in) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lk(lock_);
    // Both pins must belong to filters of this graph, and the graph must be stopped; only then are
    // the directions checked and the connection left to the output pin.
    if (!InGraph(out) || !InGraph(in)) return VFW_E_NOT_IN_GRAPH;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    PIN_DIRECTION d1, d2;
    if (FAILED(out->QueryDirection(&d1)) || FAILED(in->QueryDirection(&d2))) return E_FAIL;
    if (d1 != PINDIR_OUTPUT || d2 != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    return out->Connect(in, mt);
  }
  HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) override {
    if (!pin) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lk(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    return pin->Disconnect();
  }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Connect(IPin* out, IPin* in) override { return ConnectDirect(out, in, nullptr); }

  // IMediaControl
  HRESULT STDMETHODCALLTYPE Run() override {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    if (state_ == State_Stopped) {
      // Filters go from stopped to running by way of paused. A graph that is already paused skips
      // this step.
      HRESULT hr = Transition([](IBaseFilter* f) { return f->Pause(); });
      if (FAILED(hr)) {
        // A failed transition may have moved some filters already, so all are stopped to bring the
        // graph back to one known state.
        StopAll();
        return hr;
      }
    }
    // No reference clock: stream time starts when the graph runs.
    HRESULT hr = Transition([](IBaseFilter* f) { return f->Run(0); });
    if (FAILED(hr)) {
      StopAll();
      return hr;
    }
    state_ = State_Running;
    // S_FALSE means the change was accepted but some filter is still completing it; GetState can
    // be used to wait for it.
    return Settled() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    HRESULT hr = Transition([](IBaseFilter* f) { return f->Pause(); });
    if (FAILED(hr)) {
      StopAll();
      return hr;
    }
    state_ = State_Paused;
    return Settled() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    StopAll();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(LONG msTimeout, OAFilterState* state) override {
    if (!state) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lk(lock_);
    *state = state_;
    HRESULT result = S_OK;
    for (auto& e : filters_) {
      FILTER_STATE fs;
      // The timeout applies to each filter in turn, so the total wait can exceed it. The graph's
      // lock is held throughout, and other threads' calls that need it block meanwhile.
      HRESULT hr = e.filter->GetState((DWORD)msTimeout, &fs);
      if (FAILED(hr)) return hr;
      // One unfinished filter makes the whole answer intermediate, though the state reported is
      // the one last requested.
      if (hr == VFW_S_STATE_INTERMEDIATE) result = VFW_S_STATE_INTERMEDIATE;
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE StopWhenReady() override { return Stop(); }

 protected:
  // Supplies the interfaces beyond RefCounted's own template argument: the base IFilterGraph and
  // the separately inherited IMediaControl.
  void* QueryOther(REFIID riid) override {
    if (riid == IID_IFilterGraph) return static_cast<IFilterGraph*>(this);
    if (riid == IID_IMediaControl) return static_cast<IMediaControl*>(this);
    return nullptr;
  }

 private:
  // filter is an owned reference; name is the unique name given when it joined, possibly with a
  // suffix.
  struct Entry {
    IBaseFilter* filter;
    std::u16string name;
  };

  ~FilterGraph() override {
    StopAll();
    // Every connection is broken before the first filter is released, because a peer pin belongs
    // to another filter that must still be alive.
    for (auto& e : filters_) DisconnectAll(e.filter);
    for (auto& e : filters_) {
      e.filter->JoinFilterGraph(nullptr, nullptr);
      e.filter->Release();
    }
  }

  bool NameTaken(const std::u16string& n) const {
    for (auto& e : filters_)
      if (e.name == n) return true;
    return false;
  }

  // Compares the pin's owning filter by pointer with the listed ones. QueryPinInfo returns that
  // filter with a reference, which must be released on both outcomes.
  bool InGraph(IPin* pin) {
    PIN_INFO info;
    if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return false;
    bool found = false;
    for (auto& e : filters_)
      if (e.filter == info.pFilter) found = true;
    info.pFilter->Release();
    return found;
  }

  static void DisconnectAll(IBaseFilter* f) {
    IEnumPins* e = nullptr;
    if (FAILED(f->EnumPins(&e)) || !e) return;
    IPin* pin = nullptr;
    while (e->Next(1, &pin, nullptr) == S_OK) {
      IPin* peer = nullptr;
      if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
        // Each side keeps its own record of the connection, so both pins are disconnected. The
        // peer goes first, while the reference from ConnectedTo still holds it.
        peer->Disconnect();
        peer->Release();
      }
      pin->Disconnect();
      pin->Release();
    }
    e->Release();
  }

  // Recomputed at each use, since connections may have changed. The sort is stable, so filters of
  // equal depth keep the order in which they were added. The pointers carry no extra references
  // and rely on the graph's own.
  std::vector<IBaseFilter*> Ordered() {
    std::vector<std::pair<int, IBaseFilter*>> v;
    for (auto& e : filters_) v.push_back({DownstreamDepth(e.filter), e.filter});
    std::stable_sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<IBaseFilter*> out;
    for (auto& p : v) out.push_back(p.second);
    return out;
  }

  // Stops at the first failure and leaves the filters already stepped in their new state; the
  // caller must then call StopAll.
  HRESULT Transition(const std::function<HRESULT(IBaseFilter*)>& step) {
    for (auto* f : Ordered()) {
      HRESULT hr = step(f);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // Individual Stop results are ignored so that one failing filter does not keep the others
  // running.
  void StopAll() {
    for (auto* f : Ordered()) f->Stop();
    state_ = State_Stopped;
  }

  // Polls with a zero timeout, so it does not ask filters to wait.
  bool Settled() {
    for (auto& e : filters_) {
      FILTER_STATE fs;
      if (e.filter->GetState(0, &fs) == VFW_S_STATE_INTERMEDIATE) return false;
    }
    return true;
  }

  // Recursive, so a filter may call back into the graph on the same thread while a method holds
  // the lock.
  std::recursive_mutex lock_;
  std::vector<Entry> filters_;
  // The state last requested successfully; individual filters may still be on their way to it.
  FILTER_STATE state_ = State_Stopped;
};

// ---------------------------------------------------------------------------

bool PinHasMajorType(IPin* pin, const GUID& major) {
  IEnumMediaTypes* e = nullptr;
  if (FAILED(pin->EnumMediaTypes(&e)) || !e) return false;
  bool found = false;
  AM_MEDIA_TYPE* mt = nullptr;
  // found is tested before Next, so no further media type is fetched once a match is seen. Each
  // one fetched is freed, matching or not.
  while (!found && e->Next(1, &mt, nullptr) == S_OK) {
    if (mt->majortype == major) found = true;
    DeleteMediaType(mt);
  }
  e->Release();
  return found;
}

bool PinHasCategory(IPin* pin, const GUID& category) {
  IKsPropertySet* ks = nullptr;
  if (FAILED(pin->QueryInterface(IID_IKsPropertySet, (void**)&ks)) || !ks) return false;
  GUID g = GUID_NULL;
  DWORD returned = 0;
  HRESULT hr = ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &g, sizeof(g), &returned);
  ks->Release();
  // The category counts only if the pin returned a complete GUID; a pin without the property set
  // simply does not match.
  return hr == S_OK && returned == sizeof(GUID) && g == category;
}

class CaptureGraphBuilder : public zqcom::RefCounted<ICaptureGraphBuilder2> {
 public:
  HRESULT STDMETHODCALLTYPE SetFiltergraph(IGraphBuilder* graph) override {
    if (!graph) return E_POINTER;
    // The graph can be set just once; a second call is refused, even with the same graph.
    if (graph_) return E_UNEXPECTED;
    graph_ = graph;
    graph_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFiltergraph(IGraphBuilder** graph) override {
    if (!graph) return E_POINTER;
    *graph = graph_;
    if (!graph_) return E_UNEXPECTED;
    graph_->AddRef();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE FindInterface(const GUID*, const GUID*, IBaseFilter* filter, REFIID riid,
                                          void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!filter) return E_POINTER;
    // The category and type arguments are ignored; the search starts at the filter itself.
    return Search(filter, riid, ppv, 0) ? S_OK : E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type,
                                    BOOL unconnected, int num, IPin** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!source) return E_POINTER;
    IBaseFilter* filter = nullptr;
    if (FAILED(source->QueryInterface(IID_IBaseFilter, (void**)&filter)) || !filter) return E_NOINTERFACE;
    IEnumPins* e = nullptr;
    HRESULT hr = filter->EnumPins(&e);
    filter->Release();
    if (FAILED(hr) || !e) return E_FAIL;
    IPin* pin = nullptr;
    int index = 0;
    while (e->Next(1, &pin, nullptr) == S_OK) {
      PIN_DIRECTION d;
      bool match = SUCCEEDED(pin->QueryDirection(&d)) && d == dir;
      if (match && unconnected) {
        IPin* peer = nullptr;
        if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
          peer->Release();
          match = false;
        }
      }
      if (match && category) match = PinHasCategory(pin, *category);
      if (match && type) match = PinHasMajorType(pin, *type);
      // num is zero-based and counts only pins that passed every test: num 1 returns the second
      // match. The reference from Next passes to the caller, so this pin is not released here.
      if (match && index++ == num) {
        *out = pin;
        e->Release();
        return S_OK;
      }
      pin->Release();
    }
    e->Release();
    return E_FAIL;
  }

 private:
  ~CaptureGraphBuilder() override {
    if (graph_) graph_->Release();
  }

  // The filter, its pins, then the filters connected to it, depth first.
  bool Search(IBaseFilter* filter, REFIID riid, void** ppv, int depth) {
    if (depth > 8) return false;
    if (filter->QueryInterface(riid, ppv) == S_OK) return true;
    std::vector<IBaseFilter*> neighbours;
    IEnumPins* e = nullptr;
    bool found = false;
    if (SUCCEEDED(filter->EnumPins(&e)) && e) {
      IPin* pin = nullptr;
      while (!found && e->Next(1, &pin, nullptr) == S_OK) {
        if (pin->QueryInterface(riid, ppv) == S_OK) found = true;
        PIN_DIRECTION d;
        IPin* peer = nullptr;
        // Connections are followed only from the starting filter, upstream as well as downstream.
        // Neighbours have their own pins checked, but the search goes no further than one
        // connection away.
        if (!found && depth == 0 && SUCCEEDED(pin->QueryDirection(&d)) && SUCCEEDED(pin->ConnectedTo(&peer)) &&
            peer) {
          if (peer->QueryInterface(riid, ppv) == S_OK) found = true;
          PIN_INFO info;
          // The reference from QueryPinInfo is kept in the list and given back in the loop below.
          if (!found && SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) neighbours.push_back(info.pFilter);
          peer->Release();
        }
        pin->Release();
      }
      e->Release();
    }
    for (auto* n : neighbours) {
      if (!found) found = Search(n, riid, ppv, depth + 1);
      // Runs for each neighbour even after a match, because all of them hold a reference.
      n->Release();
    }
    return found;
  }

  IGraphBuilder* graph_ = nullptr;
};

HRESULT CreateFilterGraph(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* g = new (std::nothrow) FilterGraph();
  if (!g) return E_OUTOFMEMORY;
  HRESULT hr = g->QueryInterface(riid, ppv);
  // Leaves the caller's interface as the sole reference, or destroys the graph if the interface
  // was refused.
  g->Release();
  return hr;
}

HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* b = new (std::nothrow) CaptureGraphBuilder();
  if (!b) return E_OUTOFMEMORY;
  HRESULT hr = b->QueryInterface(riid, ppv);
  b->Release();
  return hr;
}

const int g_registered = [] {
  ZqRegisterComClass(CLSID_FilterGraph, CreateFilterGraph);
  ZqRegisterComClass(CLSID_CaptureGraphBuilder2, CreateCaptureGraphBuilder);
  return 1;
}();

}  // namespace
