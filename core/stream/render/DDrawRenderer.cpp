// DirectDraw 7 video renderer: device and surface set-up, placement on the
// monitor, drawing through the colour converter, presenting and recovery.

#include "render/DDrawRenderer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zqplatform/window.h"

namespace {

// DDLOCK_WAIT retries while the surface is busy. DDLOCK_NOSYSLOCK avoids holding the system-wide
// lock, which matters because a batch keeps its surface locked between calls.
const DWORD kDDrawLock = DDLOCK_WAIT | DDLOCK_NOSYSLOCK;

template <class T>
void ReleaseRef(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

// Formats with a full-size luma plane followed by chroma of half that size, 1.5 bytes per pixel in
// total.
bool Is420(DWORD f) { return f == FOURCC_I420 || f == FOURCC_IYUV || f == FOURCC_YV12 || f == FOURCC_NV12; }
bool Is422(DWORD f) {
  return f == FOURCC_YUY2 || f == FOURCC_YUYV || f == FOURCC_YVYU || f == FOURCC_UYVY || f == FOURCC_VYUY;
}

// The value painted where the overlay shows: red 1, green 2, blue 3 in the
// primary surface's format.
int ColorKeyOf(DWORD primary, DWORD* key) {
  // The key packs the three values into the format's bit fields: for 5-5-5, 1<<10 | 2<<5 | 3 =
  // 0x443; for 5-6-5 red moves up one bit, 1<<11 | 2<<5 | 3 = 0x843.
  if (primary == FOURCC_RG15) *key = 0x443;
  else if (primary == FOURCC_RG16) *key = 0x843;
  else if (primary == FOURCC_RG24 || primary == FOURCC_RG32) *key = 0x10203;
  else return 0;
  return 1;
}

// Rounds to the nearest multiple of an alignment.
LONG Align(LONG v, DWORD a) { return (LONG)(((long long)v + a / 2) / a * a); }

}  // namespace

// The renderer starts without a library or surfaces. LoadDDraw has to come first, then Create, and
// SetRects must supply a destination before anything becomes visible. The scan line wait is on
// from the start but takes effect only if the device can report its scan line.
CDDrawRenderer::CDDrawRenderer()
    : m_hDDraw(nullptr),
      m_deviceGuid(GUID_NULL),
      m_hWnd(nullptr),
      m_dwSourceFourcc(FOURCC_UNKN),
      m_nWidth(0),
      m_nHeight(0),
      m_bOverlayWanted(0),
      m_bCanReadScanLine(0),
      m_pDDraw(nullptr),
      m_dwFourccCount(0),
      m_pFourccCodes(nullptr),
      m_dwSurfaceFourcc(FOURCC_UNKN),
      m_bNeedsRestore(0),
      m_pPrimarySurface(nullptr),
      m_pClipper(nullptr),
      m_pVideoSurface(nullptr),
      m_pBackSurface(nullptr),
      m_bOverlayInUse(0),
      m_rcSource{0, 0, 0, 0},
      m_rcDestination{0, 0, 0, 0},
      m_rcClippedSource{0, 0, 0, 0},
      m_rcScreenDestination{0, 0, 0, 0},
      m_dwColorKey(0),
      m_bWaitForScanLine(1),
      m_nMonitorWidth(GetSystemMetrics(SM_CXSCREEN)),
      m_nMonitorHeight(GetSystemMetrics(SM_CYSCREEN)),
      m_hMonitorSought(nullptr),
      m_guidFound(GUID_NULL) {
  memset(&m_caps, 0, sizeof m_caps);
  memset(&m_batchLock, 0, sizeof m_batchLock);
}

CDDrawRenderer::~CDDrawRenderer() { UnloadDDraw(); }

// Can be called repeatedly; a library already loaded is kept. The DirectDraw entry points are
// looked up through this handle.
int CDDrawRenderer::LoadDDraw() {
  if (m_hDDraw) return 1;
  m_hDDraw = LoadLibraryA("DDRAW.DLL");
  if (!m_hDDraw) {
    UnloadDDraw();
    return 0;
  }
  return 1;
}

// The surfaces go first, because releasing DirectDraw objects runs code inside the library being
// freed.
void CDDrawRenderer::UnloadDDraw() {
  DestroySurfaces();
  if (m_hDDraw) {
    FreeLibrary(m_hDDraw);
    m_hDDraw = nullptr;
  }
}

// Returning TRUE continues the enumeration and FALSE ends it at the first match. The result
// travels back through m_guidFound.
BOOL WINAPI CDDrawRenderer::EnumMonitorCallback(GUID* guid, LPSTR, LPSTR, LPVOID context, HMONITOR monitor) {
  auto* self = static_cast<CDDrawRenderer*>(context);
  if (!guid || monitor != self->m_hMonitorSought) return TRUE;
  self->m_guidFound = *guid;
  return FALSE;
}

// Finds the DirectDraw device of the monitor nearest the window. Without a match it writes
// GUID_NULL and returns 0; Create accepts that value and then uses the default display device.
int CDDrawRenderer::FindMonitorGUID(HWND window, GUID* guid) {
  if (!m_hDDraw || !guid) return 0;
  auto enumerate = (LPDIRECTDRAWENUMERATEEXA)(void*)GetProcAddress(m_hDDraw, "DirectDrawEnumerateExA");
  if (!enumerate) return 0;
  m_guidFound = GUID_NULL;
  m_hMonitorSought = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  // A window on no monitor matches no device (the primary display driver
  // is reported without a monitor).
  if (m_hMonitorSought) enumerate(&CDDrawRenderer::EnumMonitorCallback, this, DDENUM_ATTACHEDSECONDARYDEVICES);
  *guid = m_guidFound;
  return m_guidFound != GUID_NULL ? 1 : 0;
}

// Keeps all parameters in members before creating anything, because CheckDevice later rebuilds the
// surfaces from them after a display mode change. The destination starts empty, so frames drawn
// before SetRects are converted but not shown.
int CDDrawRenderer::Create(const GUID* monitor, HWND window, DWORD sourceFourcc, int width, int height,
                           int overlayWanted) {
  m_deviceGuid = monitor ? *monitor : GUID_NULL;
  m_hWnd = window;
  m_dwSourceFourcc = sourceFourcc;
  m_nWidth = width;
  m_nHeight = height;
  m_bOverlayWanted = overlayWanted;
  m_rcSource = {0, 0, width, height};
  m_rcDestination = {0, 0, 0, 0};
  m_rcClippedSource = m_rcSource;
  m_rcScreenDestination = {0, 0, 0, 0};
  // A picture without pixels cannot be given a surface.
  if (width <= 0 || height <= 0) return 0;
  return CreateSurfaces();
}

// Works on any partly built state, which lets CreateSurfaces call it from each failure path. The
// surfaces and the clipper are released before the DirectDraw object that made them.
void CDDrawRenderer::DestroySurfaces() {
  // A batch still open ends here: its lock points into the surface.
  if (m_batchLock.lpSurface) {
    // The unlock has to happen while the surface pointers are still valid, so it comes before the
    // releases below.
    if (IDirectDrawSurface7* s = DrawingSurface()) s->Unlock(nullptr);
    memset(&m_batchLock, 0, sizeof m_batchLock);
  }
  delete[] m_pFourccCodes;
  m_pFourccCodes = nullptr;
  m_dwFourccCount = 0;
  // GetAttachedSurface added a reference to the back buffer, so it is released separately from the
  // front surface.
  ReleaseRef(m_pBackSurface);
  ReleaseRef(m_pVideoSurface);
  m_bNeedsRestore = 0;
  m_bOverlayInUse = 0;
  ReleaseRef(m_pClipper);
  ReleaseRef(m_pPrimarySurface);
  ReleaseRef(m_pDDraw);
}

// Tries to create the picture surface in one target format and returns 0 so that CreateSurfaces
// can go on to the next. With an overlay it tries a flipping pair, then a single surface.
// Otherwise it tries video memory, then system memory under a condition.
int CDDrawRenderer::MakeVideoSurface(DWORD target, DWORD primaryFourcc, int overlayPossible) {
  m_bOverlayInUse = 0;
  // The device's FOURCC list covers non-RGB formats, so RGB targets skip the lookup. If the list
  // could not be read, its count is 0 and every non-RGB target is refused.
  if (!IsRGBFourcc(target) && std::find(m_pFourccCodes, m_pFourccCodes + m_dwFourccCount, target) ==
                                  m_pFourccCodes + m_dwFourccCount)
    return 0;
  DDSURFACEDESC2 sd;
  memset(&sd, 0, sizeof sd);
  sd.dwSize = sizeof sd;
  sd.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  sd.dwWidth = (DWORD)m_nWidth;
  sd.dwHeight = (DWORD)m_nHeight;
  if (!FourccToDDPixelFormat(target, &sd.ddpfPixelFormat)) return 0;
  if (overlayPossible) {
    DDSURFACEDESC2 chain = sd;
    chain.dwFlags |= DDSD_BACKBUFFERCOUNT;
    // One back buffer lets a frame be converted out of sight and shown by a flip.
    chain.dwBackBufferCount = 1;
    chain.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    if (SUCCEEDED(m_pDDraw->CreateSurface(&chain, &m_pVideoSurface, nullptr))) {
      DDSCAPS2 caps = {DDSCAPS_BACKBUFFER, 0, 0, 0};
      // A chain whose back buffer cannot be reached rejects this format outright, without trying
      // the single overlay.
      if (FAILED(m_pVideoSurface->GetAttachedSurface(&caps, &m_pBackSurface))) {
        m_pBackSurface = nullptr;
        ReleaseRef(m_pVideoSurface);
        return 0;
      }
      m_bOverlayInUse = 1;
      return 1;
    }
    m_pVideoSurface = nullptr;
    // A single overlay has no back buffer, so drawing goes straight to the visible surface and
    // Present has nothing to flip.
    sd.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY;
    if (SUCCEEDED(m_pDDraw->CreateSurface(&sd, &m_pVideoSurface, nullptr))) {
      m_bOverlayInUse = 1;
      return 1;
    }
    m_pVideoSurface = nullptr;
    return 0;
  }
  sd.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
  if (SUCCEEDED(m_pDDraw->CreateSurface(&sd, &m_pVideoSurface, nullptr))) return 1;
  m_pVideoSurface = nullptr;
  // System memory is accepted only when the format equals the primary's, so that the blit to the
  // screen needs no colour conversion.
  if (target == primaryFourcc) {
    sd.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    if (SUCCEEDED(m_pDDraw->CreateSurface(&sd, &m_pVideoSurface, nullptr))) return 1;
    m_pVideoSurface = nullptr;
  }
  return 0;
}

// Fills according to m_dwSurfaceFourcc, which must be set before the call. A null surface counts
// as success, so ClearSurfaces can pass a back buffer that does not exist.
int CDDrawRenderer::FillBlack(IDirectDrawSurface7* surface) {
  if (!surface) return 1;
  DDSURFACEDESC2 sd;
  memset(&sd, 0, sizeof sd);
  sd.dwSize = sizeof sd;
  if (FAILED(surface->Lock(nullptr, &sd, kDDrawLock, nullptr))) return 0;
  BYTE* p = (BYTE*)sd.lpSurface;
  // Uses the pitch rather than the width, so padding at the row ends is filled too.
  size_t area = (size_t)sd.lPitch * sd.dwHeight;
  DWORD f = m_dwSurfaceFourcc;
  if (Is420(f)) {
    // Black in video-range YUV is luma 16 with neutral chroma 128. With a pitch of 640 and 480
    // rows, 307200 luma bytes are followed by 153600 chroma bytes.
    memset(p, 16, area);
    memset(p + area, 128, area / 2);
  } else if (f == FOURCC_YUY2 || f == FOURCC_YUYV || f == FOURCC_YVYU) {
    // Luma sits at the even bytes in these formats and chroma at the odd ones; the UYVY family
    // below has them swapped.
    static const BYTE kPattern[4] = {16, 128, 16, 128};
    for (size_t i = 0; i < area; ++i) p[i] = kPattern[i & 3];
  } else if (f == FOURCC_UYVY || f == FOURCC_VYUY) {
    static const BYTE kPattern[4] = {128, 16, 128, 16};
    for (size_t i = 0; i < area; ++i) p[i] = kPattern[i & 3];
  } else {
    memset(p, 0, area);
  }
  surface->Unlock(nullptr);
  return 1;
}

// Builds everything from the DirectDraw object to the black picture surface, using the parameters
// Create stored. After the library check, every failure tears down what was built, so no half-made
// set remains.
int CDDrawRenderer::CreateSurfaces() {
  if (!m_hDDraw) return 0;
  auto create = (LPDIRECTDRAWCREATEEX)(void*)GetProcAddress(m_hDDraw, "DirectDrawCreateEx");
  GUID guid = m_deviceGuid;
  if (!create ||
      FAILED(create(m_deviceGuid == GUID_NULL ? nullptr : &guid, (LPVOID*)&m_pDDraw, IID_IDirectDraw7, nullptr)) ||
      !m_pDDraw) {
    m_pDDraw = nullptr;
    DestroySurfaces();
    return 0;
  }
  // DirectDraw requires a cooperative level before surfaces can be created; DDSCL_NORMAL is the
  // windowed one.
  if (FAILED(m_pDDraw->SetCooperativeLevel(m_hWnd, DDSCL_NORMAL))) {
    DestroySurfaces();
    return 0;
  }
  memset(&m_caps, 0, sizeof m_caps);
  m_caps.dwSize = sizeof m_caps;
  if (FAILED(m_pDDraw->GetCaps(&m_caps, nullptr))) {
    DestroySurfaces();
    return 0;
  }
  DWORD count = 0;
  // The first call fetches the count and the second the codes. A failure here is not fatal: the
  // list stays empty and only RGB targets remain possible.
  if (SUCCEEDED(m_pDDraw->GetFourCCCodes(&count, nullptr)) && count > 0) {
    m_pFourccCodes = new (std::nothrow) DWORD[count];
    if (m_pFourccCodes && SUCCEEDED(m_pDDraw->GetFourCCCodes(&count, m_pFourccCodes))) {
      m_dwFourccCount = count;
    } else {
      delete[] m_pFourccCodes;
      m_pFourccCodes = nullptr;
      m_dwFourccCount = 0;
    }
  }
  // An overlay needs hardware support, stretching, a destination colour key and a free overlay
  // slot; if one is lacking, the blit path is used.
  int overlayPossible = m_bOverlayWanted && (m_caps.dwCaps & DDCAPS_OVERLAY) &&
                        (m_caps.dwCaps & DDCAPS_OVERLAYSTRETCH) && (m_caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY) &&
                        m_caps.dwMaxVisibleOverlays > m_caps.dwCurrVisibleOverlays;
  m_bCanReadScanLine = (m_caps.dwCaps & DDCAPS_READSCANLINE) ? 1 : 0;

  DDSURFACEDESC2 sd;
  memset(&sd, 0, sizeof sd);
  sd.dwSize = sizeof sd;
  sd.dwFlags = DDSD_CAPS;
  sd.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  if (FAILED(m_pDDraw->CreateSurface(&sd, &m_pPrimarySurface, nullptr)) || !m_pPrimarySurface) {
    m_pPrimarySurface = nullptr;
    DestroySurfaces();
    return 0;
  }
  if (FAILED(m_pDDraw->CreateClipper(0, &m_pClipper, nullptr)) || !m_pClipper) {
    m_pClipper = nullptr;
    DestroySurfaces();
    return 0;
  }
  // The clipper restricts blits on the primary surface to the visible part of the window; without
  // it they would paint over other windows.
  if (FAILED(m_pClipper->SetHWnd(0, m_hWnd)) || FAILED(m_pPrimarySurface->SetClipper(m_pClipper))) {
    DestroySurfaces();
    return 0;
  }

  DDPIXELFORMAT pf;
  memset(&pf, 0, sizeof pf);
  pf.dwSize = sizeof pf;
  DWORD primaryFourcc = SUCCEEDED(m_pPrimarySurface->GetPixelFormat(&pf)) ? DDPixelFormatToFourcc(&pf) : FOURCC_UNKN;
  // Alpha plays no part on the screen, so a primary with alpha is treated as plain 32-bit for the
  // colour key and the format comparison.
  if (primaryFourcc == FOURCC_ARGB) primaryFourcc = FOURCC_RG32;
  m_dwColorKey = 0;
  // The overlay shows only through the colour key, so a primary format without one ends the
  // creation.
  if (overlayPossible && !ColorKeyOf(primaryFourcc, &m_dwColorKey)) {
    DestroySurfaces();
    return 0;
  }

  DWORD targetCount = 0;
  const DWORD* targets = nullptr;
  if (!GetOutputColorSpaces(m_dwSourceFourcc, &targetCount, &targets) || targetCount == 0) {
    DestroySurfaces();
    return 0;
  }
  m_dwSurfaceFourcc = FOURCC_UNKN;
  // The order of the list decides: the first format the device accepts becomes the surface format.
  for (DWORD i = 0; i < targetCount; ++i) {
    if (MakeVideoSurface(targets[i], primaryFourcc, overlayPossible)) {
      m_dwSurfaceFourcc = targets[i];
      break;
    }
  }
  // FillBlack reads m_dwSurfaceFourcc, so it can run only after the loop has settled the format.
  if (m_dwSurfaceFourcc == FOURCC_UNKN || !FillBlack(DrawingSurface())) {
    DestroySurfaces();
    return 0;
  }

  char text[80];
  snprintf(text, sizeof text, "DDrawRenderer: ColorSapce: %08X to %08X\n", (unsigned)m_dwSourceFourcc,
           (unsigned)m_dwSurfaceFourcc);
  OutputDebugStringA(text);
  m_converter.SetFormats(m_dwSourceFourcc, m_dwSurfaceFourcc);
  m_bNeedsRestore = 0;
  return 1;
}

// Returns 1 when the surfaces can be used, repairing them first if necessary. It may release and
// recreate them, so surface pointers must be fetched after this call, not before.
int CDDrawRenderer::CheckDevice() {
  if (!m_pDDraw) return 0;
  HRESULT hr = m_pDDraw->TestCooperativeLevel();
  if (hr == DDERR_EXCLUSIVEMODEALREADYSET) {
    // Another program holds exclusive mode. Nothing can be restored now, so the flag remembers the
    // need and the call fails.
    m_bNeedsRestore = 1;
    return 0;
  }
  // The display mode has changed and the old surfaces no longer fit it, so all of them are
  // rebuilt, possibly in another format.
  if (hr == DDERR_WRONGMODE) {
    DestroySurfaces();
    if (!CreateSurfaces()) return 0;
  } else if (FAILED(hr)) {
    return 0;
  } else {
    bool lost = (m_pPrimarySurface && m_pPrimarySurface->IsLost() == DDERR_SURFACELOST) ||
                (m_pVideoSurface && m_pVideoSurface->IsLost() == DDERR_SURFACELOST) ||
                (m_pBackSurface && m_pBackSurface->IsLost() == DDERR_SURFACELOST);
    if (!lost) return 1;
    m_bNeedsRestore = 1;
  }
  if (m_bNeedsRestore) {
    if (FAILED(m_pDDraw->RestoreAllSurfaces())) return 0;
    m_bNeedsRestore = 0;
  }
  // Restored or rebuilt surfaces need the overlay placed and the picture or key colour painted
  // again.
  return UpdatePosition();
}

// The destination is in client coordinates, and a null one leaves it empty, which takes the
// picture off the screen. The source is checked before any member changes, so a rejected one
// leaves the old placement intact.
int CDDrawRenderer::SetRects(const RECT* source, const RECT* destination, RECT* clippedSource,
                             RECT* clippedDestination) {
  RECT src = source ? *source : RECT{0, 0, m_nWidth, m_nHeight};
  if (IsRectEmpty(&src)) return 0;
  // A source rectangle reaching outside the picture would be read outside
  // the video surface.
  if (src.left < 0 || src.top < 0 || src.right > m_nWidth || src.bottom > m_nHeight) return 0;
  m_rcSource = src;
  m_rcDestination = destination ? *destination : RECT{0, 0, 0, 0};
  // CheckDevice returns early when nothing was lost, so the new rectangles need their own
  // UpdatePosition.
  if (!CheckDevice() || !UpdatePosition()) return 0;
  if (clippedSource) *clippedSource = m_rcClippedSource;
  if (clippedDestination) {
    POINT origin = ClientOrigin();
    *clippedDestination = m_rcScreenDestination;
    // The stored rectangle is relative to the monitor; subtracting the client origin returns it to
    // client coordinates.
    OffsetRect(clippedDestination, -origin.x, -origin.y);
  }
  return 1;
}

// Gives the top-left corner of the client area relative to its monitor, and refreshes the monitor
// size as a side effect. A client area at screen x 2020 on a monitor starting at 1920 gives 100.
POINT CDDrawRenderer::ClientOrigin() {
  POINT origin = {0, 0};
  ClientToScreen(m_hWnd, &origin);
  m_nMonitorWidth = GetSystemMetrics(SM_CXSCREEN);
  m_nMonitorHeight = GetSystemMetrics(SM_CYSCREEN);
  MONITORINFO info;
  info.cbSize = sizeof info;
  HMONITOR monitor = MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST);
  if (monitor && GetMonitorInfoW(monitor, &info)) {
    m_nMonitorWidth = info.rcMonitor.right - info.rcMonitor.left;
    m_nMonitorHeight = info.rcMonitor.bottom - info.rcMonitor.top;
    origin.x -= info.rcMonitor.left;
    origin.y -= info.rcMonitor.top;
  }
  return origin;
}

