// Access tokens and their privileges (advapi32), ending the session
// (user32) and suspending the machine (powrprof). The process has one token
// whose privileges a test sets (zqsim/security.h); the machine is never
// really shut down or suspended: the requests are recorded.
#pragma once

#include "zqplatform/win32.h"

#define TOKEN_QUERY 0x0008
#define TOKEN_ADJUST_PRIVILEGES 0x0020
#define SE_PRIVILEGE_ENABLED_BY_DEFAULT 0x00000001L
#define SE_PRIVILEGE_ENABLED 0x00000002L
#define SE_PRIVILEGE_REMOVED 0x00000004L

#define SE_SHUTDOWN_NAME "SeShutdownPrivilege"
#define SE_MANAGE_VOLUME_NAME "SeManageVolumePrivilege"

#define ERROR_NOT_ALL_ASSIGNED 1300L
#define ERROR_NO_SUCH_PRIVILEGE 1313L
#define ERROR_PRIVILEGE_NOT_HELD 1314L

#define EWX_LOGOFF 0x00000000
#define EWX_SHUTDOWN 0x00000001
#define EWX_REBOOT 0x00000002
#define EWX_FORCE 0x00000004
#define EWX_POWEROFF 0x00000008

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
typedef LUID* PLUID;
#pragma pack(push, 4)
struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
#pragma pack(pop)
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
typedef TOKEN_PRIVILEGES* PTOKEN_PRIVILEGES;
static_assert(sizeof(LUID_AND_ATTRIBUTES) == 12, "LUID_AND_ATTRIBUTES");
static_assert(sizeof(TOKEN_PRIVILEGES) == 16, "TOKEN_PRIVILEGES");

extern "C" {
// The current process's token; close the handle with CloseHandle.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token);
// The value of a privilege by name (system name NULL: this machine).
BOOL LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, PLUID luid);
BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid);
// Enables or disables privileges of the token (opened with
// TOKEN_ADJUST_PRIVILEGES). A privilege the token does not hold is left
// alone and the call still succeeds, with the last error
// ERROR_NOT_ALL_ASSIGNED; otherwise the last error is ERROR_SUCCESS.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                           PTOKEN_PRIVILEGES previousState, LPDWORD returnLength);
// Shutting down, restarting or powering off needs SeShutdownPrivilege
// enabled in the process's token (else ERROR_PRIVILEGE_NOT_HELD).
BOOL ExitWindowsEx(UINT flags, DWORD reason);
// Suspends (or hibernates) the machine; needs SeShutdownPrivilege enabled.
BOOLEAN SetSuspendState(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeupEventsDisabled);
}
