// Helpers shared by the audio tests: signals and tone analysis; temporary
// files and the ffmpeg tools come from the test support library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/tools.h"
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

// A fresh directory under the temporary area, removed at exit.
inline std::string TempDir() { return zqtest::MakeTempDir("audio"); }
std::u16string Utf16(const std::string& s);
using zqtest::ReadFile;
// Runs a shell command and returns its standard output.
inline std::string Shell(const std::string& command) { return zqtest::RunTool(command).out; }

}  // namespace audiotest
