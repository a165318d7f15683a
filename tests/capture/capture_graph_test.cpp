// The capture graph against the simulated device: opening by device path,
// format choice, pacing of the delivery thread on the virtual clock, direct
// delivery, repeat after the device stops, the pull queue, and the refusals
// that keep a bad format or device from hanging or overrunning.
#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "capture/DShowCapture.h"
#include "capture_fixture.h"
#include "zqsim/debuglog.h"
#include "zqsim/oleauto.h"
#include "zqsim/threads.h"

using captest::CaptureTest;

namespace {

// One sample as OnSample saw it. The number is read back from the frame's own bytes, so it shows
// which device frame arrived, not how many came before it. Start counts 100 ns units.
struct Frame {
  int64_t number;
  int length;
  REFERENCE_TIME start;
  DWORD thread;
};

// Records each sample handed to the consumer and then lets the base class handle it as usual.
// OnSample runs on a delivery or streaming thread while the test reads, so `lock_` guards
// `frames_` on both sides. The remaining methods open protected state of the base class to the
// tests.
class RecordingCapture : public CDShowCapture {
 public:
  // Returns a copy, so a test can walk the list while further frames are being recorded.
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> lk(lock_);
    return frames_;
  }
  std::vector<int64_t> Numbers() {
    std::vector<int64_t> n;
    for (auto& f : Frames()) n.push_back(f.number);
    return n;
  }
  int FrameCount() const { return m_nFrameCount; }
  void SetDirectDelivery(int on) { m_bDirectDelivery = on; }
  // The caller owns a reference to the returned sample and must release it.
  IMediaSample* PopDelivery() { return m_deliveryQueue.Pop(); }
  int Stride() const { return m_nStride; }
  int TopDown() const { return m_bTopDown; }

 protected:
  void OnSample(BYTE* data, int length, const REFERENCE_TIME* start) override {
    {
      // The lock covers only the recording; the inner block ends before the base class call, which
      // therefore never runs with it held.
      std::lock_guard<std::mutex> lk(lock_);
      frames_.push_back({zqsim::FrameNumberOf(data, length), length, *start, GetCurrentThreadId()});
    }
    CDShowCapture::OnSample(data, length, start);
  }

 private:
  std::mutex lock_;
  std::vector<Frame> frames_;
};

VIDEO_FORMAT_INFO Yuy2(int w, int h, int duration) { return {w, h, ZQ_COLOR_FORMAT_YUYV, duration}; }

// REFERENCE_TIME counts 100 ns units, so 400000 is 40 ms; kHalf below is in milliseconds.
const int kPeriod = 400000;  // 40 ms
const uint32_t kHalf = 20;

class CaptureGraph : public CaptureTest {
 protected:
  // The device delivers half a period after each delivery tick, so the two
  // threads never become due at the same virtual instant.
  int OpenPaced(RecordingCapture& cap) {
    // The clock turns virtual at time 0 before the device and the capture exist, so all their
    // waits are measured from the same start.
    ZqSimClockSetVirtual(1, 0);
    zqsim::RemoveAllVideoDevices();
    // With a first delay of 20 ms and a period of 40 ms, frames arrive at 20, 60, 100 ms and so
    // on, while delivery ticks fall at 40, 80, 120 ms.
    int id = AddSmallDevice("paced", kPeriod / 2);
    EXPECT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(id).c_str()));
    VIDEO_FORMAT_INFO f = Yuy2(64, 48, kPeriod);
    EXPECT_EQ(1, cap.SetFormat(&f));
    return id;
  }
  // Moves time by half a period and waits for the threads to come to rest, so one call covers
  // either an arrival or a tick. The assertion returns only from this helper: the test records the
  // failure but goes on.
  void Step(int waiters) {
    ZqSimClockAdvanceMs(kHalf);
    ASSERT_TRUE(Settle(waiters));
  }
};

