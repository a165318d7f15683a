// Win32 assist helpers.

#include "zs/system/w32assist.h"

#include "zs/system/filesys.h"
#include "zqplatform/fileapi.h"

bool IsWindowsNT() {
  static bool computed = false;
  static bool nt = false;
  if (!computed) {
    nt = (GetVersion() & 0x80000000u) == 0;
    computed = true;
  }
  return nt;
}

bool IsPathOnFATVolume(const WCHAR* path) {
  ZSStringW root = ZSGetVolumePath(path);
  WCHAR fs[MAX_PATH + 1];
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH)) return false;
  return zq_wcsnicmp(fs, u"FAT", 3) == 0;
}

bool IsPathOnLocalDrive(const WCHAR* path) {
  ZSStringW root = ZSGetVolumePath(path);
  UINT type = GetDriveTypeW(root.c_str());
  return type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_UNKNOWN;
}

bool SeekFile(HANDLE h, uint64_t position, DWORD method) {
  LONG high = (LONG)(position >> 32);
  DWORD low = SetFilePointer(h, (LONG)(uint32_t)position, &high, method);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool GetFileSize64(HANDLE h, uint64_t& size) {
  DWORD high = 0;
  DWORD low = GetFileSize(h, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  size = ((uint64_t)high << 32) | low;
  return true;
}

size_t GetBitmapInfoHeaderSize(const BITMAPINFOHEADER* hdr) {
  size_t size = hdr->biSize;
  size_t entries = 0;
  if ((hdr->biCompression == BI_RGB || hdr->biCompression == BI_RLE8 || hdr->biCompression == BI_RLE4) &&
      hdr->biBitCount <= 8)
    entries = hdr->biClrUsed ? hdr->biClrUsed : ((size_t)1 << hdr->biBitCount);
  if (hdr->biCompression == BI_BITFIELDS && hdr->biSize < 108) size += 12;
  return size + 4 * entries;
}
