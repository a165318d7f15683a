// AVI recordings with an audio stream from either audio capture handle
// through the C interface: every frame and every PCM byte the handles
// delivered while the recorder ran, read back by ffmpeg; and bindings that
// end before the recorder or the capture goes away.
#include <cstdio>
#include <mutex>
#include <vector>

#include "recording_fixture.h"

using capitest::Counters;
using capitest::RecordingTest;
using capitest::Wide;

namespace {

// What the audio callback saw while the recorder ran.
struct AudioSeen : Counters {
  std::mutex lock;
  std::vector<BYTE> whileRecording;
  static void OnPcm(const BYTE* data, int length, void* user) {
    auto* s = static_cast<AudioSeen*>(user);
    ++s->audioBlocks;
    if (!s->recording) return;
    std::lock_guard<std::mutex> hold(s->lock);
    s->whileRecording.insert(s->whileRecording.end(), data, data + length);
  }
};

// ffprobe's numbers for one stream.
std::vector<long long> StreamNumbers(const std::string& path, const char* stream, const char* entries) {
  return zqtest::Numbers(zqtest::Probe(path, std::string("-count_packets -select_streams ") + stream +
                                                 " -show_entries stream=" + entries + " -of csv=p=0"));
}

// The audio stream as ffmpeg decodes it, 16-bit little-endian samples.
std::vector<BYTE> DecodedPcm(const std::string& path) {
  const std::string raw = path + ".pcm";
  const zqtest::ToolResult r =
      zqtest::RunTool("ffmpeg -v error -i '" + path + "' -map 0:a:0 -f s16le -y '" + raw + "'");
  std::vector<BYTE> bytes;
  if (r.status != 0) return bytes;
  FILE* f = fopen(raw.c_str(), "rb");
  if (!f) return bytes;
  BYTE buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  remove(raw.c_str());
  return bytes;
}

class AviAudio : public RecordingTest {
 protected:
  // Quiesce, and every 10 ms block the time since start holds has reached
  // the callback: the capture threads wait on events, not on the clock, so
  // only the count tells that no block is still on its way.
  void Settle(Counters& c, int64_t start) {
    Quiesce();
    const int blocks = (int)((ZqSimClockNow100ns() - start) / 100000);
    ASSERT_TRUE(capitest::WaitFor([&] { return c.audioBlocks.load() >= blocks; }))
        << c.audioBlocks.load() << " of " << blocks << " blocks";
  }

  // Which audio handle the recording takes its stream from.
  enum class Kind { Wasapi, DirectSound };

  void* OpenAudio(Kind kind, AudioSeen& seen) {
    if (kind == Kind::Wasapi) {
      void* a = OpenMicrophone();
      if (a && !ZQS_SetAudioCaptureCallback(a, AudioSeen::OnPcm, &seen)) return nullptr;
      return a;
    }
    const GUID mic = zqsim::AudioEndpointGuid(microphone_);
    void* h = ZQS_OpenAudioCapture3(&mic);
    // Mono at 32000 Hz in 10 ms blocks: a format of its own, so that the
    // header shows it is the handle's.
    if (h && (!ZQS_SetAudioCaptureFormat3(h, 32000, 1, 320, 8) ||
              !ZQS_SetAudioCaptureCallback3(h, AudioSeen::OnPcm, &seen))) {
      ZQS_CloseAudioCapture3(h);
      return nullptr;
    }
    return h;
  }
  static int StartAudio(Kind kind, void* h) {
    return kind == Kind::Wasapi ? ZQS_StartAudioCapture(h) : ZQS_StartAudioCapture3(h);
  }
  static void StopAudio(Kind kind, void* h) {
    if (kind == Kind::Wasapi)
      ZQS_StopAudioCapture(h);
    else
      ZQS_StopAudioCapture3(h);
  }
  static void CloseAudio(Kind kind, void* h) {
    if (kind == Kind::Wasapi)
      ZQS_CloseAudioCapture(h);
    else
      ZQS_CloseAudioCapture3(h);
  }