TEST_F(CaptureGraph, DeliversOneFramePerPeriodInOrderAfterTwoArrived) {
  // Taken before the capture exists, as the baseline for the leak check at the end.
  const long handles = ZqSimOpenHandleCount();
  {
    // The inner scope destroys the capture before objects, task memory and handles are counted.
    RecordingCapture cap;
    int id = OpenPaced(cap);
    ASSERT_EQ(1, cap.Start(1));
    // Two timed waiters are expected: the device's streaming thread and the capture's delivery
    // thread.
    ASSERT_TRUE(Settle(2));
    EXPECT_TRUE(zqsim::VideoDeviceIsStreaming(id));
    // t = 20 ms: frame 0 queued; t = 40: the tick finds one sample and waits.
    Step(2);
    Step(2);
    EXPECT_TRUE(cap.Frames().empty());
    std::vector<int64_t> expected;
    // The pass for k = 0 takes the clock from 40 to 60 ms, when frame 1 arrives, and then to 80
    // ms, when frame 0 leaves. One sample therefore stays behind in the queue after each tick.
    for (int k = 0; k < 6; ++k) {
      Step(2);  // frame k + 1 arrives
      Step(2);  // tick: frame k leaves
      expected.push_back(k);
      ASSERT_EQ(expected, cap.Numbers()) << "after tick " << k;
    }
    auto frames = cap.Frames();
    for (size_t i = 0; i < frames.size(); ++i) {
      // Start times follow the stream, not the later moment of delivery: frame 3 has 1200000,
      // which is 120 ms, though it leaves at 200 ms.
      EXPECT_EQ((REFERENCE_TIME)i * kPeriod, frames[i].start);
      // YUY2 takes two bytes per pixel, so a full frame is 6144 bytes.
      EXPECT_EQ(64 * 48 * 2, frames[i].length);
      EXPECT_NE(GetCurrentThreadId(), frames[i].thread);
      EXPECT_EQ(THREAD_PRIORITY_TIME_CRITICAL, ZqSimThreadPriorityById(frames[i].thread));
    }
    EXPECT_EQ(6, cap.FrameCount());
    // Start on a started capture changes nothing: still one tick per period.
    EXPECT_EQ(1, cap.Start(1));
    Step(2);
    Step(2);
    // One more period brings exactly one more frame. A second delivery thread would upset the
    // waiter count in Step or this total.
    EXPECT_EQ(7u, cap.Frames().size());
    cap.Stop();
    EXPECT_FALSE(cap.IsStarted());
    EXPECT_FALSE(zqsim::VideoDeviceIsStreaming(id));
    cap.Close();
    EXPECT_EQ(0, zqsim::VideoDeviceFilterCount(id));
  }
  EXPECT_EQ(0, ZqSimComLiveObjects());
  EXPECT_EQ(0, ZqSimTaskMemOutstanding());
  EXPECT_EQ(handles, ZqSimOpenHandleCount()) << "threads, events and semaphores are all closed";
}

// Runs the same timeline with repeat on and off. Both passes must drain the queued frame after the
// unplug; they differ only in what the ticks after that deliver.
TEST_F(CaptureGraph, AfterTheDeviceStopsRepeatDecidesWhatTheDeliveryThreadDoes) {
  for (int repeat : {1, 0}) {
    SCOPED_TRACE(repeat);
    RecordingCapture cap;
    int id = OpenPaced(cap);
    cap.SetRepeatLast(repeat);
    ASSERT_EQ(1, cap.Start(1));
    ASSERT_TRUE(Settle(2));
    // Eight steps make 160 ms: arrivals at 20, 60, 100 and 140 ms, ticks at 40, 80, 120 and 160
    // ms, the first of which only waits.
    for (int i = 0; i < 8; ++i) Step(2);  // frames 0..3 arrived, 0..2 delivered
    zqsim::UnplugVideoDevice(id);
    for (int i = 0; i < 8; ++i) Step(2);
    auto frames = cap.Frames();
    std::vector<int64_t> expected = {0, 1, 2, 3};
    // Four ticks follow the unplug, at 200, 240, 280 and 320 ms. The first delivers the queued
    // frame 3, so repeating adds three more copies.
    if (repeat) expected.insert(expected.end(), {3, 3, 3});
    EXPECT_EQ(expected, cap.Numbers());
    for (auto& f : frames) EXPECT_EQ(f.number * kPeriod, f.start) << "a repeat keeps its start time";
    // Losing the device does not stop the capture by itself; that is still up to the caller.
    EXPECT_TRUE(cap.IsStarted());
    // Closed before the clock leaves virtual mode, so the capture's threads are not left waiting
    // on a clock that changes under them.
    cap.Close();
    ZqSimClockSetVirtual(0, 0);
  }
  EXPECT_EQ(0, ZqSimComLiveObjects());
}

// Checks two variations of the sample itself, a media type on the first one and missing
// timestamps. Neither may change the order or number of frames, so both cases expect the same
// list.
TEST_F(CaptureGraph, SamplesWithATypeOrWithoutTimesAreDeliveredAsUsual) {
  struct Case {
    bool typeOnFirst;
    bool noTimes;
  } cases[] = {{true, false}, {false, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.typeOnFirst << c.noTimes);
    ZqSimClockSetVirtual(1, 0);
    zqsim::RemoveAllVideoDevices();
    zqsim::VideoDevice d = zqsim::StandardVideoDevice(u"D", captest::PathFor("typed"));
    d.formats.insert(d.formats.begin(), captest::SmallYuy2());
    d.firstFrameDelay = kPeriod / 2;
    // These flags belong to the device description and must be set before AddDevice, which is why
    // OpenPaced is not used here.
    d.typeOnFirstSample = c.typeOnFirst;
    d.noTimestamps = c.noTimes;
    int id = AddDevice(d);
    {
      RecordingCapture cap;
      ASSERT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(id).c_str()));
      VIDEO_FORMAT_INFO f = Yuy2(64, 48, kPeriod);
      ASSERT_EQ(1, cap.SetFormat(&f));
      ASSERT_EQ(1, cap.Start(1));
      ASSERT_TRUE(Settle(2));
      for (int i = 0; i < 8; ++i) Step(2);
      // After 160 ms four frames have arrived, but the first tick only waited, so three have left.
      EXPECT_EQ((std::vector<int64_t>{0, 1, 2}), cap.Numbers());
      // A sample without times is delivered with start 0; otherwise frame 2, for example, carries
      // 800000.
      for (auto& fr : cap.Frames()) EXPECT_EQ(c.noTimes ? 0 : fr.number * kPeriod, fr.start);
      cap.Close();
    }
    ZqSimClockSetVirtual(0, 0);
    EXPECT_EQ(0, ZqSimComLiveObjects());
    EXPECT_EQ(0, ZqSimTaskMemOutstanding());
  }
}

