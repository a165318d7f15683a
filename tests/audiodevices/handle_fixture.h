// What the audio capture handle tests share: callbacks that record, the
// start and the monitor's pacing, and reading files back through ffprobe.
#pragma once

#include <cstdlib>
#include <string>

#include "audio_test_util.h"
#include "audiodev_fixture.h"
#include "audiodevices/AudioTypes.h"

namespace audiodevtest {

struct Levels {
  std::mutex lock;
  std::vector<int> levels, lefts, rights;
  std::atomic<int> count{0};
  static void Mono(int level, void* user) {
    auto* l = static_cast<Levels*>(user);
    std::lock_guard<std::mutex> hold(l->lock);
    l->levels.push_back(level);
    ++l->count;
  }
  static void Stereo(int left, int right, void* user) {
    auto* l = static_cast<Levels*>(user);
    std::lock_guard<std::mutex> hold(l->lock);
    l->lefts.push_back(left);
    l->rights.push_back(right);
  }
};

struct AacFrames {
  std::mutex lock;
  std::vector<std::vector<BYTE>> frames;
  std::vector<uint64_t> times;
  std::atomic<int> plain{0};
  std::atomic<int> timed{0};
  void* plainUser = nullptr;
  void* timedUser = nullptr;
  static void Plain(const BYTE*, int length, void* user) {
    auto* a = static_cast<AacFrames*>(user);
    if (!a) return;
    if (length > 0) ++a->plain;
    a->plainUser = user;
  }
  static void Timed(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize, void* user) {
    auto* a = static_cast<AacFrames*>(static_cast<void**>(user)[0]);
    std::lock_guard<std::mutex> hold(a->lock);
    if (infoSize == 32 && info->keyFrame == 0 && info->decodeTimeStamp == 0) {
      a->frames.emplace_back(data, data + length);
      a->times.push_back(info->timeStamp);
    }
    a->timedUser = user;
    ++a->timed;
  }
};

// What the tests of both capture handles do alike.
class HandleTest : public AudioDeviceTest {
 protected:
  // Sets `got` as the plain callback of `capture` and starts it.
  template <class Capture>
  static void StartCounting(Capture& capture, Captured& got) {
    capture.SetCallback(Captured::Plain, &got);
    ASSERT_EQ(1, capture.Start());
  }
  // Runs a started monitor for `periods` periods: in each the clock moves
  // 5 ms for a playback refill (the speaker's buffer unlocked), then 5 ms
  // for a captured block to pass the whole fan-out (the microphone's buffer
  // unlocked). Refills and blocks half a period apart fix the order in
  // which the two threads meet the jitter buffer.
  static void AlternateRefillsAndBlocks(int periods, int mic, int speaker) {
    for (int i = 0; i < periods; ++i) {
      int64_t refills = zqsim::AudioEndpointBufferUnlocks(speaker);
      zqsim::AdvanceAudioClockMs(5);
      ASSERT_TRUE(WaitUntil([&] { return zqsim::AudioEndpointBufferUnlocks(speaker) > refills; })) << i;
      int64_t blocks = zqsim::AudioEndpointBufferUnlocks(mic);
      zqsim::AdvanceAudioClockMs(5);
      ASSERT_TRUE(WaitUntil([&] { return zqsim::AudioEndpointBufferUnlocks(mic) > blocks; })) << i;
    }
  }
};

// ffprobe's view of an audio file: "codec rate channels samples-or-frames".
inline std::string Probe(const std::string& path, bool countFrames) {
  std::string cmd = "ffprobe -v error " + std::string(countFrames ? "-count_frames " : "") +
                    "-select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,duration_ts" +
                    (countFrames ? ",nb_read_frames" : "") + " -of csv=p=0 '" + path + "' 2>&1";
  std::string out = audiotest::Shell(cmd);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace audiodevtest
