// The exported capture module: every delivered frame reaches the sink with
// its frame record, counted, on the virtual clock.
#include <mutex>
#include <vector>

#include "DShowModules.h"
#include "capture_fixture.h"

using captest::CaptureTest;

namespace {

// Turns each callback into a Call record that the tests can check later. Frames come in on the
// delivery thread while the test body reads, so both sides go through lock_.
class RecordingSink : public IVoIPSink {
 public:
  struct Call {
    int64_t number;
    int length;
    RAW_FRAME_INFO info;
    int infoSize;
  };
  void OnData(const void* data, int length, const void* info, int infoSize) override {
    // The frame number is worked out during the call, so no later check depends on the data
    // pointer still being valid.
    Call c{zqsim::FrameNumberOf((const BYTE*)data, length), length, {}, infoSize};
    // Copied only when the reported size matches the struct. Otherwise info stays zeroed, while
    // infoSize still shows what was passed.
    if (info && infoSize == (int)sizeof(RAW_FRAME_INFO)) memcpy(&c.info, info, sizeof(c.info));
    std::lock_guard<std::mutex> lk(lock_);
    calls_.push_back(c);
  }
  // Returns a copy taken under the lock, so a test can walk it while further frames are appended.
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lk(lock_);
    return calls_;
  }

 private:
  std::mutex lock_;
  std::vector<Call> calls_;
};

// In 100 ns units: 400000 is 40 ms, or 25 frames per second.
const int kPeriod = 400000;

class CaptureModule : public CaptureTest {
 protected:
  // One step is half of kPeriod, so two steps cover one frame. Settling after each step lets the
  // work due at that time finish before the clock moves on.
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      ZqSimClockAdvanceMs(20);
      ASSERT_TRUE(Settle(2));
    }
  }
};

TEST_F(CaptureModule, PushesEveryFrameWithItsRecordAndCountsIt) {
  ZqSimClockSetVirtual(1, 0);
  zqsim::VideoDevice d = zqsim::StandardVideoDevice(u"Std", captest::PathFor("std"));
  d.formats[7].maxInterval = 400000;
  // 200000 is 20 ms, so frames fall due at 20, 60, 100, 140 and 180 ms, midway between delivery
  // periods. Ten steps end at 200 ms, after frame 4 and before frame 5.
  d.firstFrameDelay = kPeriod / 2;
  int id = AddDevice(d);
  IDShowCaptureModule* m = nullptr;
  ASSERT_EQ(1, IDShowCaptureModule::Create(m));
  ASSERT_EQ(1, m->Open(zqsim::VideoDeviceDisplayName(id).c_str()));
  EXPECT_EQ(1, m->IsFormatSupported(ZQ_COLOR_FORMAT_NV12, 1920, 1080, kPeriod));
  EXPECT_EQ(0, m->SetFormat(ZQ_COLOR_FORMAT_NV12, 1280, 720, kPeriod));
  ASSERT_EQ(1, m->SetFormat(ZQ_COLOR_FORMAT_NV12, 1920, 1080, kPeriod));
  _ZQ_COLOR_FORMAT color;
  int w, h, dur;
  ASSERT_EQ(1, m->GetFormat(&color, &w, &h, &dur));
  EXPECT_EQ(ZQ_COLOR_FORMAT_NV12, color);
  EXPECT_EQ(1920, w);
  EXPECT_EQ(kPeriod, dur);
  RecordingSink sink;
  m->SetSink(&sink);
  ASSERT_EQ(1, m->Start());
  ASSERT_TRUE(Settle(2));
  Step(10);  // frames 0..4 arrive, 0..3 leave
  auto calls = sink.Calls();
  ASSERT_EQ(4u, calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ((int64_t)i, calls[i].number);
    EXPECT_EQ(1920 * 1080 * 3 / 2, calls[i].length);
    EXPECT_EQ(24, calls[i].infoSize);
    EXPECT_EQ(1920, calls[i].info.stride);
    EXPECT_EQ(1, calls[i].info.topDown);
    EXPECT_EQ(0, calls[i].info.rect.left);
    EXPECT_EQ(1920, calls[i].info.rect.right);
    EXPECT_EQ(1080, calls[i].info.rect.bottom);
  }
  // Starting from -1 shows that GetStatistics really wrote both values.
  int frames = -1, bytes = -1;
  EXPECT_EQ(1, m->GetStatistics(&frames, &bytes));
  EXPECT_EQ(4, frames);
  EXPECT_EQ(4 * 1920 * 1080 * 3 / 2, bytes);
  EXPECT_EQ(1, m->GetStatistics(nullptr, nullptr));

  // The device pauses: with repeat on the last frame keeps coming.
  zqsim::UnplugVideoDevice(id);
  // Six steps are 120 ms, or three periods. Frame 4 had arrived but not left, so it goes out once
  // and is then repeated twice: 4 + 3 = 7 calls.
  Step(6);
  calls = sink.Calls();
  ASSERT_EQ(7u, calls.size());
  for (size_t i = 4; i < calls.size(); ++i) EXPECT_EQ(4, calls[i].number);
  EXPECT_EQ(1, m->SetRepeatLast(0));
  Step(4);
  EXPECT_EQ(7u, sink.Calls().size()) << "nothing new arrives, nothing is sent";

  // Detached: frames stop reaching the sink and the counters stop.
  m->SetRepeatLast(1);
  // Repeat is on again, so it is the missing sink alone that keeps both counts at 7.
  m->SetSink(nullptr);
  Step(4);
  EXPECT_EQ(7u, sink.Calls().size());
  m->GetStatistics(&frames, nullptr);
  EXPECT_EQ(7, frames);

  m->Stop();
  // A new start sets the counters back to zero, and the clock has not moved since, so nothing has
  // been counted yet.
  ASSERT_EQ(1, m->Start());
  m->GetStatistics(&frames, &bytes);
  EXPECT_EQ(0, frames);
  EXPECT_EQ(0, bytes);
  // Destroyed while started: the graph and the delivery thread stop first.
  m->Destroy();
  EXPECT_FALSE(zqsim::VideoDeviceIsStreaming(id));
  EXPECT_EQ(0, ZqSimComLiveObjects());
}

