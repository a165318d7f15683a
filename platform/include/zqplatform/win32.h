// Win32 basics of the stand-in platform: types and records with their
// Windows sizes, result codes, handles, synchronisation, threads, clocks,
// memory, text conversion and debugger output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Scalar types (LLP64 sizes: LONG and DWORD stay 32-bit on 64-bit builds)

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// A fixed-width type is needed because plain long is 64 bits on many 64-bit non-Windows systems,
// which would change the size of every record that uses LONG.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef char CHAR;
typedef unsigned char UCHAR;
// An int, so any non-zero value counts as true. Test it for zero or non-zero rather than comparing
// it with TRUE.
typedef int BOOL;
typedef BYTE BOOLEAN;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef intptr_t SSIZE_T;
typedef float FLOAT;
typedef double DOUBLE;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef BOOL* LPBOOL;
// Signed on purpose: the top bit marks failure, so SUCCEEDED and FAILED need only a comparison
// with zero.
typedef int32_t HRESULT;
// DirectShow time in units of 100 nanoseconds: one second is 10,000,000, and a frame at 25 per
// second lasts 400,000.
typedef LONGLONG REFERENCE_TIME;
typedef DWORD FOURCC;
typedef WORD ATOM;
// Pointer-sized, so a message parameter can carry an address. Storing it in a LONG or DWORD would
// cut that address in half on 64-bit builds.
typedef LONG_PTR LPARAM;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LRESULT;
typedef DWORD COLORREF;

// Wide text is UTF-16, as on Windows.
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
// Literals passed here need the u prefix. An L literal is made of wchar_t, a different type from
// char16_t, and does not convert.
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;

#define CALLBACK
#define WINAPI
#define APIENTRY
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define __stdcall
#define __cdecl
#define CONST const

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4, "Win32 sizes");
static_assert(sizeof(LONG) == 4 && sizeof(BOOL) == 4 && sizeof(LONGLONG) == 8, "Win32 sizes");
static_assert(sizeof(WCHAR) == 2 && sizeof(HRESULT) == 4, "Win32 sizes");

// The first argument becomes the low byte: MAKEWORD(0x34, 0x12) is 0x1234. Each argument is masked
// first, so stray high bits cannot leak into the other half.
#define MAKEWORD(a, b) ((WORD)(((BYTE)((DWORD_PTR)(a)&0xff)) | ((WORD)((BYTE)((DWORD_PTR)(b)&0xff))) << 8))
// Low half first again: MAKELONG(0x5678, 0x1234) is 0x12345678. The high half is widened to DWORD
// before the shift, which keeps a set top bit from overflowing a signed int.
#define MAKELONG(a, b) ((LONG)(((WORD)((DWORD_PTR)(a)&0xffff)) | ((DWORD)((WORD)((DWORD_PTR)(b)&0xffff))) << 16))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l)&0xffff))
// The WORD cast drops everything above bit 31, so a 64-bit WPARAM or LPARAM also yields bits 16 to
// 31. The result is unsigned; signed coordinates need a further cast to SHORT.
#define HIWORD(l) ((WORD)((DWORD_PTR)(l) >> 16))
#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w)&0xff))
#define HIBYTE(w) ((BYTE)((DWORD_PTR)(w) >> 8))
// The first character lands in the lowest byte, so the code reads as text in little-endian memory:
// 'Y','U','Y','2' gives 0x32595559. The BYTE casts stop a negative char from spreading sign bits
// over the other characters.
#define MAKEFOURCC(a, b, c, d) \
  ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))
#define mmioFOURCC(a, b, c, d) MAKEFOURCC(a, b, c, d)
// Red is the lowest byte: RGB(0x11, 0x22, 0x33) is 0x00332211. RGBQUAD stores blue first, so the
// two cannot be copied onto each other.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))

// ---------------------------------------------------------------------------
// Handles

typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
struct HWND__;
// A pointer to a struct of its own, so passing an HDC or HMONITOR as a window fails to compile.
// The handles typedef'd to HANDLE below are all void pointers and get no such check.
typedef HWND__* HWND;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct HMONITOR__;
typedef HMONITOR__* HMONITOR;
struct HDC__;
typedef HDC__* HDC;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef HANDLE HKEY;
typedef HANDLE HDEVINFO;
typedef HANDLE HGDIOBJ;
typedef HANDLE HBITMAP;
typedef HANDLE HFONT;
typedef HANDLE HBRUSH;
typedef HANDLE HICON;
typedef HANDLE HMENU;

// All bits set, not null. In the Win32 contract file opening fails with this value, while
// CreateEvent and CreateThread fail with NULL, so each result needs the test that fits its call.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// ---------------------------------------------------------------------------
// Result codes

#define S_OK ((HRESULT)0)
// A success code. SUCCEEDED(S_FALSE) holds, so callers that must tell it from S_OK have to compare
// the value itself.
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_HANDLE ((HRESULT)0x80070006L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
#define FACILITY_WIN32 7
// With severity 1, facility 7 and code 5 this builds 0x80070005, the value of E_ACCESSDENIED. The
// final cast narrows to 32 bits, which turns the severity bit into the sign.
#define MAKE_HRESULT(sev, fac, code) \
  ((HRESULT)(((unsigned long)(sev) << 31) | ((unsigned long)(fac) << 16) | ((unsigned long)(code))))
inline HRESULT HRESULT_FROM_WIN32(DWORD x) {
  // Zero stays S_OK, and a value with the top bit set is taken as an HRESULT already and passes
  // unchanged. Other codes keep their low 16 bits and gain facility 7 and the failure bit: 2
  // becomes 0x80070002.
  return (HRESULT)(x) <= 0 ? (HRESULT)(x) : (HRESULT)(((x)&0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

// System error codes (GetLastError)
#define ERROR_SUCCESS 0L
// These codes are small positive numbers, so SUCCEEDED would accept them as they are. Convert them
// with HRESULT_FROM_WIN32 before returning them as an HRESULT.
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_IO_INCOMPLETE 996L
#define ERROR_IO_PENDING 997L
#define ERROR_NOT_FOUND 1168L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_TIMEOUT 1460L

extern "C" {
// Under the Win32 contract the value belongs to the calling thread and later calls may overwrite
// it, so read it straight after the failing call, before any clean-up.
DWORD GetLastError(void);
void SetLastError(DWORD error);
}

// ---------------------------------------------------------------------------
// Records kept at their Windows sizes and layouts

struct RECT {
  // By Win32 convention right and bottom lie just outside the area, so width is right - left:
  // edges 10 and 30 span 20 pixels, 10 to 29.
  LONG left, top, right, bottom;
};
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;
struct POINT {
  LONG x, y;
};
typedef POINT* LPPOINT;
struct SIZE {
  LONG cx, cy;
};
typedef SIZE* LPSIZE;

// Both views share the same eight bytes, low half first as on a little-endian machine: HighPart 1
// with LowPart 2 reads as QuadPart 4294967298. The halves are reached through u, since the inner
// struct is named.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};
// One 64-bit count of 100-nanosecond units split in two. The struct needs only four-byte
// alignment, so join the halves through ULARGE_INTEGER instead of casting its address to a 64-bit
// pointer.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
struct SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

#pragma pack(push, 2)
// Two-byte packing keeps bfSize at offset 2, as in a bitmap file. Natural alignment would move it
// to 4 and grow the header from 14 to 16 bytes.
struct BITMAPFILEHEADER {
  WORD bfType;
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // The sign gives the row order of uncompressed images: positive means the bottom row comes
  // first, negative the top row. Take the absolute value before computing sizes.
  LONG biHeight;
  WORD biPlanes;
  // Rows are padded to four bytes. At 24 bits a row 3 pixels wide has 9 bytes of pixels but
  // occupies 12.
  WORD biBitCount;
  DWORD biCompression;
  // May be zero for BI_RGB images, in which case the size has to be computed from stride and
  // height.
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
typedef BITMAPINFOHEADER* LPBITMAPINFOHEADER;
struct RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  // Declared with one entry but stands for a table of variable length, so allocate for the real
  // number of colours; sizeof(BITMAPINFO) covers just one.
  RGBQUAD bmiColors[1];
};
#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
#define BI_BITFIELDS 3L
#define BI_JPEG 4L
#define BI_PNG 5L

#pragma pack(push, 1)
// Packing holds the size at 18 bytes; natural alignment would round it up to 20 and misplace the
// format data that follows.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  // For PCM this is channels times bits divided by 8, and nAvgBytesPerSec is that times the rate:
  // 2 channels of 16 bits give 4, and at 48,000 Hz 192,000 bytes per second.
  WORD nBlockAlign;
  WORD wBitsPerSample;
  // Counts the extra format bytes behind this struct, not the struct itself, so a full copy takes
  // 18 + cbSize bytes.
  WORD cbSize;
};
#pragma pack(pop)
typedef WAVEFORMATEX* LPWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;
// Matches the first 16 bytes of WAVEFORMATEX but has no cbSize. Check the length of a format block
// before reading cbSize from it.
struct PCMWAVEFORMAT {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
};
#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_IEEE_FLOAT 3
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

static_assert(sizeof(RECT) == 16, "RECT");
static_assert(sizeof(POINT) == 8 && sizeof(SIZE) == 8, "POINT/SIZE");
static_assert(sizeof(LARGE_INTEGER) == 8, "LARGE_INTEGER");
static_assert(sizeof(FILETIME) == 8 && sizeof(SYSTEMTIME) == 16, "FILETIME/SYSTEMTIME");
static_assert(sizeof(BITMAPFILEHEADER) == 14, "BITMAPFILEHEADER");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER");
static_assert(sizeof(RGBQUAD) == 4 && sizeof(BITMAPINFO) == 44, "BITMAPINFO");
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX");
static_assert(sizeof(PCMWAVEFORMAT) == 16, "PCMWAVEFORMAT");

extern "C" {
BOOL SetRect(LPRECT rc, int left, int top, int right, int bottom);
BOOL SetRectEmpty(LPRECT rc);
BOOL IsRectEmpty(const RECT* rc);
// As in Win32, rectangles that do not overlap, or merely share an edge, give FALSE and an empty
// dst.
BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b);
// As in Win32, an empty input is ignored rather than stretching the result to its position.
BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b);
BOOL OffsetRect(LPRECT rc, int dx, int dy);
BOOL InflateRect(LPRECT rc, int dx, int dy);
BOOL EqualRect(const RECT* a, const RECT* b);
// Left and top edges count as inside, right and bottom as outside, so adjoining rectangles never
// both claim a point.
BOOL PtInRect(const RECT* rc, POINT pt);
BOOL CopyRect(LPRECT dst, const RECT* src);
}

// ---------------------------------------------------------------------------
// Critical sections (recursive, as on Windows)

struct CRITICAL_SECTION {
  // Storage for the stand-in's recursive mutex; the layout is private.
  alignas(8) unsigned char opaque[40];
};
// Initialise it before first use and delete it once no thread holds it. It is not to be copied or
// moved, since the opaque bytes are live lock state.
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
static_assert(sizeof(CRITICAL_SECTION) == 40, "CRITICAL_SECTION has its 64-bit Windows size");

extern "C" {
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
// Entering is counted per owner, so a thread that entered twice must leave twice before another
// thread can get in.
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
}

// ---------------------------------------------------------------------------
// Kernel objects: events, semaphores, threads and waits

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID param);

