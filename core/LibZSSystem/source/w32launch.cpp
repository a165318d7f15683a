// Launching the help viewer and documents, and shutting down or suspending
// the machine.

#include "zs/system/Error.h"
#include "zs/system/filesys.h"
#include "zs/system/text.h"
#include "zs/system/w32assist.h"
#include "zqplatform/fileapi.h"
#include "zqplatform/libloader.h"
#include "zqplatform/security.h"
#include "zqplatform/shellapi.h"
#include "zqplatform/user32.h"

const WCHAR kZSHelpFileName[] = u"ZenquillCapture.chm";

namespace {

// The marker Windows attaches to downloaded files, as a named stream.
const WCHAR kDownloadMarker[] = u":Zone.Identifier";

void OfferToRemoveDownloadMarker(HWND owner, const ZSStringW& helpFile) {
  ZSStringW marker(helpFile);
  marker += kDownloadMarker;
  if (GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  int answer = MessageBoxW(owner,
                           u"The help file was downloaded from the Internet, so the help viewer may refuse to "
                           u"show its pages.\n\nRemove the download mark from the help file?",
                           u"Help", MB_YESNO | MB_ICONWARNING);
  if (answer == IDYES) DeleteFileW(marker.c_str());
}

// Enables the named privilege in the process's token. Success only when
// the token holds it: the adjust call succeeds for a privilege the token
// lacks and says so only through the last error.
bool EnablePrivilege(const char* name) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES tp;
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool ok = false;
  DWORD error = 0;
  if (LookupPrivilegeValueA(nullptr, name, &tp.Privileges[0].Luid)) {
    SetLastError(ERROR_SUCCESS);
    ok = AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) != FALSE;
    error = GetLastError();
    if (ok && error == ERROR_NOT_ALL_ASSIGNED) ok = false;
  } else {
    error = GetLastError();
  }
  CloseHandle(token);
  if (!ok) SetLastError(error);
  return ok;
}

}  // namespace

bool ZSLaunchHelp(HWND owner, const WCHAR* topic) {
  try {
    ZSStringW helpFile = ZSJoinPath(ZSGetProgramFolder().c_str(), kZSHelpFileName);
    DWORD attributes = GetFileAttributesW(helpFile.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
      throw MyError("Cannot find help file: %s", ZSTextWideToUTF8(helpFile).c_str());
    if (IsWindowsNT()) OfferToRemoveDownloadMarker(owner, helpFile);

    ZSStringW commandLine(u"hh.exe \"");
    commandLine += helpFile;
    commandLine += u"\"";
    if (topic && *topic) {
      commandLine += u"::/";
      commandLine += topic;
    }
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // The command line buffer must be writable.
    ZSStringW buffer(commandLine);
    if (!CreateProcessW(nullptr, &buffer[0], nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr,
                        &si, &pi))
      throw MyWin32Error("Cannot launch HTML Help: %%s", GetLastError());
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
  } catch (const MyError&) {
    return false;
  }
}

bool OpenWithShell(const char* file) {
  if (!file) return false;
  HINSTANCE result = ShellExecuteA(nullptr, "open", file, nullptr, nullptr, SW_SHOWNORMAL);
  return (intptr_t)result > 32;
}

bool ShutDownSystem(int mode) {
  // Every one of these needs the shut-down privilege enabled on NT.
  if (IsWindowsNT()) EnablePrivilege(SE_SHUTDOWN_NAME);
  if (mode == 0) return ExitWindowsEx(EWX_SHUTDOWN | EWX_POWEROFF, 0) != FALSE;

  typedef BOOLEAN (*SetSuspendStateFn)(BOOLEAN, BOOLEAN, BOOLEAN);
  HMODULE powrprof = LoadLibraryA("powrprof");
  if (!powrprof) return false;
  bool ok = false;
  auto suspend = (SetSuspendStateFn)(void*)GetProcAddress(powrprof, "SetSuspendState");
  if (suspend) ok = mode == 1 ? suspend(TRUE, TRUE, FALSE) != FALSE : suspend(FALSE, FALSE, FALSE) != FALSE;
  FreeLibrary(powrprof);
  return ok;
}

bool ZSEnablePrivilege(const char* name) { return EnablePrivilege(name); }
