// Direct3D 9Ex of the stand-in: devices with their swap chains, textures,
// offscreen surfaces and vertex buffers, drawn by a small software
// rasteriser. It draws what the compositor and the Direct3D renderers ask
// of it: pre-transformed triangle lists (D3DFVF_XYZRHW | D3DFVF_DIFFUSE |
// D3DFVF_TEX1), texture times diffuse colour, source-alpha blending, a depth
// test against the automatic depth buffer, clamped texture addresses and
// linear or point filtering. Present copies the back buffer into the
// window's picture (zqsim/windows.h), stretched to the client area as a
// windowed device does.
//
// Pixel centres lie on half-integer coordinates, so a quad whose corners
// are whole pixels maps its texels one to one; the half-pixel offset of the
// real rasteriser is not reproduced.
#pragma once

#include "zqplatform/com.h"
#include "zqplatform/win32.h"

// Declares a Direct3D 9Ex subset as abstract interfaces, records and constants, with no drawing
// code of its own. An IDirect3D9Ex from Direct3DCreate9Ex creates the device, and the device
// creates textures, surfaces, vertex buffers and further swap chains. A frame sets states,
// texture, vertex format and stream source on the device, draws between BeginScene and EndScene,
// and ends in Present on the device or on a swap chain. Those settings are device state, so a draw
// depends on the calls made before it. The ZQ_DECLARE_IID lines tie the interfaces to their ids
// for CComPtr and IID_PPV_ARGS.
typedef DWORD D3DCOLOR;
// Each channel is cut to its low 8 bits before it is shifted, so 256 wraps to 0 instead of
// spilling into the next channel. D3DCOLOR_ARGB(0x80, 255, 0, 16) gives 0x80FF0010.
#define D3DCOLOR_ARGB(a, r, g, b) \
  ((D3DCOLOR)((((a)&0xff) << 24) | (((r)&0xff) << 16) | (((g)&0xff) << 8) | ((b)&0xff)))
#define D3DCOLOR_XRGB(r, g, b) D3DCOLOR_ARGB(0xff, r, g, b)

#define D3D_SDK_VERSION 32
#define D3DADAPTER_DEFAULT 0

// The top bit of 0x88760000 makes the result a failure for FAILED(). The low word is the decimal
// code: 2152 is 0x868, so D3DERR_DEVICELOST is 0x88760868.
#define MAKE_D3DHRESULT(code) ((HRESULT)(0x88760000u | (code)))
#define D3DERR_WRONGTEXTUREFORMAT MAKE_D3DHRESULT(2072)
#define D3DERR_UNSUPPORTEDCOLOROPERATION MAKE_D3DHRESULT(2073)
#define D3DERR_NOTFOUND MAKE_D3DHRESULT(2150)
#define D3DERR_MOREDATA MAKE_D3DHRESULT(2151)
#define D3DERR_DEVICELOST MAKE_D3DHRESULT(2152)
#define D3DERR_DEVICENOTRESET MAKE_D3DHRESULT(2153)
#define D3DERR_NOTAVAILABLE MAKE_D3DHRESULT(2154)
#define D3DERR_OUTOFVIDEOMEMORY MAKE_D3DHRESULT(380)
#define D3DERR_INVALIDDEVICE MAKE_D3DHRESULT(2155)
#define D3DERR_INVALIDCALL MAKE_D3DHRESULT(2156)
#define D3DERR_WASSTILLDRAWING MAKE_D3DHRESULT(540)

// The fixed DWORD base lets small format numbers and four-character codes share one type.
// MAKEFOURCC puts the first character in the lowest byte, so NV12 is 0x3231564E.
enum D3DFORMAT : DWORD {
  D3DFMT_UNKNOWN = 0,
  D3DFMT_R8G8B8 = 20,
  D3DFMT_A8R8G8B8 = 21,
  D3DFMT_X8R8G8B8 = 22,
  D3DFMT_A2R10G10B10 = 35,
  D3DFMT_P8 = 41,
  D3DFMT_D16 = 80,
  D3DFMT_UYVY = MAKEFOURCC('U', 'Y', 'V', 'Y'),
  D3DFMT_YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2'),
  D3DFMT_NV12 = MAKEFOURCC('N', 'V', '1', '2'),
  D3DFMT_YV12 = MAKEFOURCC('Y', 'V', '1', '2'),
  D3DFMT_FORCE_DWORD = 0x7fffffff,
};

