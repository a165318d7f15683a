// The ZQS_ functions of the plain Direct3D window renderers.
#include <new>

#include "ZQCompositor.h"
#include "capture/DShowCaptureEx.h"
#include "render/D3DRenderer.h"
#include "zs/system/callguard.h"

extern "C" void* ZQS_CreateD3DRenderer(int cx, int cy, HWND window, int reserved, _ZQ_COLOR_FORMAT colorFormat) {
  return zs::CallGuard("ZQS_CreateD3DRenderer", (void*)nullptr, [&]() -> void* {
    CD3DRenderer* r = new (std::nothrow) CD3DRenderer();
    if (!r) return nullptr;
    if (!r->Init(cx, cy, window, reserved, colorFormat)) {
      delete r;
      return nullptr;
    }
    return r;
  });
}

extern "C" int ZQS_DestroyD3DRenderer(void* renderer) {
  return zs::CallGuard("ZQS_DestroyD3DRenderer", 1, [&] {
    if (CD3DRenderer* r = static_cast<CD3DRenderer*>(renderer)) {
      r->Release();
      delete r;
    }
    return 1;
  });
}

extern "C" int ZQS_D3DRendererSetPos(void* renderer, const RECT* source, const RECT* destination) {
  return zs::CallGuard("ZQS_D3DRendererSetPos", 0, [&] {
    return renderer ? static_cast<CD3DRenderer*>(renderer)->SetPos(source, destination) : 0;
  });
}

extern "C" int ZQS_D3DRendererDrawImage(void* renderer, const BYTE* data, int stride, int topDown) {
  return zs::CallGuard("ZQS_D3DRendererDrawImage", 0, [&] {
    return renderer ? static_cast<CD3DRenderer*>(renderer)->DrawImage(data, stride, topDown) : 0;
  });
}

extern "C" void* ZQS_CreateD3DRendererEx(int cx, int cy, HWND window, int reserved, _ZQ_COLOR_FORMAT colorFormat) {
  return zs::CallGuard("ZQS_CreateD3DRendererEx", (void*)nullptr, [&]() -> void* {
    CD3DRendererEx* r = new (std::nothrow) CD3DRendererEx();
    if (!r) return nullptr;
    if (!r->Init(cx, cy, window, reserved, colorFormat)) {
      delete r;
      return nullptr;
    }
    return r;
  });
}

extern "C" int ZQS_DestroyD3DRendererEx(void* renderer) {
  return zs::CallGuard("ZQS_DestroyD3DRendererEx", 1, [&] {
    if (CD3DRendererEx* r = static_cast<CD3DRendererEx*>(renderer)) {
      r->Release();
      delete r;
    }
    return 1;
  });
}

extern "C" int ZQS_D3DRendererDrawImageEx(void* renderer, IDirect3DSurface9* surface, int, int) {
  return zs::CallGuard("ZQS_D3DRendererDrawImageEx", 0, [&] {
    return renderer ? static_cast<CD3DRendererEx*>(renderer)->DrawImageEx(surface) : 0;
  });
}

// A video capture handle whose sample buffers are surfaces of the renderer's
// device, size and format; the application closes it with the video capture
// functions and keeps the renderer alive until then.
extern "C" void* ZQS_OpenVideoCaptureEx(const WCHAR* devicePath, void* renderer) {
  return zs::CallGuard("ZQS_OpenVideoCaptureEx", (void*)nullptr, [&]() -> void* {
    if (!devicePath || !renderer) return nullptr;
    CD3DRendererEx* r = static_cast<CD3DRendererEx*>(renderer);
    // Without a device the capture would fall back to heap buffers and its
    // frames would not be the surfaces the caller draws.
    if (!r->GetDevice()) return nullptr;
    CDShowCaptureEx* capture = new (std::nothrow) CDShowCaptureEx();
    if (!capture) return nullptr;
    capture->SetExternalBuffers(r->GetWidth(), r->GetHeight(), r->GetFormat(), r->GetDevice());
    if (!capture->Open(devicePath)) {
      delete capture;
      return nullptr;
    }
    return capture;
  });
}
