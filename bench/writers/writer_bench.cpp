// The file writers at 1080p30: the MP4 writer with and without its recovery
// side file, the AVI writer, and each asynchronous writer mode on its own,
// against plain sequential write() of the same bytes to the same folder in
// the same run. Two loads: H.264 samples of an 8 Mbit/s stream (a 150 kB key
// frame every 30 frames, 28 kB otherwise) and raw YUY2 frames (4,147,200
// bytes). Counters: MB/s of payload over wall time, and "cpu/s": processor
// time of the whole process (the writer threads included) per second of
// 30 frame/s video, so 0.01 is 1 % of one core.
//
// The folder is $ZQ_BENCH_DIR, else a new folder under /tmp. Files are
// removed after each iteration.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AVIOutputFile.h"
#include "MP4Interface.h"
#include "zs/system/AsyncFileWriter.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr uint32_t kRawFrame = kWidth * kHeight * 2;

std::string Folder() {
  static std::string dir = [] {
    if (const char* d = getenv("ZQ_BENCH_DIR")) return std::string(d);
    char tmpl[] = "/tmp/zq_writer_bench_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The frames of one iteration: sizes and one buffer of bytes they come from.
struct Load {
  bool raw;
  int frames;
  std::vector<uint32_t> sizes;
  std::vector<uint8_t> bytes;
  uint64_t total = 0;
  explicit Load(bool r) : raw(r), frames(r ? 30 : 300) {
    for (int i = 0; i < frames; ++i) sizes.push_back(raw ? kRawFrame : i % 30 == 0 ? 150000u : 28000u);
    bytes.resize(raw ? kRawFrame : 150000u);
    unsigned seed = 7;
    for (auto& b : bytes) b = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16);
    for (uint32_t s : sizes) total += s;
  }
  // H.264 samples are one length-prefixed NAL unit each.
  const uint8_t* Frame(int i) {
    uint8_t* p = bytes.data();
    if (!raw) {
      uint32_t n = sizes[i] - 4;
      p[0] = (uint8_t)(n >> 24), p[1] = (uint8_t)(n >> 16), p[2] = (uint8_t)(n >> 8), p[3] = (uint8_t)n;
      p[4] = i % 30 == 0 ? 0x65 : 0x41;
    }
    return p;
  }
};

double ProcessCPUSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <class Body>
void Measure(benchmark::State& state, Load& load, Body body) {
  double cpu = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    double c0 = ProcessCPUSeconds();
    body();
    cpu += ProcessCPUSeconds() - c0;
    ++runs;
  }
  state.SetBytesProcessed((int64_t)(load.total * (uint64_t)runs));
  state.counters["MB/s"] = benchmark::Counter((double)load.total * (double)runs / 1e6, benchmark::Counter::kIsRate);
  state.counters["cpu/s"] = cpu / ((double)runs * load.frames / 30.0);
}

// Second argument 1: fsync before close, so that the bytes are on the disk
// when the time stops, as the writers' own close may wait for.
void Plain(benchmark::State& state) {
  Load load(state.range(0) != 0);
  const bool sync = state.range(1) != 0;
  std::string path = Folder() + "/plain.bin";
  Measure(state, load, [&] {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int i = 0; i < load.frames; ++i) {
      const uint8_t* p = load.Frame(i);
      size_t left = load.sizes[i];
      while (left) {
        ssize_t n = write(fd, p, left);
        if (n <= 0) break;
        p += n, left -= (size_t)n;
      }
    }
    if (sync) fsync(fd);
    close(fd);
    unlink(path.c_str());
  });
}

void AsyncWriter(benchmark::State& state) {
  Load load(state.range(0) != 0);
  const int mode = (int)state.range(1);
  std::string path = Folder() + "/async.bin";
  Measure(state, load, [&] {
    std::unique_ptr<IAsyncFileWriter> w(CreateAsyncFileWriter(mode));
    w->Open(Wide(path).c_str(), 4, 1 << 20);
    for (int i = 0; i < load.frames; ++i) w->Write(load.Frame(i), load.sizes[i]);
    w->Close();
    unlink(path.c_str());
  });
}

void Avi(benchmark::State& state) {
  Load load(state.range(0) != 0);
  std::string path = Folder() + "/rec.avi";
  Measure(state, load, [&] {
    std::unique_ptr<IAVIMediaWriter> w(CreateAVIOutputFile());
    IMediaWriterStream* video = w->CreateVideoStream();
    BITMAPINFOHEADER bi = {};
    bi.biSize = sizeof(bi);
    bi.biWidth = kWidth;
    bi.biHeight = kHeight;
    bi.biPlanes = 1;
    bi.biBitCount = load.raw ? 16 : 24;
    bi.biCompression = load.raw ? MAKEFOURCC('Y', 'U', 'Y', '2') : MAKEFOURCC('H', '2', '6', '4');
    bi.biSizeImage = load.raw ? kRawFrame : 0;
    video->SetFormat(&bi, sizeof(bi));
    AVIStreamHeader sh = {};
    sh.fccType = MAKEFOURCC('v', 'i', 'd', 's');
    sh.fccHandler = bi.biCompression;
    sh.dwScale = 1;
    sh.dwRate = 30;
    sh.rcFrame.right = (SHORT)kWidth;
    sh.rcFrame.bottom = (SHORT)kHeight;
    video->SetHeader(sh);
    if (!w->Open(Wide(path).c_str())) {
      state.SkipWithError("AVI writer did not open");
      return;
    }
    for (int i = 0; i < load.frames; ++i)
      video->Write(load.raw || i % 30 == 0 ? AVIIF_KEYFRAME : 0, load.Frame(i), load.sizes[i], 1);
    w->Finalize();
    w.reset();
    unlink(path.c_str());
  });
}

void Mp4(benchmark::State& state) {
  Load load(false);
  const bool side = state.range(0) != 0;
  std::string path = Folder() + "/rec.mp4", sidePath = Folder() + "/rec.mp4.rec";
  Measure(state, load, [&] {
    MP4FileHandle f = MP4Create(Wide(path).c_str(), side ? Wide(sidePath).c_str() : nullptr, 0);
    if (f == MP4_INVALID_FILE_HANDLE) {
      state.SkipWithError("MP4 writer did not open");
      return;
    }
    MP4TrackId t = MP4AddH264VideoTrack(f, 90000, 3000, kWidth, kHeight, 100, 0, 40, 3);
    const uint8_t sps[] = {0x67, 100, 0, 40, 0xAC, 0xD9, 0x40, 0x78};
    const uint8_t pps[] = {0x68, 0xEB, 0xE3, 0xCB};
    MP4AddH264SequenceParameterSet(f, t, sps, sizeof sps);
    MP4AddH264PictureParameterSet(f, t, pps, sizeof pps);
    for (int i = 0; i < load.frames; ++i) MP4WriteSample(f, t, load.Frame(i), load.sizes[i], 3000, 0, i % 30 == 0);
    MP4Close(f, 0);
    unlink(path.c_str());
    unlink(sidePath.c_str());
  });
}

// Argument 0: H.264 samples, 1: raw YUY2 frames; for the asynchronous
// writer, then its mode (1 threaded, 2 overlapped where the system has it,
// 0 synchronous).
BENCHMARK(Plain)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(AsyncWriter)
    ->Args({0, 1})->Args({0, 2})->Args({0, 0})->Args({1, 1})->Args({1, 2})->Args({1, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Avi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
// Argument: 1 with the recovery side file.
BENCHMARK(Mp4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
