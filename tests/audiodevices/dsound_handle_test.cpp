// The DirectSound audio capture handle over a simulated capture device,
// paced by the virtual clock: blocks of the configured size, WAV output,
// levels, the monitor, AAC frames with an MP4 track, a format change with
// outputs open, removal, and open/close cycles.

#include <atomic>
#include <cstring>

#include "audiodevices/DSoundCaptureEx.h"
#include "handle_fixture.h"
#include "mux/MP4MuxerModule.h"
#include "zqsim/threads.h"

using namespace audiodevtest;

namespace {

// The opening helpers return void and hand the handle back through a reference, because the ASSERT
// macros can only leave a void function. Callers wrap them in ASSERT_NO_FATAL_FAILURE, or a failed
// open would let the test go on with an unusable handle.
class DSoundHandleTest : public HandleTest {
 protected:
  // Device created (what the C interface's open does).
  CDSoundCaptureEx* Create(const GUID* device) {
    // A null `device` means the default capture device. On failure the handle is deleted here, so
    // a caller that gets null has nothing to free; otherwise the caller owns it and ends it with
    // Destroy.
    auto* h = new CDSoundCaptureEx();
    if (!h->CreateDevice(device)) {
      delete h;
      return nullptr;
    }
    return h;
  }
  // Creates `h` on `device` and opens it.
  void CreateAndOpen(CDSoundCaptureEx*& h, int rate = 48000, int channels = 2, int framesPerBlock = 480, int blocks = 8,
                     const GUID* device = nullptr) {
    h = Create(device);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, h->Open(rate, channels, framesPerBlock, blocks));
  }
  // Adds `endpoint`, moves to the virtual clock and opens `h` on the default
  // capture device, 8 blocks; id_ is the endpoint's number.
  void OpenOnTheVirtualClock(CDSoundCaptureEx*& h, const zqsim::AudioEndpoint& endpoint = Mic(), int rate = 48000,
                             int channels = 2, int framesPerBlock = 480) {
    // The endpoint has to exist before CreateAndOpen looks for a default device. The clock turns
    // virtual before the capture exists, so that its time moves only when a test advances it.
    id_ = zqsim::AddAudioEndpoint(endpoint);
    VirtualClock();
    ASSERT_NO_FATAL_FAILURE(CreateAndOpen(h, rate, channels, framesPerBlock));
  }
  // What closing the handle through the C interface does.
  static void Destroy(CDSoundCaptureEx* h) {
    // Stop comes first because several tests call this on a running capture whose callbacks point
    // at their locals. The buffer then goes before the device it was made on, and the object last.
    h->Stop();
    h->Close();
    h->ReleaseDevice();
    delete h;
  }
  int id_ = 0;
};

// Walks the handle's states: no device, a device without a format, open, running, stopped and
// running again.
TEST_F(DSoundHandleTest, BlocksOfTheConfiguredSizeOnePerBlockPeriod) {
  EXPECT_EQ(nullptr, Create(nullptr)) << "no capture device";
  int id = zqsim::AddAudioEndpoint(Mic());
  VirtualClock();
  GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(nullptr, Create(&unknown));
  CDSoundCaptureEx* h = Create(nullptr);  // the default capture device
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(0, h->Start()) << "no format yet";
  // Close before any Open has nothing to close and must leave the device usable for the Open
  // below.
  h->Close();
  // 320 frames at 32000 Hz are 10 ms, one default step of the clock, so each step brings one
  // block.
  ASSERT_EQ(1, h->Open(32000, 2, 320, 2));
  EXPECT_EQ(8, h->GetBlockCount()) << "2 blocks use 8";
  Captured got;
  ASSERT_NO_FATAL_FAILURE(StartCounting(*h, got));
  StepBlocks(25, got);
  h->Stop();
  {
    std::lock_guard<std::mutex> hold(got.lock);
    ASSERT_EQ(25u, got.blocks.size());
    for (size_t b = 0; b < got.blocks.size(); ++b) {
      ASSERT_EQ(320u * 2 * 2, got.blocks[b].size());
      // The counter signal gives a frame its own number, so block b starts with b x 320; the last
      // one, 24 x 320 = 7680, is far from the wrap at 32768.
      EXPECT_EQ((int16_t)(b * 320), ((const int16_t*)got.blocks[b].data())[0]) << b;
    }
  }
  // Started again after a stop: a new buffer, from frame 0.
  got.blocks.clear();
  // The count is reset together with the blocks so that blocks[0] is the first of the new run.
  // Capture is stopped here, so neither needs the lock.
  got.count = 0;
  ASSERT_EQ(1, h->Start());
  StepBlocks(3, got);
  h->Stop();
  EXPECT_EQ(0, ((const int16_t*)got.blocks[0].data())[0]);
  // Stop alone gives up the endpoint's stream; the handle is still open at this point.
  EXPECT_EQ(1, zqsim::AudioEndpointStreams(id) == 0);
  Destroy(h);
}

