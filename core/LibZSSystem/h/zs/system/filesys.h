// Path splitting and file-system services. ':', '\' and '/' end a path
// component; a network root starts with two backslashes.
#pragma once

#include "zs/system/ZSString.h"

// Declares helpers that cut path strings into parts, and services that query or change the file
// system. The splitters exist for narrow and wide text; their pointer forms return a pointer,
// their string forms a string object. Services that take a path take it as wide text. A
// ZSDirectoryScanner is built from a pattern, stepped with Next and read through accessors that
// return its stored members.
const char* ZSFileAfterFirstSeparator(const char* path);
const WCHAR* ZSFileAfterFirstSeparator(const WCHAR* path);
const char* ZSFileSplitPath(const char* path);
const WCHAR* ZSFileSplitPath(const WCHAR* path);
// Overload resolution picks the writable forms for a non-const argument, so a caller with its own
// buffer gets a pointer it can write through without a cast.
char* ZSFileSplitPath(char* path);
WCHAR* ZSFileSplitPath(WCHAR* path);
ZSStringA ZSFileSplitPathLeft(const ZSStringA& path);
ZSStringW ZSFileSplitPathLeft(const ZSStringW& path);
ZSStringA ZSFileSplitPathRight(const ZSStringA& path);
ZSStringW ZSFileSplitPathRight(const ZSStringW& path);
const char* ZSFileSplitRoot(const char* path);
const WCHAR* ZSFileSplitRoot(const WCHAR* path);
ZSStringA ZSFileSplitRoot(const ZSStringA& path);
ZSStringW ZSFileSplitRoot(const ZSStringW& path);
const char* ZSFileFindExtension(const char* path);
const WCHAR* ZSFileFindExtension(const WCHAR* path);
ZSStringA ZSFileStripExtension(const ZSStringA& path);
ZSStringW ZSFileStripExtension(const ZSStringW& path);
ZSStringA ZSFileGetExtension(const ZSStringA& path);
ZSStringW ZSFileGetExtension(const ZSStringW& path);
bool ZSFileMatchPattern(const char* pattern, const char* name);
bool ZSFileMatchPattern(const WCHAR* pattern, const WCHAR* name);

int64_t ZSGetFreeDiskSpace(const WCHAR* path);
bool ZSPathExists(const WCHAR* path);
void ZSMakeDirectory(const WCHAR* path);
bool ZSDeleteFile(const WCHAR* path);
uint64_t ZSGetFileWriteTime(const WCHAR* path);
ZSStringW ZSResolveFullPath(const WCHAR* path);
ZSStringW ZSGetVolumePath(const WCHAR* path);
ZSStringW ZSJoinPath(const WCHAR* base, const WCHAR* name);
void ZSAppendPathSeparator(ZSStringW& path);
ZSStringW ZSGetModuleFolder(HMODULE module);
ZSStringW ZSGetLibraryFolder();
ZSStringW ZSGetProgramFolder();

// Runs the path-splitting cases; failures go to the assertion reporter.
// Returns the number of failing cases.
int ZSFileSystemSelfTest();

class ZSDirectoryScanner {
 public:
  explicit ZSDirectoryScanner(const WCHAR* pattern);
  ~ZSDirectoryScanner();
  ZSDirectoryScanner(const ZSDirectoryScanner&) = delete;
  ZSDirectoryScanner& operator=(const ZSDirectoryScanner&) = delete;

  bool Next();
  // Points into mName, so it must not be used after mName changes or the scanner is gone; FullName
  // returns a string of its own.
  const WCHAR* Name() const { return mName.c_str(); }
  // No separator is added between the two, so mBase has to end in one: "C:\a\" and "b.txt" give
  // "C:\a\b.txt".
  ZSStringW FullName() const { return mBase + mName; }
  uint64_t Size() const { return mSize; }
  bool IsDirectory() const { return mbDirectory; }

 private:
  HANDLE mhFind;
  bool mbFinished;
  ZSStringW mPattern;
  ZSStringW mBase;
  ZSStringW mName;
  uint64_t mSize;
  bool mbDirectory;
};
