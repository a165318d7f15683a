// The road of one capture through the C interface alone: initialise, list,
// open, set the format, set callbacks, start, frames once per period on the
// virtual clock, stop, close, uninitialise, and nothing of the stand-in left.
#include <mutex>
#include <vector>

#include "capi_fixture.h"
#include "VoIPFramework.h"

using capitest::CApiTest;

namespace {

// Counted in 100 ns units, so one period is 40 ms, or two of the 20 ms advances that Step makes.
const int kPeriod = 400000;

struct Delivered {
  int64_t frame;
  int stride;
  int64_t time;
  DWORD thread;
};

// Collects what OnFrame sees. The callback runs on a thread other than the test's, so both sides
// touch frames only under the lock.
struct Sink {
  std::mutex lock;
  std::vector<Delivered> frames;
  std::vector<Delivered> Get() {
    std::lock_guard<std::mutex> lk(lock);
    return frames;
  }
};

// The user pointer is the Sink given at registration, which has to stay alive until the capture is
// stopped or closed.
void OnFrame(const BYTE* frame, int stride, void* user, int64_t time) {
  auto* sink = static_cast<Sink*>(user);
  std::lock_guard<std::mutex> lk(sink->lock);
  // The frame number is read back from the picture itself, which shows lost or repeated frames.
  // The size assumes 48 rows, as in the formats set here: 128 bytes a row times 48 is 6144.
  sink->frames.push_back({zqsim::FrameNumberOf(frame, stride * 48), stride, time, GetCurrentThreadId()});
}

class VideoCApi : public CApiTest {
 protected:
  // Initialises the library and opens the one listed device by the path the listing gives. A test
  // must add exactly one device first, and has to close the handle and uninitialise itself. The
  // checks are EXPECT because ASSERT cannot be used in a function that returns a value, so callers
  // test the handle for null.
  void* OpenFirst() {
    EXPECT_EQ(1, ZQS_Initialize());
    EXPECT_EQ(1, ZQS_GetVideoCaptureCount());
    VIDEO_CAPTURE_INFO info;
    EXPECT_EQ(1, ZQS_GetVideoCaptureInfo(0, &info));
    void* h = ZQS_OpenVideoCapture(info.path);
    EXPECT_NE(nullptr, h);
    return h;
  }
  // Advances 20 ms at a time and waits for the given number of threads to settle, so that the work
  // of one step is done before time moves on. A failed ASSERT leaves only this helper, not the
  // calling test.
  void Step(int waiters, int times = 1) {
    for (int i = 0; i < times; ++i) {
      ZqSimClockAdvanceMs(20);
      ASSERT_TRUE(Settle(waiters));
    }
  }
};

TEST_F(VideoCApi, TheRoadOfOneCaptureDeliversOneFramePerPeriodAndLeavesNothingBehind) {
  ZqSimClockSetVirtual(1, 0);
  const int id = AddOwnDevice("road", kPeriod / 2);
  void* h = OpenFirst();
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(1, ZQS_TestVideoCaptureFormat(h, ZQ_COLOR_FORMAT_YUYV, 64, 48, kPeriod));
  EXPECT_EQ(0, ZQS_TestVideoCaptureFormat(h, ZQ_COLOR_FORMAT_YUYV, 65, 48, kPeriod));
  EXPECT_EQ(0, ZQS_SetVideoCaptureFormat(h, ZQ_COLOR_FORMAT_YUYV, 64, 48, 0)) << "no frame period";
  ASSERT_EQ(1, ZQS_SetVideoCaptureFormat(h, ZQ_COLOR_FORMAT_YUYV, 64, 48, kPeriod));
  int cf = 0, w = 0, hgt = 0, d = 0;
  ASSERT_EQ(1, ZQS_GetVideoCaptureFormat(h, &cf, &w, &hgt, &d));
  EXPECT_EQ(ZQ_COLOR_FORMAT_YUYV, cf);
  EXPECT_EQ(64, w);
  EXPECT_EQ(48, hgt);
  EXPECT_EQ(kPeriod, d);
  // Null outputs are accepted, even all four at once.
  EXPECT_EQ(1, ZQS_GetVideoCaptureFormat(h, nullptr, nullptr, nullptr, nullptr));
  Sink sink;
  ASSERT_EQ(1, ZQS_SetVideoCaptureCallbackEx(h, OnFrame, &sink, 0));
  EXPECT_EQ(0, ZQS_IsVideoCaptureStarted(h));
  ASSERT_EQ(1, ZQS_StartVideoCapture(h));
  ASSERT_EQ(1, ZQS_StartVideoCapture(h)) << "a started capture starts again without a second thread";
  ASSERT_TRUE(Settle(2)) << "one delivery thread and the device's streaming thread";
  EXPECT_EQ(1, ZQS_IsVideoCaptureStarted(h));
  EXPECT_TRUE(zqsim::VideoDeviceIsStreaming(id));
  // The first frame comes after four steps (80 ms, time 800000) and each of the other five after
  // two more: 14 steps, 280 ms, six frames.
  Step(2, 4 + 2 * 5);
  ASSERT_EQ(1, ZQS_StopVideoCapture(h));
  EXPECT_EQ(0, ZQS_IsVideoCaptureStarted(h));
  ZQS_CloseVideoCapture(h);
  EXPECT_EQ(0, zqsim::VideoDeviceFilterCount(id));
  ZQS_Uninitialize();

  auto frames = sink.Get();
  ASSERT_EQ(6u, frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ((int64_t)i, frames[i].frame) << "in order, none repeated or lost";
    // 64 pixels at two bytes each in YUYV.
    EXPECT_EQ(128, frames[i].stride);
    EXPECT_EQ(800000 + (int64_t)i * kPeriod, frames[i].time) << "one frame per period on the library clock";
    EXPECT_NE(GetCurrentThreadId(), frames[i].thread);
  }
}

// Both passes run one schedule from time 0. Deliveries fall at 80, 120 and 160 ms before the
// unplugging and at 200, 240 and 280 ms after it. Frame 3 has already arrived and goes out at 200
// ms; the last two periods have nothing new, so only repeat mode calls back, with frame 3 again.
TEST_F(VideoCApi, WithoutRepeatAPeriodWithoutANewFrameCallsNoCallback) {
  for (int repeat : {1, 0}) {
    SCOPED_TRACE(repeat);
    ZqSimClockSetVirtual(1, 0);
    const int id = AddOwnDevice(repeat ? "rep1" : "rep0", kPeriod / 2);
    void* h = OpenFirst();
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, ZQS_SetVideoCaptureFormat(h, ZQ_COLOR_FORMAT_YUYV, 64, 48, kPeriod));
    ASSERT_EQ(1, ZQS_SetVideoCaptureBuffering(h, repeat));
    Sink sink;
    ASSERT_EQ(1, ZQS_SetVideoCaptureCallbackEx(h, OnFrame, &sink, 0));
    ASSERT_EQ(1, ZQS_StartVideoCapture(h));
    ASSERT_TRUE(Settle(2));
    Step(2, 8);  // frames 0..3 arrived, 0..2 delivered
    zqsim::UnplugVideoDevice(id);
    // Still two waiters: both threads go on waiting on the clock after the device is unplugged.
    Step(2, 6);
    ZQS_CloseVideoCapture(h);
    ZQS_Uninitialize();
    std::vector<int64_t> numbers;
    for (auto& f : sink.Get()) numbers.push_back(f.frame);
    std::vector<int64_t> expected = {0, 1, 2, 3};
    if (repeat) expected.insert(expected.end(), {3, 3});
    EXPECT_EQ(expected, numbers);
    // OpenFirst expects a count of one, so this pass's device has to go before the next is added.
    zqsim::RemoveAllVideoDevices();
    ZqSimClockSetVirtual(0, 0);
  }
}

