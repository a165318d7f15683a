// Finds a camera, captures a few frames from it and shuts down: what the
// smallest application of the SDK does. Prints "user_app: ok" on success.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "ZQStream.h"

namespace {
std::mutex g_lock;
int g_frames = 0;
int g_stride = 0;
void OnFrame(const BYTE* frame, int stride, void*, int64_t) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (frame) ++g_frames;
  g_stride = stride;
}
int Frames() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_frames;
}
}  // namespace

int main() {
  if (!ZQS_Initialize() || ZQS_GetVideoCaptureCount() < 1) {
    printf("user_app: no camera\n");
    return 1;
  }
  VIDEO_CAPTURE_INFO info;
  if (!ZQS_GetVideoCaptureInfo(0, &info)) return 1;
  void* capture = ZQS_OpenVideoCapture(info.path);
  if (!capture) return 1;
  int ok = ZQS_SetVideoCaptureFormat(capture, ZQ_COLOR_FORMAT_YUYV, 640, 480, 333333) &&
           ZQS_SetVideoCaptureCallbackEx(capture, OnFrame, nullptr, 0) && ZQS_StartVideoCapture(capture);
  for (int i = 0; ok && i < 200 && Frames() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ZQS_StopVideoCapture(capture);
  ZQS_CloseVideoCapture(capture);
  ZQS_Uninitialize();
  if (!ok || Frames() < 5 || g_stride != 1280) {
    printf("user_app: %d frames, stride %d\n", Frames(), g_stride);
    return 1;
  }
  printf("user_app: ok\n");
  return 0;
}
