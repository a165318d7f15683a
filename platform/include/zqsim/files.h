// Control of the stand-in's file system, for tests only: simulated volumes
// and faults.
#pragma once

#include <cstdint>

#include "zqplatform/win32.h"

extern "C" {

// Makes the folder root (UTF-8, absolute, existing) the root of a simulated
// volume: GetVolumePathNameW answers root for every path below it and
// GetVolumeInformationW reports fileSystemName (for example "FAT32").
// freeBytes >= 0 also gives the volume that much space: no file below root
// may grow past it (writes and SetEndOfFile fail with ERROR_DISK_FULL) and
// GetDiskFreeSpaceExW reports what is left of it for that file. -1: the real
// volume's space.
void ZqSimFilesAddVolume(const char* root, const char* fileSystemName, int64_t freeBytes);
void ZqSimFilesClearVolumes(void);

// From now on, once `bytes` more bytes were written to files whose path
// starts with prefix (UTF-8, absolute), every write to them fails with
// error (nothing of the failing write reaches the file) until cleared.
void ZqSimFilesFailWritesAfter(const char* prefix, int64_t bytes, DWORD error);
// Makes CreateFile refuse FILE_FLAG_NO_BUFFERING (ERROR_INVALID_PARAMETER)
// for paths under prefix, as a volume without unbuffered access would; an
// empty prefix matches every path, NULL switches it off.
void ZqSimFilesRefuseUnbuffered(const char* prefix);
void ZqSimFilesClearFaults(void);

// While held, overlapped reads and writes are queued but not started, so a
// test can look at a writer with its writes in flight.
void ZqSimFilesHoldOverlapped(int hold);
// Overlapped requests queued or running right now, and issued in total.
int ZqSimFilesOverlappedInFlight(void);
int64_t ZqSimFilesOverlappedIssued(void);
// Blocks (real time, at most realTimeoutMs) until at least count overlapped
// requests are in flight; 1 when they are, 0 on time-out.
int ZqSimFilesWaitOverlappedInFlight(int count, uint32_t realTimeoutMs);
}
