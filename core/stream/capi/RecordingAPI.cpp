// The exported functions of WASAPI audio capture, of the H.264 and AAC
// encoders of capture handles, and of MP4 and AVI recording. Every handle is
// the address of its object; a NULL handle gives 0, NULL or nothing.
#include <cmath>
#include <mutex>
#include <new>
#include <set>

#include "MP4Interface.h"
#include "MfxEncoder.h"
#include "ZQStream.h"
#include "audiodevices/AudioCaptureEx.h"
#include "audiodevices/DSoundCaptureEx.h"
#include "capi/RecordingBindings.h"
#include "capture/DShowCaptureEx.h"
#include "mux/AVIFile2.h"
#include "mux/MP4MuxerModule.h"
#include "zs/system/callguard.h"

namespace {

CAudioCaptureEx* Audio(void* handle) { return static_cast<CAudioCaptureEx*>(handle); }
CDShowCaptureEx* Video(void* handle) { return static_cast<CDShowCaptureEx*>(handle); }
CMP4MuxerModule* Muxer(void* handle) { return static_cast<CMP4MuxerModule*>(handle); }
CAVIFile2* Recorder(void* handle) { return static_cast<CAVIFile2*>(handle); }

// The muxers and recorders alive, so that a capture handle closed while
// bound can be detached from them. Lock order: this lock, then a capture's.
std::mutex g_liveLock;
std::set<CMP4MuxerModule*> g_muxers;
std::set<CAVIFile2*> g_recorders;
// The recorders whose bound audio capture is a DirectSound handle: both kinds
// of audio handle reach ZQS_CreateAVIMuxer through the same argument.
std::set<CAVIFile2*> g_dsoundRecorders;
void (*g_unbindMainRenderer)(void*) = nullptr;
void (*g_unbindVideoMixer)(void*) = nullptr;

// Detaches a recorder's audio capture, whichever kind it is. Called with the
// live lock held.
void UnbindAVIAudio(CAVIFile2* file) {
  if (!file->m_boundAudioCapture) return;
  if (g_dsoundRecorders.erase(file))
    static_cast<CDSoundCaptureEx*>(file->m_boundAudioCapture)->SetAVIFile(nullptr);
  else
    Audio(file->m_boundAudioCapture)->SetAVIFile(nullptr);
  file->m_boundAudioCapture = nullptr;
}

// Detaches every producer from a muxer, in the order video, WASAPI audio,
// main renderer, DirectSound audio. Called with the live lock held.
void UnbindMP4(CMP4MuxerModule* muxer) {
  if (muxer->m_boundVideoCapture) {
    Video(muxer->m_boundVideoCapture)->SetMP4VideoSink(nullptr, muxer->m_boundEncoderSlot);
    muxer->m_boundVideoCapture = nullptr;
  }
  if (muxer->m_boundAudioCapture) {
    Audio(muxer->m_boundAudioCapture)->SetMP4AudioSink(nullptr, muxer->m_boundEncoderSlot);
    muxer->m_boundAudioCapture = nullptr;
  }
  if (muxer->m_boundMainRenderer) {
    if (g_unbindMainRenderer) g_unbindMainRenderer(muxer->m_boundMainRenderer);
    muxer->m_boundMainRenderer = nullptr;
  }
  if (muxer->m_boundVideoMixer) {
    if (g_unbindVideoMixer) g_unbindVideoMixer(muxer->m_boundVideoMixer);
    muxer->m_boundVideoMixer = nullptr;
  }
  if (muxer->m_boundDSoundCapture) {
    static_cast<CDSoundCaptureEx*>(muxer->m_boundDSoundCapture)->SetMP4AudioSink(nullptr);
    muxer->m_boundDSoundCapture = nullptr;
  }
}

void UnbindAVI(CAVIFile2* file) {
  if (file->m_boundVideoCapture) {
    Video(file->m_boundVideoCapture)->SetAVIFile(nullptr);
    file->m_boundVideoCapture = nullptr;
  }
  UnbindAVIAudio(file);
}

}  // namespace

