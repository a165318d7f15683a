// Win32 assist helpers.
#pragma once

#include <cstddef>

#include "zs/system/ZSString.h"
#include "zqplatform/win32.h"

bool IsWindowsNT();
// True when the file system of the path's volume is a FAT variant (its name
// starts with "FAT"); false when the volume cannot be queried.
bool IsPathOnFATVolume(const WCHAR* path);
// True for fixed, removable and undetermined drives.
bool IsPathOnLocalDrive(const WCHAR* path);
bool SeekFile(HANDLE h, uint64_t position, DWORD method);
bool GetFileSize64(HANDLE h, uint64_t& size);
size_t GetBitmapInfoHeaderSize(const BITMAPINFOHEADER* hdr);

// An owned block of bytes from the library's allocator; MyMemoryError when
// it cannot be had.
class HeapBlock {
 public:
  explicit HeapBlock(size_t size);
  ~HeapBlock();
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  void* data() const { return mpData; }
  size_t size() const { return mSize; }

 private:
  void* mpData;
  size_t mSize;
};

// Settings of the application in the registry: the key
// HKEY_CURRENT_USER\Software\Zenquill\Capture SDK, or a subkey of it when
// subKey is given. The value functions open and close the key themselves and
// return true on success; the key functions return an open key (close it
// with RegCloseKey) or NULL.
HKEY ZSRegOpenAppKey(const WCHAR* subKey);
HKEY ZSRegCreateAppKey(const WCHAR* subKey);
bool ZSRegDeleteValue(const WCHAR* subKey, const WCHAR* name);
bool ZSRegReadString(const WCHAR* subKey, const WCHAR* name, ZSStringW& value);
// The number of bytes read; 0 when the value is missing or larger than size.
uint32_t ZSRegReadBinary(const WCHAR* subKey, const WCHAR* name, void* data, uint32_t size);
bool ZSRegReadInt(const WCHAR* subKey, const WCHAR* name, int& value);
bool ZSRegWriteString(const WCHAR* subKey, const WCHAR* name, const WCHAR* value);
bool ZSRegWriteBinary(const WCHAR* subKey, const WCHAR* name, const void* data, uint32_t size);
bool ZSRegWriteInt(const WCHAR* subKey, const WCHAR* name, int value);

// The process's share of the processor since the previous reading (or the
// start), in percent of one processor. Where the platform keeps no process
// times, the machine's processor load from its performance statistics
// instead (started by Start, stopped by Stop or the destructor); -1 when
// neither can be had.
class ZSProcessorUsageMeter {
 public:
  ZSProcessorUsageMeter();
  ~ZSProcessorUsageMeter();
  ZSProcessorUsageMeter(const ZSProcessorUsageMeter&) = delete;
  ZSProcessorUsageMeter& operator=(const ZSProcessorUsageMeter&) = delete;
  void Start();
  int Read();
  void Stop();

 private:
  bool mbProcessTimes;
  uint64_t mLastProcessTime;
  uint64_t mLastSystemTime;
  HKEY mhStatData;  // open while the system's statistics run
};

// Entry points looked up on first use; where the platform has none, the
// result is 0 (NULL) and nothing is done.
DWORD SetThreadExecutionStateCompat(DWORD flags);
void* ConvertThreadToFiberCompat(void* parameter);
void SwitchToFiberCompat(void* fiber);
HWND GetAncestorCompat(HWND window, UINT flags);

// Redirects the import of functionName from dllName (compared without case)
// in the module's import address table to replacement; with expected given,
// only when the slot holds expected. previous (may be NULL) receives what the
// slot held. The module's headers and tables are checked against its
// extent: a malformed image, a missing import or a value the image's slots
// cannot hold gives false and changes nothing.
bool ReplaceImportedFunction(HMODULE module, const char* dllName, const char* functionName, void* expected,
                             void* replacement, void** previous);
// The same for the module's export of functionName: its export slot then
// leads to replacement, which must lie within 4 GiB above the module base
// (a slot holds an offset from the base); previous receives the address
// the slot led to.
bool ReplaceExportedFunction(HMODULE module, const char* functionName, void* expected, void* replacement,
                             void** previous);

// The program's help file, looked for in the program's folder.
extern const WCHAR kZSHelpFileName[];
// Opens the program's help in the help viewer, at topic when one is given.
// A help file marked as downloaded is offered for unmarking first (the
// viewer refuses to show pages of marked files). False when the help file
// is missing or the viewer cannot be started.
bool ZSLaunchHelp(HWND owner, const WCHAR* topic);
// Opens the document with the program registered for it; false when the
// shell reports a failure.
bool OpenWithShell(const char* file);
// Mode 0 powers the machine off, mode 1 hibernates it, other modes suspend
// it; false when the request is refused or cannot be made.
bool ShutDownSystem(int mode);
// Enables a privilege the process's token holds; false (with the last
// error set) when it cannot, including when the token lacks it.
bool ZSEnablePrivilege(const char* name);

// The string resource of the library's module that describes the build.
enum { kZSBuildInfoStringId = 32000 };
// The string resource id of this library's module; with expand, "$" and a
// letter are replaced: C or c the build configuration, b the build number,
// k the compiler, n the program's name, p the platform, s nothing, v the
// program's version. Empty when the module has no such string.
ZSStringW ZSGetBuildInfo(UINT id, bool expand);

// Window text, menus, window procedures and drawing.
typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
void SetWindowTextCompat(HWND window, const WCHAR* text);
void SetWindowTextF(HWND window, const WCHAR* format, ...);
// Empty for a window without text.
ZSStringW GetWindowTextCompat(HWND window);
bool AppendMenuCompat(HMENU menu, UINT flags, UINT_PTR id, const WCHAR* text);
bool SetMenuItemTextCompat(HMENU menu, UINT id, const WCHAR* text);
ZSStringW GetMenuItemTextCompat(HMENU menu, UINT id);
void CheckMenuItemCompat(HMENU menu, UINT id, bool checked);
void RadioCheckMenuItem(HMENU menu, UINT id, bool checked);
void EnableMenuItemCompat(HMENU menu, UINT id, bool enabled);
LRESULT CallWindowProcCompat(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcCompat(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Text vertically centred without DT_SINGLELINE is measured first and its
// rectangle centred in the given one.
bool DrawTextCompat(HDC dc, const WCHAR* text, int length, RECT* rect, UINT format);
// A one-pixel frame: sunken has dark top and left edges and light bottom
// and right ones, raised the reverse.
void Draw3DRect(HDC dc, int x, int y, int width, int height, bool sunken);
// True when the foreground window belongs to this process.
bool IsForegroundWindowOurs();
