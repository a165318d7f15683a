// How many 1080p30 recordings run at once on this machine in real time:
// each one a simulated camera (1920 x 1080 YUY2 at 30 frames per second) and
// microphone, a capture handle with an H.264 slot at target usage 7 and the
// AAC encoder, and an MP4 muxer. The count is raised until a recording drops
// frames within the run (30 s unless ZQ_BENCH_SECONDS says otherwise). The
// stages of one recording are measured on their own as well, per frame:
// conversion of the camera's YUY2 for the encoder, encoding, writing the
// access unit; what a recording costs beyond them is capture.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ColorSpaceConverter.h"
#include "MfxEncoder.h"
#include "ZQStream.h"
#include "mux/MP4MuxerModule.h"
#include "zqsim/audio_devices.h"
#include "zqsim/video_devices.h"

namespace {

const int kW = 1920, kH = 1080, kPeriod = 333333;

// Unset, zero, negative or non-numeric text falls back to 30, because atoi gives 0 when no digits
// lead; "10s" still yields 10.
int Seconds() {
  const char* s = getenv("ZQ_BENCH_SECONDS");
  const int n = s ? atoi(s) : 30;
  return n > 0 ? n : 30;
}

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string TempName(const char* stem, int i) {
  return "/tmp/zq_recording_bench_" + std::to_string(getpid()) + "_" + stem + std::to_string(i) + ".mp4";
}

// Widens byte by byte without decoding, so it is right for ASCII only, which the generated paths
// and names here are.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Per-frame costs of the stages, filled by the stage benchmarks.
double g_convertMs = 0, g_encodeMs = 0, g_writeMs = 0;

// Luma sits at even offsets within 16..215, chroma at odd offsets within 128..135. Raising n by 1
// shifts the horizontal term by 4, so successive frames differ. At x 0, y 1, n 0 the luma is 16 +
// (0 ^ 3) % 200 = 19.
std::vector<BYTE> Yuy2Frame(int n) {
  std::vector<BYTE> f((size_t)kW * kH * 2);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) f[((size_t)y * kW + x) * 2] = (BYTE)(16 + ((x + 4 * n) ^ (y * 3)) % 200);
  for (size_t i = 1; i < f.size(); i += 2) f[i] = (BYTE)(128 + (i % 61) / 8);
  return f;
}

void BM_StageConvertYuy2ToNv12(benchmark::State& state) {
  CColorSpaceConverter conv;
  if (!conv.SetFormats(MAKEFOURCC('Y', 'U', 'Y', '2'), MAKEFOURCC('N', 'V', '1', '2'))) {
    state.SkipWithError("no YUY2 to NV12 conversion");
    return;
  }
  const std::vector<BYTE> src = Yuy2Frame(0);
  std::vector<BYTE> dst((size_t)kW * kH * 3 / 2);
  for (auto _ : state) {
    conv.Convert(src.data(), kW * 2, kW, kH, 0, 0, dst.data(), kW, kW, kH, 0, 0, kW, kH, 0);
    benchmark::ClobberMemory();
  }
}

class Sink : public IMfxEncoderCallback {
 public:
  int OnEncodedFrame(const BYTE* data, int length, const ENCODED_FRAME_INFO*, int, int) override {
    last.assign(data, data + length);
    ++frames;
    return 1;
  }
  std::vector<BYTE> last;
  int frames = 0;
};

