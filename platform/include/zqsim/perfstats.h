// Control of the stand-in's older-platform performance statistics, for
// tests only: a machine whose kernel keeps no per-process times and whose
// processor load is read from the statistics under HKEY_DYN_DATA.
#pragma once

#include "zqplatform/win32.h"

extern "C" {
// Whether GetProcessTimes works (on by default); off, it fails with
// ERROR_CALL_NOT_IMPLEMENTED as on the older platform family.
void ZqSimProcessTimesSetAvailable(int available);
// Whether HKEY_DYN_DATA holds the performance statistics (off by default:
// the root is unknown and every call on it fails with ERROR_INVALID_HANDLE).
// Turning it on or off also resets the statistics and their counters.
void ZqSimPerfStatsSetAvailable(int available);
// The processor load in percent that the statistics report while started.
void ZqSimPerfStatsSetCpuUsage(DWORD percent);
// How often the statistics were started and stopped, and whether they run.
int ZqSimPerfStatsStarts(void);
int ZqSimPerfStatsStops(void);
int ZqSimPerfStatsRunning(void);
// Keys under HKEY_DYN_DATA open now.
int ZqSimPerfStatsOpenKeys(void);
}
