// The ZD9_ functions: the compositor core's C interface. Every function
// answers through the failure boundary; without a core they do nothing.
#include <new>

#include "ZQCompositor.h"
#include "audiodevices/AudioCaptureEx.h"
#include "capi/RecordingBindings.h"
#include "compositor/D9Core.h"
#include "mux/MP4MuxerModule.h"
#include "zs/system/callguard.h"

namespace {

// Puts a C interface over one process-wide compositor core, with handles that are plain object
// addresses. ZD9_Init has to come first and a main renderer next, because child renderers,
// captures, images and positions are refused until the core has one. Creation and destruction go
// through the core, while position changes, encoder calls and the ZQS_ start and stop act directly
// on the object behind the handle. For a recording, two small helpers are handed to the recording
// functions, which call them to attach the main renderer to a muxer and detach it again.
CD9MainRendererModule* MainOf(CD9CoreModule* core) { return core ? core->GetMainRenderer() : nullptr; }

// Its result is not looked at: a renderer without an open encoder gives the
// recording no video track.
int BindMainRenderer(void* renderer, CMP4MuxerModule* muxer) {
  return static_cast<CD9MainRendererModule*>(renderer)->SetMP4Muxer(muxer);
}

// A null muxer means detach. The recording functions call this with their non-recursive live lock
// held, so SetMP4Muxer must not lead back into a function that takes that lock.
void UnbindMainRenderer(void* renderer) { static_cast<CD9MainRendererModule*>(renderer)->SetMP4Muxer(nullptr); }

}  // namespace

// A repeated call answers 1 and keeps the existing core. Calls are not counted, so a single
// ZD9_Exit ends the core however often this was called.
extern "C" int ZD9_Init(void) {
  return zs::CallGuard("ZD9_Init", 0, [] {
    if (!GetD9Core()) {
      CD9CoreModule* core = new (std::nothrow) CD9CoreModule();
      if (!core) return 0;
      SetD9Core(core);
    }
    return 1;
  });
}

extern "C" void ZD9_Exit(void) {
  zs::CallGuardVoid("ZD9_Exit", [] {
    CD9CoreModule* core = GetD9Core();
    if (!core) return;
    // A main renderer left alive would go on calling the core's Present
    // after the core is gone: it is stopped and destroyed first.
    if (CD9MainRendererModule* main = core->GetMainRenderer()) {
      // A recording still bound to it would later detach a deleted renderer.
      ReleaseMainRendererBindings(main);
      core->DestroyRenderer(main);
    }
    core->Stop();
    core->ReleaseAll();
    // The shared pointer is cleared before the delete, so that GetD9Core does not hand out a core
    // whose destructor is running.
    SetD9Core(nullptr);
    delete core;
  });
}

extern "C" int ZD9_Start(int frameDuration) {
  return zs::CallGuard("ZD9_Start", 0, [&] {
    CD9CoreModule* core = GetD9Core();
    return core ? core->Start(frameDuration) : 0;
  });
}

extern "C" void ZD9_Stop(void) {
  zs::CallGuardVoid("ZD9_Stop", [] {
    if (CD9CoreModule* core = GetD9Core()) core->Stop();
  });
}

// The third argument is ignored, and the window and frame duration change places on the way to the
// core.
extern "C" void* ZD9_CreateMainRenderer(int width, int height, int, int frameDuration, HWND window,
                                        ZD9_DRAW_CALLBACK callback, void* user) {
  return zs::CallGuard("ZD9_CreateMainRenderer", (void*)nullptr, [&]() -> void* {
    CD9CoreModule* core = GetD9Core();
    if (!core) return nullptr;
    return core->CreateMainRenderer(width, height, window, frameDuration, callback, user);
  });
}

