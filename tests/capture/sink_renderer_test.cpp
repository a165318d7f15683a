// The sink renderer on its own: its pin, allocator negotiation, the 8
// buffers (heap or the owner's), type checks through the owner, and state.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "capture/DShowSinkRenderer.h"
#include "zqsim/com.h"
#include "zqsim/debuglog.h"

namespace {

// Drives a sink renderer through its filter, pin and allocator interfaces while a fake owner
// answers its callbacks and counts them. The fixture fetches the input pin's own allocator; the
// buffer tests then set its properties, commit it, take samples and decommit. The owner's flags
// choose between heap and owner memory, refuse locks or reject types, and its counters show which
// callbacks ran. Teardown drops the references and expects no live COM object, so a reference that
// a test forgets fails that test.
class FakeOwner : public CDShowSinkRenderer::ICallback {
 public:
  bool external = false;
  bool failLock = false;
  HRESULT accept = S_OK;
  int setTypes = 0;
  int allocs = 0, frees = 0, locks = 0, unlocks = 0;
  std::vector<std::vector<BYTE>> buffers;

  HRESULT CheckMediaType(const CMediaType*, int user) override {
    // 7 is the user value SetUp registers with SetCallback, and it must come back unchanged.
    EXPECT_EQ(7, user);
    return accept;
  }
  HRESULT SetMediaType(const CMediaType*, int) override {
    ++setTypes;
    return S_OK;
  }
  HRESULT Receive(IMediaSample*) override { return S_OK; }
  int UsesExternalBuffers() override { return external ? 1 : 0; }
  int AllocBuffers(int count) override {
    ++allocs;
    buffers.assign(count, std::vector<BYTE>(64));
    return 1;
  }
  void FreeBuffers() override {
    ++frees;
    buffers.clear();
  }
  // The handle is simply the address of the data, which LockBuffer casts back. An index past the
  // end yields 0, as does any index before AllocBuffers has run.
  UINT_PTR GetBuffer(int index) override {
    return index < (int)buffers.size() ? (UINT_PTR)buffers[index].data() : 0;
  }
  BYTE* LockBuffer(UINT_PTR buffer) override {
    ++locks;
    return failLock ? nullptr : (BYTE*)buffer;
  }
  void UnlockBuffer(UINT_PTR) override { ++unlocks; }
};

class SinkRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = E_FAIL;
    renderer = new CDShowSinkRenderer(nullptr, &hr);
    ASSERT_EQ(S_OK, hr);
    // The object starts with a count of zero, so this reference is the one TearDown gives up to
    // destroy it.
    renderer->AddRef();
    renderer->SetCallback(&owner, 7);
    // The pin is borrowed: no reference is held on it, so it must not be used once the renderer is
    // gone.
    pin = renderer->GetPin(0);
    ASSERT_NE(nullptr, pin);
    ASSERT_EQ(S_OK, pin->QueryInterface(IID_IMemInputPin, (void**)&input));
    ASSERT_EQ(S_OK, input->GetAllocator(&allocator));
  }
  void TearDown() override {
    // A test may release these two early and null them, as the owner-buffer test does, hence the
    // checks. The live-object count has to come after the last release.
    if (allocator) allocator->Release();
    if (input) input->Release();
    renderer->Release();
    EXPECT_EQ(0, ZqSimComLiveObjects());
  }
  HRESULT Set(LONG buffers, LONG size, LONG align, LONG prefix, ALLOCATOR_PROPERTIES* actual) {
    ALLOCATOR_PROPERTIES request = {buffers, size, align, prefix};
    return allocator->SetProperties(&request, actual);
  }

  FakeOwner owner;
  CDShowSinkRenderer* renderer = nullptr;
  CBasePin* pin = nullptr;
  IMemInputPin* input = nullptr;
  IMemAllocator* allocator = nullptr;
};

TEST_F(SinkRenderer, PinIsCreatedOnceAndOnlyForIndexZero) {
  EXPECT_EQ(pin, renderer->GetPin(0));
  zqsim::DebugLogClear();
  EXPECT_EQ(nullptr, renderer->GetPin(1));
  EXPECT_NE(std::string::npos, zqsim::DebugLogText().find("n == 0"));
  EXPECT_EQ(0, zq_wcscmp(u"In", pin->Name()));
}

