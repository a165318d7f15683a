// A recording process for the rebuild tests: records the default camera and
// microphone into a recoverable MP4 (argv[1]) in real time, reports on
// standard output how many access units and AAC frames it handed to the
// muxer, says "ready" after a second and records on until it is killed.
// With a second argument, files may grow to that many bytes only (a full
// disk): it then records for two seconds, ends the recording as an
// application does and says "ended".
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ZQStream.h"

namespace {
std::atomic<int> g_video{0}, g_audio{0};
void OnEncoded(const BYTE*, int, const ENCODED_FRAME_INFO*, int, void*) { ++g_video; }
void OnAac(const BYTE*, int, void*) { ++g_audio; }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return 2;
  if (argc == 3) {
    // A write past the limit then fails with EFBIG instead of ending the
    // process.
    signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = (rlim_t)atoll(argv[2]);
    struct rlimit r = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) return 7;
  }
  if (!ZQS_Initialize()) return 2;
  VIDEO_CAPTURE_INFO info;
  AUDIO_DEVICE_INFO mic;
  if (!ZQS_GetVideoCaptureInfo(0, &info) || !ZQS_GetAudioCaptureInfoEx(0, &mic)) return 3;
  void* video = ZQS_OpenVideoCapture(info.path);
  void* audio = ZQS_OpenAudioCaptureEx(mic.id);
  if (!video || !audio || !ZQS_SetVideoCaptureFormat(video, ZQ_COLOR_FORMAT_YUYV, 320, 240, 333333) ||
      !ZQS_SetAudioCaptureFormat(audio, 48000, 2, 480))
    return 4;
  _H264_ENCODER_PARAM p;
  memset(&p, 0, sizeof p);
  p.width = 320;
  p.height = 240;
  p.frameDuration = 333333;
  p.bitrate = 4000;
  p.targetUsage = 7;
  p.gopSize = 15;
  p.gopRefDistance = 1;
  p.lowLatency = 1;
  _AAC_ENCODER_PARAM aac = {2, 128000, 100, 0};
  if (!ZQS_OpenVideoH264Encoder(video, 0, &p, OnEncoded, nullptr) ||
      !ZQS_OpenAudioAACEncoder(audio, &aac, OnAac, nullptr))
    return 5;
  std::u16string path(argv[1], argv[1] + strlen(argv[1]));
  void* mp4 = ZQS_CreateMP4MuxerEx(path.c_str(), 90000, 1, video, audio, 0);
  if (!mp4 || !ZQS_StartMP4Muxer(mp4) || !ZQS_StartVideoCapture(video) || !ZQS_StartAudioCapture(audio)) return 6;
  for (int i = 0; argc == 3 && i < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (argc == 3) {
    ZQS_StopVideoCapture(video);
    ZQS_StopAudioCapture(audio);
    ZQS_StopMP4Muxer(mp4);
    ZQS_DestroyMP4Muxer(mp4);
    ZQS_CloseVideoH264Encoder(video, 0);
    ZQS_CloseAudioAACEncoder(audio);
    ZQS_CloseVideoCapture(video);
    ZQS_CloseAudioCapture(audio);
    ZQS_Uninitialize();
    printf("ended %d %d\n", g_video.load(), g_audio.load());
    return 0;
  }
  for (int i = 0;; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    printf("%s %d %d\n", i >= 10 ? "ready" : "recording", g_video.load(), g_audio.load());
    fflush(stdout);
  }
}