#define INFINITE 0xFFFFFFFF
// A wait on several handles returns this plus the index of the handle that ended it, so 2 means
// handles[2]. WAIT_TIMEOUT and WAIT_FAILED lie outside the range of up to 64 indexes.
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_ABANDONED_0 0x00000080L
#define WAIT_TIMEOUT 258L
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
#define WAIT_IO_COMPLETION 0x000000C0L
#define MAXIMUM_WAIT_OBJECTS 64
// What GetExitCodeThread reports for a running thread. A thread that itself exits with 259 looks
// the same, so wait on the handle to learn whether it has ended.
#define STILL_ACTIVE 259L

#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN (0x7fffffff)

extern "C" {
// With manualReset TRUE the event stays signalled for all waiters until ResetEvent; with FALSE,
// one satisfied wait clears it again.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCSTR name);
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

// The caller owns the returned handle and closes it; closing does not stop the thread. With
// CREATE_SUSPENDED the thread runs only after ResumeThread, leaving time to finish what it will
// read.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, LPDWORD threadId);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// On Windows this is a pseudo handle that means whichever thread uses it. DuplicateHandle makes a
// real one to pass to another thread.
HANDLE GetCurrentThread(void);
DWORD GetCurrentThreadId(void);
DWORD GetThreadId(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
HANDLE GetCurrentProcess(void);
DWORD GetCurrentProcessId(void);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD access, BOOL inherit, DWORD options);
#define DUPLICATE_SAME_ACCESS 0x00000002

void Sleep(DWORD milliseconds);
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
BOOL SwitchToThread(void);
}

