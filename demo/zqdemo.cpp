// zqdemo: lists the capture devices and captures from the first camera for a
// few seconds through the library's exported C interface, then prints the
// frame rate and the frame times.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZQStream.h"

namespace {

const char* kHelp =
    "usage: zqdemo [--seconds N] [--help]\n"
    "\n"
    "Lists the video capture devices with their family and formats, then\n"
    "captures from the first camera for 3 seconds (or N) through the\n"
    "library's C interface and prints frames per second and frame times.\n"
    "\n"
    "Devices: without hardware the simulated device set is used. When\n"
    "ZQSIM_DEVICES is unset, zqdemo sets ZQSIM_DEVICES=default for itself,\n"
    "which installs one simulated camera when the platform library loads.\n";

std::string Narrow(const WCHAR* s) {
  std::string out;
  for (; s && *s; ++s) {
    const char16_t c = *s;
    if (c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      out += (char)(0xC0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3F));
    } else {
      out += (char)(0xE0 | (c >> 12));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}

const char* FamilyName(int type) {
  switch (type) {
    case 1: return "analogue decoder";
    case 2: return "HD capture card";
    case 3: return "USB capture (HID)";
    case 4: return "PCI Express card";
    default: return "unknown family";
  }
}

const char* const kColorNames[] = {"unknown", "RGB24", "RGB32", "YUYV", "YVYU", "UYVY", "VYUY", "I420", "NV12"};

std::string ColorList(uint32_t mask) {
  std::string s;
  for (int i = 1; i <= 8; ++i)
    if (mask & (1u << i)) s += std::string(s.empty() ? "" : " ") + kColorNames[i];
  return s.empty() ? "none" : s;
}

double Fps(int duration) { return duration > 0 ? 10000000.0 / duration : 0.0; }

struct Capture {
  std::mutex lock;
  std::vector<int64_t> times;
};

void OnFrame(const BYTE*, int, void* user, int64_t time) {
  auto* c = static_cast<Capture*>(user);
  std::lock_guard<std::mutex> lk(c->lock);
  c->times.push_back(time);
}

// The simulated device set is chosen by the environment before the platform
// library loads, so the program starts itself again with it set.
void EnsureDeviceSet(char** argv) {
  if (getenv("ZQSIM_DEVICES")) return;
  setenv("ZQSIM_DEVICES", "default", 1);
  execv("/proc/self/exe", argv);
  // Still here: go on without simulated devices.
}

int Run(int seconds) {
  if (!ZQS_Initialize()) printf("note: not every device list could be built\n");
  const int count = ZQS_GetVideoCaptureCount();
  printf("video capture devices: %d\n", count);
  if (count == 0) {
    printf(
        "No capture device was found. Connect a capture device, or run with\n"
        "ZQSIM_DEVICES=default to use the simulated camera (zqdemo sets it\n"
        "itself when the variable is unset).\n");
    ZQS_Uninitialize();
    return 2;
  }
  VIDEO_CAPTURE_INFO_EX first;
  for (int i = 0; i < count; ++i) {
    VIDEO_CAPTURE_INFO_EX info;
    memset(&info, 0, sizeof info);
    if (!ZQS_GetVideoCaptureInfoEx(i, &info)) {
      printf("  [%d] (no information)\n", i);
      continue;
    }
    if (i == 0) first = info;
    printf("  [%d] %s\n", i, Narrow(info.name).c_str());
    printf("      family: %s (%d), model code %d\n", FamilyName(info.deviceType), info.deviceType, info.modelCode);
    printf("      formats: %s\n", ColorList(info.colorFormatMask).c_str());
    printf("      first format: %dx%d to %dx%d, %.2f to %.2f frames/s\n", info.minWidth, info.minHeight,
           info.maxWidth, info.maxHeight, Fps(info.maxFrameDuration), Fps(info.minFrameDuration));
  }
  if (count > 0 && first.name[0] == 0) {
    ZQS_Uninitialize();
    return 1;
  }

  void* h = ZQS_OpenVideoCapture(first.path);
  if (!h) {
    printf("cannot open %s\n", Narrow(first.name).c_str());
    ZQS_Uninitialize();
    return 1;
  }
  int color = 0, width = 0, height = 0, duration = 0;
  if (!ZQS_GetVideoCaptureFormat(h, &color, &width, &height, &duration) ||
      !ZQS_SetVideoCaptureFormat(h, color, width, height, duration)) {
    printf("the camera offers no usable format\n");
    ZQS_CloseVideoCapture(h);
    ZQS_Uninitialize();
    return 1;
  }
  printf("capturing from [0] for %d s: %s %dx%d at %.2f frames/s\n", seconds,
         color >= 0 && color <= 8 ? kColorNames[color] : "?", width, height, Fps(duration));
  Capture capture;
  ZQS_SetVideoCaptureCallbackEx(h, OnFrame, &capture, 0);
  if (!ZQS_StartVideoCapture(h)) {
    printf("the capture did not start\n");
    ZQS_CloseVideoCapture(h);
    ZQS_Uninitialize();
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  ZQS_StopVideoCapture(h);
  ZQS_CloseVideoCapture(h);
  ZQS_Uninitialize();

  const std::vector<int64_t>& t = capture.times;
  printf("frames: %zu\n", t.size());
  if (t.size() < 2) {
    printf("too few frames to measure\n");
    return 1;
  }
  const double span = (double)(t.back() - t.front()) / 1e7;
  printf("frames per second: %.2f\n", span > 0 ? (double)(t.size() - 1) / span : 0.0);
  int64_t shortest = INT64_MAX, longest = 0;
  for (size_t i = 1; i < t.size(); ++i) {
    shortest = std::min(shortest, t[i] - t[i - 1]);
    longest = std::max(longest, t[i] - t[i - 1]);
  }
  printf("frame times (ms on the library clock):");
  for (size_t i = 0; i < t.size() && i < 6; ++i) printf(" %.1f", (double)t[i] / 1e4);
  printf("%s\n", t.size() > 6 ? " ..." : "");
  printf("frame interval: %.2f to %.2f ms\n", (double)shortest / 1e4, (double)longest / 1e4);
  printf("done\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 3;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      fputs(kHelp, stdout);
      return 0;
    }
    if (!strcmp(argv[i], "--seconds") && i + 1 < argc) {
      seconds = atoi(argv[++i]);
      if (seconds < 1 || seconds > 3600) {
        fprintf(stderr, "zqdemo: --seconds takes 1 to 3600\n");
        return 64;
      }
      continue;
    }
    fprintf(stderr, "zqdemo: unknown argument %s (try --help)\n", argv[i]);
    return 64;
  }
  EnsureDeviceSet(argv);
  return Run(seconds);
}
