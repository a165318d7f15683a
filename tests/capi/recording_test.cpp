// The road of one recording through the C interface alone: camera and
// microphone, an H.264 slot and the AAC encoder, an MP4 recording read back
// by ffmpeg; pause and resume; the default bit rate; the functions of the
// earlier generation.
#include <cmath>

#include "recording_fixture.h"

using capitest::Counters;
using capitest::kNtscPeriod;
using capitest::RecordingTest;
using capitest::Wide;

namespace {

_H264_ENCODER_PARAM SlotParam() {
  _H264_ENCODER_PARAM p = {};
  p.width = 64;
  p.height = 48;
  p.frameDuration = kNtscPeriod;
  p.bitrate = 300;
  p.targetUsage = 7;
  p.gopSize = 30;
  p.gopRefDistance = 1;
  p.lowLatency = 1;
  return p;
}

struct Stream {
  std::string type;
  long long frames = 0;
  double duration = 0;
};

// ffprobe's view of each stream: type, counted samples, duration in seconds.
std::vector<Stream> Streams(const std::string& path) {
  std::vector<Stream> out;
  const std::string text =
      zqtest::Probe(path, "-count_packets -show_entries stream=codec_type,duration,nb_read_packets -of csv=p=0");
  for (const std::string& line : zqtest::Lines(text)) {
    Stream s;
    const size_t a = line.find(','), b = line.find(',', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    s.type = line.substr(0, a);
    // csv keeps the order of the entries as ffprobe prints them: duration,
    // then the frame count.
    s.duration = atof(line.substr(a + 1, b - a - 1).c_str());
    s.frames = atoll(line.substr(b + 1).c_str());
    out.push_back(s);
  }
  return out;
}

const Stream* Find(const std::vector<Stream>& streams, const char* type) {
  for (const Stream& s : streams)
    if (s.type == type) return &s;
  return nullptr;
}

class Recording : public RecordingTest {
 protected:
  // Camera and microphone open, slot 0 and the AAC encoder open, the
  // callbacks counting.
  void OpenAll() {
    AddCamera();
    ASSERT_EQ(1, ZQS_Initialize());
    video_ = OpenCamera();
    ASSERT_NE(nullptr, video_);
    audio_ = OpenMicrophone();
    ASSERT_NE(nullptr, audio_);
    ASSERT_EQ(1, ZQS_SetVideoCaptureCallbackEx(video_, nullptr, nullptr, 1));
    ASSERT_EQ(1, ZQS_SetVideoCaptureCallback(video_, Counters::OnFrame, &c_));
    const _H264_ENCODER_PARAM p = SlotParam();
    ASSERT_EQ(1, ZQS_OpenVideoH264Encoder(video_, 0, &p, Counters::OnEncoded, &c_));
    ASSERT_EQ(1, ZQS_SetAudioCaptureCallback(audio_, Counters::OnAudio, &c_));
    _AAC_ENCODER_PARAM aac = {2, 128000, 100, 0};
    ASSERT_EQ(1, ZQS_OpenAudioAACEncoder(audio_, &aac, Counters::OnAac, &c_));
  }
  void StartBoth() {
    videoStart_ = ZqSimClockNow100ns();
    ASSERT_EQ(1, ZQS_StartVideoCapture(video_));
    audioStart_ = ZqSimClockNow100ns();
    ASSERT_EQ(1, ZQS_StartAudioCapture(audio_));
  }
  void StopBoth() {
    ASSERT_EQ(1, ZQS_StopVideoCapture(video_));
    ASSERT_EQ(1, ZQS_StopAudioCapture(audio_));
  }
  void CloseAll() {
    ZQS_CloseVideoH264Encoder(video_, 0);
    ZQS_CloseAudioAACEncoder(audio_);
    ZQS_CloseVideoCapture(video_);
    ZQS_CloseAudioCapture(audio_);
    ZQS_Uninitialize();
  }

  Counters c_;
  void* video_ = nullptr;
  void* audio_ = nullptr;
  int64_t videoStart_ = 0, audioStart_ = 0;
};

TEST_F(Recording, AMinuteOfNtscCaptureBecomesAnMp4ThatPlaysWithEverySample) {
  OpenAll();
  const std::string path = Path("road/minute.mp4");
  void* mp4 = ZQS_CreateMP4MuxerEx(Wide(path).c_str(), 0, 1, video_, audio_, 0);
  ASSERT_NE(nullptr, mp4) << "missing folders are made";
  // The recording starts once both captures deliver; between two steps of
  // the clock no frame is on its way.
  StartBoth();
  Run(500, c_, videoStart_, audioStart_);
  ASSERT_GT(c_.delivered.load(), 5);
  ASSERT_GT(c_.aac.load(), 5);
  // A recording begins with a key frame.
  Quiesce();
  ASSERT_EQ(1, ZQS_H264EncoderForceKeyFrame(video_, 0));
  ASSERT_EQ(1, ZQS_StartMP4Muxer(mp4));
  c_.recording = true;
  Run(60000, c_, videoStart_, audioStart_);
  Quiesce();
  c_.recording = false;
  ZQS_StopMP4Muxer(mp4);
  StopBoth();
  ZQS_DestroyMP4Muxer(mp4);
  CloseAll();

  EXPECT_GE(c_.deliveredWhileRecording.load(), 1797);
  EXPECT_EQ("", zqtest::DecodeErrors(path));
  const std::vector<Stream> streams = Streams(path);
  const Stream* v = Find(streams, "video");
  const Stream* a = Find(streams, "audio");
  ASSERT_TRUE(v && a) << zqtest::Probe(path, "-show_streams");
  EXPECT_EQ(c_.encodedWhileRecording.load(), v->frames);
  // The encoder hands an access unit back one frame later: the recording
  // holds the frames from the one before its start to the one before its
  // end.
  EXPECT_LE(std::abs(c_.deliveredWhileRecording.load() - (int)v->frames), 1);
  // Samples that reach a bound muxer before its start are not written but
  // counted, so each track's first sample reaches back to the first sample
  // its producer delivered: both tracks span the whole capture, 60.5 s,
  // less what was still inside the encoders when the muxer stopped.
  const std::string times = zqtest::Probe(path, "-show_entries stream=start_time,duration,nb_frames");
  EXPECT_NEAR(a->duration, v->duration, kNtscPeriod / 1e7) << times;
  EXPECT_GT(v->duration, 60.5 - 0.2) << times;
  EXPECT_LE(v->duration, 60.5) << times;
  EXPECT_GT(a->duration, 60.5 - 0.2) << times;
  EXPECT_LE(a->duration, 60.5) << times;
  EXPECT_EQ("1/1000\n", zqtest::Probe(path, "-select_streams v:0 -show_entries stream=time_base -of csv=p=0"))
      << "time scale 0 means 1000";
  FILE* side = fopen((path + ".info").c_str(), "rb");
  EXPECT_EQ(nullptr, side) << "a finished recording deletes its side file";
  if (side) fclose(side);
}

TEST_F(Recording, PauseDropsExactlyTheSamplesInBetweenAndKeepsTheBindings) {
  OpenAll();
  const std::string path = Path("paused.mp4");
  void* mp4 = ZQS_CreateMP4MuxerEx(Wide(path).c_str(), 90000, 0, video_, nullptr, 0);
  ASSERT_NE(nullptr, mp4);
  ASSERT_EQ(1, ZQS_StartMP4Muxer(mp4));
  c_.recording = true;
  StartBoth();
  Run(2000, c_, videoStart_, audioStart_);
  Quiesce();
  ASSERT_EQ(1, ZQS_PauseMP4Muxer(mp4));
  c_.recording = false;
  const int before = c_.encoded.load();
  Run(1000, c_, videoStart_, audioStart_);
  EXPECT_GT(c_.encoded.load(), before + 25) << "the slot goes on encoding while the muxer is paused";
  Quiesce();
  ASSERT_EQ(1, ZQS_ResumeMP4Muxer(mp4));
  c_.recording = true;
  Run(1000, c_, videoStart_, audioStart_);
  Quiesce();
  StopBoth();
  c_.recording = false;
  ZQS_StopMP4Muxer(mp4);
  ZQS_DestroyMP4Muxer(mp4);
  CloseAll();
  EXPECT_EQ("", zqtest::DecodeErrors(path));
  const std::vector<Stream> streams = Streams(path);
  const Stream* v = Find(streams, "video");
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(c_.encodedWhileRecording.load(), v->frames);
  EXPECT_LT(v->frames, c_.encoded.load() - 25);
}

TEST_F(Recording, AMuxerWithoutCapturesHasNoTracksAndStopOnlyStops) {
  ASSERT_EQ(1, ZQS_Initialize());
  void* mp4 = ZQS_CreateMP4MuxerEx(Wide(Path("empty.mp4")).c_str(), 0, 0, nullptr, nullptr, 0);
  ASSERT_NE(nullptr, mp4);
  EXPECT_EQ(1, ZQS_StartMP4Muxer(mp4));
  ZQS_StopMP4Muxer(mp4);
  ZQS_DestroyMP4Muxer(mp4);
  EXPECT_EQ(nullptr, ZQS_CreateMP4MuxerEx(nullptr, 0, 0, nullptr, nullptr, 0));
  EXPECT_EQ(nullptr, ZQS_CreateAVIMuxer(nullptr, nullptr, nullptr));
  ZQS_Uninitialize();
}

TEST(CalcH264Bitrate, TheExamplesAndWhatHasNoRate) {
  EXPECT_EQ(3456, CalcH264Bitrate(0, 720, 576, 25));
  EXPECT_EQ(5568, CalcH264Bitrate(1, 1920, 1080, 30));
  EXPECT_EQ(512, CalcH264Bitrate(3, 640, 480, 30));
  EXPECT_EQ(0, CalcH264Bitrate(4, 640, 480, 30)) << "outside the table";
  EXPECT_EQ(0, CalcH264Bitrate(-1, 640, 480, 30));
  EXPECT_EQ(0, CalcH264Bitrate(0, 0, 480, 30));
  EXPECT_EQ(0, CalcH264Bitrate(0, 640, 480, 0));
  EXPECT_EQ(0, CalcH264Bitrate(0, 640, 480, NAN));
  for (int q = 0; q < 4; ++q) EXPECT_EQ(0, CalcH264Bitrate(q, 1280, 720, 30) % 32) << q;
}

TEST(EarlierGeneration, EveryFunctionAnswersZeroWhateverItGets) {
  int anything = 7;
  EXPECT_EQ(nullptr, ZQS_OpenAudioCapture(&anything, 1, 2));
  EXPECT_EQ(0, ZQS_IsSupportH264());
  EXPECT_EQ(nullptr, ZQS_CreateH264Encoder(640, 480, 30));
  EXPECT_EQ(nullptr, ZQS_CreateH264EncoderEx(nullptr, &anything));
  EXPECT_EQ(0, ZQS_SetVideoCaptureEncoderOutput(&anything, &anything));
  EXPECT_EQ(0, ZQS_SetH264EncoderCallback(&anything, nullptr, nullptr));
  EXPECT_EQ(0, ZQS_H264EncoderGetExtraData(&anything, &anything));
  EXPECT_EQ(nullptr, ZQS_CreateMP4Muxer(u"x.mp4"));
  EXPECT_EQ(0, ZQS_MP4MuxerAddVideoStream(&anything, 1, 2, 3));
  EXPECT_EQ(0, ZQS_MP4MuxerAddAudioStream(&anything, 1, 2));
  EXPECT_EQ(0, ZQS_MP4MuxerPutFrame(&anything, nullptr, 0, 0));
  ZQS_DestroyH264Encoder(&anything);
  EXPECT_EQ(7, anything);
}

}  // namespace

namespace {

// The orders of ending a recording that an application may get wrong: none
// leaves a capture writing into something deleted (the address sanitizer
// build reads every one of these).
class RecordingLifetime : public Recording {
 protected:
  void* Record(bool avi) {
    const std::string path = Path(avi ? "life.avi" : "life.mp4");
    void* r = avi ? ZQS_CreateAVIMuxer(Wide(path).c_str(), video_, nullptr)
                  : ZQS_CreateMP4MuxerEx(Wide(path).c_str(), 0, 1, video_, audio_, 0);
    EXPECT_NE(nullptr, r);
    EXPECT_EQ(1, avi ? ZQS_StartAVIMuxer(r) : ZQS_StartMP4Muxer(r));
    return r;
  }
};

TEST_F(RecordingLifetime, DestroyWithoutStopUnbindsFirst) {
  OpenAll();
  StartBoth();
  for (bool avi : {false, true}) {
    void* r = Record(avi);
    Run(300, c_, videoStart_, audioStart_);
    avi ? ZQS_DestroyAVIMuxer(r) : ZQS_DestroyMP4Muxer(r);
    const int before = c_.encoded.load();
    Run(300, c_, videoStart_, audioStart_);
    EXPECT_GT(c_.encoded.load(), before + 5) << "the captures go on without the recording";
  }
  StopBoth();
  CloseAll();
}

TEST_F(RecordingLifetime, ClosingABoundCaptureLetsTheRecordingGo) {
  OpenAll();
  StartBoth();
  void* mp4 = Record(false);
  void* avi = Record(true);
  Run(300, c_, videoStart_, audioStart_);
  ZQS_CloseVideoH264Encoder(video_, 0);
  ZQS_CloseVideoCapture(video_);
  ZQS_CloseAudioAACEncoder(audio_);
  ZQS_CloseAudioCapture(audio_);
  // Stop and destroy after the captures are gone touch nothing of them.
  ZQS_StopMP4Muxer(mp4);
  ZQS_StopAVIMuxer(avi);
  ZQS_DestroyMP4Muxer(mp4);
  ZQS_DestroyAVIMuxer(avi);
  ZQS_Uninitialize();
  EXPECT_EQ("", zqtest::DecodeErrors(Path("life.mp4")));
  EXPECT_EQ("", zqtest::DecodeErrors(Path("life.avi")));
}

TEST_F(RecordingLifetime, StopBeforeDestroyIsTheDocumentedOrder) {
  OpenAll();
  StartBoth();
  void* mp4 = Record(false);
  Run(300, c_, videoStart_, audioStart_);
  ZQS_StopMP4Muxer(mp4);
  ZQS_StopMP4Muxer(mp4);
  ZQS_DestroyMP4Muxer(mp4);
  StopBoth();
  CloseAll();
  EXPECT_EQ("", zqtest::DecodeErrors(Path("life.mp4")));
}

}  // namespace

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class KilledRecording : public zqtest::TempDirTest {
 protected:
  KilledRecording() : zqtest::TempDirTest("capikill") {}
};

TEST_F(KilledRecording, ARecordingKilledMidwayIsRebuiltIntoAFileThatPlays) {
  const std::string path = File("killed.mp4");
  int out[2];
  ASSERT_EQ(0, pipe(out));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    // Only what is safe after a fork in a process with threads: the
    // environment goes in with the program.
    char* const env[] = {const_cast<char*>("ZQSIM_DEVICES=default"), nullptr};
    execle(ZQ_RECORD_CHILD, ZQ_RECORD_CHILD, path.c_str(), (char*)nullptr, env);
    _exit(127);
  }
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  ASSERT_NE(nullptr, lines);
  char line[128];
  int video = 0, audio = 0;
  bool ready = false;
  while (!ready && fgets(line, sizeof line, lines)) ready = sscanf(line, "ready %d %d", &video, &audio) == 2;
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  fclose(lines);
  ASSERT_TRUE(ready) << "the recording process did not get going";
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GT(video, 10);
  ASSERT_GT(audio, 10);