void BM_StageEncode1080pTargetUsage7(benchmark::State& state) {
  // These settings repeat those of BM_RecordingsAtOnce and have to stay equal to them, or the
  // encoding share printed by main would not describe the recordings it is subtracted from.
  _H264_ENCODER_PARAM p = {};
  p.width = kW;
  p.height = kH;
  p.frameDuration = kPeriod;
  p.bitrate = CalcH264Bitrate(1, kW, kH, 30);
  p.targetUsage = 7;
  p.gopSize = 60;
  p.gopRefDistance = 1;
  p.lowLatency = 1;
  EncoderInputParams params;
  if (!FillEncoderInputParams(&p, MAKEFOURCC('Y', 'U', 'Y', '2'), 0, 0, &params)) {
    state.SkipWithError("parameters refused");
    return;
  }
  params.gopRefDistance = 1;
  CMfxEncoder encoder;
  Sink sink;
  if (!encoder.Open(&params, &sink)) {
    state.SkipWithError("encoder did not open");
    return;
  }
  std::vector<std::vector<BYTE>> frames;
  for (int n = 0; n < 4; ++n) frames.push_back(Yuy2Frame(n));
  int n = 0;
  for (auto _ : state) encoder.EncodeFrame(frames[n++ % 4].data(), (int)frames[0].size());
  // The sink is declared after the encoder and so is destroyed before it; closing here comes while
  // the sink still exists, and before its results are read.
  encoder.Flush();
  encoder.Close();
  state.counters["bytes_per_frame"] = sink.frames ? (double)sink.last.size() : 0;
}

void BM_StageWriteMp4Sample(benchmark::State& state) {
  // An access unit of the 1080p slot's average size, with its parameter sets
  // ahead of the first one.
  const int kbps = CalcH264Bitrate(1, kW, kH, 30);
  // Kilobits per second to bytes per frame at 30 frames per second: 6000 would give 6000 * 1000 /
  // 8 / 30 = 25,000 bytes.
  const size_t size = (size_t)kbps * 1000 / 8 / 30;
  static const BYTE sets[] = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78,
                              0, 0, 0, 1, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
  std::vector<BYTE> au(size, 0x5A);
  // The length is spelled out because the literal begins with zero bytes. The filler 0x5A holds no
  // zeros, so this start code is the only one in the unit.
  memcpy(au.data(), "\0\0\0\1\x65", 5);
  const std::string path = TempName("stage", 0);
  auto* muxer = new CMP4MuxerModule();
  if (!muxer->Open(Wide(path).c_str(), 90000, 1, 1)) {
    delete muxer;
    state.SkipWithError("muxer did not open");
    return;
  }
  IVoIPSink* track = muxer->AddVideoStream(MAKEFOURCC('H', '2', '6', '4'), sets, sizeof sets, kW, kH, 12, 30.0f, 0,
                                           kbps, 20000, 150, kW, kH);
  muxer->Start();
  ENCODED_FRAME_INFO info = {};
  int64_t n = 0;
  for (auto _ : state) {
    // n is read here before the next line raises it, so sample 0 is a key frame and then every
    // 60th, as with gopSize 60 in the recordings. Time stamps step by 90000 / 30 = 3000 ticks: 0,
    // 3000, 6000.
    info.keyFrame = n % 60 == 0;
    info.timeStamp = (uint64_t)(n++ * 3000);
    if (track) track->OnData(au.data(), (int)au.size(), &info, (int)sizeof info);
  }
  muxer->Stop();
  delete muxer;
  remove(path.c_str());
  remove((path + ".info").c_str());
}

// A null handle means that step was not reached, which lets the teardown close just what was
// opened. The address goes to the callbacks as user data, so the object must not move while the
// vector grows; the unique_ptr sees to that. The counters are atomic because callbacks may run on
// other threads.
struct Recording {
  void* video = nullptr;
  void* audio = nullptr;
  void* mp4 = nullptr;
  std::string path;
  std::atomic<int> delivered{0};
  std::atomic<int> encoded{0};
};

void OnFrame(const BYTE*, int, void* user) { ++static_cast<Recording*>(user)->delivered; }
void OnEncoded(const BYTE*, int, const ENCODED_FRAME_INFO*, int, void* user) { ++static_cast<Recording*>(user)->encoded; }
void OnAac(const BYTE*, int, void*) {}

// Benchmark functions return nothing, so results travel to main through these two globals.
int g_worstDropped = 0;
double g_cpuPerRecording = 0;

