// The capture handle's fan-out, watched through doubles of its services:
// the order within one frame, the encoder parameters a slot opens with, the
// rebuilt encoded-frame times, the replacement of a slot's encoder (whose
// drained frames are dropped), and the encoders a closing handle closes.
#include <cstring>
#include <mutex>

#include "capi_fixture.h"
#include "mux/MP4MuxerModule.h"
#include "slot_doubles.h"

using capitest::CApiTest;

namespace {

// In units of 100 ns: 40 ms a frame, 25 frames a second, or 3600 ticks of a 90 kHz clock.
const int kPeriod = 400000;

void Plain(const BYTE*, int stride, void*) { slotdouble::Log("plain " + std::to_string(stride)); }
void Timed(const BYTE*, int stride, void*, int64_t) { slotdouble::Log("timed " + std::to_string(stride)); }

struct EncodedSeen {
  int slot;
  int length;
  int64_t time;
  int key;
  // Holds data[5], where the encoder double puts its number, or -1 when the unit is too short to
  // have that byte.
  int firstByteAfterCode;
};
std::mutex g_seenLock;
std::vector<EncodedSeen> g_seen;

void OnEncoded(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize, void* user) {
  // The tests pass the slot number itself as the user pointer; nothing is dereferenced, and a null
  // pointer reads as slot 0.
  const int slot = (int)(intptr_t)user;
  slotdouble::Log("encoded slot " + std::to_string(slot) + " " + std::to_string(infoSize));
  // Tests must not hold this lock while they deliver frames or close an encoder that could still
  // call back, which is why they read g_seen in small scopes of their own.
  std::lock_guard<std::mutex> lk(g_seenLock);
  g_seen.push_back({slot, length, (int64_t)info->timeStamp, info->keyFrame, length > 5 ? data[5] : -1});
}

// An MP4 video track double: records what the muxer's sink would write.
class TrackSink : public IVoIPSink {
 public:
  void OnData(const void*, int length, const void* info, int infoSize) override {
    // The cast to a signed type matters: the first rebuilt time lies before zero and would
    // otherwise print as a huge number.
    slotdouble::Log("mp4 " + std::to_string(length) + " " + std::to_string(infoSize) + " " +
                    std::to_string((int64_t) static_cast<const ENCODED_FRAME_INFO*>(info)->timeStamp));
  }
};

class ProbedCapture : public CDShowCaptureEx {
 public:
  // Binds an MP4 track double the way SetMP4VideoSink stores a muxer's sink.
  void BindTrack(int slot, IVoIPSink* sink) {
    CVoIPAutoLock lock(&m_lock);
    m_slots[slot].mp4Sink = sink;
  }
  // Read without the handle's lock, so these two belong where no other thread is changing the
  // slot.
  int SlotWidth(int slot) const { return m_slots[slot].width; }
  int SlotHeight(int slot) const { return m_slots[slot].height; }
};

// Surface buffers: the delivered bytes are no pixels.
class SurfaceCapture : public CDShowCaptureEx {
 public:
  // Returning 1 makes the handle refuse encoders, AVI files and snapshots.
  int UsesExternalBuffers() override { return 1; }
};

class Slots : public CApiTest {
 protected:
  void SetUp() override {
    CApiTest::SetUp();
    CoInitialize(nullptr);
    slotdouble::Reset();
    std::lock_guard<std::mutex> lk(g_seenLock);
    g_seen.clear();
  }
  void TearDown() override {
    // The handles are locals of the test bodies, so they are already destroyed here, and an
    // encoder still counted has been leaked.
    EXPECT_EQ(0, slotdouble::g_liveEncoders) << "every encoder deleted";
    CoUninitialize();
    CApiTest::TearDown();
  }
  void Open(CDShowCaptureEx& cap, _ZQ_COLOR_FORMAT format = ZQ_COLOR_FORMAT_YUYV, int w = 64, int h = 48,
            int duration = kPeriod) {
    zqsim::VideoDevice d =
        zqsim::StandardVideoDevice(u"Own", capitest::UsbPath("vid_5a51&pid_0002", "slots"));
    d.formats.insert(d.formats.begin(), capitest::SmallYuy2());
    // Half a period, 20 ms, puts frames at 20, 60, 100 ms and so on after the start, which the
    // step size in Deliver depends on.
    d.firstFrameDelay = kPeriod / 2;
    const int id = zqsim::AddVideoDevice(d);
    ASSERT_EQ(1, cap.Open(zqsim::VideoDeviceDisplayName(id).c_str()));
    VIDEO_FORMAT_INFO f = {w, h, format, duration};
    ASSERT_EQ(1, cap.SetFormat(&f));
  }
  // Runs a capture set to direct delivery until `frames` frames arrived.
  void Deliver(CDShowCaptureEx& cap, int frames) {
    // Switched just once, so a second Deliver in the same test goes on from the time the first one
    // reached.
    if (!ZqSimClockIsVirtual()) ZqSimClockSetVirtual(1, 0);
    ASSERT_EQ(1, cap.Start(1));
    ASSERT_TRUE(Settle(1));
    // Two steps of 20 ms make one period of 40 ms. For two frames the clock moves 80 ms: frames
    // arrive at 20 and 60 ms, and the third, due at 100 ms, stays out. A capture opened with
    // another period would not give this count.
    for (int i = 0; i < 2 * frames; ++i) {
      ZqSimClockAdvanceMs(20);
      ASSERT_TRUE(Settle(1));
    }
    cap.Stop();
  }
  // The values are positional: width, height, frame duration, bit rate, target usage, profile, GOP
  // size, reference distance, output width and height, low latency. An output size of 0 takes the
  // input size.
  static _H264_ENCODER_PARAM Param(int duration = kPeriod) {
    return _H264_ENCODER_PARAM{64, 48, duration, 800, 4, 77, 30, 3, 0, 0, 0};
  }
};

TEST_F(Slots, EveryFrameFansOutInOrderSnapshotAviSlotsPlainThenTimed) {
  ProbedCapture cap;
  Open(cap);
  CAVIFile2 avi;
  ASSERT_EQ(1, avi.Create(u"/tmp/x.avi"));
  ASSERT_EQ(1, avi.Begin());
  const _H264_ENCODER_PARAM p = Param();
  // Slot 2 is opened before slot 0 on purpose: encoder 1 then sits in the higher slot, so the
  // expected list shows that frames go out by slot number and not by order of opening.
  ASSERT_EQ(1, cap.OpenH264Encoder(&p, OnEncoded, (void*)(intptr_t)2, 2));
  ASSERT_EQ(1, cap.OpenH264Encoder(&p, OnEncoded, (void*)(intptr_t)0, 0));
  TrackSink track;
  cap.BindTrack(0, &track);
  ASSERT_EQ(1, cap.SetAVIFile(&avi));
  ASSERT_EQ(1, cap.CreateSnapShotEx(u"/tmp/s%d.bmp", 1, 80));
  cap.SetCallbackEx(Timed, nullptr, 1);
  cap.SetCallback(Plain, nullptr, 0);
  // Timed is set both before and after Plain, yet each appears once per frame below, with Plain
  // first: neither the order of setting nor a repeated call shows in the fan-out.
  cap.SetCallbackEx(Timed, nullptr, 1);
  // Drops the open and format events of the preparation. Both encoders are alive, so they keep the
  // numbers 1 and 2.
  slotdouble::Reset();
  Deliver(cap, 2);
  const std::string frame = std::to_string(64 * 48 * 2);
  // A frame is 64 * 48 * 2 = 6144 bytes with a stride of 128. The track is bound to slot 0 alone,
  // so no mp4 event follows slot 2; its times are one period of 3600 ticks before zero, then zero.
  const std::vector<std::string> expected = {
      "snapshot " + frame + " 24 128", "avi 0 " + frame + " 1",
      // slot 0 (the second encoder made) before slot 2
      "encode 2 " + frame, "encoded slot 0 32", "mp4 6 32 -3600",
      "encode 1 " + frame, "encoded slot 2 32", "plain 128", "timed 128",
      // the one-picture job is over
      "avi 0 " + frame + " 1", "encode 2 " + frame, "encoded slot 0 32", "mp4 6 32 0",
      "encode 1 " + frame, "encoded slot 2 32", "plain 128", "timed 128"};
  EXPECT_EQ(expected, slotdouble::Events());
  // The file was declared after the handle and is destroyed before it, so the binding has to be
  // undone while both exist.
  cap.SetAVIFile(nullptr);
  cap.CloseH264Encoder(0);
  cap.CloseH264Encoder(2);
  cap.Close();
}

TEST_F(Slots, TheEncoderOpensWithTheInputLayoutAndTheParametersOfTheSlot) {
  struct Case {
    _ZQ_COLOR_FORMAT format;
    int w, h, duration;
    DWORD input;
  };
  const Case cases[] = {
      {ZQ_COLOR_FORMAT_I420, 640, 480, 333333, MAKEFOURCC('Y', 'V', '1', '2')},
      {ZQ_COLOR_FORMAT_NV12, 1920, 1080, 333333, MAKEFOURCC('N', 'V', '1', '2')},
      {ZQ_COLOR_FORMAT_YUYV, 64, 48, kPeriod, MAKEFOURCC('Y', 'U', 'Y', '2')},
      {ZQ_COLOR_FORMAT_RG32, 640, 480, 333333, MAKEFOURCC('R', 'G', 'B', '4')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ProbedCapture cap;
    Open(cap, c.format, c.w, c.h, c.duration);
    // Clears g_opened as well, so entry 0 below belongs to this case.
    slotdouble::Reset();
    // The slot's duration differs from the camera's 333333 and the reference distance is 3, so the
    // checks below tell whether the rate comes from the slot and whether low latency overrides the
    // distance.
    _H264_ENCODER_PARAM p = {c.w, c.h, 333667, 4000, 7, 100, 60, 3, 0, 0, 1};
    ASSERT_EQ(1, cap.OpenH264Encoder(&p, OnEncoded, nullptr, 3));
    ASSERT_EQ(1u, slotdouble::g_opened.size());
    const EncoderInputParams& e = slotdouble::g_opened[0];
    EXPECT_EQ(c.input, e.fourcc);
    EXPECT_EQ(MAKEFOURCC('A', 'V', 'C', ' '), e.codecId);
    EXPECT_EQ(1, e.pictureStructure);
    EXPECT_EQ(c.w, e.sourceWidth);
    EXPECT_EQ(c.w, e.outputWidth) << "output size 0 means the input size";
    EXPECT_EQ(c.h, e.outputHeight);
    EXPECT_DOUBLE_EQ(10000000.0 / 333667, e.frameRate) << "the exact rate, 29.97";
    EXPECT_EQ(4000, e.bitrateKbps);
    EXPECT_EQ(7, e.targetUsage);
    EXPECT_EQ(100u, e.codecProfile);
    EXPECT_EQ(60u, e.gopSize);
    EXPECT_EQ(1u, e.gopRefDistance) << "low latency: no B frames";
    EXPECT_EQ(1, e.lowLatency);
    EXPECT_EQ(1u, e.viewCount);
    EXPECT_EQ(0u, e.memoryType);
    EXPECT_EQ(1, e.useHardware);
    EXPECT_EQ(3, e.userValue);
    cap.CloseH264Encoder(3);
    cap.Close();
  }
}

TEST_F(Slots, AFailedOpenLeavesTheSlotAsItWas) {
  ProbedCapture cap;
  Open(cap);
  _H264_ENCODER_PARAM p = Param();
  p.outputWidth = 32;
  p.outputHeight = 16;
  ASSERT_EQ(1, cap.OpenH264Encoder(&p, OnEncoded, (void*)(intptr_t)1, 1));
  EXPECT_EQ(32, cap.SlotWidth(1));
  EXPECT_EQ(16, cap.SlotHeight(1));
  slotdouble::g_openResult = 0;
  // Asks for a width other than the 32 in the slot, so a refused open that had overwritten the
  // slot would show up in the check below.
  p.outputWidth = 0;
  EXPECT_EQ(0, cap.OpenH264Encoder(&p, OnEncoded, nullptr, 1));
  EXPECT_EQ(32, cap.SlotWidth(1)) << "the first encoder still fills the slot";
  EXPECT_EQ(1, cap.ForceKeyFrame(1));
  EXPECT_EQ(1, slotdouble::g_liveEncoders) << "the refused encoder was deleted";
  cap.CloseH264Encoder(1);
  cap.Close();
}

TEST_F(Slots, ReopeningASlotClosesTheFirstEncoderAndDropsItsDrainedFrames) {
  ProbedCapture cap;
  Open(cap);
  // No timed callback is wanted; the call is there for its last argument, the direct delivery that
  // Deliver relies on.
  cap.SetCallbackEx(nullptr, nullptr, 1);
  const _H264_ENCODER_PARAM p = Param(333333);
  ASSERT_EQ(1, cap.OpenH264Encoder(&p, OnEncoded, (void*)(intptr_t)2, 2));
  Deliver(cap, 2);
  slotdouble::Reset();
  ASSERT_EQ(1, cap.OpenH264Encoder(&p, OnEncoded, (void*)(intptr_t)2, 2));
  // The new encoder opens before the old one is touched, which is what lets a refused open leave
  // the slot working. No encoded event follows the flush although the double hands back two frames
  // there.
  const std::vector<std::string> expected = {"open 2", "flush 1", "close 1"};
  EXPECT_EQ(expected, slotdouble::Events()) << "the first encoder is drained and closed before the second enters";
  {
    std::lock_guard<std::mutex> lk(g_seenLock);
    ASSERT_EQ(2u, g_seen.size()) << "the drain of the first encoder reached no callback";
    // The time comes from the slot's duration, not from the camera's 400000 or the double's own 0
    // and 3000. 333333 units are 2999.997 ticks at 90 kHz, cut to 2999, and the first frame lies
    // one period before zero.
    EXPECT_EQ(-2999, g_seen[0].time);
    EXPECT_EQ(0, g_seen[1].time);
    EXPECT_EQ(1, g_seen[0].key);
    EXPECT_EQ(0, g_seen[1].key);
    g_seen.clear();
  }
  // Set after the Reset above, which would have put it back to 0.
  slotdouble::g_reorderDelay = 6006;
  Deliver(cap, 2);
  {
    std::lock_guard<std::mutex> lk(g_seenLock);
    ASSERT_EQ(2u, g_seen.size());
    EXPECT_EQ(2, g_seen[0].firstByteAfterCode) << "frames of the second encoder";
    // This gives 3007. Had the count gone on from the first encoder, the time would be two periods
    // later.
    EXPECT_EQ(-2999 + 6006, g_seen[0].time) << "the count starts again and the reordering delay adds";
    EXPECT_EQ(6006, g_seen[1].time);
  }
  cap.CloseH264Encoder(2);
  // Held to the end of the test, over cap.Close() too. The slot is already closed by then, so no
  // encoder is left to call OnEncoded, which needs this lock.
  std::lock_guard<std::mutex> lk(g_seenLock);
  EXPECT_EQ(2u, g_seen.size()) << "closing drops the drained frames";
  cap.Close();
}

TEST_F(Slots, ClosingTheHandleClosesEncodersLeftOpen) {
  {
    ProbedCapture cap;
    Open(cap);
    const _H264_ENCODER_PARAM p = Param();
    ASSERT_EQ(1, cap.OpenH264Encoder(&p, OnEncoded, nullptr, 0));
    ASSERT_EQ(1, cap.OpenH264Encoder(&p, OnEncoded, nullptr, 3));
    // The scope ends without a Close, so the handle's destructor alone has to deal with the
    // encoders in slots 0 and 3.
    EXPECT_EQ(2, slotdouble::g_liveEncoders);
  }
  EXPECT_EQ(0, slotdouble::g_liveEncoders);
  const auto ev = slotdouble::Events();
  // Each encoder is drained and closed before the next one is drained, in slot order. With close 2
  // directly after flush 2, the frames drained there reached no callback.
  EXPECT_EQ("close 1", ev[ev.size() - 3]);
  EXPECT_EQ("flush 2", ev[ev.size() - 2]);
  EXPECT_EQ("close 2", ev.back());
}

TEST_F(Slots, AnMp4TrackIsAddedWithTheSlotSizeAndTheExactRate) {
  ProbedCapture cap;
  Open(cap);
  _H264_ENCODER_PARAM p = Param(333667);
  p.outputWidth = 32;
  p.outputHeight = 16;
  ASSERT_EQ(1, cap.OpenH264Encoder(&p, OnEncoded, nullptr, 1));
  CMP4MuxerModule muxer;
  EXPECT_EQ(0, cap.SetMP4VideoSink(&muxer, 1)) << "a muxer without a file gives no track";
  // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
  char dir[] = "/tmp/zqslotXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string path = std::string(dir) + "/t.mp4";
  // The path is widened byte by byte, which holds because it is plain ASCII.
  ASSERT_EQ(1, muxer.Open(std::u16string(path.begin(), path.end()).c_str(), 90000, 0, 0));
  EXPECT_EQ(1, cap.SetMP4VideoSink(&muxer, 1));
  EXPECT_EQ(0, cap.SetMP4VideoSink(&muxer, 0)) << "an empty slot";
  // Unbinds the track while the muxer is still open, so the slot has let go of it before Release.
  EXPECT_EQ(1, cap.SetMP4VideoSink(nullptr, 1));
  cap.CloseH264Encoder(1);
  cap.Close();
  muxer.Release();
  // rmdir takes only an empty directory, so the recording and its side file go first; removing a
  // file that is not there does no harm.
  remove(path.c_str());
  remove((path + ".info").c_str());
  rmdir(dir);
}

TEST_F(Slots, WithSurfaceBuffersOnlyTheCallbacksSeeTheFrames) {
  SurfaceCapture cap;
  Open(cap);
  const _H264_ENCODER_PARAM p = Param();
  CAVIFile2 avi;
  EXPECT_EQ(0, cap.OpenH264Encoder(&p, OnEncoded, nullptr, 0));
  EXPECT_EQ(0, cap.SetAVIFile(&avi));
  EXPECT_EQ(0, cap.CreateSnapShot(u"/tmp/s.bmp", 80));
  // Unbinding is still accepted, even though no file could be bound.
  EXPECT_EQ(1, cap.SetAVIFile(nullptr));
  cap.Close();
}

TEST_F(Slots, AviBindingConfiguresTheVideoStreamFromTheCurrentFormat) {
  ProbedCapture cap;
  Open(cap);
  CAVIFile2 avi;
  // Nothing is delivered in this test, so the list holds just what the binding itself sets off.
  // The 3 is the number of the YUYV format the handle was opened with.
  slotdouble::Reset();
  ASSERT_EQ(1, cap.SetAVIFile(&avi));
  // The exact frame period, not an integer rate.
  const std::vector<std::string> expected = {"avi format 3 64x48 400000 units"};
  EXPECT_EQ(expected, slotdouble::Events());
  EXPECT_EQ(1, cap.SetAVIFile(nullptr));
  cap.Close();
}

}  // namespace
