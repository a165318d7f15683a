// A mixer tick with four 1920x1080 channels on a 1920x1080 canvas: each
// channel shows a 960x540 quarter of its capture in one quarter of the
// canvas (the mixer does not scale), plus a 400x100 overlay with alpha.
// "core_share_30fps" is the part of one core the mixer takes at 30 frames
// per second (1.0 = a whole core).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "libcolorspace/ColorSpace.h"
#include "mixer/ActiveVideoMixer.h"
#include "mixer/AlphaBlend.h"

namespace {

constexpr int kW = 1920, kH = 1080;

class Source final : public IVoIPSourceEx {
 public:
  explicit Source(DWORD fourcc) {
    info_.stride = GetImageStride(fourcc, kW);
    info_.topDown = 1;
    info_.rect = {0, 0, kW, kH};
    frame_.resize(GetImageSize(fourcc, info_.stride, kH));
    std::mt19937 g(fourcc);
    for (auto& b : frame_) b = (BYTE)g();
  }
  UINT_PTR GetFrame(const BYTE** data, int* length, const void** info, int* infoSize) override {
    *data = frame_.data();
    *length = (int)frame_.size();
    *info = &info_;
    *infoSize = 24;
    return 1;
  }
  void ReleaseFrame(UINT_PTR) override {}

 private:
  std::vector<BYTE> frame_;
  RAW_FRAME_INFO info_{};
};

class Null : public IVoIPSink {
 public:
  void OnData(const void*, int, const void*, int) override {}
};

void Tick(benchmark::State& state, DWORD canvas, DWORD channel, int alpha, bool overlay) {
  CActiveVideoMixer mixer(kW, kH, canvas, 30);
  std::vector<Source*> sources;
  for (int i = 0; i < 4; ++i) {
    sources.push_back(new Source(channel));
    const int id = mixer.AddChannel(kW, kH, channel, sources.back());
    const int x = (i % 2) * 960, y = (i / 2) * 540;
    const MixerChannelLayout l{id, {x, y, x + 959, y + 539}, {x, y, x + 959, y + 539}, alpha, i};
    mixer.SetChannels(&l, 1);
  }
  if (overlay) {
    std::vector<BYTE> argb(400 * 100 * 4);
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = (BYTE)(i * 7);
    const int id = mixer.AddOverlay(400, 100, argb.data(), 1600, 1);
    const MixerOverlayPosition p{id, 100, 900};
    mixer.SetPositions(&p, 1);
  }
  Null out;
  mixer.SetOutput(&out);
  for (auto _ : state) mixer.TickOnce();
  state.counters["core_share_30fps"] =
      benchmark::Counter(state.iterations() / 30.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (Source* s : sources) delete s;
}

void BM_Yuy2OpaqueOverlay(benchmark::State& s) { Tick(s, FOURCC_YUY2, FOURCC_YUY2, 255, true); }
void BM_Yuy2HalfAlpha(benchmark::State& s) { Tick(s, FOURCC_YUY2, FOURCC_YUY2, 128, true); }
void BM_Rg32FromYuy2Opaque(benchmark::State& s) { Tick(s, FOURCC_RG32, FOURCC_YUY2, 255, true); }
void BM_Rg32FromYuy2HalfAlpha(benchmark::State& s) { Tick(s, FOURCC_RG32, FOURCC_YUY2, 128, true); }
void BM_I420FromYuy2Opaque(benchmark::State& s) { Tick(s, FOURCC_I420, FOURCC_YUY2, 255, false); }

BENCHMARK(BM_Yuy2OpaqueOverlay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuy2HalfAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rg32FromYuy2Opaque)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rg32FromYuy2HalfAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_I420FromYuy2Opaque)->Unit(benchmark::kMillisecond);

// The blend kernels alone over one 1080p YUY2 picture: plain and the chosen
// form.
void Kernel(benchmark::State& state, BlendConstantAlphaKernel k) {
  std::vector<BYTE> d(kW * 2 * kH + 16), s(kW * 2 * kH + 16, 90);
  for (auto _ : state) k(d.data(), kW * 2, s.data(), kW * 2, kW * 2, kH, 128);
  state.SetBytesProcessed(state.iterations() * kW * 2 * kH);
}
void BM_ConstantAlphaPlain(benchmark::State& s) { Kernel(s, BlendConstantAlpha_C); }
void BM_ConstantAlphaSSE2(benchmark::State& s) { Kernel(s, BlendConstantAlpha_SSE2); }
BENCHMARK(BM_ConstantAlphaPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstantAlphaSSE2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
