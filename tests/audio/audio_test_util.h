// Helpers shared by the audio tests: signals, tone analysis, temporary files
// and running ffprobe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zqplatform/win32.h"

namespace audiotest {

// Interleaved 16-bit sine tone(s): channel c has frequency hz[c].
std::vector<short> Tone(int rate, int channels, int frames, const std::vector<double>& hz, double amplitude,
                        int startFrame = 0);
// One channel of interleaved PCM.
std::vector<double> Channel(const std::vector<short>& pcm, int channels, int channel);
// The frequency of the strongest sinusoid in x (sample rate rate), found by
// a fine scan of the spectrum around the coarse peak.
double DominantFrequency(const std::vector<double>& x, int rate);

// A fresh directory under the build's temporary area, removed at exit.
std::string TempDir();
std::u16string Utf16(const std::string& s);
std::vector<BYTE> ReadFile(const std::string& path);
// Runs a shell command and returns its standard output.
std::string Shell(const std::string& command);

}  // namespace audiotest