  void RecordsEveryFrameAndSample(Kind kind, int rate, int channels) {
    AddCamera();
    ASSERT_EQ(1, ZQS_Initialize());
    void* video = OpenCamera();
    ASSERT_NE(nullptr, video);
    AudioSeen seen;
    ASSERT_EQ(1, ZQS_SetVideoCaptureCallback(video, Counters::OnFrame, &seen));
    void* audio = OpenAudio(kind, seen);
    ASSERT_NE(nullptr, audio);
    const std::string path = File("av.avi");
    void* avi = ZQS_CreateAVIMuxer(Wide(path).c_str(), video, audio);
    ASSERT_NE(nullptr, avi);
    const int64_t start = ZqSimClockNow100ns();
    ASSERT_EQ(1, ZQS_StartVideoCapture(video));
    ASSERT_EQ(1, StartAudio(kind, audio));
    Run(200, seen, start, start);
    Settle(seen, start);
    ASSERT_EQ(1, ZQS_StartAVIMuxer(avi));
    seen.recording = true;
    Run(1000, seen, start, start);
    Settle(seen, start);
    seen.recording = false;
    ZQS_StopAVIMuxer(avi);
    Run(100, seen, start, start);
    ZQS_StopVideoCapture(video);
    StopAudio(kind, audio);
    ZQS_DestroyAVIMuxer(avi);
    CloseAudio(kind, audio);
    ZQS_CloseVideoCapture(video);
    ZQS_Uninitialize();

    EXPECT_EQ("", zqtest::DecodeErrors(path));
    const std::vector<long long> v = StreamNumbers(path, "v:0", "nb_read_packets");
    ASSERT_EQ(1u, v.size()) << zqtest::Probe(path, "-show_streams");
    EXPECT_GE(seen.deliveredWhileRecording.load(), 28);
    EXPECT_EQ(seen.deliveredWhileRecording.load(), v[0]);
    const std::vector<long long> a = StreamNumbers(path, "a:0", "sample_rate,channels");
    ASSERT_EQ(2u, a.size()) << zqtest::Probe(path, "-show_streams");
    EXPECT_EQ(rate, a[0]);
    EXPECT_EQ(channels, a[1]);
    const size_t blockBytes = (size_t)rate / 100 * (size_t)channels * 2;
    EXPECT_GE(seen.whileRecording.size(), 99 * blockBytes) << "a second of audio";
    const std::vector<BYTE> pcm = DecodedPcm(path);
    EXPECT_EQ(seen.whileRecording.size() / 2 / (size_t)channels, pcm.size() / 2 / (size_t)channels)
        << "every sample the handle delivered while the recorder ran";
    EXPECT_TRUE(pcm == seen.whileRecording) << "the samples themselves, in order";
  }