void BM_RecordingsAtOnce(benchmark::State& state) {
  const int count = (int)state.range(0);
  const int seconds = Seconds();
  for (auto _ : state) {
    // Devices left from the previous count must go, since indexes 0 to count - 1 below are taken
    // to be this run's cameras and microphones.
    zqsim::RemoveAllVideoDevices();
    zqsim::RemoveAllAudioEndpoints();
    for (int i = 0; i < count; ++i) {
      std::u16string path = u"\\\\?\\usb#vid_5a51&pid_0002#bench" + Wide(std::to_string(i)) +
                            u"#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
      zqsim::AddVideoDevice(zqsim::StandardVideoDevice(u"Bench camera", path));
      zqsim::AudioEndpoint mic;
      mic.friendlyName = u"Bench microphone " + Wide(std::to_string(i));
      zqsim::AddAudioEndpoint(mic);
    }
    zqsim::AudioEndpoint speaker;
    speaker.capture = false;
    zqsim::AddAudioEndpoint(speaker);
    if (!ZQS_Initialize() || ZQS_GetVideoCaptureCount() < count) {
      state.SkipWithError("the simulated devices are not listed");
      return;
    }
    std::vector<std::unique_ptr<Recording>> recs;
    // Turns false at the first failing step and skips the later ones. The partly built recording
    // is still pushed, so the teardown releases its handles before the error is reported.
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
      auto r = std::make_unique<Recording>();
      VIDEO_CAPTURE_INFO info;
      AUDIO_DEVICE_INFO mic;
      ok = ZQS_GetVideoCaptureInfo(i, &info) && ZQS_GetAudioCaptureInfoEx(i, &mic);
      if (ok) r->video = ZQS_OpenVideoCapture(info.path);
      if (r->video) r->audio = ZQS_OpenAudioCaptureEx(mic.id);
      ok = r->video && r->audio && ZQS_SetVideoCaptureFormat(r->video, ZQ_COLOR_FORMAT_YUYV, kW, kH, kPeriod) &&
           ZQS_SetAudioCaptureFormat(r->audio, 48000, 2, 480);
      _H264_ENCODER_PARAM p = {};
      p.width = kW;
      p.height = kH;
      p.frameDuration = kPeriod;
      p.bitrate = CalcH264Bitrate(1, kW, kH, 30);
      p.targetUsage = 7;
      p.gopSize = 60;
      p.gopRefDistance = 1;
      p.lowLatency = 1;
      _AAC_ENCODER_PARAM aac = {2, 128000, 100, 0};
      ok = ok && ZQS_SetVideoCaptureCallback(r->video, OnFrame, r.get()) &&
           ZQS_OpenVideoH264Encoder(r->video, 0, &p, OnEncoded, r.get()) &&
           ZQS_OpenAudioAACEncoder(r->audio, &aac, OnAac, nullptr);
      r->path = TempName("rec", i);
      if (ok) r->mp4 = ZQS_CreateMP4MuxerEx(Wide(r->path).c_str(), 90000, 0, r->video, r->audio, 0);
      ok = ok && r->mp4 && ZQS_StartMP4Muxer(r->mp4);
      recs.push_back(std::move(r));
    }
    // Both clocks start after all set-up and are read again once the captures have stopped, so
    // opening devices and closing files stay out of the cost.
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& r : recs)
      if (ok) ok = ZQS_StartVideoCapture(r->video) && ZQS_StartAudioCapture(r->audio);
    if (ok) std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (auto& r : recs) {
      if (r->video) ZQS_StopVideoCapture(r->video);
      if (r->audio) ZQS_StopAudioCapture(r->audio);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    int worst = 0;
    for (auto& r : recs) {
      // A frame may still be on its way when the run ends, and the capture
      // starts a few frames in.
      const int expected = (int)(wall * 30) - 6;
      // worst starts at 0, so a recording ahead of the estimate counts as no loss. With 30.5 s of
      // wall time, 915 - 6 = 909 frames are expected; 907 encoded would be 2 dropped.
      worst = std::max(worst, expected - r->encoded.load());
      // Release runs against the order of creation: the muxer, made from the capture handles, goes
      // first, then the encoder, then the capture it was opened on.
      if (r->mp4) {
        ZQS_StopMP4Muxer(r->mp4);
        ZQS_DestroyMP4Muxer(r->mp4);
      }
      if (r->video) {
        ZQS_CloseVideoH264Encoder(r->video, 0);
        ZQS_CloseVideoCapture(r->video);
      }
      if (r->audio) {
        ZQS_CloseAudioAACEncoder(r->audio);
        ZQS_CloseAudioCapture(r->audio);
      }
      remove(r->path.c_str());
    }
    ZQS_Uninitialize();
    if (!ok) {
      state.SkipWithError("a recording did not start");
      return;
    }
    g_worstDropped = std::max(0, worst);
    // CPU seconds per wall second, shared among the recordings: 60 CPU seconds in 30 s with 4
    // recordings is 0.5.
    g_cpuPerRecording = cpu / wall / count;
    state.counters["dropped_frames_worst"] = g_worstDropped;
    state.counters["cpu_share_per_recording"] = g_cpuPerRecording;
    state.counters["seconds"] = wall;
  }
}