// C runtime thread start, as the helpers expect it (returns 0 on failure).
typedef unsigned(__stdcall* ZQ_BEGINTHREAD_ROUTINE)(void* param);
// The handle comes back as an integer to cast to HANDLE, and the caller closes it. The start
// routine returns unsigned, so it is not interchangeable with an LPTHREAD_START_ROUTINE.
extern "C" uintptr_t _beginthreadex(void* security, unsigned stackSize, ZQ_BEGINTHREAD_ROUTINE start, void* param,
                                    unsigned flags, unsigned* threadId);
extern "C" void _endthreadex(unsigned exitCode);

// ---------------------------------------------------------------------------
// Interlocked operations

extern "C" {
// Returns the new value, as InterlockedDecrement does, so a reference count can be tested for zero
// on the result. Reading the variable again could see another thread's change.
LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);
LONG InterlockedExchange(LONG volatile* target, LONG value);
// Returns the value before the addition: adding 3 to 5 stores 8 and returns 5.
LONG InterlockedExchangeAdd(LONG volatile* target, LONG value);
// Stores only if the target equals comparand, and returns the earlier value either way. The
// exchange took place exactly when the result equals comparand.
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);
LONGLONG InterlockedIncrement64(LONGLONG volatile* value);
LONGLONG InterlockedDecrement64(LONGLONG volatile* value);
LONGLONG InterlockedExchange64(LONGLONG volatile* target, LONGLONG value);
LONGLONG InterlockedExchangeAdd64(LONGLONG volatile* target, LONGLONG value);
LONGLONG InterlockedCompareExchange64(LONGLONG volatile* target, LONGLONG exchange, LONGLONG comparand);
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);
PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand);
}

// ---------------------------------------------------------------------------
// Clocks. The performance counter runs at 10 MHz. In the virtual clock mode
// (zqsim/clock.h) the tick count, the counter and every timed wait follow a
// clock that tests advance by hand.

extern "C" {
// Milliseconds in 32 bits, wrapping after about 49.7 days. Unsigned subtraction survives the wrap:
// from 0xFFFFFFF0 to 0x10 is 0x20, or 32 ms, whereas comparing the two counts directly would go
// wrong.
DWORD GetTickCount(void);
ULONGLONG GetTickCount64(void);
// At 10 MHz one count is 100 nanoseconds, the unit of REFERENCE_TIME, so 10,000 counts are 1 ms.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
void GetSystemTimeAsFileTime(FILETIME* ft);
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTime(SYSTEMTIME* st);
}

// ---------------------------------------------------------------------------
// Memory

#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_DECOMMIT 0x00004000
#define MEM_RELEASE 0x00008000
#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

extern "C" {
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// Win32 requires size 0 with MEM_RELEASE, which gives back the whole reservation from its base
// address; MEM_DECOMMIT takes a range.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Returns NULL on success and the handle itself on failure, the reverse of the usual test.
HGLOBAL GlobalFree(HGLOBAL mem);
LPVOID GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
SIZE_T GlobalSize(HGLOBAL mem);
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL mem);
void GetSystemInfo(SYSTEM_INFO* info);
}
#define ZeroMemory(p, n) memset((p), 0, (n))
// The ranges must not overlap; MoveMemory is the one for shifting data within a buffer.
#define CopyMemory(d, s, n) memcpy((d), (s), (n))
#define MoveMemory(d, s, n) memmove((d), (s), (n))
// Takes the length before the value, the other way round from memset.
#define FillMemory(d, n, v) memset((d), (v), (n))

