// DirectDraw 7 of the stand-in, loaded at run time as "DDRAW.DLL" (the
// stand-in loader plays it). Only what the video renderer calls is here.
// Devices belong to the monitors of zqplatform/window.h; the primary
// surface is the monitor's screen, and whatever reaches it through a
// clipper bound to a window is presented into that window's picture, with
// a shown overlay placed where the destination colour key is painted.
// zqsim/ddraw.h sets up displays, capabilities and faults.
#pragma once

#include "zqplatform/com.h"
#include "zqplatform/ddraw_types.h"
#include "zqplatform/window.h"

// Declares DirectDraw 7 records, flags and interfaces, plus function pointer types for entry
// points fetched at run time. DirectDrawEnumerateExA names the devices, DirectDrawCreateEx opens
// one, and that object creates clippers and surfaces. SetCooperativeLevel comes before
// CreateSurface. Pictures reach the screen by Blt to the primary surface, or by Flip on an overlay
// that UpdateOverlay has placed. Requests and answers travel in records that carry their own
// dwSize, with flag words that say which fields count.
#define MAKE_DDHRESULT(code) ((HRESULT)(0x88760000u + (code)))
// This and the next four names are aliases of general HRESULTs, so a switch cannot have a case for
// both DDERR_INVALIDPARAMS and E_INVALIDARG.
#define DD_OK S_OK
#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_INVALIDOBJECT MAKE_DDHRESULT(130)
#define DDERR_INVALIDPIXELFORMAT MAKE_DDHRESULT(145)
#define DDERR_INVALIDRECT MAKE_DDHRESULT(150)
#define DDERR_NOTFOUND MAKE_DDHRESULT(255)
#define DDERR_NOOVERLAYHW MAKE_DDHRESULT(335)
#define DDERR_OUTOFVIDEOMEMORY MAKE_DDHRESULT(380)
#define DDERR_SURFACEBUSY MAKE_DDHRESULT(430)
#define DDERR_SURFACELOST MAKE_DDHRESULT(450)
// A failure code for a normal state, so callers of GetScanLine compare with it before they treat
// FAILED() as an error. Its value is 0x88760219, as 537 is 0x219.
#define DDERR_VERTICALBLANKINPROGRESS MAKE_DDHRESULT(537)
#define DDERR_EXCLUSIVEMODEALREADYSET MAKE_DDHRESULT(581)
#define DDERR_NOTFLIPPABLE MAKE_DDHRESULT(582)
#define DDERR_NOTLOCKED MAKE_DDHRESULT(584)
#define DDERR_WRONGMODE MAKE_DDHRESULT(587)
#define DDERR_NOCLIPPERATTACHED MAKE_DDHRESULT(602)

#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001L
#define DDSCL_NORMAL 0x00000008L

// These bits go into dwFlags of DDSURFACEDESC2 and tell which of its fields hold values; caps,
// height and width together are 7. The suffix is a lower-case L, not the digit one.
#define DDSD_CAPS 0x00000001l
#define DDSD_HEIGHT 0x00000002l
#define DDSD_WIDTH 0x00000004l
#define DDSD_PITCH 0x00000008l
#define DDSD_BACKBUFFERCOUNT 0x00000020l
#define DDSD_LPSURFACE 0x00000800l
#define DDSD_PIXELFORMAT 0x00001000l

#define DDSCAPS_BACKBUFFER 0x00000004l
#define DDSCAPS_COMPLEX 0x00000008l
#define DDSCAPS_FLIP 0x00000010l
#define DDSCAPS_FRONTBUFFER 0x00000020l
#define DDSCAPS_OFFSCREENPLAIN 0x00000040l
#define DDSCAPS_OVERLAY 0x00000080l
#define DDSCAPS_PRIMARYSURFACE 0x00000200l
#define DDSCAPS_SYSTEMMEMORY 0x00000800l
#define DDSCAPS_VIDEOMEMORY 0x00004000l
#define DDSCAPS_VISIBLE 0x00008000l

