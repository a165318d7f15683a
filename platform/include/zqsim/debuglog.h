// The debugger-output log of the stand-in, for tests only.
#pragma once

#include <string>
#include <vector>

namespace zqsim {

// Every OutputDebugStringA/W call since the last clear, in order, as UTF-8.
std::vector<std::string> DebugLogLines();
// All of the log joined into one string.
std::string DebugLogText();
void DebugLogClear();

}  // namespace zqsim
