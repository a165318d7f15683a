// AVI recordings: from a capture handle through the C interface, and through
// the AVI muxer module with raw video and PCM, read back whole by ffmpeg,
// also past the first RIFF block (OpenDML).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "mux/AVIMuxerModule.h"
#include "recording_fixture.h"

using capitest::Counters;
using capitest::kNtscPeriod;
using capitest::RecordingTest;
using capitest::Wide;

namespace {

// ffprobe's "count,rate" of the first stream of a kind.
std::vector<long long> Counted(const std::string& path, const char* stream, const char* entries) {
  // With -count_packets ffprobe reads the stream to its end to fill nb_read_packets. It prints the
  // fields in its own order, whatever order is asked for, and a rate such as 25/1 comes back as
  // two numbers, so four entries can give five values.
  return zqtest::Numbers(zqtest::Probe(
      path, std::string("-count_packets -select_streams ") + stream + " -show_entries stream=" + entries +
                " -of csv=p=0"));
}

class AviRecording : public RecordingTest {};

// The camera runs before, during and after the recording, so the packet count at the end shows
// both a lost frame and one taken outside the recorder's time.
TEST_F(AviRecording, ACaptureHandleRecordsEveryFrameAtItsExactRate) {
  AddCamera();
  ASSERT_EQ(1, ZQS_Initialize());
  void* video = OpenCamera();
  ASSERT_NE(nullptr, video);
  Counters c;
  ASSERT_EQ(1, ZQS_SetVideoCaptureCallback(video, Counters::OnFrame, &c));
  const std::string path = File("capture.avi");
  void* avi = ZQS_CreateAVIMuxer(Wide(path).c_str(), video, nullptr);
  ASSERT_NE(nullptr, avi);
  const int64_t start = ZqSimClockNow100ns();
  ASSERT_EQ(1, ZQS_StartVideoCapture(video));
  Run(300, c, start, start, true, false);
  // A frame still on its way here would be written but not counted, or counted but not written.
  // The same wait stands before the stop.
  Quiesce();
  ASSERT_EQ(1, ZQS_StartAVIMuxer(avi));
  ASSERT_EQ(1, ZQS_StartAVIMuxer(avi)) << "a started recording starts again";
  c.recording = true;
  Run(3000, c, start, start, true, false);
  Quiesce();
  c.recording = false;
  ZQS_StopAVIMuxer(avi);
  Run(200, c, start, start, true, false);
  ZQS_StopVideoCapture(video);
  ZQS_DestroyAVIMuxer(avi);
  ZQS_CloseVideoCapture(video);
  ZQS_Uninitialize();

  // 3000 ms at 33.3667 ms a frame make about 90 frames; 85 leaves room at both ends. The exact
  // comparison with the file follows below.
  EXPECT_GE(c.deliveredWhileRecording.load(), 85);
  EXPECT_EQ("", zqtest::DecodeErrors(path));
  const std::vector<long long> v = Counted(path, "v:0", "width,height,r_frame_rate,nb_read_packets");
  // 64, 48, rate as a fraction, packets.
  ASSERT_EQ(5u, v.size()) << zqtest::Probe(path, "-show_streams");
  EXPECT_EQ(64, v[0]);
  EXPECT_EQ(48, v[1]);
  // Multiplying crosswise compares the fractions without rounding: 10000000/333667 passes, while
  // the near 30000/1001 fails with 10010000000 against 10010010000.
  EXPECT_EQ(10000000LL * v[3], 333667LL * v[2]) << "29.97, not 29";
  EXPECT_EQ(c.deliveredWhileRecording.load(), v[4]);
  EXPECT_EQ("yuyv422\n", zqtest::Probe(path, "-select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0"));
}

TEST_F(AviRecording, TheMuxerModuleRecordsRawVideoAndPcmPastTheFirstRiffBlock) {
  // One frame is 1920 * 1080 * 2 = 4147200 bytes, so 280 of them make 1161216000, past the
  // 1073741824 of 1 GiB, which is crossed during the 259th frame.
  const int w = 1920, h = 1080, frames = 280;
  const std::string path = File("big.avi");
  IAVIMuxerModule* module = nullptr;
  ASSERT_EQ(1, IAVIMuxerModule::Create(Wide(path).c_str(), module));
  IVoIPSink* videoSink = nullptr;
  IVoIPSink* audioSink = nullptr;
  // A period of 0 is refused, and the same module must still take the correct call that follows.
  EXPECT_EQ(0, module->AddVideoStream(&videoSink, 0, 0, ZQ_COLOR_FORMAT_YUYV, w, h, 0)) << "no frame period";
  EXPECT_NE(nullptr, videoSink) << "the sink is handed out all the same";
  ASSERT_EQ(1, module->AddVideoStream(&videoSink, 0, 0, ZQ_COLOR_FORMAT_YUYV, w, h, kNtscPeriod));
  ASSERT_EQ(1, module->AddAudioStream(&audioSink, 48000, 2, 16));
  std::vector<BYTE> frame((size_t)w * h * 2, 0x80);
  // 1602 stereo samples last 33.375 ms at 48000 Hz, about one video frame, so both streams grow at
  // the same pace.
  std::vector<short> pcm(1602 * 2, 1000);
  // If this block were written after all, the sample count at the end would be 1602 too high.
  audioSink->OnData(pcm.data(), (int)(pcm.size() * 2), nullptr, 0);  // refused: not started
  ASSERT_EQ(1, module->Start());
  for (int i = 0; i < frames; ++i) {
    memset(frame.data(), i & 0xFF, 64);
    videoSink->OnData(frame.data(), (int)frame.size(), nullptr, 0);
    audioSink->OnData(pcm.data(), (int)(pcm.size() * 2), nullptr, 0);
  }
  module->Stop();
  module->Destroy();

  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  fseek(f, 0, SEEK_END);
  const long long size = ftell(f);
  fclose(f);
  EXPECT_GT(size, 0x40000000LL) << "past 1 GiB";
  // A short read or a failed open must not pass as a header: the first empties the vector for the
  // size check, the second leaves zeros for the comparison with the form type at byte 8.
  const std::vector<uint8_t> head = [&] {
    std::vector<uint8_t> b(12);
    FILE* g = fopen(path.c_str(), "rb");
    if (g) {
      if (fread(b.data(), 1, 12, g) != 12) b.clear();
      fclose(g);
    }
    return b;
  }();
  ASSERT_EQ(12u, head.size());
  EXPECT_EQ(0, memcmp(head.data() + 8, "AVI ", 4));
  EXPECT_EQ("", zqtest::DecodeErrors(path));
  const std::vector<long long> v = Counted(path, "v:0", "nb_read_packets");
  ASSERT_EQ(1u, v.size());
  EXPECT_EQ(frames, v[0]);
  const std::vector<long long> a = Counted(path, "a:0", "sample_rate,channels");
  ASSERT_EQ(2u, a.size());
  EXPECT_EQ(48000, a[0]);
  EXPECT_EQ(2, a[1]);
  long long bytes = 0;
  // The demuxer may cut packets differently from the blocks written, so the bytes are summed
  // instead of the packets. A stereo 16-bit sample has 4 bytes: 1794240 / 4 = 1602 * 280.
  for (long long n : zqtest::Numbers(zqtest::Probe(path, "-select_streams a:0 -show_entries packet=size -of csv=p=0")))
    bytes += n;
  EXPECT_EQ(1602LL * frames, bytes / 4) << "every sample";
  ASSERT_EQ(0, remove(path.c_str()));
}

// One recorder goes through all the refusals and then records, so a refused call must leave no
// half-set stream behind.
TEST_F(AviRecording, RecorderRefusesWhatItCannotRecord) {
  CAVIFile2 file;
  EXPECT_EQ(0, file.Begin()) << "no writer";
  std::u16string longPath(300, u'a');
  EXPECT_EQ(0, file.Create(longPath.c_str())) << "a cut path would record into another file";
  ASSERT_EQ(1, file.Create(Wide(File("refuse.avi")).c_str()));
  EXPECT_EQ(0, file.WriteStream(0, "x", 1, -1, 1)) << "not started";
  // One channel of 4 bits gives 1 * 4 / 8 = 0 bytes per sample in whole numbers.
  EXPECT_EQ(0, file.SetAudioFormat(48000, 1, 4)) << "block alignment 0";
  EXPECT_EQ(0, file.SetVideoFormat(ZQ_COLOR_FORMAT_YUYV, 64, 48, 0)) << "no rate";
  // 0x8000 is 32768, one more than a signed 16-bit coordinate can hold.
  EXPECT_EQ(0, file.SetVideoFormat(ZQ_COLOR_FORMAT_YUYV, 0x8000, 48, 30)) << "rectangle in 16 bits";
  EXPECT_EQ(0, file.Begin()) << "a file without a stream";
  // The last argument is a rate, 25 frames a second, unlike the period in 100 ns units that the
  // module's AddVideoStream takes.
  ASSERT_EQ(1, file.SetVideoFormat(ZQ_COLOR_FORMAT_NV12, 64, 48, 25));
  ASSERT_EQ(1, file.Begin());
  EXPECT_EQ(0, file.SetAudioFormat(48000, 2, 16)) << "the header is already written";
  EXPECT_EQ(0, file.WriteStream(1, "xxxx", 4, -1, 1)) << "no audio stream";
  std::vector<BYTE> nv12(64 * 48 * 3 / 2, 0x40);
  EXPECT_EQ(1, file.WriteStream(0, nv12.data(), (int)nv12.size(), -1, 1));
  file.Close();
  EXPECT_EQ(0, file.IsStarted());
  const std::string path = File("refuse.avi");
  EXPECT_EQ("nv12\n", zqtest::Probe(path, "-select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0"))
      << "NV12 says what its frames hold";
  EXPECT_EQ("", zqtest::DecodeErrors(path));

  CAVIFile2 never;
  ASSERT_EQ(1, never.Create(Wide(File("never.avi")).c_str()));
  never.Close();
  EXPECT_EQ(nullptr, fopen(File("never.avi").c_str(), "rb")) << "a recorder never started writes no file";
}

}  // namespace