// With direct delivery the consumer is called as each sample arrives, so neither the wait for a
// second sample nor a delivery tick delays it.
TEST_F(CaptureGraph, DirectDeliveryHandsEverySampleOverOnTheStreamingThread) {
  RecordingCapture cap;
  int id = OpenPaced(cap);
  // Chosen before Start, which here must then run without a delivery thread although it is passed
  // 1.
  cap.SetDirectDelivery(1);
  ASSERT_EQ(1, cap.Start(1));
  ASSERT_TRUE(Settle(1)) << "no delivery thread runs";
  Step(1);
  // Frame 0 came at 20 ms. The setting makes only the next sample empty, the one at 60 ms, and
  // frame 2 follows at 100 ms with its normal data.
  zqsim::SetVideoDeviceZeroLengthFrames(id, 1);
  Step(1);
  Step(1);
  Step(1);
  Step(1);
  auto frames = cap.Frames();
  ASSERT_EQ(3u, frames.size());
  EXPECT_EQ(0, frames[0].number);
  EXPECT_EQ(0, frames[1].length) << "a zero-length sample is handed on too";
  EXPECT_EQ(2, frames[2].number);
  for (auto& f : frames) EXPECT_NE(GetCurrentThreadId(), f.thread);
  cap.Close();
  EXPECT_EQ(0, ZqSimComLiveObjects());
}

TEST_F(CaptureGraph, WithoutDeliveryThreadTheQueueKeepsTheFourNewest) {
  RecordingCapture cap;
  OpenPaced(cap);
  // Passing 0 starts the stream without a delivery thread, so one timed waiter remains and samples
  // pile up until the test pops them.
  ASSERT_EQ(1, cap.Start(0));
  ASSERT_TRUE(Settle(1));
  // Two steps make one period. Frame 6 arrives at 260 ms, before the loop ends at 280 ms.
  for (int i = 0; i < 7; ++i) Step(1), Step(1);  // frames 0..6
  std::vector<int64_t> popped;
  // Seven frames went in and four were kept, so 0, 1 and 2 were dropped. The fifth pop finds no
  // newer sample and gets frame 6 again.
  for (int i = 0; i < 5; ++i) {
    IMediaSample* s = cap.PopDelivery();
    ASSERT_NE(nullptr, s);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    popped.push_back(zqsim::FrameNumberOf(p, s->GetActualDataLength()));
    // Each pop hands over its own reference, the repeated one included.
    s->Release();
  }
  EXPECT_EQ((std::vector<int64_t>{3, 4, 5, 6, 6}), popped);
  cap.Close();
}

TEST_F(CaptureGraph, PullQueueServesFramesAndRepeatsTheLast) {
  RecordingCapture cap;
  int id = OpenPaced(cap);
  ASSERT_EQ(1, cap.Start(1));
  ASSERT_TRUE(Settle(2));
  BYTE* data = nullptr;
  int length = 0;
  EXPECT_EQ(nullptr, cap.PullSample(&data, &length)) << "nothing arrived yet";
  // The tick at 80 ms has by now sent frame 0 to OnSample as well. The first pull below still
  // returns frame 0, so the two ways out do not take samples from each other.
  for (int i = 0; i < 4; ++i) Step(2);  // frames 0 and 1
  IMediaSample* a = cap.PullSample(&data, &length);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(0, zqsim::FrameNumberOf(data, length));
  IMediaSample* b = cap.PullSample(&data, &length);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(1, zqsim::FrameNumberOf(data, length));
  IMediaSample* c = cap.PullSample(&data, &length);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(1, zqsim::FrameNumberOf(data, length)) << "the pull queue repeats";
  // Every successful pull is paired with one release, even where the pull only repeated the last
  // frame.
  cap.ReleasePulledSample(a);
  cap.ReleasePulledSample(b);
  cap.ReleasePulledSample(c);
  cap.Stop();
  // A zero-length sample is never handed to a pulling consumer.
  zqsim::SetVideoDeviceZeroLengthFrames(id, 100);
  ASSERT_EQ(1, cap.Start(1));
  ASSERT_TRUE(Settle(2));
  for (int i = 0; i < 4; ++i) Step(2);
  // Besides skipping empty samples, this shows that a restart forgets the last frame of the
  // earlier run: frame 1 is no longer repeated.
  EXPECT_EQ(nullptr, cap.PullSample(&data, &length));
  cap.Close();
  EXPECT_EQ(0, ZqSimComLiveObjects());
}

