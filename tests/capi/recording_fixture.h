// What the recording tests of the C interface share: a camera at 29.97
// frames per second with a small format, the default microphone, the
// virtual clock stepped 10 ms at a time, and counters of what the
// callbacks saw.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "capi_fixture.h"
#include "zqplatform/mmsystem.h"
#include "support/files.h"
#include "support/tools.h"

namespace capitest {

const int kNtscPeriod = 333667;

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline bool WaitFor(const std::function<bool()>& done, int realMs = 20000) {
  for (int i = 0; i < realMs * 2; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return done();
}

struct Counters {
  std::atomic<int> delivered{0};    // frames the capture handed to the application
  std::atomic<int> deliveredWhileRecording{0};
  std::atomic<int> encoded{0};      // H.264 access units of the slot
  std::atomic<int> encodedWhileRecording{0};
  std::atomic<int> audioBlocks{0};  // PCM blocks
  std::atomic<int> aac{0};          // AAC frames
  std::atomic<bool> recording{false};
  static void OnFrame(const BYTE*, int, void* user) {
    auto* c = static_cast<Counters*>(user);
    ++c->delivered;
    if (c->recording) ++c->deliveredWhileRecording;
  }
  static void OnEncoded(const BYTE*, int length, const ENCODED_FRAME_INFO*, int, void* user) {
    auto* c = static_cast<Counters*>(user);
    if (length <= 0) return;
    ++c->encoded;
    if (c->recording) ++c->encodedWhileRecording;
  }
  static void OnAudio(const BYTE*, int, void* user) { ++static_cast<Counters*>(user)->audioBlocks; }
  static void OnAac(const BYTE*, int length, void* user) {
    if (length > 0) ++static_cast<Counters*>(user)->aac;
  }
};

class RecordingTest : public zqtest::WithTempDir<CApiTest> {
 protected:
  RecordingTest() : zqtest::WithTempDir<CApiTest>("capirec") {}

  void SetUp() override {
    // The stand-in's multimedia timers share one wake-up event, made with
    // the first timer of the process and kept for its life: made here, it
    // is not counted as a handle a test left open.
    timeKillEvent(timeSetEvent(1000, 0, [](UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}, 0, TIME_ONESHOT));
    CApiTest::SetUp();
    zqtest::WithTempDir<CApiTest>::SetUp();
    ZqSimClockSetVirtual(1, 1000000000LL);
  }
  void TearDown() override {
    CApiTest::TearDown();
    zqtest::WithTempDir<CApiTest>::TearDown();
  }

  // A camera of the maker's own whose first format is 64 x 48 YUY2 at the
  // given period.
  int AddCamera(LONGLONG period = kNtscPeriod) {
    zqsim::VideoDevice d = zqsim::StandardVideoDevice(u"Recorder", UsbPath("vid_5a51&pid_0002", "rec"));
    d.formats.insert(d.formats.begin(), SmallYuy2(period));
    return zqsim::AddVideoDevice(d);
  }

  void* OpenCamera(int period = kNtscPeriod) {
    if (ZQS_GetVideoCaptureCount() < 1) return nullptr;
    VIDEO_CAPTURE_INFO info;
    if (!ZQS_GetVideoCaptureInfo(0, &info)) return nullptr;
    void* h = ZQS_OpenVideoCapture(info.path);
    if (h && !ZQS_SetVideoCaptureFormat(h, ZQ_COLOR_FORMAT_YUYV, 64, 48, period)) {
      ZQS_CloseVideoCapture(h);
      return nullptr;
    }
    return h;
  }

  void* OpenMicrophone() {
    AUDIO_DEVICE_INFO info;
    if (!ZQS_GetAudioCaptureInfoEx(0, &info)) return nullptr;
    void* a = ZQS_OpenAudioCaptureEx(info.id);
    if (a && !ZQS_SetAudioCaptureFormat(a, 48000, 2, 480)) {
      ZQS_CloseAudioCapture(a);
      return nullptr;
    }
    return a;
  }

  // The threads that wait on the clock once everything started is idle: a
  // step moves the clock only when each of them waits again, so that none
  // measures its next wait from a clock that already moved. The count must
  // hold for 200 looks in a row: on a busy machine a thread just started may
  // not be scheduled for several milliseconds, and counted without it the
  // steps would run ahead of it.
  static int IdleWaiters() {
    int last = -1, same = 0;
    for (int i = 0; i < 40000 && same < 200; ++i) {
      const int now = ZqSimClockTimedWaiters();
      same = now == last && ZqSimClockNextDeadline() > ZqSimClockNow100ns() ? same + 1 : 0;
      last = now;
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return last;
  }

  // Moves the virtual clock ms milliseconds, 10 at a time; before each step
  // every clocked thread waits again, and after it the camera and the
  // microphone have delivered what the time holds (each started at the given
  // clock reading, 100 ns units).
  void Run(int ms, Counters& c, int64_t videoStart, int64_t audioStart, bool video = true, bool audio = true) {
    if (waiters_ < 0) waiters_ = IdleWaiters();
    for (int t = 0; t < ms; t += 10) {
      ASSERT_TRUE(WaitFor([&] {
        return ZqSimClockTimedWaiters() >= waiters_ && ZqSimClockNextDeadline() > ZqSimClockNow100ns();
      })) << "at " << t << " ms: " << ZqSimClockTimedWaiters() << " of " << waiters_;
      zqsim::AdvanceAudioClockMs(10);
      const int64_t now = ZqSimClockNow100ns();
      const int frames = (int)((now - videoStart) / kNtscPeriod);
      const int blocks = (int)((now - audioStart) / 100000);
      ASSERT_TRUE(WaitFor([&] {
        return (!video || c.delivered.load() >= frames - 4) && (!audio || c.audioBlocks.load() >= blocks - 2);
      })) << "at " << t << " ms: " << c.delivered.load() << " of " << frames << " frames, " << c.audioBlocks.load()
          << " of " << blocks << " blocks";
    }
  }
  int waiters_ = -1;

  // Every clocked thread waits: no frame or block is on its way, so a
  // recording can start or stop between two of them.
  void Quiesce() {
    ASSERT_GE(waiters_, 0) << "Run first";
    ASSERT_TRUE(WaitFor([&] {
      return ZqSimClockTimedWaiters() >= waiters_ && ZqSimClockNextDeadline() > ZqSimClockNow100ns();
    }));
  }

  std::string Path(const std::string& name) { return File(name); }
};

}  // namespace capitest