// 441 frames at 22050 Hz last 20 ms, hence the 20 ms steps below. The device is chosen by its GUID
// instead of the default.
TEST_F(DSoundHandleTest, MonoWavFileAndLevels) {
  zqsim::AudioEndpoint m = Mic(u"Loud", zqsim::AudioSignal::FullScale);
  int id = zqsim::AddAudioEndpoint(m);
  VirtualClock();
  GUID g = zqsim::AudioEndpointGuid(id);
  CDSoundCaptureEx* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen(h, 22050, 1, 441, 10, &g));
  std::string path = audiotest::TempDir() + "/ds.wav";
  ASSERT_EQ(1, h->SetWaveFileOutput(audiotest::Utf16(path).c_str()));
  // A second file is refused while the first is open, even under the same path.
  EXPECT_EQ(0, h->SetWaveFileOutput(audiotest::Utf16(path).c_str()));
  Levels levels;
  h->SetMeterCallback(Levels::Mono, &levels);
  h->SetMeterCallbackEx(Levels::Stereo, &levels);
  Captured got;
  ASSERT_NO_FATAL_FAILURE(StartCounting(*h, got));
  StepBlocks(30, got, 1, 20);
  // The levels have a count of their own, so the blocks' arrival does not prove that a level has
  // been reported.
  ASSERT_TRUE(WaitUntil([&] { return levels.count.load() > 0; }));
  h->Stop();
  // Null finishes the file, which has to happen before it is probed: 30 blocks x 441 frames =
  // 13230.
  EXPECT_EQ(1, h->SetWaveFileOutput(nullptr));
  EXPECT_EQ("pcm_s16le,22050,1,13230", Probe(path, false));
  {
    std::lock_guard<std::mutex> hold(levels.lock);
    EXPECT_EQ(100, levels.levels.front());
    ASSERT_FALSE(levels.lefts.empty());
    EXPECT_EQ(100, levels.rights.front()) << "one channel: the right level is channel 0's";
  }
  h->SetMeterCallback(nullptr, nullptr);
  h->SetMeterCallbackEx(nullptr, nullptr);
  Destroy(h);
}

// Close has to end everything bound to the old format, here while capture is still running and
// without a call to Stop or to close the outputs.
TEST_F(DSoundHandleTest, AFormatChangeFinishesTheWavFileAndTheAacState) {
  CDSoundCaptureEx* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenOnTheVirtualClock(h));
  std::string path = audiotest::TempDir() + "/change.wav";
  ASSERT_EQ(1, h->SetWaveFileOutput(audiotest::Utf16(path).c_str()));
  ASSERT_EQ(1, h->OpenAACEncoder(AacFrames::Plain, nullptr));
  Captured got;
  ASSERT_NO_FATAL_FAILURE(StartCounting(*h, got));
  StepBlocks(10, got);
  // What the C interface's format change does: close, then open.
  h->Close();
  EXPECT_TRUE(h->GetAACFormat().empty());
  // 160 frames at 16000 Hz are again 10 ms, but rate and channel count both differ from before.
  ASSERT_EQ(1, h->Open(16000, 1, 160, 8));
  // The file holds the 10 blocks taken before the change, 10 x 480 = 4800 frames, and can be read
  // although SetWaveFileOutput(nullptr) was never called.
  EXPECT_EQ("pcm_s16le,48000,2,4800", Probe(path, false)) << "the file keeps one format and is finished";
  EXPECT_EQ(1, h->OpenAACEncoder(AacFrames::Plain, nullptr)) << "the encoder opens again for the new format";
  EXPECT_EQ(16000u, ((const WAVEFORMATEX*)h->GetAACFormat().data())->nSamplesPerSec);
  EXPECT_EQ(1, h->GetChannels());
  Destroy(h);
}