// Runs on the real clock, since the point is stopping while threads are really busy. Both delivery
// modes are covered because Stop then has different threads to bring to an end.
TEST_F(CaptureGraph, StopReturnsWhileTheDeviceRunsAtAVeryShortPeriod) {
  for (int direct : {0, 1}) {
    SCOPED_TRACE(direct);
    // The device of the first pass stays registered, so the second needs a path of its own.
    int id = AddSmallDevice(direct ? "fast1" : "fast0");
    RecordingCapture cap;
    ASSERT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(id).c_str()));
    // This is also the shortest interval SmallYuy2 allows.
    VIDEO_FORMAT_INFO f = Yuy2(64, 48, 1000);  // 0.1 ms
    ASSERT_EQ(1, cap.SetFormat(&f));
    cap.SetDirectDelivery(direct);
    ASSERT_EQ(1, cap.Start(1));
    // Stopped once the device has delivered a run of frames and the first of
    // them has reached the consumer: with queued delivery that is the
    // delivery thread's doing, which a busy machine may not have scheduled
    // yet when the device's twentieth frame is out.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The time limit turns a stream that never gets going into a failed assertion below instead of
    // an endless wait.
    while ((zqsim::VideoDeviceFramesDelivered(id) < 20 || cap.Frames().empty()) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(zqsim::VideoDeviceFramesDelivered(id), 20);
    ASSERT_GT(cap.Frames().size(), 0u) << "no frame reached the consumer";
    cap.Stop();
    EXPECT_FALSE(zqsim::VideoDeviceIsStreaming(id));
    EXPECT_FALSE(cap.IsStarted());
    cap.Close();
  }
  EXPECT_EQ(0, ZqSimComLiveObjects());
}

// A delivery thread that fell behind runs the missed periods back to back;
// with a very short period that catch-up is long, and a Stop asked for in
// the middle of it ends it instead of waiting for the last missed period.
TEST_F(CaptureGraph, StopEndsTheCatchUpOfAStalledDeliveryThread) {
  // Counts delivery ticks and halts the thread inside one of them, so that Stop is certain to be
  // called during the catch-up. The counter is atomic because the test thread reads it.
  class PausingCapture : public RecordingCapture {
   public:
    std::atomic<int64_t> ticks{0};
    std::promise<void> reached;

   protected:
    // The 1000th tick of the catch-up waits until Stop asks the thread to
    // end, and leaves that request standing for the loop to see.
    int OnTimedTask() override {
      // Equality makes this branch run once, which the promise needs: setting its value a second
      // time would throw.
      if (++ticks == 1000) {
        reached.set_value();
        WaitForSingleObject(m_stopEvent, INFINITE);
        // Signals the event again, so the request holds even if the wait above consumed it.
        SetEvent(m_stopEvent);
      }
      return RecordingCapture::OnTimedTask();
    }
  };
  ZqSimClockSetVirtual(1, 0);
  int id = AddSmallDevice("stall");
  PausingCapture cap;
  ASSERT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(id).c_str()));
  VIDEO_FORMAT_INFO f = Yuy2(64, 48, 1000);  // 0.1 ms
  ASSERT_EQ(1, cap.SetFormat(&f));
  ASSERT_EQ(1, cap.Start(1));
  ASSERT_TRUE(Settle(2));
  // Settle cannot be used after this jump, because the delivery thread stays busy and then halts
  // in its 1000th tick. The promise tells the test when that point is reached.
  ZqSimClockAdvanceMs(100000);  // 1,000,000 missed periods
  cap.reached.get_future().wait();
  // Must follow the wait on the promise; an earlier Stop could end the thread before its 1000th
  // tick.
  cap.Stop();
  EXPECT_FALSE(cap.IsStarted());
  // The halted tick finishes, and the loop must then notice the stop before beginning tick 1001.
  EXPECT_EQ(1000, cap.ticks.load()) << "the catch-up went on after the stop was asked for";
  cap.Close();
  EXPECT_EQ(0, ZqSimComLiveObjects());
}

