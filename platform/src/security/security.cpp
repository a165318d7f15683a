// The process token's privileges, ending the session and suspending the
// machine, on the stand-in: privileges are a table a test sets; the power
// requests are only recorded.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "security/privileges.h"
#include "win32/kobject.h"
#include "zqplatform/security.h"
#include "zqsim/security.h"

#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50L
#endif
#ifndef ERROR_INSUFFICIENT_BUFFER
#define ERROR_INSUFFICIENT_BUFFER 122L
#endif

namespace {

struct Privilege {
  const char* name;
  DWORD value;
};
// The values the platform gives these privileges.
const Privilege kPrivileges[] = {
    {"SeSecurityPrivilege", 8},       {"SeSystemtimePrivilege", 12},   {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},       {"SeShutdownPrivilege", 19},     {"SeDebugPrivilege", 20},
    {"SeChangeNotifyPrivilege", 23},  {"SeManageVolumePrivilege", 28}, {"SeIncreaseWorkingSetPrivilege", 33},
};

// The two flags are separate because a token can hold a privilege that is switched off; enabling
// needs it held first.
struct State {
  bool held = false;
  bool enabled = false;
};

std::mutex g_lock;
// Keyed by privilege value; a missing entry means the same as not held.
std::map<DWORD, State> g_token;
std::vector<std::string> g_log;
bool g_hibernation = true;

// Caller holds g_lock, except during static initialization.
void Defaults() {
  g_token.clear();
  g_token[19] = State{true, false};  // shut down: held, off until enabled
  g_token[23] = State{true, true};   // change notify: always on
  g_log.clear();
  g_hibernation = true;
}

// Must stay below g_token and g_log: objects of one file are constructed in order, and Defaults
// needs both maps and log ready.
struct Init {
  Init() { Defaults(); }
} g_init;

const char* NameOf(DWORD value) {
  for (const Privilege& p : kPrivileges)
    if (p.value == value) return p.name;
  // Only log lines use this name, so an unknown value still leaves a readable entry.
  return "?";
}

bool ValueOf(const std::string& name, DWORD* value) {
  for (const Privilege& p : kPrivileges) {
    // Privilege names compare without case.
    if (name.size() != strlen(p.name)) continue;
    bool same = true;
    // The casts matter because tolower is undefined for negative values, which a plain char above
    // 0x7F can have.
    for (size_t i = 0; i < name.size() && same; ++i)
      same = tolower((unsigned char)name[i]) == tolower((unsigned char)p.name[i]);
    if (same) {
      *value = p.value;
      return true;
    }
  }
  return false;
}

// One object per OpenProcessToken call, carrying the access that was asked for. The open count
// drops in the destructor, so a token counts until its last reference is gone. That destructor
// takes g_lock, so the last reference must not be dropped while the lock is held.
class Token : public zqk::KObject {
 public:
  explicit Token(DWORD access) : access(access) {}
  ~Token() override {
    std::lock_guard<std::mutex> lk(g_lock);
    --g_openTokens;
  }
  const DWORD access;
  static int g_openTokens;
};
int Token::g_openTokens = 0;

// Under g_lock.
void Log(const std::string& line, BOOL ok, DWORD error) {
  char tail[32];
  if (ok)
    snprintf(tail, sizeof tail, " -> ok");
  else
    snprintf(tail, sizeof tail, " -> error %lu", (unsigned long)error);
  g_log.push_back(line + tail);
}

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Caller holds g_lock. 19 is SeShutdownPrivilege in the table above.
bool ShutdownEnabled() {
  auto it = g_token.find(19);
  return it != g_token.end() && it->second.held && it->second.enabled;
}

// Gives 40 as "0x28", the form flags and attributes take in the log.
std::string Hex(DWORD v) {
  char b[16];
  snprintf(b, sizeof b, "0x%lx", (unsigned long)v);
  return b;
}

}  // namespace

