// Control of the stand-in's system libraries, for tests only: a library
// missing from the machine, or one entry point missing from it.
#pragma once

#include <string>

namespace zqsim {
// LoadLibrary and GetModuleHandle of a system library (name as the program
// gives it, with or without ".dll", any case) fail while hidden.
void HideSystemLibrary(const std::string& name, bool hidden);
// GetProcAddress finds no entry of this name in the system libraries.
void HideEntryPoint(const std::string& name, bool hidden);
// Both lists emptied.
void ResetHiddenModules();
}  // namespace zqsim
