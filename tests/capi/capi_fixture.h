// Shared pieces of the C interface tests: simulated devices installed per
// test, the virtual clock, and a check that nothing of the stand-in is left
// alive once the library is shut down.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ZQStream.h"
#include "zqsim/audio_devices.h"
#include "zqsim/clock.h"
#include "zqsim/com.h"
#include "zqsim/threads.h"
#include "zqsim/video_devices.h"

namespace capitest {

inline std::u16string UsbPath(const char* vidPid, const char* instance) {
  std::u16string s = u"\\\\?\\usb#";
  for (const char* p = vidPid; *p; ++p) s += (char16_t)*p;
  s += u"#";
  for (const char* p = instance; *p; ++p) s += (char16_t)*p;
  s += u"#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
  return s;
}

// A small YUY2 format with a 40 ms period that the paced tests use.
inline zqsim::VideoFormat SmallYuy2(LONGLONG duration = 400000) {
  zqsim::VideoFormat f;
  f.width = 64;
  f.height = 48;
  f.frameDuration = duration;
  f.minSize = {64, 48};
  f.maxSize = {320, 240};
  f.granularityX = f.granularityY = 16;
  f.minInterval = 1000;
  f.maxInterval = 1000000;
  return f;
}

inline std::string Narrow(const WCHAR* s) {
  std::string out;
  for (; s && *s; ++s) out += (char)*s;
  return out;
}

class CApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zqsim::RemoveAllVideoDevices();
    zqsim::SetSystemDeviceEnumAvailable(true);
    // A machine without a DirectSound capture and render device cannot
    // initialise: every test machine has one microphone and one speaker.
    zqsim::RemoveAllAudioEndpoints();
    zqsim::AudioEndpoint mic;
    microphone_ = zqsim::AddAudioEndpoint(mic);
    zqsim::AudioEndpoint speaker;
    speaker.friendlyName = u"Simulated speaker";
    speaker.capture = false;
    speaker_ = zqsim::AddAudioEndpoint(speaker);
    handles_ = ZqSimOpenHandleCount();
  }
  void TearDown() override {
    zqsim::RemoveAllVideoDevices();
    zqsim::RemoveAllAudioEndpoints();
    if (ZqSimClockIsVirtual()) ZqSimClockSetVirtual(0, 0);
    EXPECT_EQ(0, ZqSimComLiveObjects()) << "stand-in objects left alive";
    EXPECT_EQ(0, ZqSimTaskMemOutstanding());
    EXPECT_EQ(0, ZqSimComInitializedThreads()) << "every CoInitialize matched";
    EXPECT_EQ(handles_, ZqSimOpenHandleCount()) << "threads and events closed";
  }

  // One of the maker's own USB devices with a small paced format first.
  int AddOwnDevice(const char* instance, LONGLONG firstFrameDelay = -1) {
    zqsim::VideoDevice d = zqsim::StandardVideoDevice(u"Own", UsbPath("vid_5a51&pid_0002", instance));
    d.formats.insert(d.formats.begin(), SmallYuy2());
    d.firstFrameDelay = firstFrameDelay;
    return zqsim::AddVideoDevice(d);
  }

  // In virtual mode: blocks until exactly `waiters` threads wait with a
  // time-out and none of them is due.
  // A reading counts only when the waiter count holds across the deadline
  // check and no new wait began in between: a thread that was due may
  // leave its wait between two separate looks.
  static bool Settle(int waiters) {
    for (int i = 0; i < 10000; ++i) {
      const int begun = ZqSimClockTimedWaitCount();
      if (ZqSimClockTimedWaiters() == waiters && ZqSimClockNextDeadline() > ZqSimClockNow100ns() &&
          ZqSimClockTimedWaiters() == waiters && ZqSimClockTimedWaitCount() == begun)
        return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }

  long handles_ = 0;
  int microphone_ = 0;
  int speaker_ = 0;
};

}  // namespace capitest