TEST_F(CaptureGraph, FormatChoiceFollowsTheMatchingRulesAndReachesTheDevice) {
  int id = AddDevice(zqsim::StandardVideoDevice(u"Std", captest::PathFor("std")));
  RecordingCapture cap;
  ASSERT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(id).c_str()));
  EXPECT_EQ(13, cap.GetFormatCount()) << "the MPEG-2 and the audio entries are left out";
  // Each row gives a request, whether it is accepted, and the resulting stride and row order.
  // Packed 4:2:2 uses two bytes per pixel, so 1280 gives 2560. I420 and NV12 report the luma row,
  // one byte per pixel. RG24 rows are padded to four bytes: 322 * 3 = 966 becomes 968. The RGB
  // rows of the table are bottom-up, hence topDown 0.
  struct Case {
    VIDEO_FORMAT_INFO format;
    int supported;
    int stride;
    int topDown;
  } cases[] = {
      {{1280, 720, ZQ_COLOR_FORMAT_YUYV, 333667}, 1, 2560, 1},
      {{1281, 720, ZQ_COLOR_FORMAT_YUYV, 333667}, 0, 0, 0},
      {{1280, 720, ZQ_COLOR_FORMAT_UYVY, 333667}, 1, 2560, 1},
      {{1280, 720, ZQ_COLOR_FORMAT_YVYU, 166833}, 1, 2560, 1},
      {{720, 576, ZQ_COLOR_FORMAT_VYUY, 400000}, 1, 1440, 1},
      {{640, 480, ZQ_COLOR_FORMAT_I420, 333333}, 1, 640, 1},
      {{1920, 1080, ZQ_COLOR_FORMAT_NV12, 333333}, 1, 1920, 1},
      {{1440, 1080, ZQ_COLOR_FORMAT_NV12, 400000}, 1, 1440, 1},
      {{322, 240, ZQ_COLOR_FORMAT_RG24, 500000}, 1, 968, 0},
      {{640, 480, ZQ_COLOR_FORMAT_RG32, 333333}, 1, 2560, 0},
      {{1280, 720, ZQ_COLOR_FORMAT_RG32, 333333}, 1, 5120, 0},
      {{1920, 1080, ZQ_COLOR_FORMAT_YUYV, 100000}, 0, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format.width << "x" << c.format.height << " " << c.format.colorFormat);
    // The query and the actual setting must agree for every row, refusals included.
    EXPECT_EQ(c.supported, cap.IsFormatSupported(&c.format));
    EXPECT_EQ(c.supported, cap.SetFormat(&c.format));
    if (!c.supported) continue;
    EXPECT_EQ(c.stride, cap.Stride());
    EXPECT_EQ(c.topDown, cap.TopDown());
    VIDEO_FORMAT_INFO current;
    float aspect = 0;
    ASSERT_EQ(1, cap.GetFormat(&current, &aspect));
    EXPECT_EQ(1, CDShowCapture::FormatsEqual(&current, &c.format)) << "the device took the requested format";
  }
  // A refused request keeps the previous format.
  VIDEO_FORMAT_INFO bad = {1920, 1088, ZQ_COLOR_FORMAT_YUYV, 333333};
  EXPECT_EQ(0, cap.SetFormat(&bad));
  // Still the stride of the last accepted row, 1280 pixels of four bytes, after both the refused
  // final row and this refused request.
  EXPECT_EQ(5120, cap.Stride());
  VIDEO_FORMAT_INFO caps;
  // Valid indexes run from 0 to the count minus one; the values just outside on both sides give
  // null.
  EXPECT_EQ(nullptr, cap.GetFormatCaps(-1, &caps));
  EXPECT_EQ(nullptr, cap.GetFormatCaps(cap.GetFormatCount(), &caps));
  VIDEO_STREAM_CONFIG_CAPS* c0 = cap.GetFormatCaps(0, &caps);
  ASSERT_NE(nullptr, c0);
  EXPECT_EQ(640, c0->MinOutputSize.cx);
  EXPECT_EQ(ZQ_COLOR_FORMAT_YUYV, caps.colorFormat);
  cap.Close();
}

// A zero duration gives the delivery thread no period to pace by. Both kinds of pin are tried, one
// with stream configuration and one with only its enumerated types.
TEST_F(CaptureGraph, ZeroDurationAndMissingFormatAreRefusedWithoutHanging) {
  zqsim::VideoDevice enumOnly = zqsim::StandardVideoDevice(u"Enum", captest::PathFor("enum"));
  enumOnly.streamConfig = false;
  // An enumerated entry matches only exactly, so without this change the zero request would be
  // refused merely for not matching. With it, the zero duration itself has to be the reason.
  enumOnly.formats[5].frameDuration = 0;  // I420 640x480 listed with no duration
  // The list is built before the loop begins, so both devices are registered during both passes.
  for (int id : {AddDevice(zqsim::StandardVideoDevice(u"Std", captest::PathFor("std"))), AddDevice(enumOnly)}) {
    SCOPED_TRACE(id);
    RecordingCapture cap;
    ASSERT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(id).c_str()));
    EXPECT_EQ(0, cap.Start(1)) << "no format chosen yet";
    EXPECT_FALSE(zqsim::VideoDeviceIsStreaming(id));
    VIDEO_FORMAT_INFO zero = {640, 480, ZQ_COLOR_FORMAT_I420, 0};
    EXPECT_EQ(0, cap.SetFormat(&zero));
    EXPECT_EQ(0, cap.Start(1));
    EXPECT_FALSE(cap.IsStarted());
    // Stop and Close must also cope with a capture that never started.
    cap.Stop();
    cap.Close();
  }
  EXPECT_EQ(0, ZqSimComLiveObjects());
}