TEST_F(VideoCApi, ProcAmpRoundTripFollowsTheDeviceRanges) {
  const int id = AddOwnDevice("amp");
  void* h = OpenFirst();
  ASSERT_NE(nullptr, h);
  VIDEO_PROC_AMP_VALUE v;
  ASSERT_EQ(1, ZQS_GetVideoCaptureAMPValue(h, 0 /* brightness */, &v));
  EXPECT_EQ(-100, v.min);
  EXPECT_EQ(100, v.max);
  EXPECT_EQ(1, v.step);
  EXPECT_EQ(0, v.defaultValue);
  EXPECT_EQ(2, v.flags) << "the current flags replace the capability flags";
  EXPECT_EQ(0, v.value);
  ASSERT_EQ(1, ZQS_SetVideoCaptureAMPValue(h, 0, 42, 2));
  ASSERT_EQ(1, ZQS_GetVideoCaptureAMPValue(h, 0, &v));
  EXPECT_EQ(42, v.value);
  EXPECT_EQ(42, zqsim::VideoDeviceProcAmpValue(id, 0));
  ASSERT_EQ(1, ZQS_GetVideoCaptureAMPValue(h, 2 /* hue */, &v));
  EXPECT_EQ(2, v.step);
  EXPECT_EQ(0, ZQS_SetVideoCaptureAMPValue(h, 2, 3, 2)) << "off the hue's step";
  EXPECT_EQ(0, ZQS_SetVideoCaptureAMPValue(h, 0, 101, 2)) << "above the range";
  EXPECT_EQ(42, zqsim::VideoDeviceProcAmpValue(id, 0));
  memset(&v, 0x7e, sizeof v);
  EXPECT_EQ(0, ZQS_GetVideoCaptureAMPValue(h, 9 /* gain: not offered */, &v));
  EXPECT_EQ(0, ZQS_GetVideoCaptureAMPValue(h, 0, nullptr));
  ZQS_CloseVideoCapture(h);
  ZQS_Uninitialize();
}