// Runs one benchmark on its own and catches its time through a reporter that still prints as
// usual. The registration is cleared afterwards, or the next call would run this benchmark again.
double PerFrameMs(const char* name, void (*fn)(benchmark::State&)) {
  struct Reporter : benchmark::ConsoleReporter {
    double ms = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      // The adjusted time comes in the run's own unit and the multiplier is units per second: 2.5
      // in milliseconds becomes 2.5 * 1000 / 1000 = 2.5 ms. Runs without iterations are passed
      // over and leave ms as it was.
      for (const Run& r : runs)
        if (r.iterations) ms = r.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
  } reporter;
  benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->MinTime(1.0);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::ClearRegisteredBenchmarks();
  return reporter.ms;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_convertMs = PerFrameMs("stage/convert_yuy2_to_nv12_1080p", BM_StageConvertYuy2ToNv12);
  g_encodeMs = PerFrameMs("stage/encode_1080p_yuy2_tu7", BM_StageEncode1080pTargetUsage7);
  g_writeMs = PerFrameMs("stage/write_mp4_sample", BM_StageWriteMp4Sample);
  int realTime = 0;
  double cpuAtLast = 0;
  const int limit = (int)std::thread::hardware_concurrency() * 2;
  for (int count = 1; count <= limit; ++count) {
    benchmark::RegisterBenchmark("recordings_at_once", BM_RecordingsAtOnce)
        ->Arg(count)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
    benchmark::ConsoleReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::ClearRegisteredBenchmarks();
    // Leaves before the two assignments below, so they keep the last count that dropped nothing
    // and its CPU share.
    if (g_worstDropped > 0) break;
    realTime = count;
    cpuAtLast = g_cpuPerRecording;
  }
  // Shares of one CPU per recording at 30 frames per second. The encoder
  // converts the camera's YUY2 itself, so its stage holds a conversion; the
  // conversion line is the library's own converter for comparison.
  const double encode = g_encodeMs * 30 / 1000, convert = g_convertMs * 30 / 1000, write = g_writeMs * 30 / 1000;
  printf("\n1080p30 recordings in real time at once: %d (%u hardware threads, %d s each)\n", realTime,
         std::thread::hardware_concurrency(), Seconds());
  printf("CPU per recording (share of one CPU), measured: %.3f\n", cpuAtLast);
  printf("  encoding (YUY2 in, target usage 7): %.3f\n", encode);
  printf("  conversion (YUY2 to NV12, library converter): %.3f\n", convert);
  printf("  writing (MP4 sample): %.4f\n", write);
  // The conversion is not subtracted, or it would count twice. Stages and recordings are measured
  // in separate runs, so the remainder is held at 0 or above. An encode time of 10 ms is a share
  // of 0.3; with 0.5 measured and 0.01 for writing, 0.19 is left.
  printf("  capture and the rest (camera, graph, delivery, AAC): %.3f\n",
         cpuAtLast > 0 ? std::max(0.0, cpuAtLast - encode - write) : 0.0);
  return 0;
}