// The counter signal makes each played frame checkable: after the leading silence, the frames must
// follow one another from 0 with no gap and no repeat.
TEST_F(DSoundHandleTest, MonitorPlaysTheCapturedStreamAfterTheJitterFill) {
  int mic = zqsim::AddAudioEndpoint(Mic());
  int speaker = zqsim::AddAudioEndpoint(Speaker());
  VirtualClock();
  CDSoundCaptureEx* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen(h));
  ASSERT_EQ(1, h->StartMonitor(nullptr)) << "the default playback device";
  Captured got;
  h->SetCallback(Captured::Plain, &got);
  // Capture starts 5 ms after the monitor, so playback refills and captured blocks fall due at
  // different moments and can be awaited in turn.
  zqsim::AdvanceAudioClockMs(5);
  ASSERT_EQ(1, h->Start());
  ASSERT_NO_FATAL_FAILURE(AlternateRefillsAndBlocks(50, mic, speaker));
  h->StopMonitor();
  h->Stop();
  std::vector<int16_t> played = zqsim::AudioEndpointPlayed(speaker);
  size_t lead = 0;
  while (lead + 1 < played.size() && played[lead] == 0 && played[lead + 1] == 0) lead += 2;
  // The loop passes over each stereo frame that is all zero, and the counter's own frame 0 is one
  // of them. Stepping back one frame (two samples) puts `lead` on frame 0.
  ASSERT_GE(lead, 2u);
  lead -= 2;
  size_t frames = (played.size() - lead) / 2;
  // 50 blocks were captured, but the jitter fill and the playback buffer hold some back; 30 are
  // enough to judge the order.
  ASSERT_GE(frames, 30u * 480);
  for (size_t f = 0; f < frames; ++f) ASSERT_EQ((int16_t)(f & 0x7FFF), played[lead + 2 * f]) << f;
  Destroy(h);
}