extern "C" BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token) {
  std::string line = "OpenProcessToken " + Hex(desiredAccess);
  if (!token) {
    // Refused calls are logged as well, so the log shows attempts and not just successes.
    std::lock_guard<std::mutex> lk(g_lock);
    Log(line, FALSE, ERROR_INVALID_PARAMETER);
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (process != GetCurrentProcess()) {
    std::lock_guard<std::mutex> lk(g_lock);
    Log(line, FALSE, ERROR_INVALID_HANDLE);
    return Fail(ERROR_INVALID_HANDLE);
  }
  {
    // The count goes up before the object exists, to match the decrement in its destructor. The
    // lock ends with this block because that destructor would need it if the object were dropped
    // during registration.
    std::lock_guard<std::mutex> lk(g_lock);
    ++Token::g_openTokens;
    Log(line, TRUE, 0);
  }
  *token = zqk::Register(std::make_shared<Token>(desiredAccess));
  return TRUE;
}

extern "C" BOOL LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, PLUID luid) {
  std::lock_guard<std::mutex> lk(g_lock);
  std::string line = std::string("LookupPrivilegeValue ") + (name ? name : "(null)");
  DWORD value = 0;
  DWORD error = 0;
  // The first failing check decides: a foreign system name together with an unknown privilege
  // gives 53, not ERROR_NO_SUCH_PRIVILEGE.
  if (!name || !luid)
    error = ERROR_INVALID_PARAMETER;
  else if (systemName && *systemName)
    error = 53;  // ERROR_BAD_NETPATH: no other machine is reachable
  else if (!ValueOf(name, &value))
    error = ERROR_NO_SUCH_PRIVILEGE;
  // Logged before the error is set, so the last error is the final thing the call touches.
  Log(line, error == 0, error);
  if (error) return Fail(error);
  luid->LowPart = value;
  luid->HighPart = 0;
  return TRUE;
}

extern "C" BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid) {
  // Characters outside ASCII turn into '?', which occurs in no table name, so such a privilege
  // name is simply not found.
  auto narrow = [](LPCWSTR s) {
    std::string out;
    for (; s && *s; ++s) out += (char)(*s < 0x80 ? *s : '?');
    return out;
  };
  std::string sys = narrow(systemName), n = narrow(name);
  // Null stays null instead of becoming "", so the narrow function can still tell a missing name
  // from an empty one.
  return LookupPrivilegeValueA(systemName ? sys.c_str() : nullptr, name ? n.c_str() : nullptr, luid);
}