TEST_F(CaptureGraph, PinWithoutStreamConfigurationConnectsToTheChosenEntry) {
  ZqSimClockSetVirtual(1, 0);
  zqsim::VideoDevice d = zqsim::StandardVideoDevice(u"Enum", captest::PathFor("enum"));
  d.formats.insert(d.formats.begin(), captest::SmallYuy2());
  // Without stream configuration the format cannot be set on the pin ahead of time, so the chosen
  // type has to be applied when the pins connect.
  d.streamConfig = false;
  d.captureCategory = false;  // found by the second pin search
  d.firstFrameDelay = kPeriod / 2;
  int id = AddDevice(d);
  RecordingCapture cap;
  ASSERT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(id).c_str()));
  VIDEO_FORMAT_INFO f = Yuy2(64, 48, kPeriod);
  // A width of 80 lies within the size range of SmallYuy2, yet the range does not count for an
  // enumerated entry.
  VIDEO_FORMAT_INFO other = Yuy2(80, 48, kPeriod);
  EXPECT_EQ(0, cap.SetFormat(&other)) << "an enumerated entry matches only exactly";
  ASSERT_EQ(1, cap.SetFormat(&f));
  VIDEO_FORMAT_INFO current;
  float aspect;
  // The present format is read through the stream configuration, so this fails even though a
  // format has been chosen.
  EXPECT_EQ(0, cap.GetFormat(&current, &aspect));
  ASSERT_EQ(1, cap.Start(1));
  ASSERT_TRUE(Settle(2));
  for (int i = 0; i < 6; ++i) {
    ZqSimClockAdvanceMs(kHalf);
    ASSERT_TRUE(Settle(2));
  }
  // Six steps make 120 ms: the tick at 40 ms waits, and those at 80 and 120 ms deliver frames 0
  // and 1.
  EXPECT_EQ((std::vector<int64_t>{0, 1}), cap.Numbers());
  cap.Close();
}

// A stream configuration that lists no capabilities leaves the format list
// to the pin's media types, and choosing one of them does not change the
// pin's present format: the pins still connect with the chosen one, so that
// frames arrive in the format the stride and size were taken from.
TEST_F(CaptureGraph, StreamConfigurationWithoutCapabilitiesConnectsToTheChosenEntry) {
  zqsim::VideoDevice d = zqsim::StandardVideoDevice(u"NoCaps", captest::PathFor("nocaps"));
  d.formats.insert(d.formats.begin(), captest::SmallYuy2());
  d.reportCapabilities = false;
  int id = AddDevice(d);
  RecordingCapture cap;
  ASSERT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(id).c_str()));
  VIDEO_FORMAT_INFO parsed;
  EXPECT_EQ(nullptr, cap.GetFormatCaps(0, &parsed)) << "entries from the pin's media types";
  const VIDEO_FORMAT_INFO chosen = {640, 480, ZQ_COLOR_FORMAT_I420, 333333};
  VIDEO_FORMAT_INFO present;
  float aspect;
  ASSERT_EQ(1, cap.GetFormat(&present, &aspect));
  // A precondition of the test: if the pin already had the chosen format, the check after Start
  // would prove nothing.
  ASSERT_EQ(0, CDShowCapture::FormatsEqual(&present, &chosen)) << "the pin starts in another format";
  ASSERT_EQ(1, cap.SetFormat(&chosen));
  cap.SetDirectDelivery(1);
  ASSERT_EQ(1, cap.Start(1));
  // The returned media type belongs to the test, which frees it after parsing; otherwise the task
  // memory count at the end would not be zero.
  AM_MEDIA_TYPE connected = zqsim::VideoDeviceCurrentFormat(id);
  VIDEO_FORMAT_INFO got;
  EXPECT_EQ(1, CDShowCapture::ParseMediaType(&connected, &got, nullptr));
  FreeMediaType(&connected);
  EXPECT_EQ(1, CDShowCapture::FormatsEqual(&chosen, &got))
      << got.width << "x" << got.height << " colour " << got.colorFormat;
  while (cap.Frames().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // I420 has a full luma plane and two quarter-size chroma planes, 1.5 bytes per pixel, so 460800
  // bytes in all.
  EXPECT_EQ(640 * 480 * 3 / 2, cap.Frames()[0].length);
  EXPECT_EQ(640, cap.Stride());
  cap.Close();
  EXPECT_EQ(0, ZqSimComLiveObjects());
  EXPECT_EQ(0, ZqSimTaskMemOutstanding());
}