// Turns the requested rectangles into what can be shown: scales them, cuts off what lies outside
// the monitor, aligns them for an overlay and repaints. The cut is made in source and destination
// together so that the scale stays the same.
int CDDrawRenderer::UpdatePosition() {
  if (!m_pDDraw || !m_pPrimarySurface || !m_pVideoSurface) return 0;
  POINT origin = ClientOrigin();
  RECT& cs = m_rcClippedSource;
  RECT& sd = m_rcScreenDestination;
  cs = m_rcSource;
  sd = m_rcDestination;
  OffsetRect(&sd, origin.x, origin.y);
  LONG srcW = m_rcSource.right - m_rcSource.left, srcH = m_rcSource.bottom - m_rcSource.top;
  // Scales are in thousandths: a 640-pixel source on a 1280-pixel destination gives 2000. The
  // source width cannot be zero here, since Create and SetRects refuse empty pictures.
  long long sx = (long long)(sd.right - sd.left) * 1000 / srcW;
  long long sy = (long long)(sd.bottom - sd.top) * 1000 / srcH;
  // An empty destination gives scale 0, which would divide by zero in the cuts below.
  if (sx <= 1) sx = 1;
  if (sy <= 1) sy = 1;
  if (m_bOverlayInUse) {
    // The device's stretch limits are in thousandths too, so they compare directly with the
    // scales.
    sx = std::max<long long>(m_caps.dwMinOverlayStretch, std::min<long long>(sx, m_caps.dwMaxOverlayStretch));
    sy = std::max<long long>(m_caps.dwMinOverlayStretch, std::min<long long>(sy, m_caps.dwMaxOverlayStretch));
    // A device announcing no stretch range must not make the cut-off
    // arithmetic below divide by zero.
    if (sx < 1) sx = 1;
    if (sy < 1) sy = 1;
    if (!IsRectEmpty(&m_rcDestination)) {
      // The size follows from the limited scale, rounded to the nearest pixel: 640 source pixels
      // at 1500 give 960. It can therefore differ from the requested one.
      sd.right = (LONG)(sd.left + (srcW * sx + 500) / 1000);
      sd.bottom = (LONG)(sd.top + (srcH * sy + 500) / 1000);
    }
  }
  if (sd.left < 0) {
    // Converts the cut screen pixels into source pixels: with the left edge at -100 and scale
    // 2000, the source loses 50 columns.
    cs.left += (LONG)((-(long long)sd.left) * 1000 / sx);
    sd.left = 0;
  }
  if (sd.top < 0) {
    cs.top += (LONG)((-(long long)sd.top) * 1000 / sy);
    sd.top = 0;
  }
  if (sd.right > m_nMonitorWidth) {
    // The same on the far side: a right edge at 2020 on a 1920-pixel monitor at scale 2000 removes
    // 50 source columns. The maximum keeps the rectangle from inverting.
    cs.right = std::max(cs.left, (LONG)(cs.right - ((long long)sd.right - m_nMonitorWidth) * 1000 / sx));
    sd.right = m_nMonitorWidth;
  }
  if (sd.bottom > m_nMonitorHeight) {
    cs.bottom = std::max(cs.top, (LONG)(cs.bottom - ((long long)sd.bottom - m_nMonitorHeight) * 1000 / sy));
    sd.bottom = m_nMonitorHeight;
  }
  // With the picture entirely off the left or top, the cut could pass the far edge; the limit
  // makes the source empty instead, and the checks that follow then show nothing.
  cs.left = std::min(cs.left, m_rcSource.right);
  cs.top = std::min(cs.top, m_rcSource.bottom);
  if (m_bOverlayInUse) {
    IDirectDrawSurface7* overlay = m_pVideoSurface;
    if (IsRectEmpty(&sd) || IsRectEmpty(&cs)) {
      // Nothing of the picture is on the monitor: the overlay leaves the screen.
      overlay->UpdateOverlay(nullptr, m_pPrimarySurface, nullptr, DDOVER_HIDE, nullptr);
      return Repaint(nullptr);
    }
    // Align rounds to the nearest multiple: with an alignment of 8, 13 becomes 16 and 11 becomes
    // 8. An alignment of 0 or 1 is skipped, which also avoids a division by zero.
    if ((m_caps.dwCaps & DDCAPS_ALIGNBOUNDARYSRC) && m_caps.dwAlignBoundarySrc > 1) {
      cs.left = Align(cs.left, m_caps.dwAlignBoundarySrc);
      cs.top = Align(cs.top, m_caps.dwAlignBoundarySrc);
    }
    // Size alignments are rules for the width and height: rounding the right
    // and bottom edges alone leaves sizes the device refuses whenever the
    // boundary alignment is no multiple of the size alignment.
    if ((m_caps.dwCaps & DDCAPS_ALIGNSIZESRC) && m_caps.dwAlignSizeSrc > 1) {
      cs.right = cs.left + Align(cs.right - cs.left, m_caps.dwAlignSizeSrc);
      cs.bottom = cs.top + Align(cs.bottom - cs.top, m_caps.dwAlignSizeSrc);
    }
    if ((m_caps.dwCaps & DDCAPS_ALIGNBOUNDARYDEST) && m_caps.dwAlignBoundaryDest > 1) {
      sd.left = Align(sd.left, m_caps.dwAlignBoundaryDest);
      sd.top = Align(sd.top, m_caps.dwAlignBoundaryDest);
    }
    if ((m_caps.dwCaps & DDCAPS_ALIGNSIZEDEST) && m_caps.dwAlignSizeDest > 1) {
      sd.right = sd.left + Align(sd.right - sd.left, m_caps.dwAlignSizeDest);
      sd.bottom = sd.top + Align(sd.bottom - sd.top, m_caps.dwAlignSizeDest);
    }
    DDOVERLAYFX fx;
    memset(&fx, 0, sizeof fx);
    fx.dwSize = sizeof fx;
    // Equal low and high values make the key a single colour.
    fx.dckDestColorkey.dwColorSpaceLowValue = m_dwColorKey;
    fx.dckDestColorkey.dwColorSpaceHighValue = m_dwColorKey;
    if (FAILED(overlay->UpdateOverlay(&cs, m_pPrimarySurface, &sd, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx)))
      return 0;
  }
  // In overlay mode this paints the key colour through which the overlay shows; otherwise it blits
  // the picture to its new place.
  return Repaint(nullptr);
}

