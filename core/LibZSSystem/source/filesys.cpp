// Path splitting and file-system services.

#include "zs/system/filesys.h"

#include <cctype>
#include <vector>

#include "zs/system/Error.h"
#include "zs/system/text.h"
#include "zqplatform/fileapi.h"
#include "zqplatform/libloader.h"

namespace {

// The colon counts, so that "c:x" divides into "c:" and "x".
template <class C>
bool IsSeparator(C c) {
  return c == ':' || c == '\\' || c == '/';
}

// Gives back the whole string when there is no separator. For "c:\\x" the first one is the colon,
// so the result is "\\x".
template <class C>
const C* AfterFirstSeparator(const C* s) {
  for (const C* p = s; *p; ++p)
    if (IsSeparator(*p)) return p + 1;
  return s;
}

// Returns a pointer into s just behind the last separator, or to the terminator when the path ends
// in one. Left and Right both cut at this point, so their results joined give the path again.
template <class C>
const C* SplitPath(const C* s) {
  const C* last = s;
  for (const C* p = s; *p; ++p)
    if (IsSeparator(*p)) last = p + 1;
  return last;
}

// Returns a pointer to what follows the root. For a drive path "c:\\x" that is "x"; a relative
// path such as "x\\y" has its first component treated as the root. Without any separator the root
// is empty and s itself comes back.
template <class C>
const C* SplitRoot(const C* s) {
  if (s[0] == '\\' && s[1] == '\\') {
    const C* p = s + 2;
    // A network root is made of two parts, server and share. In "\\\\server\\share\\x" the first
    // pass stops behind "server\\", the second behind "share\\", leaving "x". If the share is
    // missing, the loop stays at the terminator.
    for (int i = 0; i < 2; ++i) {
      while (*p && *p != '\\') ++p;
      if (*p == '\\') ++p;
    }
    return p;
  }
  const C* p = s;
  while (*p && !IsSeparator(*p)) ++p;
  if (!*p) return s;
  if (*p == ':' && (p[1] == '/' || p[1] == '\\')) return p + 2;
  return p + 1;
}

// Returns a pointer to the last dot of the file name, or to the terminator if there is none, so
// callers need no null check.
template <class C>
const C* FindExtension(const C* s) {
  const C* end = s;
  while (*end) ++end;
  for (const C* p = end; p > s;) {
    --p;
    if (*p == '.') return p;
    // A dot in a folder name is no extension: for "a.b\\c" the search ends at the backslash and
    // the result is empty.
    if (IsSeparator(*p)) break;
  }
  return end;
}

template <class C>
C Fold(C c) {
  return (c >= 'A' && c <= 'Z') ? (C)(c + 32) : (c < 128 ? (C)tolower((int)c) : c);
}

// Matches the whole name, ignoring the case of ASCII letters; '*' stands for any run of
// characters, even an empty one, and '?' for exactly one.
template <class C>
bool MatchPattern(const C* pattern, const C* name) {
  // Backtracking over the last star only: each segment after a star is tried
  // at every later position of the name.
  const C* star = nullptr;
  // Where the text after the last star was last tried in the name. An earlier star needs no second
  // look, since the star after it can absorb whatever a different choice would leave.
  const C* anchor = nullptr;
  const C* p = pattern;
  const C* n = name;
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      // A star at the end of the pattern accepts whatever is left of the name, including nothing.
      if (!*p) return true;
      star = p;
      anchor = n;
      continue;
    }
    if (!*n) {
      if (!*p) return true;
      // A '?' or a literal left over: no later try can do better.
      return false;
    }
    if (*p && (*p == '?' || Fold(*p) == Fold(*n))) {
      ++p;
      ++n;
      continue;
    }
    // On a mismatch the part after the star starts again one character later. With "a*b" and
    // "abxb", the first 'b' matches but "xb" is left over, so the retries move on until the final
    // 'b' ends both strings.
    if (!star) return false;
    p = star;
    n = ++anchor;
  }
}

template <class S>
S Left(const S& path) {
  const auto* split = SplitPath(path.c_str());
  return S(path.c_str(), (typename S::size_type)(split - path.c_str()));
}

template <class S>
S Right(const S& path) {
  return S(SplitPath(path.c_str()));
}

template <class S>
S RootString(const S& path) {
  const auto* split = SplitRoot(path.c_str());
  return S(path.c_str(), (typename S::size_type)(split - path.c_str()));
}

