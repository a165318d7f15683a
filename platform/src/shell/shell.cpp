// Program launching of the stand-in: document launch through the shell and
// process creation. Nothing is run; requests are recorded for tests and
// answered as the platform would answer them.

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "win32/kobject.h"
#include "zqplatform/fileapi.h"
#include "zqplatform/shellapi.h"
#include "zqsim/shell.h"

namespace {

// Decides launch requests by simple rules and logs them. Both ShellExecute forms build a UTF-8
// record and hand it to Execute, which picks the result code and appends the record to g_executes.
// CreateProcessW works out the program itself and appends to g_processes on success and on
// failure. The ZqSimShell setters change the rules, and the count and At functions read the logs
// back by index. This state is shared under g_lock, which is not recursive, so helpers that lock
// must not be called with it held.
std::mutex g_lock;
std::vector<zqsim::ShellExecuteRecord> g_executes;
std::vector<zqsim::ProcessRecord> g_processes;
std::set<std::string> g_noProgram;  // lower-case extensions
// Lower-case names with their extension, the form in which CreateProcessW looks up a program given
// without a path.
std::set<std::string> g_systemPrograms = {"hh.exe"};
// Each start uses two ids and advances by 8: the first gets process 4000 and thread 4004, the next
// 4008 and 4012. ZqSimShellReset does not rewind it.
DWORD g_nextProcessId = 4000;

std::string Lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // above 127 would give where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)tolower(c); });
  return s;
}

// A null string becomes an empty one, so a record does not tell the two apart.
std::string FromWide(LPCWSTR s) {
  if (!s) return std::string();
  // With length -1 the count includes the terminator: "abc" gives 4, and the resize below cuts the
  // string back to 3.
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, &out[0], n, nullptr, nullptr);
  out.resize((size_t)n - 1);
  return out;
}

std::u16string ToWide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::u16string();
  std::u16string out((size_t)n, u'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &out[0], n);
  out.resize((size_t)n - 1);
  return out;
}

// A missing path and a directory both give false.
bool IsFile(const std::string& path) {
  std::u16string w = ToWide(path);
  DWORD a = GetFileAttributesW(w.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string FileName(const std::string& path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Only the file name is searched, so a dot in a directory does not count: "v1.2/readme" gives an
// empty string, while "a.CHM" gives ".chm" with its dot.
std::string Extension(const std::string& path) {
  std::string name = FileName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : Lower(name.substr(dot));
}

// A started program: its handle is waitable and stays unsignalled, as the
// program never ends here.
class Process : public zqk::KObject {
 public:
  bool Waitable() const override { return true; }
};

long long Execute(zqsim::ShellExecuteRecord record) {
  // ShellExecute reports success as a value above 32, which 42 satisfies; the SE_ERR_ codes lie
  // below that limit.
  long long result;
  std::string verb = Lower(record.verb);
  if (record.file.empty() || !IsFile(record.file)) {
    result = SE_ERR_FNF;
  } else {
    std::lock_guard<std::mutex> lk(g_lock);
    // "open" (or the default verb) needs a program for the kind of file.
    if ((verb.empty() || verb == "open") && g_noProgram.count(Extension(record.file)))
      result = SE_ERR_NOASSOC;
    else
      result = 42;
  }
  // The guard above ended with the else block, so this takes the mutex afresh and covers the
  // not-found path as well.
  std::lock_guard<std::mutex> lk(g_lock);
  record.result = result;
  g_executes.push_back(record);
  return result;
}

}  // namespace

extern "C" HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                   int show) {
  zqsim::ShellExecuteRecord r;
  r.owner = owner;
  // Null arguments become empty strings, because a std::string must not be assigned a null
  // pointer. The bytes are kept as given, and IsFile later reads them as UTF-8.
  r.verb = verb ? verb : "";
  r.file = file ? file : "";
  r.parameters = parameters ? parameters : "";
  r.directory = directory ? directory : "";
  r.show = show;
  return (HINSTANCE)(intptr_t)Execute(r);
}

extern "C" HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                   int show) {
  zqsim::ShellExecuteRecord r;
  r.owner = owner;
  r.verb = FromWide(verb);
  r.file = FromWide(file);
  r.parameters = FromWide(parameters);
  r.directory = FromWide(directory);
  r.show = show;
  return (HINSTANCE)(intptr_t)Execute(r);
}

