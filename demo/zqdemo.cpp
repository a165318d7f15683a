// zqdemo: lists the capture devices, then records the first camera and the
// first microphone for ten seconds through the library's exported C
// interface: an MP4 (H.264 and AAC, recoverable) and an AVI (raw video and
// PCM, through the AVI muxer module). It shows a progress line while it
// records, then the frame rate and frame times, and what it wrote as ffprobe
// reads it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "ZQStream.h"
#include "captions.h"
#include "mux/AVIMuxerModule.h"

namespace {

const char* kHelp =
    "usage: zqdemo [--seconds N] [--out DIR] [--captions] [--help]\n"
    "\n"
    "Lists the video and audio capture devices, then records the first\n"
    "camera and the first microphone for 10 seconds (or N) through the\n"
    "library's C interface into DIR/zqdemo.mp4 (H.264 and AAC, recoverable)\n"
    "and DIR/zqdemo.avi (raw video and PCM), with a snapshot of its first\n"
    "frames in DIR/zqdemo.jpg; DIR is zqdemo-out unless given.\n"
    "Prints frames per second, frame times and each file as ffprobe reads it.\n"
    "Then decodes a short caption stream through the caption overlay filter\n"
    "and writes its overlay frames as PNG into DIR/captions; with --captions\n"
    "it does only that.\n"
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

// What the callbacks see while recording: frame times, counts, and the raw
// frames and PCM blocks waiting for the AVI. The callbacks only copy: they
// run on the capture threads, which must not wait for the disk; the main
// loop hands what waits to the AVI module's sinks.
struct Capture {
  std::mutex lock;
  std::vector<int64_t> times;
  int frameBytes = 0;
  bool toAvi = false;
  std::vector<std::vector<BYTE>> pendingVideo;
  std::vector<BYTE> pendingAudio;
  long long audioBytes = 0;
  int encoded = 0;
  int aac = 0;
};

void OnFrame(const BYTE* frame, int, void* user, int64_t time) {
  auto* c = static_cast<Capture*>(user);
  std::lock_guard<std::mutex> lk(c->lock);
  c->times.push_back(time);
  if (c->toAvi) c->pendingVideo.emplace_back(frame, frame + c->frameBytes);
}

void OnAudio(const BYTE* data, int length, void* user) {
  auto* c = static_cast<Capture*>(user);
  std::lock_guard<std::mutex> lk(c->lock);
  c->audioBytes += length;
  if (c->toAvi) c->pendingAudio.insert(c->pendingAudio.end(), data, data + length);
}

// Writes what the callbacks left into the AVI, outside their lock.
void DrainToAvi(Capture& c, IVoIPSink* video, IVoIPSink* audio) {
  std::vector<std::vector<BYTE>> frames;
  std::vector<BYTE> pcm;
  {
    std::lock_guard<std::mutex> lk(c.lock);
    frames.swap(c.pendingVideo);
    pcm.swap(c.pendingAudio);
  }
  for (const auto& f : frames)
    if (video) video->OnData(f.data(), (int)f.size(), nullptr, 0);
  if (audio && !pcm.empty()) audio->OnData(pcm.data(), (int)pcm.size(), nullptr, 0);
}

void OnEncoded(const BYTE*, int, const ENCODED_FRAME_INFO*, int, void* user) {
  auto* c = static_cast<Capture*>(user);
  std::lock_guard<std::mutex> lk(c->lock);
  ++c->encoded;
}

void OnAac(const BYTE*, int, void* user) {
  auto* c = static_cast<Capture*>(user);
  std::lock_guard<std::mutex> lk(c->lock);
  ++c->aac;
}

std::u16string Wide(const std::string& s) {
  std::u16string w;
  for (unsigned char ch : s) w += (char16_t)ch;
  return w;
}

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

// What ffprobe reads in a file: one line per stream, then the container.
void ShowProbe(const std::string& path) {
  printf("%s (%.1f MB), as ffprobe reads it:\n", path.c_str(), FileSize(path) / 1e6);
  // The path is ours, but it is quoted whole; a quote in it is not passed to
  // a shell.
  if (path.find('\'') != std::string::npos) {
    printf("  (not probed: the path holds a quote)\n");
    return;
  }
  const std::string cmd =
      "ffprobe -v error -count_packets -show_entries "
      "stream=index,codec_type,codec_name,width,height,pix_fmt,sample_rate,channels,nb_read_packets,duration:"
      "format=format_name,duration -of compact=p=0 '" +
      path + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    printf("  (ffprobe could not be run)\n");
    return;
  }
  char line[512];
  bool any = false;
  while (fgets(line, sizeof line, p)) {
    printf("  %s", line);
    any = true;
  }
  const int status = pclose(p);
  if (!any || status != 0) printf("  (ffprobe is not installed or could not read the file)\n");
}