template <class S>
S Strip(const S& path) {
  const auto* ext = FindExtension(path.c_str());
  return S(path.c_str(), (typename S::size_type)(ext - path.c_str()));
}

// An empty path counts as ended, because adding a backslash would turn the current folder into the
// root of the drive.
bool EndsWithSeparator(const ZSStringW& s, bool colonCounts) {
  if (s.empty()) return true;
  WCHAR c = s.c_str()[s.size() - 1];
  return c == u'/' || c == u'\\' || (colonCounts && c == u':');
}

}  // namespace

const char* ZSFileAfterFirstSeparator(const char* path) { return AfterFirstSeparator(path); }
const WCHAR* ZSFileAfterFirstSeparator(const WCHAR* path) { return AfterFirstSeparator(path); }
const char* ZSFileSplitPath(const char* path) { return SplitPath(path); }
const WCHAR* ZSFileSplitPath(const WCHAR* path) { return SplitPath(path); }
// The result points into the caller's own writable buffer, so the cast just gives back the access
// the caller had. ZSGetModuleFolder cuts its buffer through this.
char* ZSFileSplitPath(char* path) { return const_cast<char*>(SplitPath<char>(path)); }
WCHAR* ZSFileSplitPath(WCHAR* path) { return const_cast<WCHAR*>(SplitPath<WCHAR>(path)); }
ZSStringA ZSFileSplitPathLeft(const ZSStringA& path) { return Left(path); }
ZSStringW ZSFileSplitPathLeft(const ZSStringW& path) { return Left(path); }
ZSStringA ZSFileSplitPathRight(const ZSStringA& path) { return Right(path); }
ZSStringW ZSFileSplitPathRight(const ZSStringW& path) { return Right(path); }
const char* ZSFileSplitRoot(const char* path) { return SplitRoot(path); }
const WCHAR* ZSFileSplitRoot(const WCHAR* path) { return SplitRoot(path); }
ZSStringA ZSFileSplitRoot(const ZSStringA& path) { return RootString(path); }
ZSStringW ZSFileSplitRoot(const ZSStringW& path) { return RootString(path); }
const char* ZSFileFindExtension(const char* path) { return FindExtension(path); }
const WCHAR* ZSFileFindExtension(const WCHAR* path) { return FindExtension(path); }
ZSStringA ZSFileStripExtension(const ZSStringA& path) { return Strip(path); }
ZSStringW ZSFileStripExtension(const ZSStringW& path) { return Strip(path); }
ZSStringA ZSFileGetExtension(const ZSStringA& path) { return ZSStringA(FindExtension(path.c_str())); }
ZSStringW ZSFileGetExtension(const ZSStringW& path) { return ZSStringW(FindExtension(path.c_str())); }
bool ZSFileMatchPattern(const char* pattern, const char* name) { return MatchPattern(pattern, name); }
bool ZSFileMatchPattern(const WCHAR* pattern, const WCHAR* name) { return MatchPattern(pattern, name); }

// ---------------------------------------------------------------------------

void ZSAppendPathSeparator(ZSStringW& path) {
  // A colon is accepted as an ending: "c:" means the current folder of that drive, and "c:\\"
  // would name its root instead.
  if (!EndsWithSeparator(path, true)) path.push_back(u'\\');
}

ZSStringW ZSJoinPath(const WCHAR* base, const WCHAR* name) {
  ZSStringW s(base);
  // Without a base the name is returned unchanged and so stays relative.
  if (s.empty()) return ZSStringW(name);
  ZSAppendPathSeparator(s);
  s.append(name);
  return s;
}

int64_t ZSGetFreeDiskSpace(const WCHAR* path) {
  ZSStringW dir(path);
  // Here a colon is not enough, so "c:" becomes "c:\\". A network share also needs the trailing
  // backslash for this call.
  if (!EndsWithSeparator(dir, false)) dir.push_back(u'\\');
  ULARGE_INTEGER free;
  // The first result is the space available to the calling user, which quotas can make smaller
  // than the free space of the disk. Failure is reported as -1, so that 0 can mean a full disk.
  if (!GetDiskFreeSpaceExW(dir.c_str(), &free, nullptr, nullptr)) return -1;
  return (int64_t)free.QuadPart;
}

