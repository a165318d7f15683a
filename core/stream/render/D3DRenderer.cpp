// The plain Direct3D window renderers.
#include "render/D3DRenderer.h"

#include <cstring>

#include "compositor/D9Renderer.h"
#include "compositor/D9Texture.h"

namespace {

// Nulls the pointer after releasing it, so tear-down can run twice, for example after a failed
// set-up and again in the destructor.
template <class T>
void ReleaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// An empty or inverted rectangle counts as unset, and DrawImage then uses the whole surface
// instead.
bool Positive(const RECT& r) { return r.right - r.left > 0 && r.bottom - r.top > 0; }

}  // namespace

// Builds the device, its manager and the offscreen surface in that order and returns 1 only when
// all three exist. After a late failure the objects already made stay in the output pointers, so
// the caller has to release them. Early failures leave the outputs untouched, so they should be
// null on entry.
int CreateD3DWindowDevice(int width, int height, HWND window, D3DFORMAT format, IDirect3DDevice9Ex** device,
                          IDirect3DDeviceManager9** manager, UINT* resetToken, IDirect3DSurface9** surface) {
  IDirect3D9Ex* d3d = nullptr;
  if (FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d)) || !d3d) return 0;
  D3DPRESENT_PARAMETERS pp;
  memset(&pp, 0, sizeof(pp));
  FillPresentParameters(width, height, window, &pp);
  D3DCAPS9 caps;
  if (FAILED(d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps))) {
    d3d->Release();
    return 0;
  }
  DWORD flags = (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                                                 : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  // The multithreaded flag makes Direct3D serialise calls on the device, and FPU_PRESERVE stops it
  // from switching the calling thread to single-precision arithmetic.
  flags |= D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;
  HRESULT hr = d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, flags, &pp, nullptr, device);
  // The device keeps its own reference to the Direct3D object, so the local one can go whether or
  // not creation worked.
  d3d->Release();
  if (FAILED(hr) || !*device) {
    *device = nullptr;
    return 0;
  }
  if (window) {
    if (FAILED((*device)->ResetEx(&pp, nullptr))) return 0;
    if (FAILED((*device)->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0))) return 0;
  }
  if (FAILED(DXVA2CreateDirect3DDeviceManager9(resetToken, manager)) || !*manager) {
    *manager = nullptr;
    return 0;
  }
  // The manager can hand out the device only after it has been bound to it with the token from its
  // creation.
  if (FAILED((*manager)->ResetDevice(*device, *resetToken))) return 0;
  SetLayerRenderStates(*device);
  // StretchRect needs its source in the default pool, hence D3DPOOL_DEFAULT for a surface the CPU
  // also fills.
  if (FAILED((*device)->CreateOffscreenPlainSurface((UINT)width, (UINT)height, format, D3DPOOL_DEFAULT, surface,
                                                    nullptr)) ||
      !*surface) {
    *surface = nullptr;
    return 0;
  }
  return 1;
}

// Both window renderers keep the same device fields under the same names, so
// their set-up and tear-down are written once here.
struct D3DWindowRendererOps {
  // Releases the surface and the manager before the device they depend on, all under the
  // renderer's lock.
  template <class Renderer>
  static void Release(Renderer& r) {
    CVoIPAutoLock hold(&r.m_lock);
    ReleaseAndClear(r.m_pSurface);
    ReleaseAndClear(r.m_pDeviceManager);
    ReleaseAndClear(r.m_pDevice);
  }

  // Stores the parameters first, then creates the device objects from them. Any failure releases
  // what was made, so a renderer has either all its device objects or none.
  template <class Renderer>
  static int Init(Renderer& r, int width, int height, HWND window, int reserved, _ZQ_COLOR_FORMAT colorFormat) {
    r.m_nWidth = width;
    r.m_nHeight = height;
    r.m_hWnd = window;
    r.m_nReserved = reserved;
    r.m_format = ColorFormatToD3DFormat(colorFormat);
    // Short-circuiting keeps a size of zero or less from reaching device creation.
    if (width <= 0 || height <= 0 ||
        !CreateD3DWindowDevice(width, height, window, r.m_format, &r.m_pDevice, &r.m_pDeviceManager,
                               &r.m_nResetToken, &r.m_pSurface)) {
      Release(r);
      return 0;
    }
    return 1;
  }
};

// ---------------------------------------------------------------------------