extern "C" void* ZD9_CreateChildRenderer(int width, int height, HWND window, ZD9_DRAW_CALLBACK callback, void* user) {
  return zs::CallGuard("ZD9_CreateChildRenderer", (void*)nullptr, [&]() -> void* {
    CD9CoreModule* core = GetD9Core();
    if (!core || !core->GetMainRenderer()) return nullptr;
    return core->CreateChildRenderer(width, height, window, callback, user);
  });
}

extern "C" int ZD9_MapChildRenderer(void* child, HWND window) {
  return zs::CallGuard("ZD9_MapChildRenderer", 0, [&] {
    CD9CoreModule* core = GetD9Core();
    // The handle is looked up instead of cast, so one that FindChild does not find gives 0 and is
    // not dereferenced here.
    CD9ChildRendererModule* c = core && child ? core->FindChild(child) : nullptr;
    return c ? c->Map(window) : 0;
  });
}

extern "C" int ZD9_UnmapChildRenderer(void* child, HWND window) {
  return zs::CallGuard("ZD9_UnmapChildRenderer", 0, [&] {
    CD9CoreModule* core = GetD9Core();
    CD9ChildRendererModule* c = core && child ? core->FindChild(child) : nullptr;
    if (!c) return 0;
    c->Unmap(window);
    return 1;
  });
}

extern "C" IDirect3DDevice9Ex* ZD9_GetInstance(void) {
  return zs::CallGuard("ZD9_GetInstance", (IDirect3DDevice9Ex*)nullptr, []() -> IDirect3DDevice9Ex* {
    // The device comes from the current main renderer, so a caller has to ask again once that
    // renderer has been replaced.
    CD9MainRendererModule* main = MainOf(GetD9Core());
    return main ? main->GetDevice() : nullptr;
  });
}

extern "C" void ZD9_DestroyRenderer(void* renderer) {
  zs::CallGuardVoid("ZD9_DestroyRenderer", [&] {
    CD9CoreModule* core = GetD9Core();
    if (!core || !renderer) return;
    // This has to precede the destruction: a muxer still bound would keep the address and later
    // call SetMP4Muxer on a deleted renderer. Other renderers skip it because this binding is made
    // for a main renderer.
    if (renderer == core->GetMainRenderer()) ReleaseMainRendererBindings(renderer);
    core->DestroyRenderer(renderer);
  });
}

extern "C" int ZD9_StartRenderer(void) {
  return zs::CallGuard("ZD9_StartRenderer", 0, [] {
    // No handle is taken: the call acts on whichever main renderer the core has now.
    // ZQS_StartD9Renderer is the form that names its renderer.
    CD9MainRendererModule* main = MainOf(GetD9Core());
    return main ? main->Start() : 0;
  });
}

extern "C" void ZD9_StopRenderer(void) {
  zs::CallGuardVoid("ZD9_StopRenderer", [] {
    if (CD9MainRendererModule* main = MainOf(GetD9Core())) main->Stop();
  });
}

extern "C" void* ZD9_CreateCapture(const WCHAR* devicePath, int width, int height, _ZQ_COLOR_FORMAT colorFormat,
                                   int frameDuration) {
  return zs::CallGuard("ZD9_CreateCapture", (void*)nullptr, [&]() -> void* {
    CD9CoreModule* core = GetD9Core();
    if (!core || !core->GetMainRenderer()) return nullptr;
    return core->CreateCapture(devicePath, width, height, colorFormat, frameDuration);
  });
}

extern "C" void ZD9_DestroyCapture(void* capture) {
  zs::CallGuardVoid("ZD9_DestroyCapture", [&] {
    CD9CoreModule* core = GetD9Core();
    if (core && capture) core->DestroyCapture(static_cast<CD9CaptureModule*>(capture));
  });
}

extern "C" void* ZD9_CreateImage(const WCHAR* path) {
  return zs::CallGuard("ZD9_CreateImage", (void*)nullptr, [&]() -> void* {
    CD9CoreModule* core = GetD9Core();
    if (!core || !core->GetMainRenderer()) return nullptr;
    return core->CreateImage(path);
  });
}