// The simulated device set is chosen by the environment before the platform
// library loads, so the program starts itself again with it set.
void EnsureDeviceSet(char** argv) {
  if (getenv("ZQSIM_DEVICES")) return;
  setenv("ZQSIM_DEVICES", "default", 1);
  execv("/proc/self/exe", argv);
  // Still here: go on without simulated devices.
}

int Run(int seconds, const std::string& outDir) {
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

  const int audioCount = ZQS_GetAudioCaptureCount();
  printf("audio capture devices: %d\n", audioCount);
  AUDIO_DEVICE_INFO mic;
  memset(&mic, 0, sizeof mic);
  for (int i = 0; i < audioCount; ++i) {
    AUDIO_DEVICE_INFO info;
    if (!ZQS_GetAudioCaptureInfoEx(i, &info)) continue;
    if (i == 0) mic = info;
    printf("  [%d] %s\n", i, Narrow(info.name).c_str());
  }

  void* h = ZQS_OpenVideoCapture(first.path);
  if (!h) {
    printf("cannot open %s\n", Narrow(first.name).c_str());
    ZQS_Uninitialize();
    return 1;
  }
  int color = 0, width = 0, height = 0, duration = 0;
  if (!ZQS_GetVideoCaptureFormat(h, &color, &width, &height, &duration)) {
    printf("the camera offers no usable format\n");
    ZQS_CloseVideoCapture(h);
    ZQS_Uninitialize();
    return 1;
  }
  // 640 x 480 YUYV keeps the raw AVI at 18 MB a second.
  if (ZQS_TestVideoCaptureFormat(h, ZQ_COLOR_FORMAT_YUYV, 640, 480, duration)) {
    color = ZQ_COLOR_FORMAT_YUYV;
    width = 640;
    height = 480;
  }
  if (!ZQS_SetVideoCaptureFormat(h, color, width, height, duration)) {
    printf("the camera offers no usable format\n");
    ZQS_CloseVideoCapture(h);
    ZQS_Uninitialize();
    return 1;
  }
  void* a = mic.id[0] ? ZQS_OpenAudioCaptureEx(mic.id) : nullptr;
  if (a && !ZQS_SetAudioCaptureFormat(a, 48000, 2, 480)) {
    ZQS_CloseAudioCapture(a);
    a = nullptr;
  }
  if (!a) printf("no microphone: the recordings hold video only\n");

  Capture capture;
  capture.frameBytes = color == ZQ_COLOR_FORMAT_YUYV ? width * height * 2 : 0;
  ZQS_SetVideoCaptureCallbackEx(h, OnFrame, &capture, 0);
  if (a) ZQS_SetAudioCaptureCallback(a, OnAudio, &capture);

  // The encoders come first: the MP4 muxer takes its tracks from them.
  const float fps = (float)Fps(duration);
  _H264_ENCODER_PARAM param;
  memset(&param, 0, sizeof param);
  param.width = width;
  param.height = height;
  param.frameDuration = duration;
  param.bitrate = CalcH264Bitrate(1, width, height, fps);
  param.targetUsage = 7;
  param.gopSize = (int)(fps * 2 + 0.5f);
  param.gopRefDistance = 1;
  // Low latency: each frame comes back at once, so the recording's end
  // loses no frame still inside the encoder.
  param.lowLatency = 1;
  const int encoder = ZQS_OpenVideoH264Encoder(h, 0, &param, OnEncoded, &capture);
  if (!encoder) printf("no H.264 encoder for this format: the MP4 holds no video\n");
  _AAC_ENCODER_PARAM aac = {2, 128000, 100, 0};
  if (a && !ZQS_OpenAudioAACEncoder(a, &aac, OnAac, &capture)) printf("no AAC encoder: the MP4 holds no audio\n");

  mkdir(outDir.c_str(), 0755);
  const std::string mp4Path = outDir + "/zqdemo.mp4";
  const std::string snapshotPath = outDir + "/zqdemo.jpg";
  remove(snapshotPath.c_str());
  const std::string aviPath = outDir + "/zqdemo.avi";
  void* mp4 = ZQS_CreateMP4MuxerEx(Wide(mp4Path).c_str(), 90000, 1, h, a, 0);
  if (!mp4) printf("cannot create %s\n", mp4Path.c_str());
  IAVIMuxerModule* avi = nullptr;
  IVoIPSink* aviVideo = nullptr;
  IVoIPSink* aviAudio = nullptr;
  if (capture.frameBytes && IAVIMuxerModule::Create(Wide(aviPath).c_str(), avi)) {
    IVoIPSink* sink = nullptr;
    if (avi->AddVideoStream(&sink, 0, 0, (_ZQ_COLOR_FORMAT)color, width, height, duration)) aviVideo = sink;
    if (a && avi->AddAudioStream(&sink, 48000, 2, 16)) aviAudio = sink;
    if (avi->Start()) {
      capture.toAvi = true;
    } else {
      printf("cannot create %s\n", aviPath.c_str());
      aviVideo = aviAudio = nullptr;
    }
  } else {
    printf("no AVI recording for this format\n");
  }

  printf("recording [0] for %d s: %s %dx%d at %.2f frames/s, H.264 at %d kbit/s\n", seconds,
         color >= 0 && color <= 8 ? kColorNames[color] : "?", width, height, Fps(duration), param.bitrate);
  if (mp4) {
    ZQS_H264EncoderForceKeyFrame(h, 0);
    ZQS_StartMP4Muxer(mp4);
  }
  if (!ZQS_StartVideoCapture(h)) {
    printf("the capture did not start\n");
  } else {
    if (a && !ZQS_StartAudioCapture(a)) printf("the microphone did not start\n");
    const auto begin = std::chrono::steady_clock::now();
    bool snapshotAsked = false;
    for (int tick = 1;; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      DrainToAvi(capture, aviVideo, aviAudio);
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      // One picture of the camera as a JPEG file, written by the snapshot
      // writer's own thread from the next frame.
      if (!snapshotAsked) {
        snapshotAsked = true;
        if (!ZQS_VideoCaptureCreateSnapShot(h, Wide(snapshotPath).c_str(), 85)) printf("\nno snapshot was taken\n");
      }
      if (tick % 10 != 0 && elapsed < seconds) continue;
      size_t frames;
      long long audioBytes;
      int encoded, aacFrames;
      {
        std::lock_guard<std::mutex> lk(capture.lock);
        frames = capture.times.size();
        audioBytes = capture.audioBytes;
        encoded = capture.encoded;
        aacFrames = capture.aac;
      }
      printf("\rrecording %4.1f / %d s: %zu frames, %d H.264, %.1f s of audio, %d AAC | MP4 %.1f MB, AVI %.1f MB ",
             std::min(elapsed, (double)seconds), seconds, frames, encoded, audioBytes / 192000.0, aacFrames,
             FileSize(mp4Path) / 1e6, FileSize(aviPath) / 1e6);
      fflush(stdout);
      if (elapsed >= seconds) break;
    }
    printf("\n");
    // The snapshot writer may still be busy on a crowded machine: the
    // capture keeps delivering until its picture is on disk.
    for (int i = 0; snapshotAsked && i < 200 && FileSize(snapshotPath) <= 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      DrainToAvi(capture, aviVideo, aviAudio);
    }
  }
  // Producers stop before what they write into goes.
  ZQS_StopVideoCapture(h);
  if (a) ZQS_StopAudioCapture(a);
  if (mp4) {
    ZQS_StopMP4Muxer(mp4);
    ZQS_DestroyMP4Muxer(mp4);
  }
  // The captures are stopped: what still waits goes into the AVI, then it
  // is finished.
  DrainToAvi(capture, aviVideo, aviAudio);
  if (avi) avi->Destroy();
  ZQS_CloseVideoH264Encoder(h, 0);
  ZQS_CloseVideoCapture(h);
  if (a) {
    ZQS_CloseAudioAACEncoder(a);
    ZQS_CloseAudioCapture(a);
  }
  ZQS_Uninitialize();

  const std::vector<int64_t>& t = capture.times;
  printf("frames: %zu\n", t.size());
  if (t.size() < 2) {
    printf("too few frames to measure\n");
    return 1;
  }
  const double span = (double)(t.back() - t.front()) / 1e7;
  printf("frames per second: %.2f\n", span > 0 ? (double)(t.size() - 1) / span : 0.0);
  // The count above depends on the machine: a live source drops the frames
  // it could not deliver while the machine was busy. The times the device
  // gave the frames that came do not: each lies on its frame grid, so the
  // greatest common step of the intervals is the device's frame duration.
  int64_t shortest = INT64_MAX, longest = 0, step = 0;
  bool ordered = true;
  for (size_t i = 1; i < t.size(); ++i) {
    const int64_t d = t[i] - t[i - 1];
    if (d <= 0) ordered = false;
    shortest = std::min(shortest, d);
    longest = std::max(longest, d);
    step = std::gcd(step, d);
  }
  if (!ordered) printf("the frame times do not increase\n");
  if (step > 0) {
    printf("frame rate on the device's clock: %.2f frames per second (%zu frames in %lld slots of %.2f ms)\n",
           1e7 / (double)step, t.size(), (long long)((t.back() - t.front()) / step + 1), (double)step / 1e4);
  }
  printf("frame times (ms on the library clock):");
  for (size_t i = 0; i < t.size() && i < 6; ++i) printf(" %.1f", (double)t[i] / 1e4);
  printf("%s\n", t.size() > 6 ? " ..." : "");
  printf("frame interval: %.2f to %.2f ms\n", (double)shortest / 1e4, (double)longest / 1e4);
  if (mp4) ShowProbe(mp4Path);
  if (avi) ShowProbe(aviPath);
  if (FileSize(snapshotPath) > 0) printf("snapshot: %s (%.1f KB)\n", snapshotPath.c_str(), FileSize(snapshotPath) / 1e3);
  printf("done\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  bool captionsOnly = false;
  std::string outDir = "zqdemo-out";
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
    if (!strcmp(argv[i], "--captions")) {
      captionsOnly = true;
      continue;
    }
    if (!strcmp(argv[i], "--out") && i + 1 < argc) {
      outDir = argv[++i];
      continue;
    }
    fprintf(stderr, "zqdemo: unknown argument %s (try --help)\n", argv[i]);
    return 64;
  }
  mkdir(outDir.c_str(), 0755);
  if (captionsOnly) return RunCaptionDemo(outDir + "/captions");
  EnsureDeviceSet(argv);
  const int result = Run(seconds, outDir);
  if (result != 0) return result;
  return RunCaptionDemo(outDir + "/captions");
}