// Puts existing content back on the screen without a new frame. In overlay mode only the given
// part is filled with the key colour; in blit mode the rectangle just decides whether to draw, and
// the whole picture is blitted.
int CDDrawRenderer::Repaint(const RECT* rect) {
  if (!m_pPrimarySurface || !m_pVideoSurface) return 0;
  RECT area = m_rcScreenDestination;
  if (rect) {
    POINT origin = ClientOrigin();
    RECT r = *rect;
    // The rectangle is relative to the top-left corner of the destination, so it is moved by the
    // destination offset as well as the client origin.
    OffsetRect(&r, m_rcDestination.left + origin.x, m_rcDestination.top + origin.y);
    if (!IntersectRect(&area, &r, &m_rcScreenDestination)) return 1;
  }
  if (IsRectEmpty(&area)) return 1;
  if (!m_bOverlayInUse) {
    if (IsRectEmpty(&m_rcClippedSource)) return 1;
    WaitForScanLine();
    RECT dst = m_rcScreenDestination, src = m_rcClippedSource;
    return SUCCEEDED(m_pPrimarySurface->Blt(&dst, m_pVideoSurface, &src, DDBLT_WAIT, nullptr)) ? 1 : 0;
  }
  DDBLTFX fx;
  memset(&fx, 0, sizeof fx);
  fx.dwSize = sizeof fx;
  fx.dwFillColor = m_dwColorKey;
  m_pPrimarySurface->Blt(&area, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
  return 1;
}

// Reduces tearing by holding the blit back while the scan line is in or shortly above the picture.
// On a 1080-line monitor with the picture from 400 to 1000, it waits while the line is between 130
// and 979.
void CDDrawRenderer::WaitForScanLine() {
  if (!m_bWaitForScanLine || !m_bCanReadScanLine || !m_pDDraw) return;
  int h = m_nMonitorHeight;
  long limit = std::min<long>(m_rcScreenDestination.bottom, std::max(h * 5 / 6, h - 100));
  long start = std::max<long>(0, m_rcScreenDestination.top - std::max(h / 4, 100));
  DWORD previous = 0;
  for (;;) {
    DWORD line = 0;
    // GetScanLine also fails during the vertical blank, which is a good moment to blit, so a
    // failure ends the wait.
    if (FAILED(m_pDDraw->GetScanLine(&line))) break;
    // A line number lower than the previous one means a new refresh has begun; leaving then bounds
    // the wait to about one refresh.
    if ((long)line >= limit || (long)line < start || line < previous) break;
    previous = line;
    Sleep(0);
  }
}

// Shows the converted frame: a blit without an overlay, a flip with a chain, and nothing for a
// single overlay, whose surface is already visible.
int CDDrawRenderer::Present() {
  if (!m_bOverlayInUse) return Repaint(nullptr);
  if (m_pBackSurface) return SUCCEEDED(m_pVideoSurface->Flip(nullptr, DDFLIP_WAIT)) ? 1 : 0;
  return 1;
}

// Guards the converter: both rectangles must lie inside their pictures, keep to the chroma grid
// and fit the stride. The sums are made in 64 bits so that large coordinates cannot wrap around.
int CDDrawRenderer::RectFits(const BYTE* data, int stride, int srcX, int srcY, int srcWidth, int srcHeight,
                             int dstX, int dstY, int width, int height) const {
  if (!data || width <= 0 || height <= 0 || srcX < 0 || srcY < 0 || dstX < 0 || dstY < 0 || srcWidth <= 0 ||
      srcHeight <= 0)
    return 0;
  if ((long long)srcX + width > srcWidth || (long long)srcY + height > srcHeight ||
      (long long)dstX + width > m_nWidth || (long long)dstY + height > m_nHeight)
    return 0;
  // 4:2:2 pictures come in pixel pairs, 4:2:0 pictures also in row pairs.
  bool pairs = Is422(m_dwSourceFourcc) || Is420(m_dwSourceFourcc) || Is422(m_dwSurfaceFourcc) ||
               Is420(m_dwSurfaceFourcc);
  bool rows = Is420(m_dwSourceFourcc) || Is420(m_dwSurfaceFourcc);
  // The combined low bit is set as soon as one of the values is odd, so x positions 2 and 0 with
  // width 321 are refused.
  if (pairs && ((srcX | dstX | width) & 1)) return 0;
  if (rows && ((srcY | dstY | height) & 1)) return 0;
  // For 4:2:0 the stride is that of the luma plane, one byte per pixel. Packed formats need their
  // full pixel size: 640 pixels at 16 bits take 1280 bytes. Negative strides fail this test, so
  // bottom-up pictures are marked through topDown.
  long long rowBytes = Is420(m_dwSourceFourcc) ? srcWidth : (long long)srcWidth * GetBitsPerPixel(m_dwSourceFourcc) / 8;
  if (stride < rowBytes) return 0;
  return 1;
}

int CDDrawRenderer::Convert(const BYTE* data, int stride, int srcX, int srcY, int srcWidth, int srcHeight, int dstX,
                            int dstY, int width, int height, int topDown, const DDSURFACEDESC2& locked) {
  // The converter's last argument asks for flipping, the reverse of topDown.
  return m_converter.Convert(data, stride, srcWidth, srcHeight, srcX, srcY, (BYTE*)locked.lpSurface, locked.lPitch,
                             m_nWidth, m_nHeight, dstX, dstY, width, height, topDown ? 0 : 1);
}

// Converts one rectangle into the drawing surface and shows the result. Refuses to run while a
// batch is open.
int CDDrawRenderer::DrawImageRect(const BYTE* data, int stride, int srcX, int srcY, int srcWidth, int srcHeight,
                                  int dstX, int dstY, int width, int height, int topDown) {
  if (m_batchLock.lpSurface) return 0;  // the surface is locked by the open batch
  if (!CheckDevice()) return 0;
  if (!RectFits(data, stride, srcX, srcY, srcWidth, srcHeight, dstX, dstY, width, height)) return 0;
  IDirectDrawSurface7* surface = DrawingSurface();
  DDSURFACEDESC2 sd;
  memset(&sd, 0, sizeof sd);
  sd.dwSize = sizeof sd;
  if (!surface || FAILED(surface->Lock(nullptr, &sd, kDDrawLock, nullptr))) return 0;
  Convert(data, stride, srcX, srcY, srcWidth, srcHeight, dstX, dstY, width, height, topDown, sd);
  // The surface must be unlocked before Present, because a locked surface can be neither blitted
  // nor flipped.
  surface->Unlock(nullptr);
  return Present();
}

int CDDrawRenderer::DrawImage(const BYTE* data, int stride, int topDown) {
  return DrawImageRect(data, stride, 0, 0, m_nWidth, m_nHeight, 0, 0, m_nWidth, m_nHeight, topDown);
}

// Checks the buffer length before drawing. A 4:2:0 picture with stride 640 and 480 rows needs
// 307200 + 153600 = 460800 bytes.
int CDDrawRenderer::DrawImageSized(const BYTE* data, int length, int stride, int topDown) {
  if (stride <= 0 || length <= 0) return 0;
  long long needed = (long long)stride * m_nHeight;
  if (Is420(m_dwSourceFourcc)) needed += needed / 2;
  if (length < needed) return 0;
  return DrawImage(data, stride, topDown);
}

// Locks the drawing surface once for several BatchDrawRect calls, until EndBatchDraw. A non-null
// m_batchLock.lpSurface marks the batch as open, and a second begin fails.
int CDDrawRenderer::BeginBatchDraw() {
  if (m_batchLock.lpSurface) return 0;
  if (!CheckDevice()) return 0;
  IDirectDrawSurface7* surface = DrawingSurface();
  memset(&m_batchLock, 0, sizeof m_batchLock);
  m_batchLock.dwSize = sizeof m_batchLock;
  if (!surface || FAILED(surface->Lock(nullptr, &m_batchLock, kDDrawLock, nullptr))) {
    // Clears anything the failed call may have written, so the batch does not look open.
    memset(&m_batchLock, 0, sizeof m_batchLock);
    return 0;
  }
  return m_batchLock.lpSurface ? 1 : 0;
}

// Does not call CheckDevice, since that could recreate the surfaces and invalidate the pointer the
// batch is writing through.
int CDDrawRenderer::BatchDrawRect(const BYTE* data, int stride, int srcX, int srcY, int srcWidth, int srcHeight,
                                  int dstX, int dstY, int width, int height, int topDown) {
  if (!m_batchLock.lpSurface) return 0;
  if (!RectFits(data, stride, srcX, srcY, srcWidth, srcHeight, dstX, dstY, width, height)) return 0;
  Convert(data, stride, srcX, srcY, srcWidth, srcHeight, dstX, dstY, width, height, topDown, m_batchLock);
  return 1;
}

// Unlocks and clears the marker before presenting. With present 0 the converted pixels stay in the
// surface unshown and the result is 1.
int CDDrawRenderer::EndBatchDraw(int present) {
  if (!m_batchLock.lpSurface) return 0;
  if (IDirectDrawSurface7* surface = DrawingSurface()) surface->Unlock(nullptr);
  memset(&m_batchLock, 0, sizeof m_batchLock);
  return present ? Present() : 1;
}

// Blackens both surfaces, so that a later flip does not bring back an old picture.
int CDDrawRenderer::ClearSurfaces() {
  if (m_batchLock.lpSurface) return 0;
  if (!CheckDevice()) return 0;
  if (!FillBlack(m_pBackSurface) || !FillBlack(m_pVideoSurface)) return 0;
  return Present();
}

// Checks the device first, so a repaint request can also recover lost surfaces.
int CDDrawRenderer::RepaintRect(const RECT* rect) {
  if (!CheckDevice()) return 0;
  return Repaint(rect);
}