#define DDCAPS_ALIGNBOUNDARYDEST 0x00000002l
#define DDCAPS_ALIGNSIZEDEST 0x00000004l
#define DDCAPS_ALIGNBOUNDARYSRC 0x00000008l
#define DDCAPS_ALIGNSIZESRC 0x00000010l
#define DDCAPS_OVERLAY 0x00000800l
#define DDCAPS_OVERLAYSTRETCH 0x00004000l
#define DDCAPS_READSCANLINE 0x00020000l
#define DDCKEYCAPS_DESTOVERLAY 0x00000080l

#define DDLOCK_WAIT 0x00000001L
#define DDLOCK_NOSYSLOCK 0x00000800L
#define DDBLT_COLORFILL 0x00000400l
// The wait bit differs by call: 0x01000000 for Blt but 1 for Lock and Flip, so these constants
// cannot stand in for each other.
#define DDBLT_WAIT 0x01000000l
#define DDFLIP_WAIT 0x00000001L
#define DDOVER_HIDE 0x00000200l
#define DDOVER_KEYDESTOVERRIDE 0x00000800l
#define DDOVER_SHOW 0x00004000l

struct DDCOLORKEY {
  // The key is a range from low to high, both included; a single colour has the same value in both
  // fields.
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
};
struct DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
};
typedef DDSCAPS2* LPDDSCAPS2;

// The device capabilities at their DirectX 7 size; fields the renderer does
// not read are kept as reserved room so that the ones it reads sit where
// they belong.
struct DDCAPS {
  // Set by the caller before GetCaps, because the size tells which version of the record is
  // passed.
  DWORD dwSize;
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCKeyCaps;
  DWORD dwFXCaps;
  DWORD dwFXAlphaCaps;
  DWORD dwPalCaps;
  DWORD dwSVCaps;
  DWORD dwAlphaBitDepths[6];
  DWORD dwZBufferBitDepths;
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DWORD dwMaxVisibleOverlays;
  DWORD dwCurrVisibleOverlays;
  DWORD dwNumFourCCCodes;
  DWORD dwAlignBoundarySrc;
  DWORD dwAlignSizeSrc;
  DWORD dwAlignBoundaryDest;
  DWORD dwAlignSizeDest;
  DWORD dwAlignStrideAlign;
  DWORD dwRops[8];
  DWORD ddsOldCaps;
  // A factor of 1000 is the source's own size; a minimum of 1500 means that a source 640 pixels
  // wide has to be shown at least 960 wide.
  DWORD dwMinOverlayStretch;  // thousandths
  DWORD dwMaxOverlayStretch;
  DWORD dwMinLiveVideoStretch;
  DWORD dwMaxLiveVideoStretch;
  DWORD dwMinHwCodecStretch;
  DWORD dwMaxHwCodecStretch;
  DWORD dwReserved[3];
  // Three groups of 11 entries, each with caps, colour key caps, effect caps and 8 raster
  // operation words.
  DWORD dwBltCapsOfOtherMemories[33];  // system-to-video, video-to-system, system-to-system
  DWORD dwMaxVideoPorts;
  DWORD dwCurrVideoPorts;
  DWORD dwSVBCaps2;
  DWORD dwNLVBCaps[4];
  DWORD dwNLVBRops[8];
  DDSCAPS2 ddsCaps;
};
typedef DDCAPS* LPDDCAPS;
static_assert(sizeof(DDCAPS) == 380, "DDCAPS");
// Swapping two DWORD fields would keep the total at 380, so the size check alone would miss it;
// these offsets pin the fields that the renderer reads.
static_assert(offsetof(DDCAPS, dwMaxVisibleOverlays) == 68 && offsetof(DDCAPS, dwAlignBoundarySrc) == 80 &&
                  offsetof(DDCAPS, dwMinOverlayStretch) == 136,
              "DDCAPS fields");

