// The sample queue's start depth, bound, repeat and flush rules, with
// counted fake samples so that every reference is accounted for.
#include <gtest/gtest.h>

#include <string>

#include "capture/DShowCaptureSampleBuffer.h"

namespace {

// Runs short scripts of pushes, pops and flushes against one sample queue and compares what comes
// out with a string of expected letters. The fakes carry a letter and a plain count that starts at
// 1 and never frees the object, so the test can still read the count after the queue has let go. A
// script runs inside an inner block, and the counts are read once the queue's destructor has run.
class FakeSample : public IMediaSample {
 public:
  explicit FakeSample(char name) : name_(name) {}
  virtual ~FakeSample() = default;
  char name_;
  long refs_ = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--refs_; }
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE**) override { return E_NOTIMPL; }
  LONG STDMETHODCALLTYPE GetSize() override { return 0; }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
  LONG STDMETHODCALLTYPE GetActualDataLength() override { return 0; }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** mt) override {
    *mt = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
};

// A script of operations: an upper-case letter pushes that sample, '.' pops
// (and records the letter popped, or '-' for NULL), 'F' flushes, 'r' and 'R'
// turn repeat off and on.
struct Script {
  const char* name;
  const char* ops;
  const char* pops;
};

class SampleQueue : public ::testing::TestWithParam<Script> {};

TEST_P(SampleQueue, PopsFollowTheRules) {
  std::vector<FakeSample*> samples;
  for (char c = 'A'; c <= 'H'; ++c) samples.push_back(new FakeSample(c));
  std::string popped;
  {
    CDShowCaptureSampleBuffer q;
    for (const char* p = GetParam().ops; *p; ++p) {
      char c = *p;
      // Pushes stop at 'E' because 'F' is taken by the flush operation.
      if (c >= 'A' && c <= 'E') {
        q.Push(samples[c - 'A']);
      } else if (c == '.') {
        // Pop hands over a reference, so the loop releases what it gets. The downcast holds
        // because nothing but a FakeSample is pushed.
        IMediaSample* s = q.Pop();
        popped += s ? static_cast<FakeSample*>(s)->name_ : '-';
        if (s) s->Release();
      } else if (c == 'F') {
        q.Flush();
      } else if (c == 'r' || c == 'R') {
        EXPECT_EQ(1, q.SetRepeatLast(c == 'R'));
      }
    }
    EXPECT_EQ(std::string(GetParam().pops), popped);
  }
  // A count above 1 means a leaked reference, below 1 one release too many. The delete is explicit
  // because Release never destroys a fake.
  for (auto* s : samples) {
    EXPECT_EQ(1, s->refs_) << "sample " << s->name_ << " kept a reference";
    delete s;
  }
}

// In "AB...C.D.." the third pop finds the queue empty and repeats B, and the fourth yields B again
// because C alone is not enough to restart; once D arrives, C and D follow. With repeat off,
// "rAB...C.." gives C straight after the empty pop, yet "rA.B." still needs two samples at the
// start. Four samples fit, so pushing E drops A.
INSTANTIATE_TEST_SUITE_P(
    Rules, SampleQueue,
    ::testing::Values(Script{"NothingUntilTwoQueued", ".A.B.", "--A"},
                      Script{"RepeatsTheLastWhenEmpty", "AB....", "ABBB"},
                      Script{"AfterAnUnderrunWaitsForTwoAgain", "AB...C.D..", "ABBBCD"},
                      Script{"WithoutUnderrunTheNextComesAtOnce", "AB..C.", "ABC"},
                      Script{"RepeatOffYieldsNothingWhenEmpty", "rAB...C..", "AB-C-"},
                      Script{"RepeatOffFromTheStart", "rA.B.", "-A"},
                      Script{"FifthPushDropsTheOldest", "ABCDE.....", "BCDEE"},
                      Script{"FlushStartsOver", "AB..F.C.D.", "AB--C"},
                      Script{"RepeatTurnedOffWithACurrentSample", "AB..r.", "AB-"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
