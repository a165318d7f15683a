// Shared pieces of the capture tests: a simulated device installed per test,
// the virtual clock, and waiting until every paced thread is idle.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "zqplatform/com.h"
#include "zqsim/clock.h"
#include "zqsim/com.h"
#include "zqsim/video_devices.h"

namespace captest {

// A small YUY2 format whose size and interval ranges cover what the pacing
// tests ask for (40 ms periods, 1 ms periods).
inline zqsim::VideoFormat SmallYuy2() {
  zqsim::VideoFormat f;
  f.width = 64;
  f.height = 48;
  f.frameDuration = 400000;
  f.minSize = {64, 48};
  f.maxSize = {320, 240};
  f.granularityX = f.granularityY = 16;
  f.minInterval = 1000;
  f.maxInterval = 1000000;
  return f;
}

inline std::u16string PathFor(const char* tail) {
  std::u16string s = u"\\\\?\\usb#vid_5a51&pid_0001#";
  for (const char* p = tail; *p; ++p) s += (char16_t)*p;
  s += u"#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
  return s;
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    zqsim::RemoveAllVideoDevices();
    zqsim::SetSystemDeviceEnumAvailable(true);
  }
  void TearDown() override {
    zqsim::RemoveAllVideoDevices();
    if (ZqSimClockIsVirtual()) ZqSimClockSetVirtual(0, 0);
    CoUninitialize();
  }

  int AddDevice(zqsim::VideoDevice d) { return zqsim::AddVideoDevice(d); }
  int AddSmallDevice(const char* tail, LONGLONG firstFrameDelay = -1) {
    zqsim::VideoDevice d = zqsim::StandardVideoDevice(u"Small", PathFor(tail));
    d.formats.insert(d.formats.begin(), SmallYuy2());
    d.firstFrameDelay = firstFrameDelay;
    return AddDevice(d);
  }

  // In virtual mode: blocks until exactly `waiters` threads wait with a
  // time-out and none of them is due, so every thread has finished what the
  // last clock step made due.
  // The readings are taken one after the other: a due thread can leave its
  // wait between the count and the deadline and still be working. Only a
  // count that holds from before to after the deadline, with no wait begun
  // in between, shows every thread at rest.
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
};

}  // namespace captest