TEST_F(SinkRenderer, AllocatorAlwaysGivesEightBuffersAndRefusesWhatItCannotServe) {
  ALLOCATOR_PROPERTIES actual;
  for (LONG asked : {1, 4, 16}) {
    ASSERT_EQ(S_OK, Set(asked, 100, 1, 0, &actual));
    EXPECT_EQ(8, actual.cBuffers);
    EXPECT_EQ(100, actual.cbBuffer);
    EXPECT_EQ(1, actual.cbAlign);
    EXPECT_EQ(0, actual.cbPrefix);
  }
  // The loop left 8 in actual.cBuffers, so reading 0 after this refusal shows that a failed
  // request leaves no old numbers behind to be taken for a grant.
  EXPECT_EQ(VFW_E_BADALIGN, Set(4, 100, 16, 0, &actual));
  EXPECT_EQ(0, actual.cBuffers) << "actual is cleared";
  EXPECT_EQ((HRESULT)0x80040265, Set(4, 100, 1, 4, &actual));
  EXPECT_EQ(E_POINTER, allocator->SetProperties(&actual, nullptr));
  ASSERT_EQ(S_OK, Set(4, 100, 1, 0, &actual));
  ASSERT_EQ(S_OK, allocator->Commit());
  EXPECT_EQ(VFW_E_ALREADY_COMMITTED, Set(4, 100, 1, 0, &actual));
  allocator->Decommit();
}

TEST_F(SinkRenderer, OnlyItsOwnAllocatorIsAccepted) {
  HRESULT hr;
  auto* other = new CDShowSinkRenderer(nullptr, &hr);
  other->AddRef();
  IMemInputPin* otherInput = nullptr;
  other->GetPin(0)->QueryInterface(IID_IMemInputPin, (void**)&otherInput);
  IMemAllocator* foreign = nullptr;
  ASSERT_EQ(S_OK, otherInput->GetAllocator(&foreign));
  // The other renderer's allocator is of the same kind, so this refusal must rest on which object
  // it is and not on its type.
  EXPECT_EQ(E_FAIL, input->NotifyAllocator(foreign, FALSE));
  EXPECT_EQ(S_OK, input->NotifyAllocator(allocator, FALSE));
  ALLOCATOR_PROPERTIES props;
  EXPECT_EQ(E_NOTIMPL, input->GetAllocatorRequirements(&props));
  IMemAllocator* again = nullptr;
  ASSERT_EQ(S_OK, input->GetAllocator(&again));
  EXPECT_EQ(allocator, again);
  again->Release();
  foreign->Release();
  otherInput->Release();
  other->Release();
}

TEST_F(SinkRenderer, HeapBuffersAreHandedOutEightAtATimeAndReused) {
  ALLOCATOR_PROPERTIES actual;
  ASSERT_EQ(S_OK, Set(4, 256, 1, 0, &actual));
  ASSERT_EQ(S_OK, allocator->Commit());
  std::vector<IMediaSample*> out;
  std::set<BYTE*> pointers;
  for (int i = 0; i < 8; ++i) {
    IMediaSample* s = nullptr;
    ASSERT_EQ(S_OK, allocator->GetBuffer(&s, nullptr, nullptr, 0));
    BYTE* p = nullptr;
    s->GetPointer(&p);
    ASSERT_NE(nullptr, p);
    memset(p, i, 256);  // every buffer is writable to its full size
    pointers.insert(p);
    EXPECT_EQ(256, s->GetSize());
    out.push_back(s);
  }
  EXPECT_EQ(8u, pointers.size());
  IMediaSample* ninth = nullptr;
  // With eight samples out, NOWAIT turns what would be an endless wait into VFW_E_TIMEOUT.
  EXPECT_EQ(VFW_E_TIMEOUT, allocator->GetBuffer(&ninth, nullptr, nullptr, AM_GBF_NOWAIT));
  IMediaSample* same = nullptr;
  // The sample answers to this interface with the very same pointer. The query adds a reference,
  // which is dropped at once so that the later release of out[3] really returns the buffer.
  ASSERT_EQ(S_OK, out[3]->QueryInterface(IID_IDShowSinkMediaSample, (void**)&same));
  EXPECT_EQ(out[3], same);
  same->Release();
  out[3]->Release();
  ASSERT_EQ(S_OK, allocator->GetBuffer(&ninth, nullptr, nullptr, AM_GBF_NOWAIT));
  // out[3] was given back above, so releasing it here would drop a reference this loop no longer
  // owns.
  for (auto* s : out)
    if (s != out[3]) s->Release();
  ninth->Release();
  allocator->Decommit();
  // Unchanged properties: a new commit reuses the same buffers.
  ASSERT_EQ(S_OK, allocator->Commit());
  IMediaSample* s = nullptr;
  ASSERT_EQ(S_OK, allocator->GetBuffer(&s, nullptr, nullptr, 0));
  BYTE* p = nullptr;
  s->GetPointer(&p);
  EXPECT_TRUE(pointers.count(p));
  s->Release();
  allocator->Decommit();
}

