// Modules of the stand-in platform. A module handle is the address at which
// a loaded shared object (or the program) begins, as on Windows. The system
// libraries (kernel32, user32, advapi32, ...) are all played by the
// stand-in platform library itself, so GetProcAddress on any of them finds
// exactly the functions the stand-in offers and nothing else.
#pragma once

#include "zqplatform/win32.h"

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L

typedef intptr_t(WINAPI* FARPROC)();

extern "C" {
// NULL: the program. Otherwise the name of a system library, with or
// without ".dll", in any case; other names are not loaded (NULL and
// ERROR_MOD_NOT_FOUND).
HMODULE GetModuleHandleA(LPCSTR name);
HMODULE GetModuleHandleW(LPCWSTR name);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, name is an address inside
// the module wanted (a function or variable of it).
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// Loads a library by name. The system libraries answer with the stand-in's
// own handle; libraries the stand-in plays as modules of their own (such as
// "dsound.dll") get a handle of their own whose GetProcAddress finds only
// what that module exports; others fail with ERROR_MOD_NOT_FOUND. Every
// load is matched by one FreeLibrary.
HMODULE LoadLibraryW(LPCWSTR name);
HMODULE LoadLibraryA(LPCSTR name);
BOOL FreeLibrary(HMODULE module);
}

// Loading a library at run time, as an in-process COM server is loaded. The
// name is a path (UTF-8 on POSIX) or a system library's name. A library that
// exports DllMain gets DLL_PROCESS_ATTACH after its first load and
// DLL_PROCESS_DETACH before its last FreeLibrary unloads it.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
extern "C" {
HMODULE LoadLibraryW(LPCWSTR name);
HMODULE LoadLibraryA(LPCSTR name);
BOOL FreeLibrary(HMODULE module);
}
