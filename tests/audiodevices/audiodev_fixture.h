// Shared set-up of the audio device tests: a clean set of simulated
// endpoints, the virtual clock, and waiting for what other threads deliver.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VoIPFramework.h"
#include "audiodevices/AudioCapture.h"
#include "zqplatform/com.h"
#include "zqsim/audio_devices.h"
#include "zqsim/clock.h"
#include "zqsim/com.h"

namespace audiodevtest {

// Polls (in real time) until done() holds; the threads being waited for are
// paced by the virtual clock, so this only lets them catch up.
inline bool WaitUntil(const std::function<bool()>& done, int realMs = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

inline zqsim::AudioEndpoint Mic(const char16_t* name = u"Mic", zqsim::AudioSignal signal = zqsim::AudioSignal::Counter) {
  zqsim::AudioEndpoint e;
  e.friendlyName = name;
  e.signal = signal;
  e.interfacePath = u"\\\\?\\usb#vid_5a51&pid_0001#7#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\wave";
  return e;
}

inline zqsim::AudioEndpoint Speaker(const char16_t* name = u"Speaker") {
  zqsim::AudioEndpoint e;
  e.friendlyName = name;
  e.capture = false;
  e.interfacePath = u"\\\\?\\usb#vid_5a51&pid_0001#7#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\wave";
  return e;
}

// What a capture callback saw.
struct Captured {
  std::mutex lock;
  std::vector<std::vector<BYTE>> blocks;
  std::vector<int64_t> times;
  std::atomic<int> count{0};
  void Add(const BYTE* data, int length, int64_t time) {
    std::lock_guard<std::mutex> hold(lock);
    blocks.emplace_back(data, data + length);
    times.push_back(time);
    ++count;
  }
  static void Plain(const BYTE* data, int length, void* user) { static_cast<Captured*>(user)->Add(data, length, 0); }
  static void Timed(const BYTE* data, int length, void* user, int64_t time) {
    static_cast<Captured*>(user)->Add(data, length, time);
  }
};

class AudioDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    zqsim::RemoveAllAudioEndpoints();
    FreeAudioCaptureEndpoints();
    liveBefore_ = ZqSimComLiveObjects();
    taskMemBefore_ = ZqSimTaskMemOutstanding();
  }
  void TearDown() override {
    FreeAudioCaptureEndpoints();
    zqsim::RemoveAllAudioEndpoints();
    if (ZqSimClockIsVirtual()) ZqSimClockSetVirtual(0, 0);
    EXPECT_EQ(liveBefore_, ZqSimComLiveObjects()) << "stand-in objects left alive";
    EXPECT_EQ(taskMemBefore_, ZqSimTaskMemOutstanding()) << "task memory (formats, property values) not freed";
    CoUninitialize();
  }
  void VirtualClock() {
    ZqSimClockSetVirtual(1, 1000000000LL);
    ResetReferenceClock();
  }
  // Advances the virtual clock 10 ms at a time, waiting after each step
  // until progress() reaches the step's target.
  void Step(int steps, const std::function<int()>& progress, int perStep = 1, int stepMs = 10) {
    for (int i = 0; i < steps; ++i) {
      int target = progress() + perStep;
      zqsim::AdvanceAudioClockMs((uint32_t)stepMs);
      ASSERT_TRUE(WaitUntil([&] { return progress() >= target; })) << "step " << i;
    }
  }
  // Steps until `got` has counted perStep more blocks each step.
  void StepBlocks(int steps, const Captured& got, int perStep = 1, int stepMs = 10) {
    Step(steps, [&] { return got.count.load(); }, perStep, stepMs);
  }
  long liveBefore_ = 0;
  long taskMemBefore_ = 0;
};

}  // namespace audiodevtest