// ---------------------------------------------------------------------------
// Text: code pages and UTF-16 helpers. The ANSI code page is UTF-8 here.

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400

extern "C" {
// Passing dstChars 0 asks for the needed size. With srcBytes -1 the terminator is counted and
// written, so "abc" needs 4; with srcBytes 3 the result is 3 units and no terminator.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst, int dstChars);
// One UTF-16 unit can need up to three UTF-8 bytes, so a buffer with as many bytes as the text has
// units may be too small.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcChars, LPSTR dst, int dstBytes,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar);
UINT GetACP(void);
UINT GetOEMCP(void);

int lstrlenW(LPCWSTR s);
int lstrlenA(LPCSTR s);
LPWSTR lstrcpyW(LPWSTR dst, LPCWSTR src);
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int maxChars);
LPWSTR lstrcatW(LPWSTR dst, LPCWSTR src);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
}

// UTF-16 counterparts of the C string functions (the CRT's wide functions
// take 32-bit wchar_t here, so these carry names of their own).
size_t zq_wcslen(const WCHAR* s);
int zq_wcscmp(const WCHAR* a, const WCHAR* b);
int zq_wcsncmp(const WCHAR* a, const WCHAR* b, size_t n);
int zq_wcsicmp(const WCHAR* a, const WCHAR* b);
int zq_wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n);
WCHAR* zq_wcscpy(WCHAR* dst, const WCHAR* src);
// Copies at most dstChars - 1 units and always terminates (dstChars > 0).
WCHAR* zq_wcslcpy(WCHAR* dst, const WCHAR* src, size_t dstChars);
// Takes no buffer size: dst must already be terminated and have room for both texts and the
// terminator.
WCHAR* zq_wcscat(WCHAR* dst, const WCHAR* src);
const WCHAR* zq_wcschr(const WCHAR* s, WCHAR c);
const WCHAR* zq_wcsrchr(const WCHAR* s, WCHAR c);
const WCHAR* zq_wcsstr(const WCHAR* s, const WCHAR* find);
// Case-insensitive substring search (ASCII letters fold).
const WCHAR* zq_wcsistr(const WCHAR* s, const WCHAR* find);
WCHAR* zq_wcsdup(const WCHAR* s);  // free() the result
WCHAR zq_towlower(WCHAR c);
WCHAR zq_towupper(WCHAR c);

// ---------------------------------------------------------------------------
// Debugger output: collected in a log that tests read (zqsim/debuglog.h), and
// echoed to standard error when ZQ_DEBUG_OUTPUT is set in the environment of
// a test run.

extern "C" {
void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);
BOOL IsDebuggerPresent(void);
void DebugBreak(void);
}

// ---------------------------------------------------------------------------
// Processes and modules

extern "C" {
// The size counts UTF-16 units, not bytes, so pass the array length rather than sizeof.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
}

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

// Binds only to real arrays, so a pointer fails to compile instead of giving a wrong count. For
// WCHAR name[260] it yields 260, where sizeof would yield 520.
template <typename T, size_t N>
constexpr size_t ZQ_ARRAYSIZE(T (&)[N]) {
  return N;
}
#ifndef _countof
#define _countof(a) ZQ_ARRAYSIZE(a)
#endif
#ifndef ARRAYSIZE
#define ARRAYSIZE(a) ZQ_ARRAYSIZE(a)
#endif

// ---------------------------------------------------------------------------
// Further system error codes

#define ERROR_TOO_MANY_POSTS 298L

// ---------------------------------------------------------------------------
// Pointer probes: TRUE when the range cannot be written (or read). Here that
// is a NULL pointer with a non-zero size, unmapped memory, or a range a test
// marked unusable (zqsim/property_devices.h).

extern "C" {
// The answer holds for the moment of the call only; another thread may unmap the range before it
// is used.
BOOL IsBadWritePtr(LPVOID p, UINT_PTR bytes);
BOOL IsBadReadPtr(LPCVOID p, UINT_PTR bytes);
}