// Shared with the DirectSound handle's functions.
CMP4MuxerModule* CreateBoundMP4Muxer(const WCHAR* path, int timeScale, int recoverable, void* videoCapture,
                                     void* audioCapture, CDSoundCaptureEx* dsoundCapture, int slot) {
  auto* muxer = new (std::nothrow) CMP4MuxerModule();
  if (!muxer) return nullptr;
  if (!muxer->Open(path, timeScale ? timeScale : 1000, 1, recoverable)) {
    muxer->Release();
    delete muxer;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_liveLock);
  // Captures are bound even when no track results: a slot without an
  // encoder or an audio handle without its AAC encoder adds none.
  if (videoCapture) {
    Video(videoCapture)->SetMP4VideoSink(muxer, slot);
    muxer->m_boundVideoCapture = videoCapture;
  }
  if (audioCapture) {
    Audio(audioCapture)->SetMP4AudioSink(muxer, slot);
    muxer->m_boundAudioCapture = audioCapture;
  }
  if (dsoundCapture) {
    dsoundCapture->SetMP4AudioSink(muxer);
    muxer->m_boundDSoundCapture = dsoundCapture;
  }
  muxer->m_boundEncoderSlot = slot;
  g_muxers.insert(muxer);
  return muxer;
}

void SetVideoMixerMP4Unbinder(void (*unbind)(void* mixer)) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  g_unbindVideoMixer = unbind;
}

void ReleaseVideoMixerBindings(void* mixer) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  for (CMP4MuxerModule* muxer : g_muxers)
    if (muxer->m_boundVideoMixer == mixer) {
      if (g_unbindVideoMixer) g_unbindVideoMixer(mixer);
      muxer->m_boundVideoMixer = nullptr;
    }
}

void ReleaseVideoCaptureBindings(CDShowCaptureEx* capture) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  for (CMP4MuxerModule* muxer : g_muxers)
    if (muxer->m_boundVideoCapture == capture) {
      capture->SetMP4VideoSink(nullptr, muxer->m_boundEncoderSlot);
      muxer->m_boundVideoCapture = nullptr;
    }
  for (CAVIFile2* file : g_recorders)
    if (file->m_boundVideoCapture == capture) {
      capture->SetAVIFile(nullptr);
      file->m_boundVideoCapture = nullptr;
    }
}

void ReleaseAudioCaptureBindings(CAudioCaptureEx* capture) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  for (CMP4MuxerModule* muxer : g_muxers)
    if (muxer->m_boundAudioCapture == capture) {
      capture->SetMP4AudioSink(nullptr, muxer->m_boundEncoderSlot);
      muxer->m_boundAudioCapture = nullptr;
    }
  for (CAVIFile2* file : g_recorders)
    if (file->m_boundAudioCapture == capture && !g_dsoundRecorders.count(file)) UnbindAVIAudio(file);
}

void ReleaseDSoundCaptureBindings(CDSoundCaptureEx* capture) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  for (CMP4MuxerModule* muxer : g_muxers)
    if (muxer->m_boundDSoundCapture == capture) {
      capture->SetMP4AudioSink(nullptr);
      muxer->m_boundDSoundCapture = nullptr;
    }
  for (CAVIFile2* file : g_recorders)
    if (file->m_boundAudioCapture == capture && g_dsoundRecorders.count(file)) UnbindAVIAudio(file);
}

CMP4MuxerModule* CreateMainRendererMP4Muxer(const WCHAR* path, int timeScale, void* mainRenderer,
                                            int (*bindRenderer)(void*, CMP4MuxerModule*),
                                            CAudioCaptureEx* audioCapture) {
  auto* muxer = new (std::nothrow) CMP4MuxerModule();
  if (!muxer) return nullptr;
  if (!muxer->Open(path, timeScale ? timeScale : 1000, 1, 1)) {
    muxer->Release();
    delete muxer;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_liveLock);
  // The video track comes first; either source is bound even when it adds
  // no track (no open encoder), like the captures' recordings.
  if (mainRenderer && bindRenderer) {
    bindRenderer(mainRenderer, muxer);
    muxer->m_boundMainRenderer = mainRenderer;
  }
  if (audioCapture) {
    audioCapture->SetMP4AudioSink(muxer, 0);
    muxer->m_boundAudioCapture = audioCapture;
  }
  muxer->m_boundEncoderSlot = 0;
  g_muxers.insert(muxer);
  return muxer;
}

void ReleaseMainRendererBindings(void* renderer) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  for (CMP4MuxerModule* muxer : g_muxers)
    if (muxer->m_boundMainRenderer == renderer) {
      if (g_unbindMainRenderer) g_unbindMainRenderer(renderer);
      muxer->m_boundMainRenderer = nullptr;
    }
}

