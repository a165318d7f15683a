// Real-time factors of the AAC encoder and the resampler: seconds of audio
// processed per second of processor time ("rtf" counter).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/AACEncoder.h"
#include "audio/Resampler.h"

namespace {

std::vector<short> Signal(int rate, int channels, int frames, bool noise = true) {
  // A tone with some noise: a realistic load for the encoder's search; a
  // pure tone is the light case.
  std::vector<short> pcm((size_t)frames * channels);
  unsigned seed = 12345;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      seed = seed * 1103515245u + 12345u;
      const double hiss = noise ? ((seed >> 16) & 0x7FFF) / 32768.0 - 0.5 : 0.0;
      pcm[(size_t)i * channels + c] = (short)(12000 * std::sin(2 * M_PI * 997 * i / rate) + 3000 * hiss);
    }
  return pcm;
}

void BM_AACEncode48kStereo(benchmark::State& state) {
  const int bitRate = (int)state.range(0);
  const bool noise = state.range(1) != 0;
  CAACEncoder enc;
  if (!enc.Open(48000, 2, bitRate, 2, 100, 0)) {
    state.SkipWithError("encoder did not open");
    return;
  }
  const int frames = 1024 * 200;
  const std::vector<short> pcm = Signal(48000, 2, frames, noise);
  std::vector<BYTE> out((size_t)enc.GetMaxOutputBytes());
  size_t at = 0;
  int64_t time;
  for (auto _ : state) {
    benchmark::DoNotOptimize(enc.Encode(pcm.data() + at, out.data(), &time));
    at = (at + 2048) % pcm.size();
  }
  state.counters["rtf"] = benchmark::Counter((double)state.iterations() * 1024 / 48000, benchmark::Counter::kIsRate);
}
// Arguments: bit rate, then 1 for tone with noise, 0 for a pure tone.
BENCHMARK(BM_AACEncode48kStereo)
    ->Args({128000, 1})
    ->Args({320000, 1})
    ->Args({128000, 0})
    ->Args({320000, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_Resample48000To44100Stereo(benchmark::State& state) {
  CResampler r;
  if (!r.Open(48000, 2, 44100, 2, 480, 1024, 1)) {
    state.SkipWithError("resampler did not open");
    return;
  }
  const std::vector<short> pcm = Signal(48000, 2, 480);
  std::vector<short> out(2048);
  for (auto _ : state) {
    r.Push(pcm.data(), 480);
    while (r.Pull(out.data(), 441)) benchmark::DoNotOptimize(out.data());
  }
  state.counters["rtf"] = benchmark::Counter((double)state.iterations() * 480 / 48000, benchmark::Counter::kIsRate);
  r.Close();
}
BENCHMARK(BM_Resample48000To44100Stereo)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
