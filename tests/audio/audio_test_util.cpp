/*
 * Synthesises sine tones as interleaved PCM and measures the strongest frequency in a signal, so
 * that tests can compare what went into an audio chain with what came out. Channel turns PCM into
 * the one-channel form that DominantFrequency takes, and that function ranks its candidates with
 * Power.
 */
#include "audio_test_util.h"

#include <cmath>

namespace audiotest {

// Phase follows i + startFrame, so consecutive chunks join without a click. With fewer frequencies
// than channels the list repeats.
std::vector<short> Tone(int rate, int channels, int frames, const std::vector<double>& hz, double amplitude,
                        int startFrame) {
  std::vector<short> pcm((size_t)frames * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      pcm[(size_t)i * channels + c] =
          (short)std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz[(size_t)c % hz.size()] * (i + startFrame) / rate));
  return pcm;
}

std::vector<double> Channel(const std::vector<short>& pcm, int channels, int channel) {
  std::vector<double> x(pcm.size() / channels);
  for (size_t i = 0; i < x.size(); ++i) x[i] = pcm[i * channels + channel];
  return x;
}

static double Power(const std::vector<double>& x, int rate, double f) {
  double re = 0, im = 0;
  const size_t n = x.size();
  for (size_t i = 0; i < n; ++i) {
    // Hann window keeps leakage from neighbouring bins low.
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1));
    re += w * x[i] * std::cos(2 * M_PI * f * i / rate);
    im -= w * x[i] * std::sin(2 * M_PI * f * i / rate);
  }
  return re * re + im * im;
}

double DominantFrequency(const std::vector<double>& x, int rate) {
  // Coarse estimate from the zero crossings, refined on the spectrum.
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i)
    if ((x[i - 1] < 0) != (x[i] < 0)) ++crossings;
  double best = crossings * (double)rate / (2.0 * (double)x.size()), bestPower = -1;
  // Each pass scans ten steps either side of the last best: 50 Hz, then 10, 1 and 0.1. A coarse
  // estimate much further off misses the peak.
  for (double step : {5.0, 1.0, 0.1, 0.01}) {
    const double centre = best;
    for (double f = centre - 10 * step; f <= centre + 10 * step; f += step) {
      const double p = Power(x, rate, f);
      if (p > bestPower) bestPower = p, best = f;
    }
  }
  return best;
}

std::u16string Utf16(const std::string& s) {
  // Length -1 includes the terminating zero in n; pop_back removes it.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::u16string w((size_t)n, u'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  w.pop_back();
  return w;
}

}  // namespace audiotest
