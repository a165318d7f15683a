// One compositor frame on one core: two 1080p capture layers (YUY2, and
// RGB32 scaled down as a picture in picture) and a picture with alpha drawn
// into a 1920 x 1088 back buffer, with the clear and the present. Reports
// frames per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "ZQCompositor.h"
#include "compositor/D9Core.h"
#include "zqplatform/com.h"
#include "zqsim/video_devices.h"

namespace {

// Registers a simulated camera with a single 1080p format and returns the display name by which
// ZD9_CreateCapture finds it. n becomes one character of the device path, so it must be 0 to 9 and
// differ between devices.
std::u16string AddDevice(const GUID& subtype, DWORD compression, WORD bits, int n) {
  zqsim::VideoDevice d;
  d.friendlyName = u"Bench Cam";
  d.devicePath = u"\\\\?\\usb#vid_5a51&pid_0b0" + std::u16string(1, (char16_t)('0' + n)) +
                 u"#b#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
  zqsim::VideoFormat f;
  f.subtype = subtype;
  f.compression = compression;
  f.bitCount = bits;
  f.width = 1920;
  f.height = 1080;
  f.frameDuration = 333333;
  d.formats.push_back(f);
  // An hour in units of 100 ns is 36000000000, too large for 32 bits, hence the LL.
  d.firstFrameDelay = 3600LL * 10000000;  // the layers keep their creation picture
  return zqsim::VideoDeviceDisplayName(zqsim::AddVideoDevice(d));
}

// Writes a 32-bit BMP of 480 x 270: 54 header bytes and 518400 pixel bytes, 518454 in all.
std::string WriteBadge() {
  const int w = 480, h = 270;
  const size_t row = (size_t)w * 4;
  std::vector<uint8_t> f(54 + row * h, 0);
  // BMP fields are little-endian, so the low byte goes first whatever the host's byte order.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = (uint8_t)(v >> (8 * i));
  };
  f[0] = 'B', f[1] = 'M';
  put32(2, (uint32_t)f.size());
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  f[26] = 1;
  f[28] = 32;
  // Alpha rises from 0 at the left edge to 255 at the right, for instance 240 * 255 / 479 = 127
  // near the middle, so blending meets the whole range. The colour is constant.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put32(54 + y * row + 4 * x, (uint32_t)(x * 255 / (w - 1)) << 24 | 0x2080FF);
  std::string path = "/tmp/zq_compositor_bench_badge.bmp";
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return "";
  fwrite(f.data(), 1, f.size(), file);
  fclose(file);
  return path;
}

void BM_Compose1080p(benchmark::State& state) {
  CoInitialize(nullptr);
  ZD9_Init();
  void* main = ZD9_CreateMainRenderer(1920, 1080, 0, 333333, nullptr, nullptr, nullptr);
  std::u16string a = AddDevice(MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 1);
  std::u16string b = AddDevice(MEDIASUBTYPE_RGB32, BI_RGB, 32, 2);
  void* capA = ZD9_CreateCapture(a.c_str(), 1920, 1080, ZQ_COLOR_FORMAT_YUYV, 333333);
  void* capB = ZD9_CreateCapture(b.c_str(), 1920, 1080, ZQ_COLOR_FORMAT_RG32, 333333);
  std::string badge = WriteBadge();
  // Widening byte by byte is right because the path is plain ASCII.
  std::u16string wide(badge.begin(), badge.end());
  void* image = ZD9_CreateImage(wide.c_str());
  if (!main || !capA || !capB || !image) {
    state.SkipWithError("compositor set-up failed");
    return;
  }
  void* p1 = ZD9_CreatePosition(main, capA);
  void* p2 = ZD9_CreatePosition(main, capB);
  void* p3 = ZD9_CreatePosition(main, image);
  ZD9_SetPosition(p1, 0, 0, 1920, 1080, 2, 255, 1);
  // The second layer shrinks from 1920 x 1080 to 640 x 360, a third each way, while the badge
  // below keeps its own size of 480 x 270.
  ZD9_SetPosition(p2, 1200, 600, 640, 360, 1, 255, 1);
  ZD9_SetPosition(p3, 100, 700, 480, 270, 0, 255, 1);
  IDirect3DDevice9Ex* device = ZD9_GetInstance();
  // The main renderer's frame, drawn here on this thread.
  std::list<CD9TextureModule*> drawList = {static_cast<CD9TextureModule*>(capA), static_cast<CD9TextureModule*>(capB),
                                           static_cast<CD9TextureModule*>(image)};
  for (auto _ : state) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(255, 255, 0, 0), 1.0f, 0);
    device->BeginScene();
    // Blending is on just around the layers, so that the alpha of the badge takes effect.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    DrawLayers(drawList, main);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  // The positions go before the renderer they were made on, and the simulated cameras after
  // ZD9_Exit.
  ZD9_DestroyPosition(p1);
  ZD9_DestroyPosition(p2);
  ZD9_DestroyPosition(p3);
  ZD9_DestroyRenderer(main);
  ZD9_Exit();
  zqsim::RemoveAllVideoDevices();
  remove(badge.c_str());
  CoUninitialize();
}
// Wall-clock time also covers waiting and work on other threads, which the processor time of this
// thread would miss.
BENCHMARK(BM_Compose1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