enum D3DDEVTYPE { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3, D3DDEVTYPE_NULLREF = 4 };
enum D3DPOOL { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2, D3DPOOL_SCRATCH = 3 };
enum D3DMULTISAMPLE_TYPE { D3DMULTISAMPLE_NONE = 0 };
enum D3DSWAPEFFECT { D3DSWAPEFFECT_DISCARD = 1, D3DSWAPEFFECT_FLIP = 2, D3DSWAPEFFECT_COPY = 3 };
enum D3DBACKBUFFER_TYPE { D3DBACKBUFFER_TYPE_MONO = 0 };
enum D3DPRIMITIVETYPE { D3DPT_POINTLIST = 1, D3DPT_LINELIST = 2, D3DPT_LINESTRIP = 3, D3DPT_TRIANGLELIST = 4 };
enum D3DTEXTUREFILTERTYPE { D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2 };
enum D3DTEXTUREADDRESS { D3DTADDRESS_WRAP = 1, D3DTADDRESS_MIRROR = 2, D3DTADDRESS_CLAMP = 3 };
// Source times SRCALPHA plus destination times INVSRCALPHA is ordinary transparency: white at
// alpha 0x80 over black gives 128 per channel. Numbering starts at 1, so a zeroed state value is
// no valid factor.
enum D3DBLEND { D3DBLEND_ZERO = 1, D3DBLEND_ONE = 2, D3DBLEND_SRCALPHA = 5, D3DBLEND_INVSRCALPHA = 6 };
enum D3DCULL { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DTEXTUREOP { D3DTOP_DISABLE = 1, D3DTOP_SELECTARG1 = 2, D3DTOP_SELECTARG2 = 3, D3DTOP_MODULATE = 4 };
#define D3DTA_DIFFUSE 0x00000000
#define D3DTA_CURRENT 0x00000001
#define D3DTA_TEXTURE 0x00000002

// The ids are sparse and run up to 139, so a table indexed directly by state needs at least 140
// entries.
enum D3DRENDERSTATETYPE {
  D3DRS_ZENABLE = 7,
  D3DRS_ZWRITEENABLE = 14,
  D3DRS_SRCBLEND = 19,
  D3DRS_DESTBLEND = 20,
  D3DRS_CULLMODE = 22,
  D3DRS_ZFUNC = 23,
  D3DRS_DITHERENABLE = 26,
  D3DRS_ALPHABLENDENABLE = 27,
  D3DRS_STENCILENABLE = 52,
  D3DRS_LIGHTING = 137,
  D3DRS_AMBIENT = 139,
};
// These numbers overlap with the texture stage states below: 1 is ADDRESSU here and COLOROP there.
// SetSamplerState and SetTextureStageState take different enum types, so passing a name from the
// wrong group does not compile.
enum D3DSAMPLERSTATETYPE {
  D3DSAMP_ADDRESSU = 1,
  D3DSAMP_ADDRESSV = 2,
  D3DSAMP_MAGFILTER = 5,
  D3DSAMP_MINFILTER = 6,
  D3DSAMP_MIPFILTER = 7,
};
enum D3DTEXTURESTAGESTATETYPE {
  D3DTSS_COLOROP = 1,
  D3DTSS_COLORARG1 = 2,
  D3DTSS_COLORARG2 = 3,
  D3DTSS_ALPHAOP = 4,
  D3DTSS_ALPHAARG1 = 5,
  D3DTSS_ALPHAARG2 = 6,
};

// The three bits together, 0x144, describe a vertex of four position floats, a D3DCOLOR and two
// texture floats, in that order: 16 + 4 + 8 = 28 bytes.
#define D3DFVF_XYZRHW 0x004
#define D3DFVF_DIFFUSE 0x040
#define D3DFVF_TEX1 0x100

#define D3DCLEAR_TARGET 0x00000001
#define D3DCLEAR_ZBUFFER 0x00000002
#define D3DCLEAR_STENCIL 0x00000004

#define D3DUSAGE_RENDERTARGET 0x00000001
#define D3DUSAGE_WRITEONLY 0x00000008
#define D3DUSAGE_DYNAMIC 0x00000200

#define D3DLOCK_READONLY 0x00000010
#define D3DLOCK_DISCARD 0x00002000
#define D3DLOCK_NOOVERWRITE 0x00001000
#define D3DLOCK_NOSYSLOCK 0x00000800

#define D3DCREATE_FPU_PRESERVE 0x00000002
#define D3DCREATE_MULTITHREADED 0x00000004
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040

// Tested in D3DCAPS9::DevCaps to choose between the hardware and software vertex processing flags
// above, which exclude each other.
#define D3DDEVCAPS_HWTRANSFORMANDLIGHT 0x00010000

#define D3DPRESENTFLAG_LOCKABLE_BACKBUFFER 0x00000001
#define D3DPRESENTFLAG_VIDEO 0x00000010
#define D3DPRESENT_INTERVAL_DEFAULT 0x00000000
#define D3DPRESENT_INTERVAL_ONE 0x00000001
#define D3DPRESENT_INTERVAL_IMMEDIATE 0x80000000

struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth;
  UINT BackBufferHeight;
  D3DFORMAT BackBufferFormat;
  UINT BackBufferCount;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  D3DSWAPEFFECT SwapEffect;
  HWND hDeviceWindow;
  BOOL Windowed;
  BOOL EnableAutoDepthStencil;
  D3DFORMAT AutoDepthStencilFormat;
  DWORD Flags;
  UINT FullScreen_RefreshRateInHz;
  UINT PresentationInterval;
};
// The size holds for 8-byte handles: seven 4-byte fields take 28 bytes, 4 bytes of padding put
// hDeviceWindow at 32, and the six fields after it end at 64. With 4-byte handles the sum would be
// 56.
static_assert(sizeof(D3DPRESENT_PARAMETERS) == 64, "D3DPRESENT_PARAMETERS");