void SetMainRendererMP4Unbinder(void (*unbind)(void*)) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  g_unbindMainRenderer = unbind;
}

// The default bit rate for a picture size and rate: a table rate for
// 720 x 576 at 25 frames per second, scaled by size and rate.
extern "C" int CalcH264Bitrate(int qualityIndex, int width, int height, float framesPerSecond) {
  static const int kBase[4] = {3456, 1728, 864, 576};
  // An index outside the table or a picture or rate that is not positive
  // has no rate.
  if (qualityIndex < 0 || qualityIndex > 3 || width <= 0 || height <= 0 || !(framesPerSecond > 0) ||
      !std::isfinite(framesPerSecond))
    return 0;
  const float pixels = (float)width * (float)height;
  const float ratio = pixels / 414720.0f;
  const float sizeFactor = pixels <= 414720.0f ? powf(ratio, 0.7925f) : powf(ratio, 0.65f);
  const float rateFactor = powf(framesPerSecond / 25.0f, 0.65f);
  const double kbps = (double)sizeFactor * kBase[qualityIndex] * rateFactor;
  if (!(kbps < 2.0e9)) return 0;
  const int64_t truncated = (int64_t)kbps;
  const int64_t rounded = (truncated + 31) / 32 * 32;
  return rounded > INT32_MAX ? 0 : (int)rounded;
}

// WASAPI audio capture.

extern "C" void* ZQS_OpenAudioCaptureEx(const WCHAR* endpointId) {
  return zs::CallGuard("ZQS_OpenAudioCaptureEx", (void*)nullptr, [&]() -> void* {
    auto* audio = new (std::nothrow) CAudioCaptureEx();
    if (!audio) return nullptr;
    if (!audio->Open(endpointId)) {
      delete audio;
      return nullptr;
    }
    return audio;
  });
}

extern "C" void ZQS_CloseAudioCapture(void* handle) {
  zs::CallGuardVoid("ZQS_CloseAudioCapture", [&] {
    if (!handle) return;
    ReleaseAudioCaptureBindings(Audio(handle));
    Audio(handle)->Close();
    delete Audio(handle);
  });
}

extern "C" int ZQS_SetAudioCaptureFormat(void* handle, int sampleRate, int channels, int framesPerBlock) {
  return zs::CallGuard("ZQS_SetAudioCaptureFormat", 0,
                       [&] { return handle ? Audio(handle)->SetFormat(sampleRate, channels, framesPerBlock) : 0; });
}

extern "C" int ZQS_SetAudioCaptureCallback(void* handle, AUDIO_CAPTURE_CALLBACK callback, void* user) {
  return zs::CallGuard("ZQS_SetAudioCaptureCallback", 0, [&] {
    if (!handle) return 0;
    Audio(handle)->SetCallback(callback, user);
    return 1;
  });
}

extern "C" int ZQS_SetAudioCaptureCallbackEx(void* handle, AUDIO_CAPTURE_CALLBACK_EX callback, void* user) {
  return zs::CallGuard("ZQS_SetAudioCaptureCallbackEx", 0, [&] {
    if (!handle) return 0;
    Audio(handle)->SetCallbackEx(callback, user);
    return 1;
  });
}

extern "C" int ZQS_StartAudioCapture(void* handle) {
  return zs::CallGuard("ZQS_StartAudioCapture", 0, [&] { return handle ? Audio(handle)->Start() : 0; });
}

extern "C" int ZQS_StopAudioCapture(void* handle) {
  return zs::CallGuard("ZQS_StopAudioCapture", 0, [&] {
    if (!handle) return 0;
    Audio(handle)->Stop();
    return 1;
  });
}

extern "C" int ZQS_SetAudioWaveFileOutput(void* handle, const WCHAR* path) {
  return zs::CallGuard("ZQS_SetAudioWaveFileOutput", 0,
                       [&] { return handle ? Audio(handle)->SetWaveFileOutput(path) : 0; });
}

// The monitor functions answer 1 also when the monitor could not start: it
// is then simply off.
extern "C" int ZQS_SetAudioMonitorEx(void* handle, int on, const GUID* renderDevice) {
  return zs::CallGuard("ZQS_SetAudioMonitorEx", 0, [&] {
    if (!handle) return 0;
    if (on)
      Audio(handle)->StartMonitor(renderDevice);
    else
      Audio(handle)->StopMonitor();
    return 1;
  });
}

