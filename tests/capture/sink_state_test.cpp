// The sink renderer in a graph with a live capture source: paused and
// connected, it waits for no sample, so the graph's pause completes at once
// and no state query reports the intermediate state. A renderer that keeps
// the base class's state rule stays intermediate in the same graph, which
// shows the graph does wait where it may.
#include <gtest/gtest.h>

#include "capture/DShowSinkRenderer.h"
#include "zqsim/com.h"
#include "zqsim/video_devices.h"

namespace {

class AcceptAll : public CDShowSinkRenderer::ICallback {
 public:
  HRESULT CheckMediaType(const CMediaType* mt, int) override {
    return mt && mt->majortype == MEDIATYPE_Video ? S_OK : S_FALSE;
  }
  HRESULT SetMediaType(const CMediaType*, int) override { return S_OK; }
  HRESULT Receive(IMediaSample*) override {
    ++received;
    return S_OK;
  }
  int UsesExternalBuffers() override { return 0; }
  int AllocBuffers(int) override { return 0; }
  void FreeBuffers() override {}
  UINT_PTR GetBuffer(int) override { return 0; }
  BYTE* LockBuffer(UINT_PTR) override { return nullptr; }
  void UnlockBuffer(UINT_PTR) override {}
  int received = 0;
};

// The same renderer answering state queries as the base renderer does.
class BaseStateRenderer : public CDShowSinkRenderer {
 public:
  BaseStateRenderer(HRESULT* hr) : CDShowSinkRenderer(nullptr, hr) {}
  HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE* state) override {
    return CBaseRenderer::GetState(timeout, state);
  }
};

struct Graph {
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IBaseFilter* source = nullptr;
  CDShowSinkRenderer* sink = nullptr;

  ~Graph() {
    if (control) {
      control->Stop();
      control->Release();
    }
    if (source) source->Release();
    if (sink) sink->Release();
    if (graph) graph->Release();
  }
};

IPin* FirstPin(IBaseFilter* f, PIN_DIRECTION want) {
  IEnumPins* pins = nullptr;
  if (FAILED(f->EnumPins(&pins)) || !pins) return nullptr;
  IPin* p = nullptr;
  IPin* found = nullptr;
  while (!found && pins->Next(1, &p, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(p->QueryDirection(&d)) && d == want) {
      found = p;
    } else {
      p->Release();
    }
  }
  pins->Release();
  return found;
}

// A capture device's filter connected to the renderer, paused.
void Build(Graph& g, CDShowSinkRenderer* sink, AcceptAll* owner, int device) {
  g.sink = sink;
  g.sink->AddRef();
  g.sink->SetCallback(owner, 1);
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   (void**)&g.graph));
  ASSERT_EQ(S_OK, g.graph->QueryInterface(IID_IMediaControl, (void**)&g.control));
  IBindCtx* bc = nullptr;
  ASSERT_EQ(S_OK, CreateBindCtx(0, &bc));
  IMoniker* moniker = nullptr;
  ULONG eaten = 0;
  ASSERT_EQ(S_OK, MkParseDisplayName(bc, zqsim::VideoDeviceDisplayName(device).c_str(), &eaten, &moniker));
  ASSERT_EQ(S_OK, moniker->BindToObject(bc, nullptr, IID_IBaseFilter, (void**)&g.source));
  moniker->Release();
  bc->Release();
  ASSERT_EQ(S_OK, g.graph->AddFilter(g.source, u"Capture"));
  ASSERT_EQ(S_OK, g.graph->AddFilter(static_cast<IBaseFilter*>(g.sink), u"Sink"));
  IPin* out = FirstPin(g.source, PINDIR_OUTPUT);
  ASSERT_NE(nullptr, out);
  HRESULT hr = g.graph->Connect(out, g.sink->GetPin(0));
  out->Release();
  ASSERT_EQ(S_OK, hr);
  ASSERT_TRUE(g.sink->GetPin(0)->IsConnected());
}

class SinkState : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    zqsim::RemoveAllVideoDevices();
    zqsim::VideoDevice d = zqsim::StandardVideoDevice(u"live", u"\\\\?\\usb#vid_1234&pid_0001#state#{x}\\global");
    zqsim::VideoFormat f;
    f.width = 32;
    f.height = 16;
    d.formats = {f};
    device_ = zqsim::AddVideoDevice(d);
  }
  void TearDown() override {
    zqsim::RemoveAllVideoDevices();
    EXPECT_EQ(0, ZqSimComLiveObjects());
    CoUninitialize();
  }
  int device_ = 0;
};

TEST_F(SinkState, PausedAndWaitingForASampleIsNeverIntermediate) {
  AcceptAll owner;
  {
    Graph g;
    HRESULT hr = E_FAIL;
    ASSERT_NO_FATAL_FAILURE(Build(g, new CDShowSinkRenderer(nullptr, &hr), &owner, device_));
    ASSERT_EQ(S_OK, hr);
    // A live source delivers nothing while paused: the pause completes.
    EXPECT_EQ(S_OK, g.control->Pause());
    FILTER_STATE fs = State_Stopped;
    EXPECT_EQ(S_OK, g.sink->GetState(0, &fs));
    EXPECT_EQ(State_Paused, fs);
    EXPECT_EQ(S_OK, g.sink->GetState(INFINITE, &fs));
    OAFilterState gs = State_Stopped;
    EXPECT_EQ(S_OK, g.control->GetState(0, &gs));
    EXPECT_EQ(State_Paused, gs);
    EXPECT_EQ(0, owner.received);
    // Running and back to pause: still no intermediate answer.
    EXPECT_EQ(S_OK, g.control->Run());
    EXPECT_EQ(S_OK, g.control->Pause());
    EXPECT_EQ(S_OK, g.control->GetState(0, &gs));
    EXPECT_EQ(State_Paused, gs);
  }
  {
    Graph g;
    HRESULT hr = E_FAIL;
    ASSERT_NO_FATAL_FAILURE(Build(g, new BaseStateRenderer(&hr), &owner, device_));
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(S_FALSE, g.control->Pause());
    FILTER_STATE fs;
    EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, g.sink->GetState(0, &fs));
    OAFilterState gs;
    EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, g.control->GetState(0, &gs));
  }
}

}  // namespace
