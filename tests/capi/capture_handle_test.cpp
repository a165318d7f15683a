// The capture handle's own rules: the fan-out order under one lock, the
// frame times, the shared user value, the encoder slots' refusals and 90 kHz
// times, snapshots, and the failures that must not leave a half-started or
// crashing handle.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "capi_fixture.h"
#include "capture/DShowCaptureEx.h"
#include "libcolorspace/ColorSpace.h"
#include "libcolorspace/ColorSpaceConverter.h"
#include "zqsim/debuglog.h"

using capitest::CApiTest;

namespace {

// 40 ms in units of 100 ns. The tests move the clock by half of it and delay the first frame by
// the other half, so frames arrive at 20, 60, 100 ms.
const int kPeriod = 400000;

// One callback call. The time is -1 for the plain callback, which gets none, and the frame number
// is read out of the picture itself, so a repeated or skipped picture shows.
struct Event {
  std::string what;
  void* user;
  int64_t time;
  int64_t frame;
};

// Guards g_events, which the callbacks fill on the capture's threads while the test runs on its
// own.
std::mutex g_eventsLock;
std::vector<Event> g_events;
int g_lockHeld = 0;

// Takes each picture to be 64x48 with 2 bytes a pixel, so it fits only handles set up by
// OpenSmall.
void Record(const char* what, const BYTE* frame, void* user, int64_t time) {
  std::lock_guard<std::mutex> lk(g_eventsLock);
  g_events.push_back({what, user, time, zqsim::FrameNumberOf(frame, 64 * 48 * 2)});
}
void Plain(const BYTE* frame, int, void* user) { Record("plain", frame, user, -1); }
void Timed(const BYTE* frame, int, void* user, int64_t time) { Record("timed", frame, user, time); }

// A handle whose lock can be probed from a callback.
class ProbedCapture : public CDShowCaptureEx {
 public:
  CVoIPCritSec* Lock() { return &m_lock; }
  int DirectDelivery() const { return m_bDirectDelivery; }
  const RAW_FRAME_INFO& FrameInfo() const { return m_frameInfo; }
};

// A capture whose delivery thread cannot start.
class NoThreadCapture : public CDShowCaptureEx {
 protected:
  // Returning 0 here makes the start of the delivery thread fail, after the graph has been set
  // running.
  int OnTimedTaskStart() override { return 0; }
};

class CaptureHandle : public CApiTest {
 protected:
  void SetUp() override {
    CApiTest::SetUp();
    CoInitialize(nullptr);
    std::lock_guard<std::mutex> lk(g_eventsLock);
    g_events.clear();
  }
  void TearDown() override {
    // COM is released before the base class checks that no thread is still initialised; the other
    // order would fail that check.
    CoUninitialize();
    CApiTest::TearDown();
  }
  // Opens a new device with the small format selected. The returned id lets a test ask the
  // simulated device itself whether it still streams.
  int OpenSmall(CDShowCaptureEx& cap, LONGLONG firstFrameDelay = -1) {
    const int id = AddOwnDevice("h", firstFrameDelay);
    EXPECT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(id).c_str()));
    VIDEO_FORMAT_INFO f = {64, 48, ZQ_COLOR_FORMAT_YUYV, kPeriod};
    EXPECT_EQ(1, cap.SetFormat(&f));
    return id;
  }
  static std::vector<Event> Events() {
    std::lock_guard<std::mutex> lk(g_eventsLock);
    return g_events;
  }
};