TEST_F(CaptureModule, FrameRecordFollowsTheChosenFormat) {
  int id = AddDevice(zqsim::StandardVideoDevice(u"Std", captest::PathFor("std")));
  IDShowCaptureModule* m = nullptr;
  ASSERT_EQ(1, IDShowCaptureModule::Create(m));
  ASSERT_EQ(1, m->Open(zqsim::VideoDeviceDisplayName(id).c_str()));
  RecordingSink sink;
  m->SetSink(&sink);
  struct Case {
    _ZQ_COLOR_FORMAT color;
    int w, h, duration, stride, topDown;
  } cases[] = {{ZQ_COLOR_FORMAT_RG24, 1920, 1080, 333333, 5760, 0}, {ZQ_COLOR_FORMAT_YUYV, 640, 480, 333333, 1280, 1}};
  for (auto& c : cases) {
    ASSERT_EQ(1, m->SetFormat(c.color, c.w, c.h, c.duration));
    // The sink keeps the calls of earlier cases, so the wait is for one more than before. That
    // makes back() a frame of this format.
    const size_t before = sink.Calls().size();
    ASSERT_EQ(1, m->Start());
    while (sink.Calls().size() <= before) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m->Stop();
    auto call = sink.Calls().back();
    EXPECT_EQ(c.stride, call.info.stride);
    EXPECT_EQ(c.topDown, call.info.topDown);
    EXPECT_EQ(c.w, call.info.rect.right);
    EXPECT_EQ(c.h, call.info.rect.bottom);
    // Rows carry no padding: 1920 * 3 = 5760 bytes for RG24 and 640 * 2 = 1280 for YUYV, giving
    // 6220800 and 614400 bytes a frame.
    EXPECT_EQ(c.stride * c.h, call.length);
  }
  m->Destroy();
  EXPECT_EQ(0, ZqSimComLiveObjects());
}

}  // namespace