struct D3DDISPLAYMODEEX {
  UINT Size;
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
  DWORD ScanLineOrdering;
};
static_assert(sizeof(D3DDISPLAYMODEEX) == 24, "D3DDISPLAYMODEEX");

// The leading fields of the device capabilities; the rest of the record is
// kept as reserved bytes so that it has the platform's size.
struct D3DCAPS9 {
  D3DDEVTYPE DeviceType;
  UINT AdapterOrdinal;
  DWORD Caps;
  DWORD Caps2;
  DWORD Caps3;
  DWORD PresentationIntervals;
  DWORD CursorCaps;
  DWORD DevCaps;
  // Eight 4-byte fields come before this, which leaves 272 bytes. Naming another field means
  // taking its size off here and keeping the platform's offset for it.
  BYTE Reserved[304 - 32];
};
static_assert(sizeof(D3DCAPS9) == 304, "D3DCAPS9");

struct D3DLOCKED_RECT {
  // Bytes from one row to the next, which may exceed the width times the pixel size. With a pitch
  // of 512 and 4-byte pixels, pixel (3, 2) lies 2 * 512 + 3 * 4 = 1036 bytes after pBits.
  INT Pitch;
  void* pBits;
};
static_assert(sizeof(D3DLOCKED_RECT) == 16, "D3DLOCKED_RECT");

struct D3DRECT {
  // These are edges, not sizes, with x2 and y2 just outside the area: {10, 20, 30, 50} covers 20
  // by 30 pixels.
  LONG x1, y1, x2, y2;
};

enum D3DRESOURCETYPE { D3DRTYPE_SURFACE = 1, D3DRTYPE_TEXTURE = 3, D3DRTYPE_VERTEXBUFFER = 6 };

struct D3DSURFACE_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  UINT Width;
  UINT Height;
};
static_assert(sizeof(D3DSURFACE_DESC) == 32, "D3DSURFACE_DESC");

// Interface ids of the stand-in's own numbering.
DEFINE_GUID(IID_IDirect3DSurface9, 0x5a510d30, 0x0001, 0x4d39, 0x9a, 0x0e, 0x44, 0x33, 0x44, 0x39, 0x00, 0x01);
// The ids differ only in their second group and last byte. IsEqualGUID compares all 16 bytes, so a
// new interface needs a number that is not used yet.
DEFINE_GUID(IID_IDirect3DTexture9, 0x5a510d30, 0x0002, 0x4d39, 0x9a, 0x0e, 0x44, 0x33, 0x44, 0x39, 0x00, 0x02);
DEFINE_GUID(IID_IDirect3DVertexBuffer9, 0x5a510d30, 0x0003, 0x4d39, 0x9a, 0x0e, 0x44, 0x33, 0x44, 0x39, 0x00, 0x03);
DEFINE_GUID(IID_IDirect3DSwapChain9, 0x5a510d30, 0x0004, 0x4d39, 0x9a, 0x0e, 0x44, 0x33, 0x44, 0x39, 0x00, 0x04);
DEFINE_GUID(IID_IDirect3DDevice9, 0x5a510d30, 0x0005, 0x4d39, 0x9a, 0x0e, 0x44, 0x33, 0x44, 0x39, 0x00, 0x05);
DEFINE_GUID(IID_IDirect3DDevice9Ex, 0x5a510d30, 0x0006, 0x4d39, 0x9a, 0x0e, 0x44, 0x33, 0x44, 0x39, 0x00, 0x06);
DEFINE_GUID(IID_IDirect3D9, 0x5a510d30, 0x0007, 0x4d39, 0x9a, 0x0e, 0x44, 0x33, 0x44, 0x39, 0x00, 0x07);
DEFINE_GUID(IID_IDirect3D9Ex, 0x5a510d30, 0x0008, 0x4d39, 0x9a, 0x0e, 0x44, 0x33, 0x44, 0x39, 0x00, 0x08);