// Both callbacks are set for queued delivery, so two threads wait on the clock: the device's and
// the handle's delivery thread. The second registration replaces the user value of the first.
TEST_F(CaptureHandle, BothCallbacksRunInOrderWithTheLastUserValueAndTimesFromTheOrigin) {
  ProbedCapture cap;
  ZqSimClockSetVirtual(1, 0);
  // Frame times are compared as absolute numbers below, so the reference clock has to start from
  // the virtual clock's 0.
  ResetReferenceClock();
  OpenSmall(cap, kPeriod / 2);
  int first = 1, second = 2;
  cap.SetCallback(Plain, &first, 0);
  cap.SetCallbackEx(Timed, &second, 0);
  ASSERT_EQ(1, cap.Start(1));
  ASSERT_TRUE(Settle(2));
  // Twelve steps of 20 ms reach 240 ms. The clock moves on only when both threads wait again;
  // otherwise a late thread could skip a tick and the counts would vary from run to run.
  for (int i = 0; i < 2 * 6; ++i) {
    ZqSimClockAdvanceMs(20);
    ASSERT_TRUE(Settle(2));
  }
  cap.Close();
  auto ev = Events();
  // Frames arrive at 20, 60, 100 ... ms; delivery starts with two queued,
  // at the tick of 80 ms, and the last tick is at 240 ms.
  ASSERT_EQ(10u, ev.size());
  // Each frame gives a pair, plain before timed: event 7 is odd, so it is the timed call of frame
  // 3, stamped 800000 + 3 * 400000 = 2000000.
  for (size_t i = 0; i < ev.size(); ++i) {
    EXPECT_EQ(i % 2 ? "timed" : "plain", ev[i].what) << i;
    EXPECT_EQ(&second, ev[i].user) << "the two callbacks share the last user value";
    EXPECT_EQ((int64_t)(i / 2), ev[i].frame);
  }
  EXPECT_EQ(800000, ev[1].time) << "the first frame is stamped with the reference time at its delivery";
  for (int k = 1; k < 5; ++k)
    EXPECT_EQ(800000 + k * kPeriod, ev[2 * k + 1].time) << "later frames add the device's own time difference";
  EXPECT_EQ(64 * 2, cap.FrameInfo().stride);
  EXPECT_EQ(1, cap.FrameInfo().topDown);
  EXPECT_EQ(64, cap.FrameInfo().rect.right);
  EXPECT_EQ(48, cap.FrameInfo().rect.bottom);
}

TEST_F(CaptureHandle, TheOriginOfFrameTimesSurvivesStopAndStart) {
  ProbedCapture cap;
  ZqSimClockSetVirtual(1, 0);
  ResetReferenceClock();
  const int id = OpenSmall(cap, kPeriod / 2);
  int user = 0;
  // The last argument 1 delivers on the device's own thread as frames arrive, so only one thread
  // waits on the clock and the first stamp is 20 ms, not 80.
  cap.SetCallbackEx(Timed, &user, 1);
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(1, cap.Start(1));
    ASSERT_TRUE(Settle(1));
    for (int i = 0; i < 4; ++i) {
      ZqSimClockAdvanceMs(20);
      ASSERT_TRUE(Settle(1));
    }
    cap.Stop();
    EXPECT_FALSE(zqsim::VideoDeviceIsStreaming(id));
    // This gap makes the two possible origins differ: stamped by arrival, the first frame of the
    // second run would carry 11000000 (1100 ms) instead of 200000.
    ZqSimClockAdvanceMs(1000);
  }
  cap.Close();
  auto ev = Events();
  ASSERT_EQ(4u, ev.size()) << "two frames per run, delivered as they arrive";
  EXPECT_EQ(200000, ev[0].time);
  EXPECT_EQ(200000 + kPeriod, ev[1].time);
  // The device restarts its own clock at the second run, whose frames then
  // continue from the first origin instead of the time they arrived.
  EXPECT_EQ(ev[0].time, ev[2].time);
  EXPECT_EQ(ev[1].time, ev[3].time);
}

// The helper thread may only try the lock: the callback waits for it in join while holding the
// lock, so a blocking call would never return. The last call passes the same user value and 1
// again, because both are shared with the timed callback and the next frame still needs the handle
// pointer and direct delivery.
void LockProbe(const BYTE*, int, void* user, int64_t) {
  auto* cap = static_cast<ProbedCapture*>(user);
  // The callback runs with the handle's lock held by this thread: another
  // thread cannot take it now.
  int taken = -1;
  std::thread other([&] {
    taken = cap->Lock()->TryLock();
    if (taken) cap->Lock()->Unlock();
  });
  other.join();
  if (taken == 0) ++g_lockHeld;
  // The lock is recursive: the same handle can be called from its callback.
  cap->SetCallback(nullptr, user, 1);
}

