// The standard audio set that ZQSIM_DEVICES=default installs when the
// stand-in loads (this executable runs with the variable set).

#include "audiodev_fixture.h"
#include "audiodevices/AudioCaptureEx.h"
#include "audiodevices/AudioDeviceInfo.h"
#include "audio_test_util.h"
#include "zqsim/video_devices.h"

using namespace audiodevtest;

namespace {

struct Related {
  std::vector<int> capture;
  std::vector<std::u16string> descriptions;
  static void Add(const RELATED_AUDIO_DEVICE_INFO* info, void* user) {
    auto* r = static_cast<Related*>(user);
    r->capture.push_back(info->isCapture);
    r->descriptions.push_back(info->description);
  }
};

TEST(DefaultAudioSet, OneMicrophoneAndOneSpeakerOnBothInterfaces) {
  CoInitialize(nullptr);
  ASSERT_EQ(1, EnumerateAudioCaptureEndpoints());
  ASSERT_EQ(1, GetAudioCaptureEndpointCount());
  CDirectSoundEnum capture, render;
  ASSERT_EQ(1, capture.Enumerate(1));
  ASSERT_EQ(1, render.Enumerate(0));
  EXPECT_EQ(2, capture.GetCount()) << "the primary device and the microphone";
  EXPECT_EQ(2, render.GetCount());

  // The microphone captures 48000 Hz stereo, a tone.
  ZqSimClockSetVirtual(1, 0);
  ResetReferenceClock();
  {
    CAudioCaptureEx h;
    ASSERT_EQ(1, h.Open(GetAudioCaptureEndpointID(0)));
    EXPECT_EQ(48000, h.GetCaptureRate());
    Captured got;
    h.SetCallback(Captured::Plain, &got);
    ASSERT_EQ(1, h.Start());
    for (int i = 0; i < 10; ++i) {
      int before = got.count.load();
      zqsim::AdvanceAudioClockMs(10);
      ASSERT_TRUE(WaitUntil([&] { return got.count.load() > before; }));
    }
    h.Stop();
    std::vector<short> pcm;
    for (auto& b : got.blocks) pcm.insert(pcm.end(), (const short*)b.data(), (const short*)(b.data() + b.size()));
    EXPECT_NEAR(1000.0, audiotest::DominantFrequency(audiotest::Channel(pcm, 2, 1), 48000), 2.0);
    h.Close();
  }
  ZqSimClockSetVirtual(0, 0);

  // Both belong to the hardware of the first camera, whatever its instance.
  // The same variable installs the default camera too; it is the first.
  int camera = zqsim::InstallDefaultVideoDevice();
  Related r;
  ASSERT_EQ(1, EnumRelatedAudioDevices(zqsim::VideoDeviceDisplayName(camera).c_str(), Related::Add, &r));
  ASSERT_EQ(2u, r.capture.size());
  EXPECT_EQ(1, r.capture[0]);
  EXPECT_EQ(0, r.capture[1]);
  zqsim::RemoveVideoDevice(camera);
  FreeAudioCaptureEndpoints();
  CoUninitialize();
}

}  // namespace