extern "C" int ZQS_SetAudioMonitor(void* handle, int on) { return ZQS_SetAudioMonitorEx(handle, on, nullptr); }

extern "C" int ZQS_SetAudioMeterCallback(void* handle, AUDIO_METER_CALLBACK callback, void* user) {
  return zs::CallGuard("ZQS_SetAudioMeterCallback", 0, [&] {
    if (!handle) return 0;
    Audio(handle)->SetMeterCallback(callback, user);
    return 1;
  });
}

extern "C" int ZQS_SetAudioMeterCallbackEx(void* handle, AUDIO_METER_CALLBACK_EX callback, void* user) {
  return zs::CallGuard("ZQS_SetAudioMeterCallbackEx", 0, [&] {
    if (!handle) return 0;
    Audio(handle)->SetMeterCallbackEx(callback, user);
    return 1;
  });
}

// Encoders.

extern "C" int ZQS_IsSupportH264HD(void) { return zs::CallGuard("ZQS_IsSupportH264HD", 0, [] { return IsSupportH264HD(); }); }

extern "C" int ZQS_OpenVideoH264Encoder(void* handle, int slot, const _H264_ENCODER_PARAM* param,
                                        ENCODED_FRAME_CALLBACK callback, void* user) {
  return zs::CallGuard("ZQS_OpenVideoH264Encoder", 0,
                       [&] { return handle ? Video(handle)->OpenH264Encoder(param, callback, user, slot) : 0; });
}

extern "C" int ZQS_H264EncoderForceKeyFrame(void* handle, int slot) {
  return zs::CallGuard("ZQS_H264EncoderForceKeyFrame", 0,
                       [&] { return handle ? Video(handle)->ForceKeyFrame(slot) : 0; });
}

extern "C" void ZQS_CloseVideoH264Encoder(void* handle, int slot) {
  zs::CallGuardVoid("ZQS_CloseVideoH264Encoder", [&] {
    if (handle) Video(handle)->CloseH264Encoder(slot);
  });
}

extern "C" int ZQS_OpenAudioAACEncoder(void* handle, const _AAC_ENCODER_PARAM* param, AAC_FRAME_CALLBACK callback,
                                       void* user) {
  return zs::CallGuard("ZQS_OpenAudioAACEncoder", 0,
                       [&] { return handle ? Audio(handle)->OpenAACEncoder(param, callback, user) : 0; });
}

extern "C" int ZQS_SetAudioAACEncoderCallback(void* handle, ENCODED_FRAME_CALLBACK callback, void* user) {
  return zs::CallGuard("ZQS_SetAudioAACEncoderCallback", 0, [&] {
    if (!handle) return 0;
    Audio(handle)->SetAACCallback(callback, user);
    return 1;
  });
}

extern "C" void ZQS_CloseAudioAACEncoder(void* handle) {
  zs::CallGuardVoid("ZQS_CloseAudioAACEncoder", [&] {
    if (handle) Audio(handle)->CloseAACEncoder();
  });
}

// AVI recording.

extern "C" void* ZQS_CreateAVIMuxer(const WCHAR* path, void* videoCapture, void* audioCapture) {
  return zs::CallGuard("ZQS_CreateAVIMuxer", (void*)nullptr, [&]() -> void* {
    auto* file = new (std::nothrow) CAVIFile2();
    if (!file) return nullptr;
    if (!file->Create(path)) {
      delete file;
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_liveLock);
    // Captures are bound even when their format cannot be recorded.
    if (videoCapture) {
      file->m_boundVideoCapture = videoCapture;
      Video(videoCapture)->SetAVIFile(file);
    }
    if (audioCapture) {
      file->m_boundAudioCapture = audioCapture;
      if (IsDSoundCaptureHandle(audioCapture)) {
        g_dsoundRecorders.insert(file);
        static_cast<CDSoundCaptureEx*>(audioCapture)->SetAVIFile(file);
      } else {
        Audio(audioCapture)->SetAVIFile(file);
      }
    }
    g_recorders.insert(file);
    return file;
  });
}

extern "C" int ZQS_StartAVIMuxer(void* handle) {
  return zs::CallGuard("ZQS_StartAVIMuxer", 0, [&] { return handle ? Recorder(handle)->Begin() : 0; });
}