TEST_F(CaptureHandle, CallbacksRunUnderTheHandleLockOnTheStreamingThreadWithDirectDelivery) {
  ProbedCapture cap;
  ZqSimClockSetVirtual(1, 0);
  OpenSmall(cap, kPeriod / 2);
  g_lockHeld = 0;
  cap.SetCallbackEx(LockProbe, &cap, 1);
  EXPECT_EQ(1, cap.DirectDelivery());
  ASSERT_EQ(1, cap.Start(1));
  ASSERT_TRUE(Settle(1)) << "direct delivery runs no delivery thread";
  for (int i = 0; i < 4; ++i) {
    ZqSimClockAdvanceMs(20);
    ASSERT_TRUE(Settle(1));
  }
  cap.Close();
  // Four steps of 20 ms bring the frames of 20 and 60 ms, and both calls must have found the lock
  // held.
  EXPECT_EQ(2, g_lockHeld);
  EXPECT_EQ(1, cap.DirectDelivery());
  cap.SetCallback(nullptr, nullptr, 0);
  EXPECT_EQ(0, cap.DirectDelivery()) << "the plain callback clears direct delivery";
}

// No callback has asked for direct delivery, so the start depends on the delivery thread. Its
// failure has to undo what was already running.
TEST_F(CaptureHandle, ADeliveryThreadThatCannotStartFailsTheStart) {
  NoThreadCapture cap;
  const int id = OpenSmall(cap);
  EXPECT_EQ(0, cap.Start(1));
  EXPECT_EQ(0, cap.IsStarted());
  EXPECT_FALSE(zqsim::VideoDeviceIsStreaming(id)) << "the graph is stopped again";
  cap.Close();
}

// Each case spoils one thing only, so a refusal can be traced to it. ForceKeyFrame then returns 0
// as proof that the slot stayed empty.
TEST_F(CaptureHandle, EncoderSlotsRefuseWhatTheyCannotEncode) {
  _H264_ENCODER_PARAM p = {64, 48, kPeriod, 1000, 4, 100, 30, 1, 0, 0, 0};
  auto onFrame = [](const BYTE*, int, const ENCODED_FRAME_INFO*, int, void*) {};
  struct Case {
    const char* what;
    _ZQ_COLOR_FORMAT format;
    int duration;
    int slot;
  };
  const Case cases[] = {
      {"UYVY is no encoder input", ZQ_COLOR_FORMAT_UYVY, kPeriod, 0},
      {"RGB24 is no encoder input", ZQ_COLOR_FORMAT_RG24, kPeriod, 0},
      {"zero duration", ZQ_COLOR_FORMAT_YUYV, 0, 0},
      {"negative duration", ZQ_COLOR_FORMAT_YUYV, -1, 1},
      {"slot below 0", ZQ_COLOR_FORMAT_YUYV, kPeriod, -1},
      {"slot above 3", ZQ_COLOR_FORMAT_YUYV, kPeriod, 4},
  };
  CDShowCaptureEx cap;
  const int id = AddOwnDevice("enc");
  ASSERT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(id).c_str()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each colour format is offered by the device at a size and period of its own. SetFormat must
    // succeed, or the refusal after it would not be the encoder's.
    VIDEO_FORMAT_INFO f = {c.format == ZQ_COLOR_FORMAT_UYVY ? 1280 : 640, c.format == ZQ_COLOR_FORMAT_UYVY ? 720 : 480,
                           c.format, c.format == ZQ_COLOR_FORMAT_UYVY ? 333667 : 333333};
    if (c.format == ZQ_COLOR_FORMAT_YUYV) f = {1920, 1080, c.format, 333333};
    ASSERT_EQ(1, cap.SetFormat(&f));
    p.frameDuration = c.duration;
    EXPECT_EQ(0, cap.OpenH264Encoder(&p, onFrame, nullptr, c.slot));
    EXPECT_EQ(0, cap.ForceKeyFrame(c.slot));
    // The pointer is no real muxer, so the call must be turned down on the slot alone, before the
    // pointer is used.
    EXPECT_EQ(0, cap.SetMP4VideoSink(reinterpret_cast<CMP4MuxerModule*>(&cap), c.slot)) << "an empty slot";
  }
  EXPECT_EQ(0, cap.OpenH264Encoder(nullptr, onFrame, nullptr, 0));
  // Parameters no encoder takes leave the slot empty.
  p.frameDuration = kPeriod;
  // Three copies of a valid set, each with one bad value: an odd width, too high a bitrate, too
  // tall an output.
  _H264_ENCODER_PARAM odd = p, fast = p, tall = p;
  odd.width = 63;
  fast.bitrate = 70000;  // beyond the encoder's 16 bits
  tall.outputHeight = 8192;
  for (const _H264_ENCODER_PARAM& bad : {odd, fast, tall}) {
    EXPECT_EQ(0, cap.OpenH264Encoder(&bad, onFrame, nullptr, 2)) << bad.width << " " << bad.bitrate;
    EXPECT_EQ(0, cap.ForceKeyFrame(2));
  }
  // The same empty slot refuses a sink but accepts null, so callers can unbind without knowing
  // whether an encoder is open.
  EXPECT_EQ(1, cap.SetMP4VideoSink(nullptr, 0)) << "unbinding always succeeds";
  // Closing a slot that does not exist, or one that is empty, must simply do nothing.
  cap.CloseH264Encoder(5);
  cap.CloseH264Encoder(0);
}