// Places three entries with cut-off format blocks ahead of an intact one. Each must parse as
// unknown without ending the search, and must never be matched itself.
TEST_F(CaptureGraph, ShortFormatBlocksFromTheDeviceArePassedOver) {
  zqsim::VideoDevice d = zqsim::StandardVideoDevice(u"Short", captest::PathFor("short"));
  zqsim::VideoFormat a = captest::SmallYuy2();
  a.formatBytes = 40;  // not even a VIDEOINFOHEADER
  zqsim::VideoFormat b = captest::SmallYuy2();
  b.videoInfo2 = true;
  // Long enough for a VIDEOINFOHEADER of 88 bytes but short of the 112 that a VIDEOINFOHEADER2
  // needs, so the size has to be checked against the right structure.
  b.formatBytes = 100;
  zqsim::VideoFormat c = captest::SmallYuy2();
  c.subtype = MEDIASUBTYPE_RGB32;
  c.compression = BI_BITFIELDS;
  c.bitCount = 32;
  c.bitfieldMasks = true;
  // With BI_BITFIELDS the colour masks follow the header, so a block that ends at the header has
  // none to read.
  c.formatBytes = sizeof(VIDEOINFOHEADER);  // masks cut off
  d.formats.insert(d.formats.begin(), {a, b, c, captest::SmallYuy2()});
  int id = AddDevice(d);
  RecordingCapture cap;
  ASSERT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(id).c_str()));
  for (int i = 0; i < 3; ++i) {
    // Filled with non-zero values, so the checks below show that a failed parse clears the result
    // and does not just leave it alone.
    VIDEO_FORMAT_INFO parsed = {1, 1, ZQ_COLOR_FORMAT_RG24, 1};
    // A broken entry still has its place in the list and its capabilities, so the indexes of later
    // entries do not shift.
    ASSERT_NE(nullptr, cap.GetFormatCaps(i, &parsed));
    EXPECT_EQ(0, parsed.width);
    EXPECT_EQ(ZQ_COLOR_FORMAT_UNKNOWN, parsed.colorFormat);
  }
  VIDEO_FORMAT_INFO f = Yuy2(64, 48, kPeriod);
  EXPECT_EQ(1, cap.SetFormat(&f)) << "the intact entry after the broken ones";
  VIDEO_FORMAT_INFO rgb = {64, 48, ZQ_COLOR_FORMAT_RG32, kPeriod};
  // Entry c was given this size and colour format; the refusal shows that it is not matched
  // without its masks.
  EXPECT_EQ(0, cap.SetFormat(&rgb));
  cap.Close();
}

TEST_F(CaptureGraph, StartFailuresLeaveTheGraphStoppedAndThePinsApart) {
  // One refused connection is survived by a further attempt, two are not. The last case connects
  // but fails to start because the device only gets to an intermediate state.
  struct Case {
    int refuse;
    bool intermediate;
    int started;
  } cases[] = {{1, false, 1}, {2, false, 0}, {0, true, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.refuse << " " << c.intermediate);
    // Every pass uses the same device path, so the device of the previous pass has to go first.
    zqsim::RemoveAllVideoDevices();
    zqsim::VideoDevice d = zqsim::StandardVideoDevice(u"D", captest::PathFor("start"));
    d.formats.insert(d.formats.begin(), captest::SmallYuy2());
    d.refuseConnects = c.refuse;
    d.runIntermediate = c.intermediate;
    int id = AddDevice(d);
    RecordingCapture cap;
    ASSERT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(id).c_str()));
    VIDEO_FORMAT_INFO f = Yuy2(64, 48, kPeriod);
    ASSERT_EQ(1, cap.SetFormat(&f));
    EXPECT_EQ(c.started, cap.Start(1));
    EXPECT_EQ(c.started, cap.IsStarted());
    // The device must agree with the capture: after a failed Start it may not be left streaming.
    EXPECT_EQ(c.started == 1, zqsim::VideoDeviceIsStreaming(id));
    if (!c.started) {
      // The pins came apart: a new format can be set on the capture pin.
      VIDEO_FORMAT_INFO g = Yuy2(80, 64, kPeriod);
      // The new size, 80 by 64, fits the 16-pixel steps of SmallYuy2, so a refusal here would
      // point to pins still connected.
      EXPECT_EQ(1, cap.SetFormat(&g));
    }
    cap.Close();
  }
  EXPECT_EQ(0, ZqSimComLiveObjects());
}