struct DDSURFACEDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  // Signed distance in bytes between rows; step by it and not by the width times the pixel size.
  LONG lPitch;
  DWORD dwBackBufferCount;
  DWORD dwMipMapCount;
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  void* lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
  DWORD dwTextureStage;
};
typedef DDSURFACEDESC2* LPDDSURFACEDESC2;
// The pointer makes the difference: on 64-bit, nine 4-byte fields end at 36, padding moves
// lpSurface to 40, and the tail is padded from 132 to 136.
static_assert(sizeof(DDSURFACEDESC2) == (sizeof(void*) == 8 ? 136 : 124), "DDSURFACEDESC2");

struct IDirectDrawSurface7;
struct DDBLTFX {
  DWORD dwSize;
  DWORD dwDDFX;
  DWORD dwROP;
  DWORD dwDDROP;
  DWORD dwRotationAngle;
  DWORD dwZBufferOpCode;
  DWORD dwZBufferLow;
  DWORD dwZBufferHigh;
  DWORD dwZBufferBaseDest;
  DWORD dwZDestConstBitDepth;
  union {
    DWORD dwZDestConst;
    IDirectDrawSurface7* lpDDSZBufferDest;
  };
  DWORD dwZSrcConstBitDepth;
  union {
    DWORD dwZSrcConst;
    IDirectDrawSurface7* lpDDSZBufferSrc;
  };
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  union {
    DWORD dwAlphaDestConst;
    IDirectDrawSurface7* lpDDSAlphaDest;
  };
  DWORD dwAlphaSrcConstBitDepth;
  union {
    DWORD dwAlphaSrcConst;
    IDirectDrawSurface7* lpDDSAlphaSrc;
  };
  // The members share storage, and the flags of Blt decide which one is read. With DDBLT_COLORFILL
  // it is dwFillColor, a raw pixel value in the destination's format.
  union {
    DWORD dwFillColor;
    DWORD dwFillDepth;
    DWORD dwFillPixel;
    IDirectDrawSurface7* lpDDSPattern;
  };
  DDCOLORKEY ddckDestColorkey;
  DDCOLORKEY ddckSrcColorkey;
};
typedef DDBLTFX* LPDDBLTFX;
static_assert(sizeof(DDBLTFX) == (sizeof(void*) == 8 ? 128 : 100), "DDBLTFX");

struct DDOVERLAYFX {
  DWORD dwSize;
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  union {
    DWORD dwAlphaDestConst;
    IDirectDrawSurface7* lpDDSAlphaDest;
  };
  DWORD dwAlphaSrcConstBitDepth;
  union {
    DWORD dwAlphaSrcConst;
    IDirectDrawSurface7* lpDDSAlphaSrc;
  };
  DDCOLORKEY dckDestColorkey;
  DDCOLORKEY dckSrcColorkey;
  DWORD dwDDFX;
  DWORD dwFlags;
};
typedef DDOVERLAYFX* LPDDOVERLAYFX;
static_assert(sizeof(DDOVERLAYFX) == (sizeof(void*) == 8 ? 72 : 56), "DDOVERLAYFX");

// These are the platform's published ids, unlike the private numbering in d3d9.h.
DEFINE_GUID(IID_IDirectDraw7, 0x15e65ec0, 0x3b9c, 0x11d2, 0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b);
DEFINE_GUID(IID_IDirectDrawSurface7, 0x06675a80, 0x3b9b, 0x11d2, 0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b);
DEFINE_GUID(IID_IDirectDrawClipper, 0x6C14DB85, 0xA733, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);

struct IDirectDrawClipper : public IUnknown {
  STDMETHOD(SetHWnd)(DWORD flags, HWND window) PURE;
};
typedef IDirectDrawClipper* LPDIRECTDRAWCLIPPER;
ZQ_DECLARE_IID(IDirectDrawClipper, IID_IDirectDrawClipper)