TEST(EncodedFrameTimes, FrameIndexOneFrameEarlyPlusTheReorderingDelay) {
  // The index term is (n - 1) * 9 * duration / 1000, which turns 100 ns units into 90 kHz ticks.
  // Division cuts toward zero: n = 0 gives -2999.997 and so -2999, n = 3 gives 5999.994 and so
  // 5999.
  const int64_t expected[] = {-2999, 0, 2999, 5999, 8999};
  for (int n = 0; n < 5; ++n) EXPECT_EQ(expected[n], CDShowCaptureEx::EncodedFrameTime(n, 333333, 0, 0)) << n;
  // The encoder's own stamps add only their difference.
  EXPECT_EQ(2999 + 3003, CDShowCaptureEx::EncodedFrameTime(2, 333333, 93003, 90000));
  // Ten hours of 30 frames per second: the index term does not wrap.
  const int n = 10 * 3600 * 30;
  // Here n is 1080000 and the result 3239993760, above the 2147483647 of 32 bits. The product
  // before the division would pass that limit already at n - 1 = 716, so it needs 64 bits
  // throughout.
  EXPECT_EQ((int64_t)(n - 1) * 9 * 333333 / 1000, CDShowCaptureEx::EncodedFrameTime(n, 333333, 0, 0));
  EXPECT_GT(CDShowCaptureEx::EncodedFrameTime(n, 333333, 0, 0), (int64_t)INT32_MAX);
}

// Fills a slot by hand, so that OnEncodedFrame can be driven without an encoder. The count starts
// at 0 because the frame times are worked out from it.
class CountingSlotCapture : public CDShowCaptureEx {
 public:
  void FillSlot(int slot, ENCODED_FRAME_CALLBACK cb, void* user, int duration) {
    m_slots[slot].callback = cb;
    m_slots[slot].user = user;
    m_slots[slot].frameDuration = duration;
    m_slots[slot].count = 0;
  }
};

std::vector<ENCODED_FRAME_INFO> g_encoded;
void OnEncoded(const BYTE*, int length, const ENCODED_FRAME_INFO* info, int infoSize, void*) {
  // A call with another length or info size is left out, and then shows as a missing entry in the
  // count.
  if (infoSize == 32 && length == 5) g_encoded.push_back(*info);
}