extern "C" void ZQS_StopAVIMuxer(void* handle) {
  zs::CallGuardVoid("ZQS_StopAVIMuxer", [&] {
    if (!handle) return;
    std::lock_guard<std::mutex> lock(g_liveLock);
    UnbindAVI(Recorder(handle));
  });
}

extern "C" void ZQS_DestroyAVIMuxer(void* handle) {
  zs::CallGuardVoid("ZQS_DestroyAVIMuxer", [&] {
    if (!handle) return;
    {
      std::lock_guard<std::mutex> lock(g_liveLock);
      // A recorder destroyed before its stop is unbound first: the captures
      // would go on writing into a deleted recorder.
      UnbindAVI(Recorder(handle));
      g_recorders.erase(Recorder(handle));
      g_dsoundRecorders.erase(Recorder(handle));
    }
    Recorder(handle)->Close();
    delete Recorder(handle);
  });
}

// MP4 recording.

extern "C" void* ZQS_CreateMP4MuxerEx(const WCHAR* path, int timeScale, int recoverable, void* videoCapture,
                                      void* audioCapture, int slot) {
  return zs::CallGuard("ZQS_CreateMP4MuxerEx", (void*)nullptr, [&]() -> void* {
    return CreateBoundMP4Muxer(path, timeScale, recoverable, videoCapture, audioCapture, nullptr, slot);
  });
}

extern "C" int ZQS_StartMP4Muxer(void* handle) {
  return zs::CallGuard("ZQS_StartMP4Muxer", 0, [&] { return handle ? Muxer(handle)->Start() : 0; });
}

// Pause only stops the muxer taking samples: every binding stays.
extern "C" int ZQS_PauseMP4Muxer(void* handle) {
  return zs::CallGuard("ZQS_PauseMP4Muxer", 0, [&] {
    if (!handle) return 0;
    Muxer(handle)->Stop();
    return 1;
  });
}

extern "C" int ZQS_ResumeMP4Muxer(void* handle) {
  return zs::CallGuard("ZQS_ResumeMP4Muxer", 0, [&] { return handle ? Muxer(handle)->Start() : 0; });
}

extern "C" void ZQS_StopMP4Muxer(void* handle) {
  zs::CallGuardVoid("ZQS_StopMP4Muxer", [&] {
    if (!handle) return;
    {
      std::lock_guard<std::mutex> lock(g_liveLock);
      UnbindMP4(Muxer(handle));
    }
    Muxer(handle)->Stop();
  });
}

extern "C" void ZQS_DestroyMP4Muxer(void* handle) {
  zs::CallGuardVoid("ZQS_DestroyMP4Muxer", [&] {
    if (!handle) return;
    {
      std::lock_guard<std::mutex> lock(g_liveLock);
      // Destroying deletes the stream sinks the captures write into: a
      // muxer destroyed before its stop is unbound first.
      UnbindMP4(Muxer(handle));
      g_muxers.erase(Muxer(handle));
    }
    Muxer(handle)->Release();
    delete Muxer(handle);
  });
}

extern "C" void ZQS_ReCloseBadMP4(const WCHAR* mp4Path, const WCHAR* sideFilePath) {
  zs::CallGuardVoid("ZQS_ReCloseBadMP4", [&] {
    if (mp4Path) MP4Close2(mp4Path, sideFilePath, 0);
  });
}

// Functions of the earlier interface generation: exported for programs
// that still link them, they take whatever they are given and do nothing.
extern "C" void* ZQS_OpenAudioCapture(...) { return nullptr; }
extern "C" int ZQS_IsSupportH264(...) { return 0; }
extern "C" void* ZQS_CreateH264Encoder(...) { return nullptr; }
extern "C" void* ZQS_CreateH264EncoderEx(...) { return nullptr; }
extern "C" int ZQS_SetVideoCaptureEncoderOutput(...) { return 0; }
extern "C" int ZQS_SetH264EncoderCallback(...) { return 0; }
extern "C" int ZQS_H264EncoderGetExtraData(...) { return 0; }
extern "C" void* ZQS_CreateMP4Muxer(...) { return nullptr; }
extern "C" int ZQS_MP4MuxerAddVideoStream(...) { return 0; }
extern "C" int ZQS_MP4MuxerAddAudioStream(...) { return 0; }
extern "C" int ZQS_MP4MuxerPutFrame(...) { return 0; }
extern "C" void ZQS_DestroyH264Encoder(...) {}
