// Control of the stand-in's DirectDraw, for tests and the demo: each
// monitor's display format and device GUID, the device capabilities,
// surfaces refused on request, scripted scan lines, lost surfaces, another
// program's exclusive mode and display-mode changes, and records of what
// the devices were asked to do.
#pragma once

#include <cstdint>
#include <vector>

#include "zqplatform/ddraw.h"

namespace zqsim {

struct DDrawCaps {
  bool overlay = false;         // DDCAPS_OVERLAY
  bool overlayStretch = true;   // DDCAPS_OVERLAYSTRETCH
  bool destColorKey = true;     // DDCKEYCAPS_DESTOVERLAY
  bool readScanLine = true;     // DDCAPS_READSCANLINE
  DWORD maxVisibleOverlays = 1;
  DWORD currVisibleOverlays = 0;  // overlays shown by others
  DWORD minOverlayStretch = 1, maxOverlayStretch = 20000;  // thousandths
  // An alignment is announced (its DDCAPS_ALIGN... bit) when nonzero.
  DWORD alignBoundarySrc = 0, alignSizeSrc = 0, alignBoundaryDest = 0, alignSizeDest = 0;
  // What GetFourCCCodes lists; the YUV surfaces made are only of these.
  std::vector<DWORD> fourccs = {MAKEFOURCC('Y', 'U', 'Y', '2'), MAKEFOURCC('U', 'Y', 'V', 'Y'),
                                MAKEFOURCC('Y', 'V', 'Y', 'U'), MAKEFOURCC('V', 'Y', 'U', 'Y'),
                                MAKEFOURCC('Y', 'V', '1', '2'), MAKEFOURCC('I', '4', '2', '0'),
                                MAKEFOURCC('N', 'V', '1', '2')};
  bool fourccListFails = false;  // GetFourCCCodes with a list fails
};

// Everything back to its defaults: the caps above, every display 32-bit,
// no refusals, no scan lines, no faults, records cleared.
void ResetDDraw();
void SetDDrawCaps(const DDrawCaps& caps);  // for devices made from now on
DDrawCaps GetDDrawCaps();

// The display format of a monitor's screen: "RG15", "RG16", "RG24" or
// "RG32" (the default).
void SetDisplayFormat(HMONITOR monitor, DWORD fourcc);
// The DirectDraw device GUID of a monitor.
GUID DDrawDeviceGuid(HMONITOR monitor);

// Surface creation refused (DDERR_OUTOFVIDEOMEMORY) for the memory
// (DDSCAPS_VIDEOMEMORY or DDSCAPS_SYSTEMMEMORY), kind (DDSCAPS_OVERLAY,
// DDSCAPS_OFFSCREENPLAIN, or 0 for both) and format (0 for every format).
void RefuseSurfaces(DWORD memory, DWORD kind, DWORD fourcc);

// The readings GetScanLine gives, in order; once used up it answers
// DDERR_VERTICALBLANKINPROGRESS.
void SetScanLines(const std::vector<DWORD>& lines);
int ScanLineReadCount();

// Another program takes (true) or leaves (false) the display in exclusive
// mode: TestCooperativeLevel answers DDERR_EXCLUSIVEMODEALREADYSET and every
// surface is lost, and stays lost until restored after the program left.
void SetExclusiveModeElsewhere(bool on);
// Every surface alive now is lost (its pixels are garbage once restored).
void LoseAllSurfaces();
// The display mode of a monitor changes to a new format: devices made
// before answer DDERR_WRONGMODE and their surfaces cannot be restored.
void ChangeDisplayMode(HMONITOR monitor, DWORD fourcc);

// What the devices were asked.
struct DDrawBltRecord {
  RECT src = {0, 0, 0, 0}, dst = {0, 0, 0, 0};  // dst in screen coordinates of the monitor for the primary
  DWORD flags = 0;
  bool colorFill = false;
  DWORD fillColor = 0;
  bool toPrimary = false;
};
struct DDrawOverlayRecord {
  bool shown = false;
  RECT src = {0, 0, 0, 0}, dst = {0, 0, 0, 0};
  DWORD flags = 0;
  DWORD colorKey = 0;
};
std::vector<DDrawBltRecord> DDrawBlts();
int UpdateOverlayCount();
DDrawOverlayRecord LastOverlay();
int FlipCount();
int RestoreAllSurfacesCount();
void ClearDDrawRecords();
// Devices and surfaces alive now (leak checks).
int DDrawDevicesAlive();
int DDrawSurfacesAlive();
// Created surfaces so far: kind and memory caps and format of each.
struct DDrawSurfaceRecord {
  DWORD caps = 0;
  DWORD fourcc = 0;
  int width = 0, height = 0;
  bool made = false;  // false when it was refused
};
std::vector<DDrawSurfaceRecord> DDrawSurfaceRequests();

}  // namespace zqsim