  // Closing a bound capture (before the recorder's stop) and stopping a
  // recorder while its capture goes on: neither side touches the other once
  // it is gone.
  void BindingsEndBeforeEitherSideGoes(Kind kind) {
    ASSERT_EQ(1, ZQS_Initialize());
    AudioSeen seen;
    void* audio = OpenAudio(kind, seen);
    ASSERT_NE(nullptr, audio);
    void* avi = ZQS_CreateAVIMuxer(Wide(File("closed.avi")).c_str(), nullptr, audio);
    ASSERT_NE(nullptr, avi);
    ASSERT_EQ(1, ZQS_StartAVIMuxer(avi));
    const int64_t start = ZqSimClockNow100ns();
    ASSERT_EQ(1, StartAudio(kind, audio));
    seen.recording = true;
    Run(300, seen, start, start, false, true);
    CloseAudio(kind, audio);  // still bound: the close lets the recorder go
    ZQS_StopAVIMuxer(avi);
    ZQS_DestroyAVIMuxer(avi);
    EXPECT_EQ("", zqtest::DecodeErrors(File("closed.avi")));
    EXPECT_FALSE(DecodedPcm(File("closed.avi")).empty());

    AudioSeen again;
    audio = OpenAudio(kind, again);
    ASSERT_NE(nullptr, audio);
    avi = ZQS_CreateAVIMuxer(Wide(File("stopped.avi")).c_str(), nullptr, audio);
    ASSERT_NE(nullptr, avi);
    ASSERT_EQ(1, ZQS_StartAVIMuxer(avi));
    const int64_t restart = ZqSimClockNow100ns();
    ASSERT_EQ(1, StartAudio(kind, audio));
    waiters_ = -1;
    Run(200, again, restart, restart, false, true);
    ZQS_StopAVIMuxer(avi);
    ZQS_DestroyAVIMuxer(avi);
    const int before = again.audioBlocks.load();
    Run(200, again, restart, restart, false, true);  // the capture would write into the deleted recorder
    EXPECT_GE(again.audioBlocks.load(), before + 18);
    StopAudio(kind, audio);
    CloseAudio(kind, audio);
    ZQS_Uninitialize();
    EXPECT_EQ("", zqtest::DecodeErrors(File("stopped.avi")));
  }
};

TEST_F(AviAudio, AWasapiHandleRecordsEverySampleBesideTheVideo) { RecordsEveryFrameAndSample(Kind::Wasapi, 48000, 2); }

TEST_F(AviAudio, ADirectSoundHandleRecordsEverySampleBesideTheVideo) {
  RecordsEveryFrameAndSample(Kind::DirectSound, 32000, 1);
}

TEST_F(AviAudio, AWasapiBindingEndsBeforeTheCaptureOrTheRecorderGoes) { BindingsEndBeforeEitherSideGoes(Kind::Wasapi); }

TEST_F(AviAudio, ADirectSoundBindingEndsBeforeTheCaptureOrTheRecorderGoes) {
  BindingsEndBeforeEitherSideGoes(Kind::DirectSound);
}

TEST_F(AviAudio, ADirectSoundFormatChangeWritesNoBlockOfTheNewFormatIntoTheStream) {
  ASSERT_EQ(1, ZQS_Initialize());
  AudioSeen before;
  void* audio = OpenAudio(Kind::DirectSound, before);
  ASSERT_NE(nullptr, audio);
  const std::string path = File("format.avi");
  void* avi = ZQS_CreateAVIMuxer(Wide(path).c_str(), nullptr, audio);
  ASSERT_NE(nullptr, avi);
  ASSERT_EQ(1, ZQS_StartAVIMuxer(avi));
  before.recording = true;
  const int64_t start = ZqSimClockNow100ns();
  ASSERT_EQ(1, ZQS_StartAudioCapture3(audio));
  Run(200, before, start, start, false, true);
  Settle(before, start);
  ASSERT_EQ(1, ZQS_SetAudioCaptureFormat3(audio, 48000, 2, 480, 8));
  AudioSeen after;
  after.recording = true;
  ASSERT_EQ(1, ZQS_SetAudioCaptureCallback3(audio, AudioSeen::OnPcm, &after));
  const int64_t restart = ZqSimClockNow100ns();
  ASSERT_EQ(1, ZQS_StartAudioCapture3(audio));
  waiters_ = -1;
  Run(200, after, restart, restart, false, true);
  ZQS_StopAVIMuxer(avi);
  ZQS_StopAudioCapture3(audio);
  ZQS_DestroyAVIMuxer(avi);
  ZQS_CloseAudioCapture3(audio);
  ZQS_Uninitialize();
  EXPECT_GE(after.whileRecording.size(), 18u * 1920) << "the new format was captured";
  EXPECT_EQ("", zqtest::DecodeErrors(path));
  EXPECT_TRUE(DecodedPcm(path) == before.whileRecording) << "the stream holds the blocks of its own format only";
}

}  // namespace