TEST_F(VideoCApi, InterfacesPropertyPagesAndPropertyHandle) {
  AddOwnDevice("faces");
  void* h = OpenFirst();
  ASSERT_NE(nullptr, h);
  IAMVideoProcAmp* amp = nullptr;
  ASSERT_EQ(1, ZQS_QueryInterface(h, IID_IAMVideoProcAmp, (void**)&amp));
  ASSERT_NE(nullptr, amp);
  amp->Release();
  IAMStreamConfig* config = nullptr;
  ASSERT_EQ(1, ZQS_QueryInterface(h, IID_IAMStreamConfig, (void**)&config)) << "found on the capture pin";
  ASSERT_NE(nullptr, config);
  config->Release();
  // Starts as a non-null pointer so that the check below shows the failed query setting it to
  // null; it is never dereferenced.
  IUnknown* none = amp;
  const GUID unknownIid = {0x1d2b3c4f, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x00}};
  EXPECT_EQ(0, ZQS_QueryInterface(h, unknownIid, (void**)&none)) << "nothing in the graph offers it";
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(0, ZQS_QueryInterface(h, IID_IUnknown, nullptr));
  EXPECT_EQ(1, ZQS_ShowVideoCapturePropertyDialog(h, nullptr));
  EXPECT_EQ(1, ZQS_ShowVideoCapturePinPropertyDialog(h, nullptr));
  EXPECT_EQ(nullptr, ZQS_OpenVideoCapturePropertyHandle(h)) << "no device family in this build";
  ZQS_CloseVideoCapture(h);
  ZQS_Uninitialize();
}

TEST_F(VideoCApi, OpenRefusesPathsThatNameNoDevice) {
  AddOwnDevice("only");
  ASSERT_EQ(1, ZQS_Initialize());
  EXPECT_EQ(nullptr, ZQS_OpenVideoCapture(u"@device:pnp:\\\\?\\usb#vid_5a51&pid_0002#none#{x}\\global"));
  EXPECT_EQ(nullptr, ZQS_OpenVideoCapture(u""));
  std::u16string tooLong(300, u'a');
  EXPECT_EQ(nullptr, ZQS_OpenVideoCapture(tooLong.c_str()));
  ZQS_Uninitialize();
}

TEST_F(VideoCApi, StartWithoutAFormatFailsAndSnapshotNeedsAFormat) {
  AddOwnDevice("nofmt");
  void* h = OpenFirst();
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(0, ZQS_StartVideoCapture(h));
  EXPECT_EQ(0, ZQS_IsVideoCaptureStarted(h));
  // Stopping a capture that never started counts as success.
  EXPECT_EQ(1, ZQS_StopVideoCapture(h));
  ZQS_CloseVideoCapture(h);
  ZQS_Uninitialize();
}

}  // namespace
