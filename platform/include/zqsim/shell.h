// Control of the stand-in's program launching, for tests only.
#pragma once

#include <string>

#include "zqplatform/win32.h"

extern "C" {
// Forgets the recorded requests and returns to the defaults: every file
// kind has a program, and the system folder holds the help viewer hh.exe.
void ZqSimShellReset(void);
// Documents whose extension (".xyz", any case) has no program registered.
void ZqSimShellSetNoProgramFor(const char* extension);
// Adds or removes a program of the system folder ("hh.exe").
void ZqSimShellSetSystemProgram(const char* name, int present);
int ZqSimShellExecuteCount(void);
int ZqSimShellProcessCount(void);
}

namespace zqsim {
struct ShellExecuteRecord {
  HWND owner = nullptr;
  std::string verb, file, parameters, directory;  // UTF-8; empty for NULL
  int show = 0;
  long long result = 0;
};
struct ProcessRecord {
  std::string application, commandLine, directory;  // UTF-8; empty for NULL
  DWORD flags = 0;
  bool started = false;
  DWORD error = 0;  // when not started
};
bool ShellExecuteAt(int index, ShellExecuteRecord* record);
bool ProcessAt(int index, ProcessRecord* record);
}  // namespace zqsim
