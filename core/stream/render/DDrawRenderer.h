// Video shown in a window through DirectDraw 7: a video surface in the
// first format of the conversion table's preference order that the device
// holds, shown as an overlay behind a colour key or blitted into the window,
// with recovery from lost surfaces and display-mode changes.
#pragma once

#include "stream/libcolorspace/ColorSpaceConverter.h"
#include "zqplatform/ddraw.h"
#include "zqplatform/libloader.h"

class CDDrawRenderer {
 public:
  CDDrawRenderer();
  virtual ~CDDrawRenderer();

  int LoadDDraw();
  void UnloadDDraw();
  int FindMonitorGUID(HWND window, GUID* guid);
  int Create(const GUID* monitor, HWND window, DWORD sourceFourcc, int width, int height, int overlayWanted);
  void DestroySurfaces();
  int CreateSurfaces();
  int SetRects(const RECT* source, const RECT* destination, RECT* clippedSource, RECT* clippedDestination);
  int DrawImage(const BYTE* data, int stride, int topDown);
  int DrawImageRect(const BYTE* data, int stride, int srcX, int srcY, int srcWidth, int srcHeight, int dstX, int dstY,
                    int width, int height, int topDown);
  int BeginBatchDraw();
  int BatchDrawRect(const BYTE* data, int stride, int srcX, int srcY, int srcWidth, int srcHeight, int dstX, int dstY,
                    int width, int height, int topDown);
  int EndBatchDraw(int present);
  int ClearSurfaces();
  int RepaintRect(const RECT* rect);
  int CheckDevice();
  int UpdatePosition();
  int Repaint(const RECT* rect);
  int Present();
  void WaitForScanLine();

  void SetWaitForScanLine(int wait) { m_bWaitForScanLine = wait; }
  // DrawImage of a frame of length bytes: nothing is read past them.
  int DrawImageSized(const BYTE* data, int length, int stride, int topDown);

  CDDrawRenderer(const CDDrawRenderer&) = delete;
  CDDrawRenderer& operator=(const CDDrawRenderer&) = delete;

 private:
  static BOOL WINAPI EnumMonitorCallback(GUID* guid, LPSTR description, LPSTR driverName, LPVOID context,
                                         HMONITOR monitor);
  int MakeVideoSurface(DWORD target, DWORD primaryFourcc, int overlayPossible);
  int FillBlack(IDirectDrawSurface7* surface);
  IDirectDrawSurface7* DrawingSurface() const { return m_pBackSurface ? m_pBackSurface : m_pVideoSurface; }
  // The window's client origin relative to the top-left corner of its
  // monitor, and the monitor's size into the monitor fields.
  POINT ClientOrigin();
  // A rectangle of the picture that lies inside the picture and the surface
  // and keeps to the format's pixel grid.
  int RectFits(const BYTE* data, int stride, int srcX, int srcY, int srcWidth, int srcHeight, int dstX, int dstY,
               int width, int height) const;
  int Convert(const BYTE* data, int stride, int srcX, int srcY, int srcWidth, int srcHeight, int dstX, int dstY,
              int width, int height, int topDown, const DDSURFACEDESC2& locked);

  HMODULE m_hDDraw;
  GUID m_deviceGuid;
  HWND m_hWnd;
  DWORD m_dwSourceFourcc;
  int m_nWidth;
  int m_nHeight;
  int m_bOverlayWanted;
  int m_bCanReadScanLine;
  IDirectDraw7* m_pDDraw;
  DDCAPS m_caps;
  DWORD m_dwFourccCount;
  DWORD* m_pFourccCodes;
  CColorSpaceConverter m_converter;
  DWORD m_dwSurfaceFourcc;
  int m_bNeedsRestore;
  IDirectDrawSurface7* m_pPrimarySurface;
  IDirectDrawClipper* m_pClipper;
  IDirectDrawSurface7* m_pVideoSurface;
  IDirectDrawSurface7* m_pBackSurface;
  int m_bOverlayInUse;
  RECT m_rcSource;
  RECT m_rcDestination;
  RECT m_rcClippedSource;
  RECT m_rcScreenDestination;
  DWORD m_dwColorKey;
  DDSURFACEDESC2 m_batchLock;
  int m_bWaitForScanLine;
  int m_nMonitorWidth;
  int m_nMonitorHeight;
  HMONITOR m_hMonitorSought;
  GUID m_guidFound;
};