bool ZSPathExists(const WCHAR* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// Creates one level: the parent must exist already. A directory that is already there is an error
// as well, because CreateDirectoryW then fails.
void ZSMakeDirectory(const WCHAR* path) {
  ZSStringW p(path);
  if (!p.empty()) {
    WCHAR last = p.c_str()[p.size() - 1];
    if (last == u'/' || last == u'\\') {
      p.resize(p.size() - 1);
      // Removes one trailing separator per call, so "a\\b\\\\" reaches the system as "a\\b".
      ZSMakeDirectory(p.c_str());
      return;
    }
  }
  if (!CreateDirectoryW(p.c_str(), nullptr)) throw MyWin32Error("Cannot create directory: %%s", GetLastError());
}

bool ZSDeleteFile(const WCHAR* path) { return DeleteFileW(path) != FALSE; }

// Returns the time as one 64-bit count of 100-nanosecond units, or 0 if nothing is found. It reads
// the directory entry, so the file itself need not be opened.
uint64_t ZSGetFileWriteTime(const WCHAR* path) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(path, &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FindClose(h);
  return ((uint64_t)fd.ftLastWriteTime.dwHighDateTime << 32) | fd.ftLastWriteTime.dwLowDateTime;
}

ZSStringW ZSResolveFullPath(const WCHAR* path) {
  WCHAR buf[MAX_PATH];
  buf[0] = 0;
  DWORD n = GetFullPathNameW(path, MAX_PATH, buf, nullptr);
  // On success n is the length without the terminator; if the buffer is too small, it is the size
  // needed including the terminator. A failure gives 0 and returns the empty string set up above.
  if (n < MAX_PATH) return ZSStringW(buf);
  std::vector<WCHAR> big(n);
  DWORD m = GetFullPathNameW(path, n, big.data(), nullptr);
  // The needed size can grow between the two calls if the current directory changes; the path is
  // then returned as it was given.
  if (m < n) return ZSStringW(big.data(), m);
  return ZSStringW(path);
}

ZSStringW ZSGetVolumePath(const WCHAR* path) {
  ZSStringW full = ZSResolveFullPath(path);
  // The volume path can be as long as the full path, so the buffer holds that plus a terminator
  // and is at least MAX_PATH long.
  std::vector<WCHAR> buf(full.size() + 1 > MAX_PATH ? full.size() + 1 : MAX_PATH);
  if (GetVolumePathNameW(path, buf.data(), (DWORD)buf.size())) return ZSStringW(buf.data());
  // If the system cannot name the volume, the root is taken from the text of the path, for
  // instance "c:\\" from "c:\\x\\y".
  ZSStringW root = ZSFileSplitRoot(full);
  ZSAppendPathSeparator(root);
  return root;
}

ZSStringW ZSGetModuleFolder(HMODULE module) {
  // If the module's name cannot be had, "." remains and resolves to the current directory.
  WCHAR buf[MAX_PATH] = u".";
  // Ends the string where the file name starts, which keeps the backslash after the folder. A null
  // module stands for the program itself.
  if (GetModuleFileNameW(module, buf, MAX_PATH)) *ZSFileSplitPath(buf) = 0;
  return ZSResolveFullPath(buf);
}

// The module this code was linked into (the core library), found from the
// address of one of its functions.
ZSStringW ZSGetLibraryFolder() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     (LPCWSTR)(const void*)&ZSGetLibraryFolder, &self);
  return ZSGetModuleFolder(self);
}
ZSStringW ZSGetProgramFolder() { return ZSGetModuleFolder(nullptr); }

// ---------------------------------------------------------------------------

ZSDirectoryScanner::ZSDirectoryScanner(const WCHAR* pattern)
    : mhFind(INVALID_HANDLE_VALUE), mbFinished(false), mPattern(pattern), mSize(0), mbDirectory(false) {
  // The folder part of the pattern, ending in a separator unless empty, so a found name can be
  // added directly: "c:\\x\\*.avi" gives "c:\\x\\".
  mBase = ZSFileSplitPathLeft(mPattern);
  ZSAppendPathSeparator(mBase);
}

ZSDirectoryScanner::~ZSDirectoryScanner() {
  if (mhFind != INVALID_HANDLE_VALUE) FindClose(mhFind);
}