TEST_F(DSoundHandleTest, AacFramesWithTheirTimesIntoTheCallbacksAndOneMp4Track) {
  CDSoundCaptureEx* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenOnTheVirtualClock(h, Mic(u"Tone", zqsim::AudioSignal::Tone), 44100, 1, 441));
  std::string path = audiotest::TempDir() + "/ds.mp4";
  auto* muxer = new CMP4MuxerModule();
  ASSERT_EQ(1, muxer->Open(audiotest::Utf16(path).c_str(), 1000, 1, 0));
  EXPECT_EQ(0, h->SetMP4AudioSink(muxer)) << "no encoder, no track";
  AacFrames aac;
  // An array, so that its address differs from &aac: the checks at the end can then tell which
  // user pointer each callback was given.
  void* timedUser[1] = {&aac};
  ASSERT_EQ(1, h->OpenAACEncoder(AacFrames::Plain, &aac));
  EXPECT_EQ(0, h->OpenAACEncoder(AacFrames::Plain, &aac));
  const auto* wf = (const WAVEFORMATEX*)h->GetAACFormat().data();
  EXPECT_EQ(40000u, wf->nAvgBytesPerSec);
  EXPECT_EQ(1, wf->nChannels);
  ASSERT_EQ(1, h->SetAACCallback(AacFrames::Timed, timedUser));
  // The track takes its format from the open encoder and is attached before the muxer starts.
  ASSERT_EQ(1, h->SetMP4AudioSink(muxer));
  ASSERT_EQ(1, muxer->Start());
  Captured got;
  ASSERT_NO_FATAL_FAILURE(StartCounting(*h, got));
  // 150 blocks x 441 = 66150 samples, enough for 64 whole AAC frames of 1024, so waiting for 40
  // leaves a wide margin.
  StepBlocks(150, got);
  ASSERT_TRUE(WaitUntil([&] { return aac.timed.load() >= 40; }));
  // The handle lets go of the muxer before the muxer is stopped and deleted, since it would
  // otherwise keep a dangling pointer.
  ASSERT_EQ(1, h->SetMP4AudioSink(nullptr));
  h->Stop();
  h->CloseAACEncoder();
  muxer->Stop();
  muxer->Release();
  delete muxer;
  {
    std::lock_guard<std::mutex> hold(aac.lock);
    ASSERT_GE(aac.times.size(), 40u);
    // Each frame carries the time of the encode call it came out of:
    // n x 90000 x 1024 / 44100 for the n-th call, the first at n = 4.
    EXPECT_EQ(4 * 90000ull * 1024 / 44100, aac.times[0]);
    // `n` is the number of the encode call that the latest frame came from. For n = 4 the time is
    // 8359, for 5 it is 10448 and for 6 it is 12538, each rounded down.
    uint64_t n = 4;
    std::string without;
    for (size_t i = 1; i < aac.times.size(); ++i) {
      // Looks for the call whose time the frame carries, at most four after the last one. With n =
      // 4 and a time of 12538, `next` moves from 5 to 6 and call 5 is noted as one without a
      // frame.
      uint64_t next = n + 1;
      while (next * 90000ull * 1024 / 44100 < aac.times[i] && next < n + 4) ++next;
      ASSERT_EQ(next * 90000ull * 1024 / 44100, aac.times[i]) << "frame " << i << " is no call's time";
      for (uint64_t c = n + 1; c < next; ++c) without += " " + std::to_string(c);
      n = next;
    }
    // n - 4 calls followed the first frame's and brought size - 1 frames, so the limit allows
    // three calls without one.
    EXPECT_LE(n - 4, aac.times.size() + 2) << "calls without a frame are rare; calls without one:" << without;
    EXPECT_EQ(&aac, aac.plainUser);
    EXPECT_EQ((void*)timedUser, aac.timedUser);
  }
  std::string probe = Probe(path, true);
  EXPECT_EQ(0u, probe.find("aac,44100,1,")) << probe;
  EXPECT_GE(atoi(probe.substr(probe.rfind(',') + 1).c_str()), 30) << probe;
  Destroy(h);
}

// An attached MP4 sink is not enough to make the encoder run: the track is accepted, but with both
// callbacks absent it must end up with a count of 0.
TEST_F(DSoundHandleTest, AnOpenEncoderWithoutCallbacksEncodesNothing) {
  CDSoundCaptureEx* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenOnTheVirtualClock(h, Mic(u"Tone", zqsim::AudioSignal::Tone)));
  ASSERT_EQ(1, h->OpenAACEncoder(nullptr, nullptr));
  std::string path = audiotest::TempDir() + "/none.mp4";
  auto* muxer = new CMP4MuxerModule();
  ASSERT_EQ(1, muxer->Open(audiotest::Utf16(path).c_str(), 1000, 1, 0));
  ASSERT_EQ(1, h->SetMP4AudioSink(muxer));
  ASSERT_EQ(1, muxer->Start());
  Captured got;
  ASSERT_NO_FATAL_FAILURE(StartCounting(*h, got));
  StepBlocks(60, got);
  h->SetMP4AudioSink(nullptr);
  h->Stop();
  muxer->Stop();
  muxer->Release();
  delete muxer;
  std::string probe = Probe(path, true);
  EXPECT_NE(std::string::npos, probe.find(",0")) << probe;
  Destroy(h);
}

