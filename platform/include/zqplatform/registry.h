// Registry of the stand-in platform: one in-memory tree per process under
// HKEY_CURRENT_USER (no other root exists here), empty at start and gone at
// exit. Key and value names compare without regard to ASCII case.
#pragma once

#include "zqplatform/win32.h"

#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001)

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_QWORD 11

typedef DWORD REGSAM;
typedef LONG LSTATUS;

extern "C" {
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        LPSECURITY_ATTRIBUTES sa, HKEY* result, LPDWORD disposition);
// data NULL asks for the size only; a buffer too small gives ERROR_MORE_DATA
// and the size needed in *dataSize.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
LSTATUS RegCloseKey(HKEY key);
// Deletes the subkey (the key itself when subKey is NULL or empty: its
// values and subkeys, the key staying) with everything below it.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
}