// Tries one capture object on five targets in turn, each refused for a different reason, and then
// on a good device. Every failure must therefore release what it had obtained and leave the object
// ready for another Open.
TEST_F(CaptureGraph, OpenRefusesWhatItCannotDrive) {
  zqsim::VideoDevice noAmp = zqsim::StandardVideoDevice(u"NoAmp", captest::PathFor("noamp"));
  noAmp.procAmp = false;
  int noAmpId = AddDevice(noAmp);
  zqsim::VideoDevice onlyOther = zqsim::StandardVideoDevice(u"Mjpg", captest::PathFor("mjpg"));
  onlyOther.formats.erase(onlyOther.formats.begin(), onlyOther.formats.begin() + 12);  // MJPG, MPEG-2, audio
  // Together the two erases remove the first thirteen entries, and what remains gives Open no
  // format to offer.
  onlyOther.formats.erase(onlyOther.formats.begin());
  int otherId = AddDevice(onlyOther);
  // A path that does not fit the 260-character copy is refused, even when a
  // device carries it.
  std::u16string tail(240, u'x');
  zqsim::VideoDevice longPath = zqsim::StandardVideoDevice(u"Long", u"\\\\?\\usb#vid_5a51#" + tail);
  int longId = AddDevice(longPath);
  // Guards the test itself: the name must really be too long, since 260 characters leave no room
  // for the terminator.
  ASSERT_GE(zqsim::VideoDeviceDisplayName(longId).size(), 260u);
  RecordingCapture cap;
  EXPECT_EQ(0, cap.Open(zqsim::VideoDeviceDisplayName(noAmpId).c_str()));
  EXPECT_EQ(0, cap.Open(zqsim::VideoDeviceDisplayName(otherId).c_str()));
  EXPECT_EQ(0, cap.Open(zqsim::VideoDeviceDisplayName(longId).c_str()));
  EXPECT_EQ(0, cap.Open(u"@device:pnp:\\\\?\\nothing-here"));
  EXPECT_EQ(0, cap.Open(u"not a moniker"));
  EXPECT_EQ(0, ZqSimComLiveObjects()) << "a failed open releases everything";
  // The object is still usable.
  int ok = AddDevice(zqsim::StandardVideoDevice(u"Ok", captest::PathFor("ok")));
  EXPECT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(ok).c_str()));
  EXPECT_EQ(0, zq_wcscmp(zqsim::VideoDeviceDisplayName(ok).c_str(), cap.GetDevicePath()));
  EXPECT_EQ(0, cap.Open(zqsim::VideoDeviceDisplayName(ok).c_str())) << "an open capture is not opened over";
  // The refused second Open must not leave an additional filter behind, and the first one stays in
  // use.
  EXPECT_EQ(1, zqsim::VideoDeviceFilterCount(ok));
  cap.Close();
  EXPECT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(ok).c_str())) << "a closed capture opens again";
  cap.Close();
  EXPECT_EQ(0, ZqSimComLiveObjects());
}

TEST_F(CaptureGraph, ProcAmpPropertyFramesAndFilterInterfaces) {
  int id = AddDevice(zqsim::StandardVideoDevice(u"Std", captest::PathFor("std")));
  RecordingCapture cap;
  ASSERT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(id).c_str()));
  LONG v[6] = {};
  ASSERT_EQ(1, cap.GetProcAmp(VideoProcAmp_Brightness, v));
  EXPECT_EQ((std::vector<LONG>{-100, 100, 1, 0, VideoProcAmp_Flags_Manual, 0}), std::vector<LONG>(v, v + 6));
  // This device does not offer gamma, so reading fails here and setting fails below.
  EXPECT_EQ(0, cap.GetProcAmp(VideoProcAmp_Gamma, v));
  EXPECT_EQ(1, cap.SetProcAmp(VideoProcAmp_Brightness, 25, VideoProcAmp_Flags_Manual));
  EXPECT_EQ(25, zqsim::VideoDeviceProcAmpValue(id, VideoProcAmp_Brightness));
  // 500 lies outside the range of -100 to 100 reported above, and the request is refused.
  EXPECT_EQ(0, cap.SetProcAmp(VideoProcAmp_Brightness, 500, VideoProcAmp_Flags_Manual));
  EXPECT_EQ(0, cap.SetProcAmp(VideoProcAmp_Gamma, 1, VideoProcAmp_Flags_Manual));

  // Clears the call record, so the count of three below covers two successful calls and the one
  // made to fail.
  zqsim::ResetPropertyFrameCalls();
  EXPECT_EQ(1, cap.ShowFilterPropertyPage(nullptr));
  EXPECT_EQ("Capture Filter", zqsim::LastPropertyFrameCall().caption);
  EXPECT_EQ(1u, zqsim::LastPropertyFrameCall().objects);
  EXPECT_EQ(1, cap.ShowPinPropertyPage(nullptr));
  EXPECT_EQ("Capture", zqsim::LastPropertyFrameCall().caption);
  zqsim::SetPropertyFrameResult(E_FAIL);
  EXPECT_EQ(0, cap.ShowFilterPropertyPage(nullptr));
  EXPECT_EQ(3, zqsim::PropertyFrameCallCount());

  IAMStreamConfig* config = nullptr;
  EXPECT_EQ(1, cap.QueryFilterInterface(IID_IAMStreamConfig, (void**)&config)) << "found on the capture pin";
  ASSERT_NE(nullptr, config);
  // A successful query hands over a reference; without this release the object count at the end
  // would not reach zero.
  config->Release();
  IAMVideoProcAmp* amp = nullptr;
  EXPECT_EQ(1, cap.QueryFilterInterface(IID_IAMVideoProcAmp, (void**)&amp));
  ASSERT_NE(nullptr, amp);
  amp->Release();
  IReferenceClock* clock = nullptr;
  // An interface that is not found must be reported as 0, so no release follows.
  EXPECT_EQ(0, cap.QueryFilterInterface(IID_IReferenceClock, (void**)&clock));
  cap.Close();
  EXPECT_EQ(0, ZqSimComLiveObjects());
  EXPECT_EQ(0, ZqSimTaskMemOutstanding());
}

}  // namespace
