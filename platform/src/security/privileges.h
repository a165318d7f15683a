// The process token's privileges, for the platform areas whose calls need
// one enabled.
#pragma once

#include "zqplatform/security.h"

namespace zqsec {
// True when the process's token holds the privilege and has it enabled.
bool PrivilegeEnabled(const char* name);
}  // namespace zqsec