#include "zqsim/debuglog.h"
#include "zqsim/files.h"

namespace {

// A frame of 153600 bytes and its audio block of 7680 take 161280 together, so the 3145728 bytes
// of the volume are full after about 19 pairs.
TEST_F(AviRecording, AFullDiskEndsTheRecordingWithAnErrorAndKeepsWhatWasWritten) {
  const std::string folder = File("small");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  ZqSimFilesAddVolume(folder.c_str(), "NTFS", 3 * 1048576);
  const std::string path = folder + "/full.avi";
  IAVIMuxerModule* module = nullptr;
  ASSERT_EQ(1, IAVIMuxerModule::Create(Wide(path).c_str(), module));
  auto* avi = static_cast<CAVIMuxerModule*>(module);
  IVoIPSink* video = nullptr;
  IVoIPSink* audio = nullptr;
  ASSERT_EQ(1, module->AddVideoStream(&video, 0, 0, ZQ_COLOR_FORMAT_YUYV, 320, 240, 400000));
  ASSERT_EQ(1, module->AddAudioStream(&audio, 48000, 2, 16));
  ASSERT_EQ(1, module->Start());
  zqsim::DebugLogClear();
  std::vector<BYTE> frame(320 * 240 * 2, 0x80);
  std::vector<short> pcm(1920 * 2, 0);
  int accepted = 0;
  for (int i = 0; i < 100; ++i) {
    // The module is called directly because its return value tells whether the frame was taken.
    // The loop goes on long after the disk is full: a recorder that kept accepting would reach
    // 100.
    if (avi->OnSample(static_cast<CMuxerSink*>(video), frame.data(), (int)frame.size(), nullptr, 0)) ++accepted;
    audio->OnData(pcm.data(), (int)pcm.size() * 2, nullptr, 0);
  }
  EXPECT_GT(accepted, 5);
  EXPECT_LT(accepted, 30) << "3 MiB hold about 20 frames";
  EXPECT_EQ(1, avi->GetRecorder()->HasFailed());
  EXPECT_NE(std::string::npos, zqsim::DebugLogText().find("avi2 WriteStream failed")) << "the error is reported";
  // There is no Stop before this: Destroy alone has to leave a readable file, while the volume is
  // still full.
  module->Destroy();
  ZqSimFilesClearVolumes();
  EXPECT_EQ("", zqtest::DecodeErrors(path));
  const std::vector<long long> v = Counted(path, "v:0", "nb_read_packets");
  ASSERT_EQ(1u, v.size());
  // Up to two accepted frames may be missing at the end, but the file can never hold more than
  // were accepted.
  EXPECT_GE(v[0], accepted - 2) << "what was written before stays readable";
  EXPECT_LE(v[0], accepted);
}

}  // namespace