  ZQS_ReCloseBadMP4(Wide(path).c_str(), Wide(path + ".info").c_str());
  EXPECT_EQ("", zqtest::DecodeErrors(path));
  const std::vector<Stream> streams = Streams(path);
  const Stream* v = Find(streams, "video");
  const Stream* a = Find(streams, "audio");
  ASSERT_TRUE(v && a) << zqtest::Probe(path, "-show_streams");
  // What the process handed over a second before it was killed had long
  // reached the file.
  EXPECT_GE(v->frames, video - 30);
  EXPECT_GE(a->frames, audio - 47);
  EXPECT_GT(v->duration, 0.5);
  ZQS_ReCloseBadMP4(nullptr, nullptr);
}

TEST_F(KilledRecording, AFullDiskEndsTheRecordingAndItsSideFileRebuildsIt) {
  const std::string path = File("full.mp4");
  const std::string command = std::string("ZQSIM_DEVICES=default '") + ZQ_RECORD_CHILD + "' '" + path + "' 30000";
  const zqtest::ToolResult r = zqtest::RunTool(command);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  ASSERT_NE(std::string::npos, r.out.find("ended")) << r.out;
  FILE* side = fopen((path + ".info").c_str(), "rb");
  ASSERT_NE(nullptr, side) << "an unfinished recording keeps its side file";
  fclose(side);
  ZQS_ReCloseBadMP4(Wide(path).c_str(), Wide(path + ".info").c_str());
  EXPECT_EQ("", zqtest::DecodeErrors(path));
  const std::vector<Stream> streams = Streams(path);
  const Stream* v = Find(streams, "video");
  ASSERT_NE(nullptr, v) << zqtest::Probe(path, "-show_streams");
  EXPECT_GT(v->frames, 5) << "what was written before the disk filled";
}

}  // namespace
