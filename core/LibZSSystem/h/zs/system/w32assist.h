// Win32 assist helpers.
#pragma once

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
