// The independent readers the tests check written files with (ffprobe,
// ffmpeg): a runner that keeps both outputs and the exit status, and readers
// of what ffprobe prints.
#pragma once

#include <string>
#include <vector>

namespace zqtest {

struct ToolResult {
  int status = -1;  // the exit status; -1 when the tool did not run or end normally
  std::string out, err;
};

// Runs a command line of the test's own making (a fixed tool, quoted paths
// the test made) through the shell; standard output and standard error are
// kept apart.
ToolResult RunTool(const std::string& command);

// ffprobe -v error <args> '<path>': its standard output.
std::string Probe(const std::string& path, const std::string& args);
// ffmpeg decodes the whole file and stops at the first error: its standard
// error, and the exit status when it is not 0. Empty for a clean decode.
std::string DecodeErrors(const std::string& path);

// The whole numbers in a text, in order (ffprobe's csv output).
std::vector<long long> Numbers(const std::string& text);
// The lines of a text that are not empty, without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace zqtest