CD3DRenderer::CD3DRenderer()
    : m_pDevice(nullptr),
      m_pDeviceManager(nullptr),
      m_pSurface(nullptr),
      m_format(D3DFMT_UNKNOWN),
      m_nResetToken(0),
      m_nWidth(0),
      m_nHeight(0),
      m_hWnd(nullptr),
      m_nReserved(0),
      m_rcSource{0, 0, 0, 0},
      m_rcDest{0, 0, 0, 0} {}

CD3DRenderer::~CD3DRenderer() { Release(); }

int CD3DRenderer::Init(int width, int height, HWND window, int reserved, _ZQ_COLOR_FORMAT colorFormat) {
  return D3DWindowRendererOps::Init(*this, width, height, window, reserved, colorFormat);
}

void CD3DRenderer::Release() { D3DWindowRendererOps::Release(*this); }

// Takes the rectangles unchecked and returns 1 regardless; DrawImage sorts out the empty ones.
int CD3DRenderer::SetPos(const RECT* source, const RECT* destination) {
  if (source) m_rcSource = *source;
  if (destination) m_rcDest = *destination;
  return 1;
}

// Copies the rows into the offscreen surface, stretches that onto the back buffer and presents.
// Returns 0 without a device, or when the lock or the stretch fails.
int CD3DRenderer::DrawImage(const BYTE* data, int stride, int topDown) {
  if (!m_pDevice) return 0;
  // A lost device drops the frame but reports 1, so callers do not take it for a drawing error.
  if (m_pDevice->TestCooperativeLevel() == D3DERR_DEVICELOST) return 1;
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
  if (m_pSurface) {
    if (!data) return 0;
    D3DLOCKED_RECT locked;
    HRESULT hr = m_pSurface->LockRect(&locked, nullptr, D3DLOCK_DISCARD);
    if (FAILED(hr)) {
      ReportLockFailure(hr);
      return 0;
    }
    // The driver chooses the pitch of the locked surface, which may exceed the row length, so both
    // strides are passed on.
    CopyRows(static_cast<BYTE*>(locked.pBits), locked.Pitch, data, stride, m_nHeight, topDown);
    m_pSurface->UnlockRect();
  }
  bool ok = false;
  IDirect3DSurface9* backBuffer = nullptr;
  if (SUCCEEDED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) && backBuffer) {
    // StretchRect reads a null rectangle as the whole surface. With the initial 0,0,0,0 rectangles
    // the full picture therefore fills the full back buffer.
    const RECT* source = Positive(m_rcSource) ? &m_rcSource : nullptr;
    const RECT* dest = Positive(m_rcDest) ? &m_rcDest : nullptr;
    ok = SUCCEEDED(m_pDevice->StretchRect(m_pSurface, source, backBuffer, dest, D3DTEXF_NONE));
    backBuffer->Release();
  }
  // Presents even when the stretch failed; the window then shows the cleared buffer and the result
  // is 0.
  m_pDevice->Present(nullptr, nullptr, nullptr, nullptr);
  return ok ? 1 : 0;
}

// ---------------------------------------------------------------------------

CD3DRendererEx::CD3DRendererEx()
    : m_pDevice(nullptr),
      m_pDeviceManager(nullptr),
      m_pSurface(nullptr),
      m_format(D3DFMT_UNKNOWN),
      m_nResetToken(0),
      m_nWidth(0),
      m_nHeight(0),
      m_hWnd(nullptr),
      m_nReserved(0) {}

CD3DRendererEx::~CD3DRendererEx() { Release(); }

int CD3DRendererEx::Init(int width, int height, HWND window, int reserved, _ZQ_COLOR_FORMAT colorFormat) {
  return D3DWindowRendererOps::Init(*this, width, height, window, reserved, colorFormat);
}

void CD3DRendererEx::Release() { D3DWindowRendererOps::Release(*this); }

// Shows a surface supplied by the caller, which must belong to the device from GetDevice because
// StretchRect does not work across devices. The renderer's own offscreen surface is not used here.
// A null surface presents the cleared buffer and returns 0.
int CD3DRendererEx::DrawImageEx(IDirect3DSurface9* surface) {
  if (!m_pDevice) return 0;
  if (m_pDevice->TestCooperativeLevel() == D3DERR_DEVICELOST) return 1;
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
  bool ok = false;
  IDirect3DSurface9* backBuffer = nullptr;
  if (SUCCEEDED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) && backBuffer) {
    ok = surface && SUCCEEDED(m_pDevice->StretchRect(surface, nullptr, backBuffer, nullptr, D3DTEXF_NONE));
    backBuffer->Release();
  }
  m_pDevice->Present(nullptr, nullptr, nullptr, nullptr);
  return ok ? 1 : 0;
}
