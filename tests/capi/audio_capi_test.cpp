// The audio rows of the device lists and the DirectSound capture handle
// through the C interface, and every audio and recording function with a
// NULL handle.
#include <cstring>

#include "recording_fixture.h"

using capitest::Counters;
using capitest::RecordingTest;

namespace {

// Drives the audio side of the C interface: device lists, a DirectSound capture feeding callbacks,
// an AAC encoder and an MP4 file, and calls with null handles. The first two tests build on the
// recording fixture, which supplies the simulated microphone and speaker, and they call
// ZQS_Initialize before listing or opening devices. In the capture test, blocks and encoded audio
// arrive through callbacks that count into one Counters object, and the finished file is examined
// after everything is closed. The last test needs neither fixture nor initialisation.
class AudioCApi : public RecordingTest {};

TEST_F(AudioCApi, AudioListsReportTheEndpointsAndDirectSoundDevices) {
  EXPECT_EQ(0, ZQS_GetDSoundRendererCount()) << "no list before initialisation";
  ASSERT_EQ(1, ZQS_Initialize());
  ASSERT_EQ(1, ZQS_GetAudioCaptureCount());
  AUDIO_DEVICE_INFO info;
  // A recognisable fill, so that a field the library leaves alone can be told from one it writes.
  memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(1, ZQS_GetAudioCaptureInfoEx(0, &info));
  EXPECT_EQ(std::u16string(u"Simulated microphone"), std::u16string(info.name));
  EXPECT_EQ(zqsim::AudioEndpointId(microphone_), std::u16string(info.id));
  EXPECT_EQ(0xABABABABu, info.device.Data1) << "an endpoint leaves the GUID as it was";
  WCHAR name[256];
  ASSERT_EQ(1, ZQS_GetAudioCaptureInfo(0, name));
  EXPECT_EQ(std::u16string(u"Simulated microphone"), std::u16string(name));
  // With one endpoint only index 0 is valid; both the index just past the end and a negative one
  // give 0.
  EXPECT_EQ(0, ZQS_GetAudioCaptureInfo(1, name));
  EXPECT_EQ(0, ZQS_GetAudioCaptureInfoEx(-1, &info));

  // DirectSound lists its primary device (the all-zero GUID) first.
  const GUID none = {};
  // The primary device and the one simulated speaker make two entries, so the speaker sits at
  // index 1 and index 2 fails.
  EXPECT_EQ(2, ZQS_GetDSoundRendererCount());
  EXPECT_EQ(1, ZQS_GetDSoundRendererInfo(0, &info));
  EXPECT_EQ(0, memcmp(&none, &info.device, sizeof(GUID)));
  EXPECT_EQ(1, ZQS_GetDSoundRendererInfo(1, &info));
  const GUID speaker = zqsim::AudioEndpointGuid(speaker_);
  EXPECT_EQ(0, memcmp(&speaker, &info.device, sizeof(GUID)));
  EXPECT_EQ(0, ZQS_GetDSoundRendererInfo(2, &info));

  EXPECT_EQ(2, ZQS_GetAudioCaptureCount3());
  // Room for 256 characters of name followed by a GUID: 16 bytes are 8 more units, 264 in all. The
  // GUID is therefore read at unit 256.
  WCHAR info3[264];
  EXPECT_EQ(1, ZQS_GetAudioCaptureInfo3(1, info3));
  const GUID mic = zqsim::AudioEndpointGuid(microphone_);
  EXPECT_EQ(0, memcmp(&mic, info3 + 256, sizeof(GUID)));
  EXPECT_EQ(0, ZQS_GetAudioCaptureInfo3(2, info3));

  EXPECT_EQ(0, ZQS_EnumRelatedAudioDevice(u"\\\\?\\usb no hash", nullptr, nullptr));
  ZQS_Uninitialize();
  // Shutting down empties the lists again, so the counts return to what they were before
  // initialisation.
  EXPECT_EQ(0, ZQS_GetDSoundRendererCount());
  EXPECT_EQ(0, ZQS_GetAudioCaptureCount3());
}

// A block of 480 frames with 2 channels of 2 bytes is 1920 bytes. Blocks of another length are not
// counted, so a wrong block size shows up as a low count in the test below.
void OnBlock(const BYTE*, int length, void* user) {
  if (length == 480 * 4) ++static_cast<Counters*>(user)->audioBlocks;
}

TEST_F(AudioCApi, TheDirectSoundHandleCapturesBlocksAndRecordsAnMp4) {
  ASSERT_EQ(1, ZQS_Initialize());
  const GUID mic = zqsim::AudioEndpointGuid(microphone_);
  void* h = ZQS_OpenAudioCapture3(&mic);
  ASSERT_NE(nullptr, h);
  // Starting is refused until a format is set; the same call succeeds further down once it is.
  EXPECT_EQ(0, ZQS_StartAudioCapture3(h)) << "no format yet";
  ASSERT_EQ(1, ZQS_SetAudioCaptureFormat3(h, 48000, 2, 480, 8));
  // The callbacks hold a pointer to this object, so it has to outlive the capture handle and its
  // encoder.
  Counters c;
  ASSERT_EQ(1, ZQS_SetAudioCaptureCallback3(h, OnBlock, &c));
  ASSERT_EQ(1, ZQS_SetAudioMonitor3(h, 0));
  ASSERT_EQ(1, ZQS_OpenAudioAACEncoder3(h, nullptr, Counters::OnAac, &c));
  const std::string path = File("dsound.mp4");
  // The muxer is given the capture handle as its audio source, with no video, which ties its life
  // to that handle.
  void* mp4 = ZQS_CreateMP4MuxerEx3(capitest::Wide(path).c_str(), 0, 0, nullptr, h, 0);
  ASSERT_NE(nullptr, mp4);
  ASSERT_EQ(1, ZQS_StartMP4Muxer(mp4));
  const int64_t start = ZqSimClockNow100ns();
  ASSERT_EQ(1, ZQS_StartAudioCapture3(h));
  Run(2000, c, start, start, false, true);
  // Taken down from the consumer to the source: the muxer is stopped and destroyed before the
  // encoder and the capture handle it was created with are closed.
  ZQS_StopMP4Muxer(mp4);
  EXPECT_EQ(1, ZQS_StopAudioCapture3(h));
  ZQS_DestroyMP4Muxer(mp4);
  ZQS_CloseAudioAACEncoder3(h);
  ZQS_CloseAudioCapture3(h);
  ZQS_Uninitialize();
  // Blocks of 480 frames at 48000 Hz last 10 ms, so 195 of them are 1.95 seconds of sound. An AAC
  // frame of 1024 samples lasts about 21.3 ms, so 80 frames are about 1.7 seconds. Both bounds are
  // minimums that leave room for start and stop.
  EXPECT_GE(c.audioBlocks.load(), 195);
  EXPECT_GT(c.aac.load(), 80);
  // Read only after the muxer is destroyed, when the file is complete; an empty text means that
  // decoding reported no errors.
  EXPECT_EQ("", zqtest::DecodeErrors(path));
  EXPECT_EQ("aac\n", zqtest::Probe(path, "-select_streams a:0 -show_entries stream=codec_name -of csv=p=0"));
}

TEST(AudioCApiNullHandles, EveryFunctionAnswersZeroOrNothing) {
  GUID g = {};
  // Real parameter blocks are passed to some of the calls, so there the null handle is what leads
  // to the 0.
  _AAC_ENCODER_PARAM aac = {2, 128000, 100, 0};
  _H264_ENCODER_PARAM p = {};
  EXPECT_EQ(0, ZQS_SetAudioCaptureFormat(nullptr, 48000, 2, 480));
  EXPECT_EQ(0, ZQS_SetAudioCaptureCallback(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, ZQS_SetAudioCaptureCallbackEx(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, ZQS_StartAudioCapture(nullptr));
  EXPECT_EQ(0, ZQS_StopAudioCapture(nullptr));
  EXPECT_EQ(0, ZQS_SetAudioWaveFileOutput(nullptr, u"x.wav"));
  EXPECT_EQ(0, ZQS_SetAudioMonitor(nullptr, 1));
  EXPECT_EQ(0, ZQS_SetAudioMonitorEx(nullptr, 1, &g));
  EXPECT_EQ(0, ZQS_SetAudioMeterCallback(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, ZQS_SetAudioMeterCallbackEx(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, ZQS_OpenVideoH264Encoder(nullptr, 0, &p, nullptr, nullptr));
  EXPECT_EQ(0, ZQS_H264EncoderForceKeyFrame(nullptr, 0));
  EXPECT_EQ(0, ZQS_OpenAudioAACEncoder(nullptr, &aac, nullptr, nullptr));
  EXPECT_EQ(0, ZQS_SetAudioAACEncoderCallback(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, ZQS_StartAVIMuxer(nullptr));
  EXPECT_EQ(0, ZQS_StartMP4Muxer(nullptr));
  EXPECT_EQ(0, ZQS_PauseMP4Muxer(nullptr));
  EXPECT_EQ(0, ZQS_ResumeMP4Muxer(nullptr));
  EXPECT_EQ(0, ZQS_SetAudioCaptureFormat3(nullptr, 48000, 2, 480, 8));
  EXPECT_EQ(0, ZQS_SetAudioCaptureCallback3(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, ZQS_StartAudioCapture3(nullptr));
  EXPECT_EQ(0, ZQS_StopAudioCapture3(nullptr));
  EXPECT_EQ(0, ZQS_SetAudioWaveFileOutput3(nullptr, nullptr));
  EXPECT_EQ(0, ZQS_SetAudioMonitor3(nullptr, 1));
  EXPECT_EQ(0, ZQS_SetAudioMonitor3Ex(nullptr, 1, &g));
  EXPECT_EQ(0, ZQS_SetAudioMeterCallback3(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, ZQS_SetAudioMeterCallbackEx3(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, ZQS_OpenAudioAACEncoder3(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, ZQS_SetAudioAACEncoderCallback3(nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, ZQS_OpenAudioCaptureEx(nullptr));
  // Nothing happens for these.
  ZQS_CloseAudioCapture(nullptr);
  // There is no result to compare for this group, so the calls pass simply by returning.
  ZQS_CloseVideoH264Encoder(nullptr, 0);
  ZQS_CloseAudioAACEncoder(nullptr);
  ZQS_StopAVIMuxer(nullptr);
  ZQS_DestroyAVIMuxer(nullptr);
  ZQS_StopMP4Muxer(nullptr);
  ZQS_DestroyMP4Muxer(nullptr);
  ZQS_ReCloseBadMP4(nullptr, nullptr);
  ZQS_CloseAudioCapture3(nullptr);
  ZQS_CloseAudioAACEncoder3(nullptr);
}

}  // namespace