struct IDirectDrawSurface7 : public IUnknown {
  // dst or src NULL: the whole surface; a size difference stretches.
  STDMETHOD(Blt)(LPRECT dstRect, IDirectDrawSurface7* src, LPRECT srcRect, DWORD flags, LPDDBLTFX fx) PURE;
  // Flip exchanges the memory behind the surfaces, not the objects, so pointers to the front and
  // back buffer keep their roles.
  STDMETHOD(Flip)(IDirectDrawSurface7* target, DWORD flags) PURE;
  STDMETHOD(GetAttachedSurface)(LPDDSCAPS2 caps, IDirectDrawSurface7** surface) PURE;
  STDMETHOD(GetPixelFormat)(LPDDPIXELFORMAT format) PURE;
  STDMETHOD(GetSurfaceDesc)(LPDDSURFACEDESC2 desc) PURE;
  STDMETHOD(IsLost)() PURE;
  STDMETHOD(Lock)(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE event) PURE;
  // Gives a lost surface its memory back but not its picture, which has to be drawn again.
  STDMETHOD(Restore)() PURE;
  STDMETHOD(SetClipper)(LPDIRECTDRAWCLIPPER clipper) PURE;
  // A NULL rect matches a Lock of the whole surface; a partial Lock needs the same rectangle here.
  STDMETHOD(Unlock)(LPRECT rect) PURE;
  STDMETHOD(UpdateOverlay)(LPRECT srcRect, IDirectDrawSurface7* dst, LPRECT dstRect, DWORD flags,
                           LPDDOVERLAYFX fx) PURE;
};
typedef IDirectDrawSurface7* LPDIRECTDRAWSURFACE7;
ZQ_DECLARE_IID(IDirectDrawSurface7, IID_IDirectDrawSurface7)

struct IDirectDraw7 : public IUnknown {
  STDMETHOD(CreateClipper)(DWORD flags, LPDIRECTDRAWCLIPPER* clipper, IUnknown* outer) PURE;
  STDMETHOD(CreateSurface)(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface, IUnknown* outer) PURE;
  STDMETHOD(GetCaps)(LPDDCAPS driverCaps, LPDDCAPS emulationCaps) PURE;
  // codes NULL: *count receives the number of codes.
  STDMETHOD(GetFourCCCodes)(DWORD* count, DWORD* codes) PURE;
  // DDERR_VERTICALBLANKINPROGRESS while the raster is in the vertical blank.
  STDMETHOD(GetScanLine)(DWORD* line) PURE;
  STDMETHOD(RestoreAllSurfaces)() PURE;
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) PURE;
  STDMETHOD(TestCooperativeLevel)() PURE;
};
typedef IDirectDraw7* LPDIRECTDRAW7;
ZQ_DECLARE_IID(IDirectDraw7, IID_IDirectDraw7)

typedef BOOL(WINAPI* LPDDENUMCALLBACKEXA)(GUID* guid, LPSTR description, LPSTR driverName, LPVOID context,
                                          HMONITOR monitor);
// Type for an entry point fetched by name. The compiler cannot check the cast from the loader's
// result, so the signature has to match DirectDrawEnumerateExA below.
typedef HRESULT(WINAPI* LPDIRECTDRAWENUMERATEEXA)(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags);
typedef HRESULT(WINAPI* LPDIRECTDRAWCREATEEX)(GUID* guid, LPVOID* object, REFIID iid, IUnknown* outer);

extern "C" {
// The primary display driver first (no GUID, no monitor), then with
// DDENUM_ATTACHEDSECONDARYDEVICES one device per monitor with its GUID and
// monitor, until the callback returns FALSE.
HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags);
// guid NULL: the primary display's device.
HRESULT WINAPI DirectDrawCreateEx(GUID* guid, LPVOID* object, REFIID iid, IUnknown* outer);
}