TEST_F(SinkRenderer, AWaitingGetBufferWakesOnReleaseAndOnDecommit) {
  ALLOCATOR_PROPERTIES actual;
  ASSERT_EQ(S_OK, Set(8, 32, 1, 0, &actual));
  ASSERT_EQ(S_OK, allocator->Commit());
  std::vector<IMediaSample*> out(8);
  for (auto& s : out) ASSERT_EQ(S_OK, allocator->GetBuffer(&s, nullptr, nullptr, 0));
  IMediaSample* got = nullptr;
  HRESULT hr = E_UNEXPECTED;
  // Both orders pass: the thread may already be waiting, or may call after the release. Either way
  // sample 0 is the one free, so got must equal out[0].
  std::thread waiter([&] { hr = allocator->GetBuffer(&got, nullptr, nullptr, 0); });
  out[0]->Release();
  waiter.join();
  ASSERT_EQ(S_OK, hr);
  EXPECT_EQ(out[0], got);
  // got now carries the reference, and storing it back keeps the final loop at eight releases.
  out[0] = got;
  // With none free again, Decommit ends the wait with an error, and a call that starts after it
  // fails the same way. The samples still out are released after the decommit.
  std::thread second([&] { hr = allocator->GetBuffer(&got, nullptr, nullptr, 0); });
  allocator->Decommit();
  second.join();
  EXPECT_EQ(VFW_E_NOT_COMMITTED, hr);
  for (auto* s : out) s->Release();
}

TEST_F(SinkRenderer, OwnerBuffersAreLockedWhileHandedOut) {
  owner.external = true;
  ALLOCATOR_PROPERTIES actual;
  ASSERT_EQ(S_OK, Set(4, 64, 1, 0, &actual));
  ASSERT_EQ(S_OK, allocator->Commit());
  EXPECT_EQ(1, owner.allocs);
  IMediaSample* s = nullptr;
  ASSERT_EQ(S_OK, allocator->GetBuffer(&s, nullptr, nullptr, 0));
  BYTE* p = nullptr;
  s->GetPointer(&p);
  EXPECT_EQ(owner.buffers[0].data(), p);
  EXPECT_EQ(1, owner.locks);
  s->Release();
  EXPECT_EQ(1, owner.unlocks);
  // A buffer that cannot be locked is not handed out at all.
  owner.failLock = true;
  // A failed lock must clear s and put the sample back. NOWAIT here and in the loop below makes a
  // lost buffer show up as an error rather than a hang.
  EXPECT_EQ(E_FAIL, allocator->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT));
  EXPECT_EQ(nullptr, s);
  owner.failLock = false;
  for (int i = 0; i < 8; ++i) {
    IMediaSample* t = nullptr;
    ASSERT_EQ(S_OK, allocator->GetBuffer(&t, nullptr, nullptr, AM_GBF_NOWAIT)) << "no buffer was lost, " << i;
    t->Release();
  }
  allocator->Decommit();
  // The allocator and pin references go first so that the renderer is really destroyed and gives
  // the owner's buffers back. TearDown releases a renderer unconditionally, so a fresh one takes
  // its place, and the nulled pointers prevent a second release.
  allocator->Release();
  allocator = nullptr;
  input->Release();
  input = nullptr;
  renderer->Release();
  renderer = new CDShowSinkRenderer(nullptr, nullptr);
  renderer->AddRef();
  EXPECT_GE(owner.frees, 1);
  EXPECT_TRUE(owner.buffers.empty());
}

TEST_F(SinkRenderer, TypesGoThroughTheOwnerAndStateAnswersAtOnce) {
  CMediaType mt(&MEDIATYPE_Video);
  EXPECT_EQ(S_OK, renderer->CheckMediaType(&mt));
  EXPECT_EQ(S_OK, renderer->SetMediaType(&mt));
  EXPECT_EQ(1, owner.setTypes);
  owner.accept = VFW_E_TYPE_NOT_ACCEPTED;
  EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, renderer->CheckMediaType(&mt));
  // A type the owner refuses is not passed on to its SetMediaType: the call yields S_FALSE and the
  // counter stays at 1.
  EXPECT_EQ(S_FALSE, renderer->SetMediaType(&mt));
  EXPECT_EQ(1, owner.setTypes);
  renderer->SetCallback(nullptr, 0);
  // Accepting again here shows that the next refusal comes from the missing callback and not from
  // the owner's answer.
  owner.accept = S_OK;
  EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, renderer->CheckMediaType(&mt));
  EXPECT_EQ(S_OK, renderer->ShouldDrawSampleNow(nullptr, nullptr, nullptr));
  renderer->SetRenderImmediately(0);
  EXPECT_EQ(S_FALSE, renderer->ShouldDrawSampleNow(nullptr, nullptr, nullptr));

  EXPECT_EQ(E_POINTER, renderer->GetState(0, nullptr));
  FILTER_STATE st;
  ASSERT_EQ(S_OK, renderer->Pause());
  // A timeout of 0 allows no waiting, so S_OK means the pause is complete although no sample has
  // arrived.
  EXPECT_EQ(S_OK, renderer->GetState(0, &st));
  EXPECT_EQ(State_Paused, st);
  renderer->Stop();
  EXPECT_EQ(8, renderer->GetMaxBuffers());
}

}  // namespace
