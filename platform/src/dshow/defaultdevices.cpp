// The standard simulated camera, installed at load time when the
// environment asks for the default device set, so that an application that
// never calls the simulation's control interface still finds a device.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dshow/simvideo.h"
#include "zqsim/video_devices.h"

namespace zqsim {

const char16_t* const kDefaultVideoDeviceName = u"Zenquill Simulated Camera";

static VideoFormat DefaultEntry(GUID subtype, DWORD compression, WORD bits, int w, int h) {
  VideoFormat f;
  f.subtype = subtype;
  f.compression = compression;
  f.bitCount = bits;
  f.width = w;
  f.height = h;
  f.frameDuration = 333333;
  // 15 to 60 frames per second.
  f.minInterval = 166667;
  f.maxInterval = 666667;
  return f;
}

VideoDevice DefaultVideoDevice() {
  VideoDevice d;
  d.friendlyName = kDefaultVideoDeviceName;
  // A plug-and-play path of the maker's own USB hardware; the audio devices
  // of the same hardware share its instance part.
  d.devicePath = u"\\\\?\\usb#vid_5a51&pid_0001&mi_00#7&2f1c3a9&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
  VideoFormat yuy2 = DefaultEntry(MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 1280, 720);
  yuy2.minSize = {320, 240};
  yuy2.maxSize = {1920, 1080};
  yuy2.granularityX = yuy2.granularityY = 8;
  d.formats.push_back(yuy2);
  d.formats.push_back(DefaultEntry(MEDIASUBTYPE_NV12, MAKEFOURCC('N', 'V', '1', '2'), 12, 1920, 1080));
  d.formats.push_back(DefaultEntry(MEDIASUBTYPE_I420, MAKEFOURCC('I', '4', '2', '0'), 12, 640, 480));
  d.formats.push_back(DefaultEntry(MEDIASUBTYPE_RGB24, BI_RGB, 24, 640, 480));
  return d;
}

int InstallDefaultVideoDevice() {
  static std::mutex lock;
  std::lock_guard<std::mutex> lk(lock);
  for (const auto& d : zqsimvideo::Devices())
    if (d->config.friendlyName == kDefaultVideoDeviceName) return d->id;
  return AddVideoDevice(DefaultVideoDevice());
}

}  // namespace zqsim

namespace {

// Runs when the stand-in library is loaded, before the application's main.
__attribute__((constructor)) void InstallDefaultDevicesOnLoad() {
  const char* set = getenv("ZQSIM_DEVICES");
  if (set && strcmp(set, "default") == 0) zqsim::InstallDefaultVideoDevice();
}

}  // namespace
