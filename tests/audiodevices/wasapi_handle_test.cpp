// The WASAPI audio capture handle over a simulated endpoint, paced by the
// virtual clock: PCM blocks with times, the converter, WAV output, levels,
// the monitor, AAC frames and an MP4 track, removal, and open/close cycles.

#include <cstring>

#include "audiodevices/AudioCaptureEx.h"
#include "handle_fixture.h"
#include "mux/MP4MuxerModule.h"

using namespace audiodevtest;

namespace {

class WasapiHandleTest : public HandleTest {
 protected:
  int Add(zqsim::AudioEndpoint e) {
    int id = zqsim::AddAudioEndpoint(e);
    // This is an EXPECT because the method returns a value, and ASSERT works only in functions
    // returning void.
    EXPECT_EQ(1, EnumerateAudioCaptureEndpoints());
    return id;
  }
  std::u16string Id(int id) { return zqsim::AudioEndpointId(id); }
  // Lists `e`, moves to the virtual clock and opens `h` on the endpoint;
  // id_ is its number.
  void OpenOnTheVirtualClock(CAudioCaptureEx& h, const zqsim::AudioEndpoint& e = Mic()) {
    id_ = Add(e);
    VirtualClock();
    // Open takes no format. The handle settles the capture rate itself, and the tests read it back
    // with GetCaptureRate.
    ASSERT_EQ(1, h.Open(Id(id_).c_str()));
  }
  int id_ = 0;
};

// Both callbacks run for each block and share one user value, so both record into timed and 10
// blocks give 20 entries. The plain entry comes first and the timed one second, so the times to
// compare are at the odd indexes.
TEST_F(WasapiHandleTest, TenMillisecondBlocksWithTheirTimesOnBothCallbacks) {
  CAudioCaptureEx h;
  ASSERT_NO_FATAL_FAILURE(OpenOnTheVirtualClock(h));
  EXPECT_EQ(48000, h.GetCaptureRate());
  Captured plain, timed;
  h.SetCallback(Captured::Plain, &plain);
  h.SetCallbackEx(Captured::Timed, &timed);  // its user value serves both
  ASSERT_EQ(1, h.Start());
  // The 2 is the number of entries that one block adds to timed.
  StepBlocks(10, timed, 2);
  h.Stop();
  h.Close();
  EXPECT_EQ(0, plain.count.load()) << "the last setter's user value is the one both callbacks get";
  ASSERT_EQ(20u, timed.blocks.size());
  for (size_t i = 0; i < 20; i += 2) {
    EXPECT_EQ(1920u, timed.blocks[i].size());
    EXPECT_EQ(timed.blocks[i], timed.blocks[i + 1]);
  }
  // For i = 2 this compares entries 3 and 1, the timed calls of the second and the first block.
  for (size_t i = 2; i < 20; i += 2) EXPECT_EQ(100000, timed.times[i + 1] - timed.times[i - 1]);
}

TEST_F(WasapiHandleTest, AnEndpointRefusing48000CapturesAt44100) {
  zqsim::AudioEndpoint m = Mic();
  m.exclusiveRates = {44100};
  CAudioCaptureEx h;
  ASSERT_NO_FATAL_FAILURE(OpenOnTheVirtualClock(h, m));
  EXPECT_EQ(44100, h.GetCaptureRate());
  // A block is always 10 ms, so 441 frames at this rate and 1764 bytes in 16-bit stereo.
  EXPECT_EQ(441, h.GetFramesPerBlock());
  Captured got;
  ASSERT_NO_FATAL_FAILURE(StartCounting(h, got));
  StepBlocks(5, got);
  h.Stop();
  for (auto& b : got.blocks) EXPECT_EQ(1764u, b.size());
  EXPECT_EQ(44100, zqsim::AudioEndpointLastInit(id_).rate);
  h.Close();
}

// The endpoint takes only 96000 Hz, so both rates the handle can capture at are refused. After a
// failed Open the other calls have to return 0 as well.
TEST_F(WasapiHandleTest, UnknownIdAndAnEndpointWithoutPcmGiveNoHandle) {
  zqsim::AudioEndpoint m = Mic();
  m.exclusiveRates = {96000};
  int id = Add(m);
  CAudioCaptureEx h;
  EXPECT_EQ(0, h.Open(u"{no such endpoint}"));
  EXPECT_EQ(0, h.Open(Id(id).c_str()));
  EXPECT_EQ(0, h.Start());
  EXPECT_EQ(0, h.SetFormat(16000, 1, 160)) << "not opened";
}

TEST_F(WasapiHandleTest, AnotherFormatReachesOnlyTheTimedCallbackAndASecondOneReplacesIt) {
  CAudioCaptureEx h;
  ASSERT_NO_FATAL_FAILURE(OpenOnTheVirtualClock(h, Mic(u"Mic", zqsim::AudioSignal::Tone)));
  Captured plain, timed;
  h.SetCallbackEx(Captured::Timed, &timed);
  h.SetCallback(Captured::Plain, &plain);
  ASSERT_EQ(1, h.SetFormat(48000, 2, 480)) << "the capture format needs no converter";
  ASSERT_EQ(1, h.SetFormat(16000, 1, 160));
  ASSERT_EQ(1, h.SetFormat(24000, 1, 240));  // replaces the 16000 Hz converter
  // SetCallback above changed the shared user value to plain, so it is pointed at timed again
  // before the start.
  h.SetCallbackEx(Captured::Timed, &timed);
  ASSERT_EQ(1, h.Start());
  // Progress is measured by frames the endpoint produced, because the converter need not give one
  // block for each captured one. The wait below accepts 15 blocks from 20 periods for the same
  // reason.
  Step(20, [&] { return (int)(zqsim::AudioEndpointFramesProduced(id_) / 480); });
  ASSERT_TRUE(WaitUntil([&] { return timed.count.load() >= 15; }));
  h.Stop();
  EXPECT_EQ(0, plain.count.load());
  {
    std::lock_guard<std::mutex> hold(timed.lock);
    for (size_t i = 0; i < timed.blocks.size(); ++i) {
      // 240 frames of 2 bytes are 480, while the replaced converter would give 320. A plain
      // callback that still ran would also show here, as its 1920-byte blocks would land in timed
      // through the shared user value.
      ASSERT_EQ(480u, timed.blocks[i].size()) << "one converter only: 240 mono frames";
      // Converted blocks carry no capture time.
      EXPECT_EQ(0, timed.times[i]);
    }
  }
  h.Close();
}

TEST_F(WasapiHandleTest, WavFileHoldsExactlyTheCapturedSamples) {
  std::string path = audiotest::TempDir() + "/wasapi.wav";
  CAudioCaptureEx h;
  ASSERT_NO_FATAL_FAILURE(OpenOnTheVirtualClock(h));
  EXPECT_EQ(0, h.SetWaveFileOutput(nullptr)) << "no file to end";
  ASSERT_EQ(1, h.SetWaveFileOutput(audiotest::Utf16(path).c_str()));
  EXPECT_EQ(0, h.SetWaveFileOutput(audiotest::Utf16(path + "2").c_str())) << "one file at a time";
  Captured got;
  ASSERT_NO_FATAL_FAILURE(StartCounting(h, got));
  StepBlocks(37, got);
  h.Stop();
  // A null path ends the file. That has to happen before it is probed and read below.
  ASSERT_EQ(1, h.SetWaveFileOutput(nullptr));
  h.Close();
  // 37 blocks of 480 frames are 17760.
  EXPECT_EQ("pcm_s16le,48000,2,17760", Probe(path, false));
  std::vector<BYTE> bytes = audiotest::ReadFile(path);
  // The header takes 44 bytes and the samples 71040, so not a byte may be missing or added at
  // either end.
  ASSERT_EQ(44u + 37 * 1920, bytes.size());
  const int16_t* s = (const int16_t*)(bytes.data() + 44);
  for (int f = 0; f < 37 * 480; ++f) ASSERT_EQ((int16_t)f, s[2 * f]) << f;
}

TEST_F(WasapiHandleTest, LevelCallbacksReportFullScaleAndTheLatestSetterWins) {
  CAudioCaptureEx h;
  ASSERT_NO_FATAL_FAILURE(OpenOnTheVirtualClock(h, Mic(u"Loud", zqsim::AudioSignal::FullScale)));
  Levels first, levels;
  h.SetMeterCallback(Levels::Mono, &first);
  // This replaces the first setting, so first must never be called.
  h.SetMeterCallback(Levels::Mono, &levels);
  h.SetMeterCallbackEx(Levels::Stereo, &levels);
  Captured got;
  ASSERT_NO_FATAL_FAILURE(StartCounting(h, got));
  StepBlocks(3, got);
  // Delivery of the PCM block does not prove that the levels were reported, so the test waits for
  // them separately.
  ASSERT_TRUE(WaitUntil([&] { return levels.count.load() > 0; }));
  h.Stop();
  // The handle is declared before the Levels objects and outlives them, so its pointers to them
  // are cleared here.
  h.SetMeterCallback(nullptr, nullptr);
  h.SetMeterCallbackEx(nullptr, nullptr);
  h.Close();
  EXPECT_EQ(0, first.count.load());
  EXPECT_EQ(100, levels.levels.front());
  ASSERT_FALSE(levels.lefts.empty());
  EXPECT_EQ(100, levels.lefts.front());
  EXPECT_EQ(100, levels.rights.front());
}

// The monitor plays what was captured: silence while its jitter buffer and
// playback buffer fill, then the captured frames one after the other.
TEST_F(WasapiHandleTest, MonitorPlaysTheCapturedStreamAfterTheJitterFill) {
  int mic = Add(Mic());
  // The speaker is added after the capture list was built, which is enough because the monitor
  // finds it by its GUID.
  int speaker = zqsim::AddAudioEndpoint(Speaker());
  VirtualClock();
  CAudioCaptureEx h;
  ASSERT_EQ(1, h.Open(Id(mic).c_str()));
  GUID render = zqsim::AudioEndpointGuid(speaker);
  ASSERT_EQ(1, h.StartMonitor(&render));
  ASSERT_EQ(1, h.StartMonitor(&render)) << "a second start replaces the monitor";
  Captured got;
  h.SetCallback(Captured::Plain, &got);
  // Half a period between the start of the monitor and that of the capture puts each captured
  // block midway between two refills, as AlternateRefillsAndBlocks expects.
  zqsim::AdvanceAudioClockMs(5);
  ASSERT_EQ(1, h.Start());
  ASSERT_NO_FATAL_FAILURE(AlternateRefillsAndBlocks(60, mic, speaker));
  h.StopMonitor();
  h.Stop();
  std::vector<int16_t> played = zqsim::AudioEndpointPlayed(speaker);
  ASSERT_GE(played.size(), 50u * 960);
  // The counter's frame 0 is (0, 0): the stream starts one frame before
  // the first frame that is not silent.
  size_t lead = 0;
  while (lead < played.size() && played[lead] == 0 && played[lead + 1] == 0) lead += 2;
  ASSERT_LT(lead, played.size());
  ASSERT_GE(lead, 2u);
  // Steps back over frame 0 of the counter, which looks like silence but belongs to the stream.
  lead -= 2;
  EXPECT_EQ(0u, lead % 960) << "the fill is whole blocks";
  EXPECT_GE(lead / 960, 5u);
  size_t frames = (played.size() - lead) / 2;
  ASSERT_GE(frames, 30u * 480);
  for (size_t f = 0; f < frames; ++f) {
    // The left channel holds the low 15 bits of the frame number and the right one the bits above.
    // Frame 28799 is (28799, 0), and frame 32769 would be (1, 1).
    ASSERT_EQ((int16_t)(f & 0x7FFF), played[lead + 2 * f]) << "frame " << f;
    ASSERT_EQ((int16_t)((f >> 15) & 0x7FFF), played[lead + 2 * f + 1]) << "frame " << f;
  }
  EXPECT_EQ(0, zqsim::AudioEndpointStreams(speaker));
  h.Close();
}

// The order matters: the encoder is opened before the sink is attached, the sink before the muxer
// starts, and the sink is detached before the muxer stops.
TEST_F(WasapiHandleTest, AacFramesCarryTheirTimesAndFillAnMp4Track) {
  std::string path = audiotest::TempDir() + "/wasapi.mp4";
  CAudioCaptureEx h;
  ASSERT_NO_FATAL_FAILURE(OpenOnTheVirtualClock(h, Mic(u"Tone", zqsim::AudioSignal::Tone)));
  auto* mp4 = new CMP4MuxerModule();
  CMP4MuxerModule& muxer = *mp4;
  ASSERT_EQ(1, muxer.Open(audiotest::Utf16(path).c_str(), 48000, 1, 0));
  EXPECT_EQ(0, h.SetMP4AudioSink(&muxer, 0)) << "no encoder, no track";
  EXPECT_EQ(0, h.OpenAACEncoder(nullptr, AacFrames::Plain, nullptr));
  AacFrames aac;
  // Timed expects a pointer to an array whose first element is the recorder, while Plain takes the
  // recorder itself. The two different values show that each AAC callback keeps its own, unlike
  // the PCM callbacks.
  void* timedUser[1] = {&aac};
  _AAC_ENCODER_PARAM main = {1, 128000, 100, 0};
  EXPECT_EQ(0, h.OpenAACEncoder(&main, AacFrames::Plain, &aac)) << "tracks are written as low complexity only";
  _AAC_ENCODER_PARAM param = {2, 128000, 100, 0};
  ASSERT_EQ(1, h.OpenAACEncoder(&param, AacFrames::Plain, &aac));
  EXPECT_EQ(0, h.OpenAACEncoder(&param, AacFrames::Plain, &aac)) << "an open encoder is not reopened";
  ASSERT_EQ(1, h.SetAACCallback(AacFrames::Timed, timedUser));
  const std::vector<BYTE>& format = h.GetAACFormat();
  ASSERT_GE(format.size(), sizeof(WAVEFORMATEX) + 2);
  const auto* wf = (const WAVEFORMATEX*)format.data();
  EXPECT_EQ(0x00FF, wf->wFormatTag);
  EXPECT_EQ(48000u, wf->nSamplesPerSec);
  EXPECT_EQ(1, wf->nBlockAlign);
  // The codec's own bytes follow the format structure, and cbSize has to cover exactly those.
  EXPECT_EQ(format.size() - sizeof(WAVEFORMATEX), wf->cbSize);
  EXPECT_EQ(0, h.SetMP4AudioSink(&muxer, 4));
  ASSERT_EQ(1, h.SetMP4AudioSink(&muxer, 0));
  ASSERT_EQ(1, muxer.Start());
  Captured got;
  ASSERT_NO_FATAL_FAILURE(StartCounting(h, got));
  StepBlocks(150, got);
  // 150 blocks are 72000 samples, about 70 AAC frames of 1024 samples, so 40 leaves room for the
  // encoder's delay.
  ASSERT_TRUE(WaitUntil([&] { return aac.timed.load() >= 40; }));
  // Without a sink no further frame can reach the muxer, which is stopped and deleted below while
  // the handle is still open.
  ASSERT_EQ(1, h.SetMP4AudioSink(nullptr, 0));
  h.Stop();
  h.CloseAACEncoder();
  // Taken once the encoder is closed. The count must be the same after the handle closes.
  int timedAfterClose = aac.timed.load();
  muxer.Stop();
  muxer.Release();
  delete mp4;
  {
    std::lock_guard<std::mutex> hold(aac.lock);
    EXPECT_EQ(aac.plain.load(), aac.timed.load());
    EXPECT_EQ(&aac, aac.plainUser);
    EXPECT_EQ((void*)timedUser, aac.timedUser);
    ASSERT_GE(aac.times.size(), 40u);
    // Times run in 90 kHz ticks: 1024 samples at 48000 Hz are 1920, and four such frames are 7680.
    EXPECT_EQ(7680u, aac.times[0]) << "the first frame comes out of the fourth encode call";
    for (size_t i = 1; i < aac.times.size(); ++i) EXPECT_EQ(1920u, aac.times[i] - aac.times[i - 1]) << i;
  }
  h.Close();
  EXPECT_EQ(timedAfterClose, aac.timed.load());
  std::string probe = Probe(path, true);
  EXPECT_EQ(0u, probe.find("aac,48000,2,")) << probe;
  // The frame count is the last field of the line. The duration before it is left unchecked.
  int frames = atoi(probe.substr(probe.rfind(',') + 1).c_str());
  EXPECT_GE(frames, 30) << probe;
}

TEST_F(WasapiHandleTest, RemovalStopsDeliveryAndStopReturns) {
  CAudioCaptureEx h;
  ASSERT_NO_FATAL_FAILURE(OpenOnTheVirtualClock(h));
  Captured got;
  ASSERT_NO_FATAL_FAILURE(StartCounting(h, got));
  StepBlocks(5, got);
  zqsim::RemoveAudioEndpoint(id_);
  // Time for 20 more blocks, none of which may arrive.
  for (int i = 0; i < 20; ++i) zqsim::AdvanceAudioClockMs(10);
  EXPECT_EQ(5, got.count.load());
  h.Stop();
  h.Close();
  EXPECT_EQ(5, got.count.load());
}

TEST_F(WasapiHandleTest, HundredCyclesLeaveNothingBehind) {
  int mic = Add(Mic());
  int speaker = zqsim::AddAudioEndpoint(Speaker());
  GUID render = zqsim::AudioEndpointGuid(speaker);
  VirtualClock();
  _AAC_ENCODER_PARAM param = {2, 96000, 100, 1};
  for (int i = 0; i < 100; ++i) {
    auto* h = new CAudioCaptureEx();
    ASSERT_EQ(1, h->Open(Id(mic).c_str()));
    // Declared inside the loop but destroyed only after the handle is deleted, so the callback
    // target outlives each capture.
    Captured got;
    h->SetCallbackEx(Captured::Timed, &got);
    // Ten of the cycles also run the monitor, the encoder and a converter. None of these is ended
    // by name, so Stop and Close have to take them down.
    if (i % 10 == 0) {
      ASSERT_EQ(1, h->StartMonitor(&render));
      // The null user value is allowed because Plain returns at once when it gets one.
      ASSERT_EQ(1, h->OpenAACEncoder(&param, AacFrames::Plain, nullptr));
      ASSERT_EQ(1, h->SetFormat(16000, 1, 160));
    }
    ASSERT_EQ(1, h->Start());
    Step(2, [&] { return (int)(zqsim::AudioEndpointFramesProduced(mic) / 480); });
    h->Stop();
    h->Close();
    delete h;
  }
  // A stream left open by a single cycle would still be counted here, on the microphone or on the
  // monitor's speaker.
  EXPECT_EQ(0, zqsim::AudioEndpointStreams(mic));
  EXPECT_EQ(0, zqsim::AudioEndpointStreams(speaker));
}

}  // namespace