struct RGNDATA;
struct IDirect3DDevice9;

struct IDirect3DSurface9 : public IUnknown {
  // By the COM rule the returned device carries a reference that the caller releases. CComPtr's
  // operator& hands out its pointer without releasing what it holds, so pass an empty one.
  virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) = 0;
  // A NULL rect locks the whole surface; otherwise pBits points at the rectangle's top left pixel
  // while Pitch stays that of the full surface. A successful lock has to be paired with
  // UnlockRect.
  virtual HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRect() = 0;
};
// Without this line ZQ_IID_OF would still compile: the pointer converts to IUnknown*, so the
// overload from com.h would answer with IID_IUnknown. A new interface therefore needs its own
// declaration.
ZQ_DECLARE_IID(IDirect3DSurface9, IID_IDirect3DSurface9)

struct IDirect3DTexture9 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
  // The surface is a view of the texture's own level, not a copy, so writes through it show in the
  // texture.
  virtual HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) = 0;
};
ZQ_DECLARE_IID(IDirect3DTexture9, IID_IDirect3DTexture9)

struct IDirect3DVertexBuffer9 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
};
ZQ_DECLARE_IID(IDirect3DVertexBuffer9, IID_IDirect3DVertexBuffer9)

struct IDirect3DSwapChain9 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* dest, HWND destWindowOverride,
                                            const RGNDATA* dirtyRegion, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type,
                                                  IDirect3DSurface9** backBuffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS* params) = 0;
};
ZQ_DECLARE_IID(IDirect3DSwapChain9, IID_IDirect3DSwapChain9)

struct IDirect3DBaseTexture9;

struct IDirect3DDevice9 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE TestCooperativeLevel() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params,
                                                              IDirect3DSwapChain9** swapChain) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                                  IDirect3DSurface9** backBuffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* dest, HWND destWindowOverride,
                                            const RGNDATA* dirtyRegion) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                                  D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture,
                                                  HANDLE* sharedHandle) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                       IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle) = 0;
  virtual HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                                                IDirect3DSurface9* dest, const RECT* destRect,
                                                D3DTEXTUREFILTERTYPE filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                                D3DPOOL pool, IDirect3DSurface9** surface,
                                                                HANDLE* sharedHandle) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD index, IDirect3DSurface9* target) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD index, IDirect3DSurface9** target) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginScene() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndScene() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                                          DWORD stencil) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  // Stage 0 only: the texture given must be an IDirect3DTexture9 of this
  // device (or NULL).
  virtual HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DTexture9* texture) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
  // primitiveCount counts primitives, not vertices. In a triangle list each one takes three
  // vertices, so startVertex 6 with a count of 2 reads vertices 6 to 11.
  virtual HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFVF(DWORD fvf) = 0;
  // Vertex i is read at offset + i * stride, both in bytes, so the stride has to match the layout
  // set with SetFVF.
  virtual HRESULT STDMETHODCALLTYPE SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                                    UINT stride) = 0;
};
ZQ_DECLARE_IID(IDirect3DDevice9, IID_IDirect3DDevice9)

struct IDirect3DDevice9Ex : public IDirect3DDevice9 {
  virtual HRESULT STDMETHODCALLTYPE ResetEx(D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreenMode) = 0;
};
// Without it the closest overload would be the one for IDirect3DDevice9, and a query for the
// extended device would ask for the plain one.
ZQ_DECLARE_IID(IDirect3DDevice9Ex, IID_IDirect3DDevice9Ex)

struct IDirect3D9 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
};
ZQ_DECLARE_IID(IDirect3D9, IID_IDirect3D9)

struct IDirect3D9Ex : public IDirect3D9 {
  virtual HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags,
                                                   D3DPRESENT_PARAMETERS* params,
                                                   D3DDISPLAYMODEEX* fullscreenMode,
                                                   IDirect3DDevice9Ex** device) = 0;
};
ZQ_DECLARE_IID(IDirect3D9Ex, IID_IDirect3D9Ex)

extern "C" HRESULT WINAPI Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** d3d);
