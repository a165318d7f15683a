/*
 * Registers the overlay filter's COM class, creates the filter through COM, has it render the demo
 * script to PNG files, then releases, unregisters and shuts COM down in that order; the result is
 * 0 only if at least one frame was written.
 */
#include "captions.h"

#include <sys/stat.h>

#include <cstdio>

#include "CaptionOverlay.h"
#include "OverlayGraph.h"
#include "zqplatform/com.h"

// The overlay library is an in-process COM server: registration writes its
// class keys, and CoCreateInstance then loads it as COM would.
extern "C" HRESULT DllRegisterServer();
extern "C" HRESULT DllUnregisterServer();

int RunCaptionDemo(const std::string& dir) {
  // Makes only the last path component, so the parent must already exist.
  mkdir(dir.c_str(), 0755);
  CoInitialize(nullptr);
  // Stays 1 on each failure path, and those paths still reach the COM cleanup at the end.
  int result = 1;
  IBaseFilter* overlay = nullptr;
  HRESULT hr = DllRegisterServer();
  if (FAILED(hr)) {
    fprintf(stderr, "zqdemo: the caption overlay filter could not be registered (0x%08x)\n", (unsigned)hr);
  } else {
    hr = CoCreateInstance(CLSID_CC708Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&overlay);
    if (FAILED(hr) || !overlay) {
      fprintf(stderr, "zqdemo: the caption overlay filter could not be created (0x%08x)\n", (unsigned)hr);
    } else {
      printf("captions: a CEA-608 pop-on caption and a CEA-708 window through the overlay filter\n");
      const int written = capgraph::RenderScriptToPngs(overlay, capgraph::DemoCaptionScript(), dir, "caption_");
      if (written > 0) {
        printf("overlay frames written: %d (%s/caption_000.png ...)\n", written, dir.c_str());
        result = 0;
      } else {
        fprintf(stderr, "zqdemo: no overlay frame was written (%d)\n", written);
      }
      // Our reference goes before CoFreeUnusedLibraries and CoUninitialize, because a live object
      // keeps its server in use and must not be called once COM is shut down.
      overlay->Release();
    }
    DllUnregisterServer();
  }
  CoFreeUnusedLibraries();
  CoUninitialize();
  return result;
}
