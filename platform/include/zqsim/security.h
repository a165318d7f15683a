// Control of the stand-in's process token and power requests, for tests
// only.
#pragma once

#include <string>
#include <vector>

#include "zqplatform/win32.h"

extern "C" {
// Back to the defaults: the token holds SeShutdownPrivilege and
// SeChangeNotifyPrivilege (the latter enabled), not SeManageVolumePrivilege;
// the records are cleared.
void ZqSimSecurityReset(void);
// Whether the token holds the privilege at all (an administrator's token
// holds SeManageVolumePrivilege; a user's does not).
void ZqSimSecuritySetPrivilegeHeld(const char* name, int held);
int ZqSimSecurityPrivilegeEnabled(const char* name);
// Token handles open now.
int ZqSimSecurityOpenTokens(void);
// Whether hibernation is available (SetSuspendState with hibernate fails
// when it is not); on by default.
void ZqSimSecuritySetHibernation(int available);
}

namespace zqsim {
// Each call of the token, shut-down and suspend functions in order, as a
// line: "OpenProcessToken 0x28", "LookupPrivilegeValue SeShutdownPrivilege",
// "AdjustTokenPrivileges SeShutdownPrivilege=0x2", "ExitWindowsEx 0x9",
// "SetSuspendState hibernate=1 force=1 wakeupEventsDisabled=0", followed
// by " -> ok" or " -> error <code>".
std::vector<std::string> SecurityLog();
}  // namespace zqsim