TEST_F(CaptureHandle, EncodedFramesComeBackWithRebuiltInfoPerSlot) {
  CountingSlotCapture cap;
  cap.FillSlot(1, OnEncoded, nullptr, 333333);
  g_encoded.clear();
  const BYTE data[5] = {0, 0, 0, 1, 0x65};
  ENCODED_FRAME_INFO in;
  // The filler makes every byte of the input nonzero, so the zeros expected in the output can only
  // come from an info built anew, not from a copy.
  memset(&in, 0xEE, sizeof in);
  in.keyFrame = 1;
  // Both stamps are equal, so their difference adds nothing and only the frame index moves the
  // time: -2999, 0, 2999.
  in.timeStamp = 1000;
  in.decodeTimeStamp = 1000;
  for (int i = 0; i < 3; ++i) cap.OnEncodedFrame(data, 5, &in, 32, 1);
  cap.OnEncodedFrame(data, 5, &in, 32, 7);   // no such slot
  cap.OnEncodedFrame(data, 5, &in, 16, 1);   // short info
  // Five calls, three entries: the unknown slot 7 and the 16-byte info are dropped, and neither
  // may advance the count of slot 1.
  ASSERT_EQ(3u, g_encoded.size());
  EXPECT_EQ(-2999, (int64_t)g_encoded[0].timeStamp);
  EXPECT_EQ(0u, g_encoded[1].timeStamp);
  EXPECT_EQ(2999u, g_encoded[2].timeStamp);
  for (auto& e : g_encoded) {
    EXPECT_EQ(1, e.keyFrame);
    EXPECT_EQ(0, e.decodeTimeStamp);
    for (BYTE b : e.zero) EXPECT_EQ(0, b);
  }
}

// A file that does not exist gives an empty vector too, which the snapshot test uses to show that
// no sixth picture was written.
std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(f), {});
}