// Security attributes, handle inheritance and the environment are ignored.
extern "C" BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                               LPSECURITY_ATTRIBUTES, BOOL, DWORD creationFlags, LPVOID, LPCWSTR currentDirectory,
                               LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION info) {
  zqsim::ProcessRecord r;
  r.application = FromWide(applicationName);
  r.commandLine = FromWide(commandLine);
  r.directory = FromWide(currentDirectory);
  r.flags = creationFlags;
  DWORD error = 0;
  if (!startupInfo || !info || (!applicationName && !commandLine)) {
    error = ERROR_INVALID_PARAMETER;
  } else {
    // The program: the application name, else the first word of the
    // command line.
    std::string program = r.application;
    if (program.empty()) {
      const std::string& line = r.commandLine;
      size_t from = line.find_first_not_of(' ');
      // Tested before line[from] is read, as a command line that is empty or all spaces has no
      // such character.
      if (from == std::string::npos) {
        error = ERROR_INVALID_PARAMETER;
      } else if (line[from] == '"') {
        // A quoted program may contain spaces: "C:\a b\x.exe" -q yields C:\a b\x.exe. Without a
        // closing quote the rest of the line is taken.
        size_t end = line.find('"', from + 1);
        program = line.substr(from + 1, end == std::string::npos ? std::string::npos : end - from - 1);
      } else {
        // Unquoted, the name ends at the first space: hh.exe help.chm yields hh.exe.
        size_t end = line.find(' ', from);
        program = line.substr(from, end == std::string::npos ? std::string::npos : end - from);
      }
    }
    if (!error) {
      // A name without a separator is looked up in g_systemPrograms, so "HH" becomes "hh.exe" and
      // is found by default. A path is checked as a file exactly as given, without lower-casing or
      // an added extension.
      bool bare = program.find_first_of("/\\") == std::string::npos;
      std::string name = Lower(program);
      if (bare && name.find('.') == std::string::npos) name += ".exe";
      std::lock_guard<std::mutex> lk(g_lock);
      bool found = bare ? g_systemPrograms.count(name) != 0 : IsFile(program);
      if (!found) error = ERROR_FILE_NOT_FOUND;
    }
  }
  // Failed requests are logged too, so g_processes grows by one for each call.
  if (error) {
    std::lock_guard<std::mutex> lk(g_lock);
    r.error = error;
    g_processes.push_back(r);
    SetLastError(error);
    return FALSE;
  }
  auto process = std::make_shared<Process>();
  // Process and thread get separate objects, so that each handle can be waited on and closed by
  // itself.
  info->hProcess = zqk::Register(process);
  info->hThread = zqk::Register(std::make_shared<Process>());
  std::lock_guard<std::mutex> lk(g_lock);
  info->dwProcessId = g_nextProcessId;
  info->dwThreadId = g_nextProcessId + 4;
  g_nextProcessId += 8;
  r.started = true;
  g_processes.push_back(r);
  return TRUE;
}

// Empties both logs and restores the default rules; handles already given out are not touched.
extern "C" void ZqSimShellReset(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_executes.clear();
  g_processes.clear();
  g_noProgram.clear();
  g_systemPrograms = {"hh.exe"};
}

// The extension must include its dot, as in ".chm", to match what Extension returns.
extern "C" void ZqSimShellSetNoProgramFor(const char* extension) {
  if (!extension) return;
  std::lock_guard<std::mutex> lk(g_lock);
  g_noProgram.insert(Lower(extension));
}

// Give the name with its extension, as the lookup adds ".exe" to names without a dot. A zero
// present removes the name, even the default one.
extern "C" void ZqSimShellSetSystemProgram(const char* name, int present) {
  if (!name) return;
  std::lock_guard<std::mutex> lk(g_lock);
  if (present)
    g_systemPrograms.insert(Lower(name));
  else
    g_systemPrograms.erase(Lower(name));
}

extern "C" int ZqSimShellExecuteCount(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  return (int)g_executes.size();
}

extern "C" int ZqSimShellProcessCount(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  return (int)g_processes.size();
}

namespace zqsim {
// Copies the record out under the lock, so the caller's copy survives a later ZqSimShellReset.
bool ShellExecuteAt(int index, ShellExecuteRecord* record) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (!record || index < 0 || (size_t)index >= g_executes.size()) return false;
  *record = g_executes[(size_t)index];
  return true;
}
bool ProcessAt(int index, ProcessRecord* record) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (!record || index < 0 || (size_t)index >= g_processes.size()) return false;
  *record = g_processes[(size_t)index];
  return true;
}
}  // namespace zqsim
