/*
 * Runs shell commands and gathers their output, error text and exit status. The ffprobe and ffmpeg
 * helpers build their command lines on top of that runner, and two parsers turn printed text into
 * numbers or lines.
 */
#include "support/tools.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace zqtest {

ToolResult RunTool(const std::string& command) {
  ToolResult r;
  // Standard error goes to a file of its own, so that a tool that writes much
  // to both cannot block on a pipe nobody reads.
  char errName[] = "/tmp/zq_tool_err_XXXXXX";
  // Only the name is needed: mkstemp creates the file, and the shell opens it again for the
  // redirection.
  const int fd = mkstemp(errName);
  if (fd < 0) return r;
  close(fd);
  // The parentheses make the redirection cover the whole command, even when it is a pipeline or a
  // list.
  FILE* p = popen(("( " + command + " ) 2>'" + errName + "'").c_str(), "r");
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose waits for the command to end, so the error file is complete when it is read below.
    const int status = pclose(p);
    r.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errName, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  }
  unlink(errName);
  return r;
}

std::string Probe(const std::string& path, const std::string& args) {
  return RunTool("ffprobe -v error " + args + " '" + path + "'").out;
}

std::string DecodeErrors(const std::string& path) {
  const ToolResult r = RunTool("ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null -");
  return r.err + (r.status != 0 ? "exit status " + std::to_string(r.status) : "");
}

std::vector<long long> Numbers(const std::string& text) {
  std::vector<long long> v;
  const char* p = text.c_str();
  while (*p) {
    char* end;
    const long long x = strtoll(p, &end, 10);
    // No number starts here, so one character is skipped. "12,-3" gives 12 and -3, while "1.5"
    // gives 1 and 5.
    if (end == p) {
      ++p;
      continue;
    }
    v.push_back(x);
    p = end;
  }
  return v;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace zqtest