extern "C" BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                                      PTOKEN_PRIVILEGES previousState, LPDWORD returnLength) {
  // Declared before the lock so that it is destroyed after it: if this were the last reference,
  // ~Token would otherwise lock g_lock a second time and hang.
  auto t = zqk::LookupAs<Token>(token);
  std::lock_guard<std::mutex> lk(g_lock);
  std::string line = "AdjustTokenPrivileges";
  if (disableAll) line += " disableAll";
  // The request is written out before it is checked, so a refused call still shows what was asked,
  // as in "SeShutdownPrivilege=0x2".
  if (newState && !disableAll)
    for (DWORD i = 0; i < newState->PrivilegeCount; ++i)
      line += std::string(" ") + NameOf(newState->Privileges[i].Luid.LowPart) + "=" +
              Hex(newState->Privileges[i].Attributes);
  auto fail = [&](DWORD error) {
    Log(line, FALSE, error);
    return Fail(error);
  };
  if (!t) return fail(ERROR_INVALID_HANDLE);
  // Reading the previous state needs TOKEN_QUERY on top of the adjust right; without previousState
  // the adjust right is enough.
  if (!(t->access & TOKEN_ADJUST_PRIVILEGES) || (previousState && !(t->access & TOKEN_QUERY)))
    return fail(ERROR_ACCESS_DENIED);
  if (!disableAll && !newState) return fail(ERROR_INVALID_PARAMETER);

  // What changes, and the previous state of each privilege changed.
  std::vector<std::pair<DWORD, bool>> changes;
  bool notAll = false;
  if (disableAll) {
    // Privileges already off are left out, so the previous state lists just those this call turns
    // off.
    for (auto& e : g_token)
      if (e.second.held && e.second.enabled) changes.push_back({e.first, false});
  } else {
    for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& p = newState->Privileges[i];
      auto it = g_token.find(p.Luid.LowPart);
      if (p.Luid.HighPart != 0 || it == g_token.end() || !it->second.held) {
        // A privilege the token lacks does not stop the call: the others are still changed, and
        // only the last error tells.
        notAll = true;
        continue;
      }
      bool enable = (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
      // Asking for the state a privilege already has is no change and is not reported back, so
      // handing previousState to a later call undoes only what this one did.
      if (it->second.enabled != enable) changes.push_back({p.Luid.LowPart, enable});
    }
  }
  if (previousState) {
    // Room for at least one entry, as the structure declares one: with 12-byte entries, 0 or 1
    // change needs 4 + 12 = 16 bytes and 3 changes need 40.
    DWORD needed = (DWORD)(sizeof(DWORD) + std::max<size_t>(changes.size(), 1) * sizeof(LUID_AND_ATTRIBUTES));
    if (returnLength) *returnLength = needed;
    // Leaves before anything is applied, so the caller can retry with a buffer of returnLength
    // bytes.
    if (bufferLength < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
    previousState->PrivilegeCount = (DWORD)changes.size();
    for (size_t i = 0; i < changes.size(); ++i) {
      previousState->Privileges[i].Luid = LUID{changes[i].first, 0};
      // Reads the state still in force, which is why the changes are applied only after this loop.
      previousState->Privileges[i].Attributes = g_token[changes[i].first].enabled ? SE_PRIVILEGE_ENABLED : 0;
    }
  }
  for (auto& c : changes) g_token[c.first].enabled = c.second;
  Log(line + (notAll ? " (not all assigned)" : ""), TRUE, 0);
  // The call returns TRUE even when privileges were skipped, so callers have to look at the last
  // error; setting ERROR_SUCCESS clears a stale one.
  SetLastError(notAll ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
  return TRUE;
}

extern "C" BOOL ExitWindowsEx(UINT flags, DWORD) {
  std::lock_guard<std::mutex> lk(g_lock);
  std::string line = "ExitWindowsEx " + Hex(flags);
  // Logging off has no flag bit of its own (EWX_LOGOFF is 0), so it passes without the privilege.
  if ((flags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) && !ShutdownEnabled()) {
    Log(line, FALSE, ERROR_PRIVILEGE_NOT_HELD);
    return Fail(ERROR_PRIVILEGE_NOT_HELD);
  }
  Log(line, TRUE, 0);
  return TRUE;
}

extern "C" BOOLEAN SetSuspendState(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeupEventsDisabled) {
  std::lock_guard<std::mutex> lk(g_lock);
  std::string line = "SetSuspendState hibernate=" + std::to_string(hibernate ? 1 : 0) +
                     " force=" + std::to_string(force ? 1 : 0) +
                     " wakeupEventsDisabled=" + std::to_string(wakeupEventsDisabled ? 1 : 0);
  DWORD error = 0;
  // The missing privilege wins over missing hibernation when both apply.
  if (!ShutdownEnabled())
    error = ERROR_PRIVILEGE_NOT_HELD;
  else if (hibernate && !g_hibernation)
    error = ERROR_NOT_SUPPORTED;
  Log(line, error == 0, error);
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

extern "C" void ZqSimSecurityReset(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  // The count of open tokens is not reset, since tokens still alive will lower it when they go.
  Defaults();
}

extern "C" void ZqSimSecuritySetPrivilegeHeld(const char* name, int held) {
  DWORD value;
  // Unknown names are ignored without a sign. The table is constant, so this lookup can run before
  // the lock.
  if (!name || !ValueOf(name, &value)) return;
  std::lock_guard<std::mutex> lk(g_lock);
  // Adds an entry for a privilege the token did not have; it starts out disabled.
  State& s = g_token[value];
  s.held = held != 0;
  // Taking a privilege away also switches it off, so granting it again later does not bring it
  // back enabled.
  if (!s.held) s.enabled = false;
}

extern "C" int ZqSimSecurityPrivilegeEnabled(const char* name) {
  DWORD value;
  if (!name || !ValueOf(name, &value)) return 0;
  std::lock_guard<std::mutex> lk(g_lock);
  // Uses find because indexing would add an entry to the token just by asking.
  auto it = g_token.find(value);
  return it != g_token.end() && it->second.held && it->second.enabled;
}

extern "C" int ZqSimSecurityOpenTokens(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  return Token::g_openTokens;
}

extern "C" void ZqSimSecuritySetHibernation(int available) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_hibernation = available != 0;
}

namespace zqsim {
std::vector<std::string> SecurityLog() {
  std::lock_guard<std::mutex> lk(g_lock);
  // Returns a copy made under the lock, so the caller can walk it while other threads go on
  // logging.
  return g_log;
}
}  // namespace zqsim

namespace zqsec {
// For the file stand-in: whether the token has the privilege enabled.
bool PrivilegeEnabled(const char* name) { return ZqSimSecurityPrivilegeEnabled(name) != 0; }
}  // namespace zqsec
