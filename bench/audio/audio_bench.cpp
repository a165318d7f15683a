// Real-time factors of the AAC encoder and the resampler: seconds of audio
// processed per second of processor time ("rtf" counter).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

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

// The encoder module's stage as the module chain drives it: one 1024-frame
// block per IVoIPSink::OnData, the frames handed to a sink.
struct CountingSink : IVoIPSink {
  int64_t bytes = 0;
  void OnData(const void*, int length, const void*, int) override { bytes += length; }
};

void BM_AACModule48kStereo(benchmark::State& state) {
  const int bitRate = (int)state.range(0);
  const bool noise = state.range(1) != 0;
  CAACEncoderModule module;
  CountingSink sink;
  module.SetSink(&sink);
  if (!module.Open(48000, 2, bitRate, 0)) {
    state.SkipWithError("module did not open");
    return;
  }
  const int frames = 1024 * 200;
  const std::vector<short> pcm = Signal(48000, 2, frames, noise);
  // Every iteration encodes the same 200 blocks, so that the module and the
  // direct calls below do exactly the same work.
  for (auto _ : state)
    for (size_t at = 0; at < pcm.size(); at += 2048) module.OnData(pcm.data() + at, 4096, nullptr, 0);
  benchmark::DoNotOptimize(sink.bytes);
  const double seconds = (double)state.iterations() * frames / 48000;
  state.counters["rtf"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  state.counters["kbit/s"] = (double)sink.bytes * 8 / seconds / 1000;
}
BENCHMARK(BM_AACModule48kStereo)
    ->Args({128000, 1})
    ->Args({320000, 1})
    ->Args({128000, 0})
    ->Args({320000, 0})
    ->Unit(benchmark::kMicrosecond);

// The same library encoder called directly with the settings the module's
// encoder opens it with, on the same PCM: the yardstick of the module's
// overhead.
void BM_LibavcodecAAC48kStereo(benchmark::State& state) {
  const int bitRate = (int)state.range(0);
  const bool noise = state.range(1) != 0;
  av_log_set_level(AV_LOG_QUIET);
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx) {
    state.SkipWithError("no AAC encoder");
    return;
  }
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx->sample_rate = 48000;
  av_channel_layout_default(&ctx->ch_layout, 2);
  ctx->bit_rate = bitRate;
  ctx->profile = FF_PROFILE_AAC_LOW;
  ctx->cutoff = 0;
  ctx->thread_count = 1;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "aac_ms", "auto", 0);
  av_dict_set(&options, "aac_tns", "1", 0);
  av_dict_set(&options, "aac_is", "0", 0);
  av_dict_set(&options, "aac_pns", "0", 0);
  const int opened = avcodec_open2(ctx, codec, &options);
  av_dict_free(&options);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (opened < 0 || !frame || !packet) {
    state.SkipWithError("encoder did not open");
  } else {
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = 48000;
    frame->nb_samples = ctx->frame_size;
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    av_frame_get_buffer(frame, 0);
    const int frames = 1024 * 200;
    const std::vector<short> pcm = Signal(48000, 2, frames, noise);
    int64_t pts = 0, bytes = 0;
    for (auto _ : state)
      for (size_t at = 0; at < pcm.size(); at += 2048) {
        av_frame_make_writable(frame);
        for (int c = 0; c < 2; ++c) {
          float* plane = reinterpret_cast<float*>(frame->data[c]);
          for (int i = 0; i < 1024; ++i) plane[i] = pcm[at + (size_t)i * 2 + c] / 32768.0f;
        }
        frame->pts = pts;
        pts += 1024;
        avcodec_send_frame(ctx, frame);
        while (avcodec_receive_packet(ctx, packet) == 0) {
          bytes += packet->size;
          av_packet_unref(packet);
        }
      }
    const double seconds = (double)state.iterations() * frames / 48000;
    state.counters["rtf"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    state.counters["kbit/s"] = (double)bytes * 8 / seconds / 1000;
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
}
BENCHMARK(BM_LibavcodecAAC48kStereo)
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