// The snapshot writer works on a thread of its own: wait until its job is
// done, giving it more frames now and then (one that arrives while the
// writer is busy with two is dropped).
bool WaitForSnapshots(CDShowCaptureEx& cap, int waiters) {
  // Gives up after about five seconds of real time. Every 50th pass moves the clock half a period,
  // so a new frame comes with every second move; the inner loop then lets the threads settle, as
  // the fixture's own helper is protected. The number of waiters must match the delivery mode: 2
  // queued, 1 direct.
  for (int i = 0; i < 5000 && cap.IsSnapshotRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (i % 50 == 49) {
      ZqSimClockAdvanceMs(20);
      for (int k = 0; k < 10000 && !(ZqSimClockTimedWaiters() == waiters &&
                                      ZqSimClockNextDeadline() > ZqSimClockNow100ns());
           ++k)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  return !cap.IsSnapshotRunning();
}

TEST_F(CaptureHandle, SnapshotWritesTheNextFramesAsBmpAndRefusesWhileAJobRuns) {
  CDShowCaptureEx cap;
  ZqSimClockSetVirtual(1, 0);
  OpenSmall(cap, kPeriod / 2);
  char dir[] = "/tmp/zqsnapXXXXXX";
  // mkdtemp writes the final name into the array itself, so dir holds the real folder from here
  // on.
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string pattern = std::string(dir) + "/shot%02d.bmp";
  std::u16string wide(pattern.begin(), pattern.end());
  EXPECT_EQ(0, cap.CreateSnapShotEx((std::u16string(dir, dir + strlen(dir)) + u"/%d%d.bmp").c_str(), 2, 90))
      << "a name with two conversions is no pattern";
  // The job is accepted before the capture runs and waits for frames. Until all five pictures are
  // done, both snapshot calls are refused.
  ASSERT_EQ(1, cap.CreateSnapShotEx(wide.c_str(), 5, 90));
  EXPECT_EQ(0, cap.CreateSnapShotEx(wide.c_str(), 5, 90)) << "a job is running";
  EXPECT_EQ(0, cap.CreateSnapShot(wide.c_str(), 90));
  ASSERT_EQ(1, cap.Start(1));
  ASSERT_TRUE(Settle(2));
  // Queued delivery hands out frames at 80, 120, 160, 200, 240 and 280 ms: six for five pictures,
  // with more from WaitForSnapshots if the writer drops some.
  for (int i = 0; i < 2 * 7; ++i) {
    ZqSimClockAdvanceMs(20);
    ASSERT_TRUE(Settle(2));
  }
  ASSERT_TRUE(WaitForSnapshots(cap, 2));
  cap.Close();
  for (int i = 0; i < 5; ++i) {
    char name[64];
    snprintf(name, sizeof name, "/shot%02d.bmp", i);
    const std::string path = std::string(dir) + name;
    std::vector<BYTE> bmp = ReadFile(path);
    // Two headers of 14 and 40 bytes, then 9216 bytes of pixels. A row of 64 * 3 = 192 bytes is a
    // multiple of 4, so BMP adds no padding; another width could need some.
    ASSERT_EQ(14u + 40u + 64u * 48u * 3u, bmp.size()) << path;
    EXPECT_EQ('B', bmp[0]);
    EXPECT_EQ('M', bmp[1]);
    // An independent reader agrees on the picture.
    const std::string cmd = "ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    char line[128] = {};
    ASSERT_NE(nullptr, fgets(line, sizeof line, p));
    pclose(p);
    EXPECT_EQ(std::string("bmp,64,48\n"), line);
    remove(path.c_str());
  }
  char extra[64];
  snprintf(extra, sizeof extra, "%s/shot05.bmp", dir);
  EXPECT_TRUE(ReadFile(extra).empty()) << "only five pictures";
  rmdir(dir);
}

// The pattern is a caller's string and only an integer is passed with it, so %s or %n would treat
// that number as a pointer. A refused pattern gives an empty name, while a doubled percent sign is
// plain text.
TEST(SnapshotNames, OnlyOneIntegerConversionIsHonoured) {
  EXPECT_EQ(u"a7.bmp", CVideoSnapshotModule::FormatPictureName(u"a%d.bmp", 7));
  EXPECT_EQ(u"a007.bmp", CVideoSnapshotModule::FormatPictureName(u"a%03d.bmp", 7));
  EXPECT_EQ(u"50%_3.bmp", CVideoSnapshotModule::FormatPictureName(u"50%%_%d.bmp", 3));
  EXPECT_EQ(u"", CVideoSnapshotModule::FormatPictureName(u"%s.bmp", 1));
  EXPECT_EQ(u"", CVideoSnapshotModule::FormatPictureName(u"%d_%d.bmp", 1));
  EXPECT_EQ(u"", CVideoSnapshotModule::FormatPictureName(u"%n.bmp", 1));
}

}  // namespace

namespace {

std::string Probe(const std::string& args) {
  // Error messages are merged into the output, so a comparison with the exact expected text fails
  // on any complaint as well.
  FILE* p = popen(("ffprobe -v error " + args + " 2>&1").c_str(), "r");
  std::string out;
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

TEST_F(CaptureHandle, ABoundAviRecorderReceivesEveryFrameAsAKeyFrame) {
  CDShowCaptureEx cap;
  ZqSimClockSetVirtual(1, 0);
  OpenSmall(cap, kPeriod / 2);
  char dir[] = "/tmp/zqaviXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string path = std::string(dir) + "/rec.avi";
  const std::u16string wide(path.begin(), path.end());
  CAVIFile2 avi;
  EXPECT_EQ(0, avi.Begin()) << "not created";
  ASSERT_EQ(1, avi.Create(wide.c_str()));
  EXPECT_EQ(0, avi.Begin()) << "a file without streams";
  // Binding hands the handle's current format to the recorder: Begin failed for want of a stream
  // just above and succeeds after this. The format therefore has to be set before, and the binding
  // made before Begin.
  ASSERT_EQ(1, cap.SetAVIFile(&avi));
  const BYTE byte = 0;
  EXPECT_EQ(0, avi.WriteStream(0, &byte, 1, -1, 1)) << "not started";
  ASSERT_EQ(1, avi.Begin());
  EXPECT_EQ(1, avi.IsStarted());
  EXPECT_EQ(0, avi.SetAudioFormat(48000, 2, 16)) << "the header is laid out";
  zqsim::DebugLogClear();
  ASSERT_EQ(1, cap.Start(1));
  ASSERT_TRUE(Settle(2));
  for (int i = 0; i < 2 * 6; ++i) {
    ZqSimClockAdvanceMs(20);
    ASSERT_TRUE(Settle(2));
  }
  cap.Close();
  EXPECT_EQ(1, cap.SetAVIFile(nullptr));
  avi.Close();
  EXPECT_EQ(0, avi.IsStarted());
  size_t writes = 0;
  // Each frame logs one write to stream 0 of 64 * 48 * 2 = 6144 bytes. A line of any other size or
  // stream adds nothing, so the count of 5 also checks the sizes.
  for (const std::string& line : zqsim::DebugLogLines()) writes += line == "avi2 WriteStream:0-6144\n";
  EXPECT_EQ(5u, writes);
  EXPECT_EQ("rawvideo,64,48,25/1,5\n",
            Probe("-count_frames -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_frames -of "
                  "csv=p=0 " + path));
  remove(path.c_str());
  rmdir(dir);
}

}  // namespace

namespace {

std::vector<BYTE> g_firstFrame;
void CopyFirst(const BYTE* frame, int, void*) {
  // Keeps only the first frame delivered, so the vector must be cleared before the capture starts.
  if (g_firstFrame.empty()) g_firstFrame.assign(frame, frame + 64 * 48 * 2);
}

TEST_F(CaptureHandle, AJpegSnapshotHoldsThePictureOfTheFrameItWasTakenFrom) {
  CDShowCaptureEx cap;
  ZqSimClockSetVirtual(1, 0);
  OpenSmall(cap, kPeriod / 2);
  char dir[] = "/tmp/zqjpgXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  // The capital extension is deliberate test input: the name must still select JPEG, which the
  // codec check below confirms.
  const std::string path = std::string(dir) + "/Shot.JPG";
  g_firstFrame.clear();
  cap.SetCallback(CopyFirst, nullptr, 1);
  // Requested before the start, so that the snapshot and CopyFirst both take the very first frame;
  // later, the two pictures could differ.
  ASSERT_EQ(1, cap.CreateSnapShot(std::u16string(path.begin(), path.end()).c_str(), 95));
  ASSERT_EQ(1, cap.Start(1));
  ASSERT_TRUE(Settle(1));
  for (int i = 0; i < 4; ++i) {
    ZqSimClockAdvanceMs(20);
    ASSERT_TRUE(Settle(1));
  }
  ASSERT_TRUE(WaitForSnapshots(cap, 1));
  cap.Close();
  ASSERT_EQ(64u * 48u * 2u, g_firstFrame.size());
  EXPECT_EQ("mjpeg,64,48\n", Probe("-show_entries stream=codec_name,width,height -of csv=p=0 " + path));
  // Decoded by an independent reader, the picture is the frame converted to
  // BGR, top row first, within what JPEG at quality 95 loses.
  FILE* p = popen(("ffmpeg -v error -i " + path + " -f rawvideo -pix_fmt bgr24 -").c_str(), "r");
  ASSERT_NE(nullptr, p);
  // One byte more than a picture needs: output that is too long would then read as 9217 bytes and
  // fail the size check.
  std::vector<BYTE> decoded(64 * 48 * 3 + 1);
  const size_t got = fread(decoded.data(), 1, decoded.size(), p);
  pclose(p);
  ASSERT_EQ(64u * 48u * 3u, got);
  // The writer takes packed 4:2:2 pictures through YV12 to BGR.
  CColorSpaceConverter c, toBgr;
  ASSERT_EQ(1, c.SetFormats(FOURCC_YUYV, FOURCC_YV12));
  ASSERT_EQ(1, toBgr.SetFormats(FOURCC_YV12, FOURCC_RG24));
  // YV12 has a full brightness plane and two quarter-size colour planes, 64 * 48 * 3 / 2 = 4608
  // bytes. Going through it loses colour detail just as the writer does, so only JPEG's own loss
  // remains in the comparison.
  std::vector<BYTE> planar(64 * 48 * 3 / 2), expected(64 * 48 * 3);
  ASSERT_EQ(1, c.Convert(g_firstFrame.data(), 128, 64, 48, 0, 0, planar.data(), 64, 64, 48, 0, 0, 64, 48, 0));
  ASSERT_EQ(1, toBgr.Convert(planar.data(), 64, 64, 48, 0, 0, expected.data(), 64 * 3, 64, 48, 0, 0, 64, 48, 0));
  // Row by row, so that a picture upside down (whose marker rows land at
  // the wrong end) cannot pass.
  for (int y = 0; y < 48; ++y) {
    long rowDiff = 0;
    for (int x = 0; x < 64 * 3; ++x) rowDiff += std::abs((int)expected[y * 192 + x] - (int)decoded[y * 192 + x]);
    // The mean difference per byte must stay below 2, so a row's 192 bytes may differ by less than
    // 384 in sum.
    EXPECT_LT((double)rowDiff / 192, 2.0) << "row " << y;
  }
  remove(path.c_str());
  rmdir(dir);
}

}  // namespace