// A late driver gives several notifications at once: the capture reads
// every block that is complete, in order, and the mixer's jitter buffer
// evens the bursts out for the encoder.
TEST_F(DSoundHandleTest, BurstsOfNotificationsLoseNoBlock) {
  CDSoundCaptureEx* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenOnTheVirtualClock(h));
  // Notifications are now held back and given three at a time, so one wake-up finds three complete
  // blocks.
  zqsim::SetAudioEndpointBurst(id_, 3);
  // Each block is stamped with the virtual time at which it was read.
  static std::atomic<DWORD> reader{0};
  struct Clocked {
    static void Add(const BYTE* data, int length, void* user) {
      // Stored before Add raises the count, so once the test sees the new count the thread's ID is
      // there for the check that it is blocked.
      reader = GetCurrentThreadId();
      static_cast<Captured*>(user)->Add(data, length, ZqSimClockNow100ns());
    }
  };
  Captured got;
  h->SetCallback(Clocked::Add, &got);
  const int64_t start = ZqSimClockNow100ns();
  ASSERT_EQ(1, h->Start());
  for (int k = 0; k < 10; ++k) {
    zqsim::AdvanceAudioClockMs(10);
    zqsim::AdvanceAudioClockMs(10);
    zqsim::AdvanceAudioClockMs(10);
    ASSERT_TRUE(WaitUntil([&] { return got.count.load() >= 3 * (k + 1); })) << k;
    // The burst's other notifications wake the reader again; the clock moves
    // on only once it has taken them all and waits.
    ASSERT_TRUE(WaitUntil([&] { return ZqSimThreadIsBlocked(reader) != 0; })) << k;
  }
  h->Stop();
  ASSERT_EQ(30u, got.blocks.size());
  for (size_t b = 0; b < got.blocks.size(); ++b) {
    EXPECT_EQ((int16_t)(b * 480), ((const int16_t*)got.blocks[b].data())[0]) << b;
    // 300000 units of 100 ns are the 30 ms of one burst. Block 4 belongs to the second burst, 4 /
    // 3 + 1 = 2, and must carry start + 60 ms.
    EXPECT_EQ(start + (int64_t)(b / 3 + 1) * 300000, got.times[b]) << "read three at a time, block " << b;
  }
  Destroy(h);
}

TEST_F(DSoundHandleTest, RemovalStopsDeliveryAndStopReturns) {
  CDSoundCaptureEx* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenOnTheVirtualClock(h));
  Captured got;
  ASSERT_NO_FATAL_FAILURE(StartCounting(*h, got));
  StepBlocks(4, got);
  zqsim::RemoveAudioEndpoint(id_);
  // No block will come that could be awaited, so the clock moves 200 ms without waiting.
  for (int i = 0; i < 20; ++i) zqsim::AdvanceAudioClockMs(10);
  EXPECT_EQ(4, got.count.load());
  // Stop must return even though the removed device gives no more notifications, and it must not
  // deliver a late block: the count is checked again after it.
  h->Stop();
  EXPECT_EQ(4, got.count.load());
  Destroy(h);
}

TEST_F(DSoundHandleTest, HundredCyclesLeaveNothingBehind) {
  int mic = zqsim::AddAudioEndpoint(Mic());
  int speaker = zqsim::AddAudioEndpoint(Speaker());
  VirtualClock();
  for (int i = 0; i < 100; ++i) {
    CDSoundCaptureEx* h = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateAndOpen(h));
    Captured got;
    h->SetCallback(Captured::Plain, &got);
    // Every tenth cycle also has a monitor and an encoder open, and leaves both for Destroy to
    // shut down.
    if (i % 10 == 0) {
      ASSERT_EQ(1, h->StartMonitor(nullptr));
      ASSERT_EQ(1, h->OpenAACEncoder(AacFrames::Plain, nullptr));
    }
    ASSERT_EQ(1, h->Start());
    StepBlocks(2, got);
    // Called on a running capture, and before `got` goes out of scope at the end of the pass.
    Destroy(h);
  }
  // No stream may remain on either endpoint; the fixture's teardown then checks COM objects and
  // task memory, so even one leaked per cycle would show.
  EXPECT_EQ(0, zqsim::AudioEndpointStreams(mic));
  EXPECT_EQ(0, zqsim::AudioEndpointStreams(speaker));
}

}  // namespace