// The first call starts the search and later ones continue it. The name, size and directory fields
// describe the current entry and change only when true is returned. Once false has been returned,
// it stays false. With a wildcard pattern the system also lists "." and "..", which are passed on
// as directories.
bool ZSDirectoryScanner::Next() {
  if (mbFinished) return false;
  WIN32_FIND_DATAW fd;
  if (mhFind == INVALID_HANDLE_VALUE) {
    mhFind = FindFirstFileW(mPattern.c_str(), &fd);
    if (mhFind == INVALID_HANDLE_VALUE) mbFinished = true;
  } else if (!FindNextFileW(mhFind, &fd)) {
    mbFinished = true;
  }
  if (mbFinished) return false;
  mbDirectory = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  mName = fd.cFileName;
  mSize = ((uint64_t)fd.nFileSizeHigh << 32) | fd.nFileSizeLow;
  return true;
}

// ---------------------------------------------------------------------------
// Load-time check of the splitting rules.

namespace {

// One path with its expected pieces: left and name cut it behind the last separator, root and
// rootRest behind the root. In both pairs the two parts joined give the path.
struct SplitCase {
  const char* path;
  const char* name;
  const char* left;
  const char* rootRest;
  const char* root;
};

const SplitCase kSplitCases[] = {
    {"", "", "", "", ""},
    {"x", "x", "", "x", ""},
    {"x\\y", "y", "x\\", "y", "x\\"},
    {"x\\y\\z", "z", "x\\y\\", "y\\z", "x\\"},
    {"x\\", "", "x\\", "", "x\\"},
    {"x\\y\\z\\", "", "x\\y\\z\\", "y\\z\\", "x\\"},
    {"c:", "", "c:", "", "c:"},
    {"c:x", "x", "c:", "x", "c:"},
    {"c:\\", "", "c:\\", "", "c:\\"},
    {"c:\\x", "x", "c:\\", "x", "c:\\"},
    {"c:\\x\\", "", "c:\\x\\", "x\\", "c:\\"},
    {"c:x\\", "", "c:x\\", "x\\", "c:"},
    {"c:x\\y", "y", "c:x\\", "x\\y", "c:"},
    {"\\", "", "\\", "", "\\"},
    {"\\x", "x", "\\", "x", "\\"},
    {"\\x\\", "", "\\x\\", "x\\", "\\"},
    {"\\x\\y", "y", "\\x\\", "x\\y", "\\"},
    {"\\\\server\\share", "share", "\\\\server\\", "", "\\\\server\\share"},
    {"\\\\server\\share\\", "", "\\\\server\\share\\", "", "\\\\server\\share\\"},
    {"\\\\server\\share\\x", "x", "\\\\server\\share\\", "x", "\\\\server\\share\\"},
    {"\\\\server\\share\\x\\", "", "\\\\server\\share\\x\\", "x\\", "\\\\server\\share\\"},
    {"\\\\server\\share\\x\\y", "y", "\\\\server\\share\\x\\", "x\\y", "\\\\server\\share\\"},
};

// Its constructor runs the check while the module is loading, before the program's own code can
// depend on the splitting functions.
struct FileSystemSelfTestRunner {
  FileSystemSelfTestRunner() { ZSFileSystemSelfTest(); }
} g_fileSystemSelfTest;

}  // namespace

// Runs the table through the narrow and the wide versions and returns the number of paths that
// failed, so 0 means success. A failing path does not stop the rest from being tried.
int ZSFileSystemSelfTest() {
  int failures = 0;
  for (const SplitCase& c : kSplitCases) {
    ZSStringA a(c.path);
    ZSStringW w = ZSTextAnsiToWide(a);
    bool ok = strcmp(ZSFileSplitPath(c.path), c.name) == 0 && ZSFileSplitPathRight(a) == c.name &&
              ZSFileSplitPathLeft(a) == c.left && strcmp(ZSFileSplitRoot(c.path), c.rootRest) == 0 &&
              ZSFileSplitRoot(a) == c.root && ZSTextWideToAnsi(ZSFileSplitPathLeft(w)) == c.left &&
              ZSTextWideToAnsi(ZSFileSplitPathRight(w)) == c.name &&
              ZSTextWideToAnsi(ZSFileSplitRoot(w)) == c.root &&
              ZSTextWideToAnsi(ZSStringW(ZSFileSplitRoot(w.c_str()))) == c.rootRest;
    ZS_ASSERT_TEXT(ok, "path splitting self-check");
    if (!ok) ++failures;
  }
  return failures;
}