extern "C" void ZD9_DestroyImage(void* image) {
  zs::CallGuardVoid("ZD9_DestroyImage", [&] {
    CD9CoreModule* core = GetD9Core();
    if (core && image) core->DestroyImage(static_cast<CD9ImageModule*>(image));
  });
}

extern "C" void* ZD9_CreatePosition(void* renderer, void* texture) {
  return zs::CallGuard("ZD9_CreatePosition", (void*)nullptr, [&]() -> void* {
    CD9CoreModule* core = GetD9Core();
    if (!core || !renderer || !texture || !core->GetMainRenderer()) return nullptr;
    // The cast from a void pointer neither checks nor adjusts the address, so texture must point
    // exactly at a CD9TextureModule.
    return core->CreatePosition(renderer, static_cast<CD9TextureModule*>(texture));
  });
}

extern "C" int ZD9_SetPosition(void* position, int x, int y, int width, int height, int zorder, int alpha,
                               int visible) {
  return zs::CallGuard("ZD9_SetPosition", 0, [&] {
    // Null is the one handle rejected here. There is no lookup in the core, so the position must
    // still be alive.
    if (!position) return 0;
    return static_cast<CD9PositionModule*>(position)->SetPosition(x, y, width, height, zorder, alpha, visible);
  });
}

extern "C" void ZD9_DestroyPosition(void* position) {
  zs::CallGuardVoid("ZD9_DestroyPosition", [&] {
    CD9CoreModule* core = GetD9Core();
    if (core && position) core->DestroyPosition(static_cast<CD9PositionModule*>(position));
  });
}

int ZQS_StartD9Renderer(void* mainRenderer) {
  return zs::CallGuard("ZQS_StartD9Renderer", 0, [&] {
    return mainRenderer ? static_cast<CD9MainRendererModule*>(mainRenderer)->Start() : 0;
  });
}

void ZQS_StopD9Renderer(void* mainRenderer) {
  zs::CallGuardVoid("ZQS_StopD9Renderer", [&] {
    if (mainRenderer) static_cast<CD9MainRendererModule*>(mainRenderer)->Stop();
  });
}

extern "C" int ZD9_OpenH264Encoder(void* mainRenderer, const _H264_ENCODER_PARAM* param,
                                   ZD9_ENCODED_CALLBACK callback, void* user) {
  return zs::CallGuard("ZD9_OpenH264Encoder", 0, [&] {
    // The encoder should be open before ZD9_CreateMP4Muxer is called: binding a renderer without
    // one still yields a muxer, but no video track.
    if (!mainRenderer || !param) return 0;
    return static_cast<CD9MainRendererModule*>(mainRenderer)->OpenH264Encoder(param, callback, user);
  });
}

extern "C" void ZD9_CloseH264Encoder(void* mainRenderer) {
  zs::CallGuardVoid("ZD9_CloseH264Encoder", [&] {
    if (mainRenderer) static_cast<CD9MainRendererModule*>(mainRenderer)->CloseH264Encoder();
  });
}

extern "C" void* ZD9_CreateMP4Muxer(const WCHAR* path, int timeScale, void* mainRenderer, void* audioCapture) {
  return zs::CallGuard("ZD9_CreateMP4Muxer", (void*)nullptr, [&]() -> void* {
    if (!path) return nullptr;
    // Stopping or destroying the muxer detaches the renderer through this;
    // without it the renderer would go on writing into a deleted track.
    SetMainRendererMP4Unbinder(UnbindMainRenderer);
    // Either source may be null. A time scale of 0 becomes 1000 in the called function, which also
    // opens the file as recoverable and binds the audio on slot 0. The audio handle must be a
    // WASAPI one, since it is cast to CAudioCaptureEx unchecked.
    return CreateMainRendererMP4Muxer(path, timeScale, mainRenderer, BindMainRenderer,
                                      static_cast<CAudioCaptureEx*>(audioCapture));
  });
}
