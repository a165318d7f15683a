// The core library's exported C interface: initialisation, device lists and
// video capture handles. Every function answers 1 for success and 0 for
// failure, Open functions a handle or NULL; a NULL handle makes every
// function return 0, NULL or nothing. Text is UTF-16, NUL-terminated.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ColorFormat.h"
#include "EncodedFrame.h"
#include "zqplatform/com.h"
#include "zqplatform/win32.h"

// One video capture device of the list. Names longer than a field are cut to
// 255 characters.
struct VIDEO_CAPTURE_INFO {
  int32_t modelCode;   // 1 to 20 from the model table, 0 when no row matches
  int32_t deviceType;  // device family (0 none, 1 CVBS, 2 HD, 3 HID, 4 Torvex)
  WCHAR name[256];     // friendly name
  WCHAR path[256];     // device path: the key ZQS_OpenVideoCapture takes
};

// The same, with the capabilities of the device's first format entry and the
// set of colour formats it offers.
struct VIDEO_CAPTURE_INFO_EX {
  int32_t modelCode;
  int32_t deviceType;
  WCHAR name[256];
  WCHAR path[256];
  int32_t minWidth;
  int32_t maxWidth;
  int32_t widthStep;
  int32_t minHeight;
  int32_t maxHeight;
  int32_t heightStep;
  int32_t minFrameDuration;  // 100-nanosecond units
  int32_t maxFrameDuration;
  uint32_t colorFormatMask;  // bit n: some entry has colour format n
};

// Records shared with the library's own layers. The library's build takes
// them from the layer headers that define them (ZQ_STREAM_LAYER_RECORDS); an
// application gets the same layouts here.
#ifdef ZQ_STREAM_LAYER_RECORDS
#include "H264EncoderParam.h"
#include "audiodevices/AudioDeviceInfo.h"
#include "audiodevices/AudioTypes.h"
#else
// One audio capture endpoint or DirectSound device.
struct AUDIO_DEVICE_INFO {
  WCHAR name[256];  // friendly name or description
  GUID device;      // DirectSound device GUID; not written for endpoints
  WCHAR id[256];    // endpoint id (the key of the audio open) or module name
};

// An audio device that belongs to the same hardware as a video device. The
// two texts are valid during the callback only.
struct RELATED_AUDIO_DEVICE_INFO {
  int32_t isCapture;  // 1 capture, 0 render
  int32_t waveDeviceId;
  GUID deviceId;
  const WCHAR* description;
  const WCHAR* interfacePath;
};

static_assert(sizeof(AUDIO_DEVICE_INFO) == 1040, "AUDIO_DEVICE_INFO");
static_assert(offsetof(AUDIO_DEVICE_INFO, device) == 512, "AUDIO_DEVICE_INFO device");
static_assert(offsetof(AUDIO_DEVICE_INFO, id) == 528, "AUDIO_DEVICE_INFO id");
static_assert(offsetof(RELATED_AUDIO_DEVICE_INFO, deviceId) == 8, "RELATED_AUDIO_DEVICE_INFO");
static_assert(offsetof(RELATED_AUDIO_DEVICE_INFO, description) == 24, "RELATED_AUDIO_DEVICE_INFO texts");
static_assert(sizeof(RELATED_AUDIO_DEVICE_INFO) == 24 + 2 * sizeof(void*), "RELATED_AUDIO_DEVICE_INFO");
typedef void (*RELATED_AUDIO_DEVICE_CALLBACK)(const RELATED_AUDIO_DEVICE_INFO* info, void* user);

// H.264 parameters of an encoder slot.
struct _H264_ENCODER_PARAM {
  int32_t width;
  int32_t height;
  int32_t frameDuration;   // 100-nanosecond units per frame, above 0
  int32_t bitrate;         // kbit/s
  int32_t targetUsage;     // 1 best quality, 4 balanced, 7 best speed
  int32_t codecProfile;    // 0: the encoder's choice
  int32_t gopSize;         // 0: the encoder's choice
  int32_t gopRefDistance;  // 1: no B frames; 0: the encoder's choice
  int32_t outputWidth;     // 0: the input size
  int32_t outputHeight;
  int32_t lowLatency;
};
static_assert(sizeof(_H264_ENCODER_PARAM) == 44, "_H264_ENCODER_PARAM");

// PCM blocks of an audio capture handle; time is in 100-nanosecond units of
// the library clock (0 for converted PCM).
typedef void (*AUDIO_CAPTURE_CALLBACK)(const BYTE* data, int length, void* user);
typedef void (*AUDIO_CAPTURE_CALLBACK_EX)(const BYTE* data, int length, void* user, int64_t time);
// Levels run from 0 (silence) to 100 (full scale).
typedef void (*AUDIO_METER_CALLBACK)(int level, void* user);
typedef void (*AUDIO_METER_CALLBACK_EX)(int left, int right, void* user);
typedef void (*AAC_FRAME_CALLBACK)(const BYTE* data, int length, void* user);
// Encoded frames of an H.264 encoder slot or an AAC encoder: info carries
// 90 kHz times and infoSize is 32.
#ifndef ZQ_ENCODED_FRAME_CALLBACK_DEFINED
#define ZQ_ENCODED_FRAME_CALLBACK_DEFINED
typedef void (*ENCODED_FRAME_CALLBACK)(const BYTE* data, int length, const ENCODED_FRAME_INFO* info, int infoSize,
                                       void* user);
#endif

// AAC settings of an audio capture handle's encoder.
struct _AAC_ENCODER_PARAM {
  int32_t objectType;    // 2: low complexity
  int32_t bitrate;       // bits per second for all channels together
  int32_t quantqual;     // the encoder's quantiser quality
  int32_t outputFormat;  // 0 raw frames, 1 frames with ADTS headers
};
static_assert(sizeof(_AAC_ENCODER_PARAM) == 16, "_AAC_ENCODER_PARAM");
#endif  // ZQ_STREAM_LAYER_RECORDS

// Picture adjustment of a capture device; the property is a
// VideoProcAmpProperty number (brightness 0 ... gain 9).
struct VIDEO_PROC_AMP_VALUE {
  int32_t min;
  int32_t max;
  int32_t step;
  int32_t defaultValue;
  int32_t flags;  // current control flags: 1 auto, 2 manual
  int32_t value;
};

static_assert(sizeof(VIDEO_CAPTURE_INFO) == 1032, "VIDEO_CAPTURE_INFO");
static_assert(offsetof(VIDEO_CAPTURE_INFO, name) == 8, "VIDEO_CAPTURE_INFO name");
static_assert(offsetof(VIDEO_CAPTURE_INFO, path) == 520, "VIDEO_CAPTURE_INFO path");
static_assert(sizeof(VIDEO_CAPTURE_INFO_EX) == 1068, "VIDEO_CAPTURE_INFO_EX");
static_assert(offsetof(VIDEO_CAPTURE_INFO_EX, minWidth) == 1032, "VIDEO_CAPTURE_INFO_EX capabilities");
static_assert(offsetof(VIDEO_CAPTURE_INFO_EX, minFrameDuration) == 1056, "VIDEO_CAPTURE_INFO_EX durations");
static_assert(offsetof(VIDEO_CAPTURE_INFO_EX, colorFormatMask) == 1064, "VIDEO_CAPTURE_INFO_EX mask");
static_assert(sizeof(VIDEO_PROC_AMP_VALUE) == 24, "VIDEO_PROC_AMP_VALUE");


// Frame callbacks of a video capture handle. The frame is valid during the
// call only; its size is the format the application set. time is in
// 100-nanosecond units on the library clock.
typedef void (*VIDEO_CAPTURE_CALLBACK)(const BYTE* frame, int stride, void* user);
typedef void (*VIDEO_CAPTURE_CALLBACK_EX)(const BYTE* frame, int stride, void* user, int64_t time);

// Initialisation. ZQS_InitializeCore keeps C++ linkage: applications link it
// by its decorated name.
int ZQS_InitializeCore();

extern "C" {

int ZQS_Initialize(void);
void ZQS_Uninitialize(void);
int ZQS_RefreshDevices(void);

// Video devices. The Info functions open the device to learn its family and
// formats, so they take as long as an open.
int ZQS_GetVideoCaptureCount(void);
int ZQS_GetVideoCaptureInfo(int index, VIDEO_CAPTURE_INFO* info);
int ZQS_GetVideoCaptureInfoEx(int index, VIDEO_CAPTURE_INFO_EX* info);
// Calls callback for every DirectSound capture and render device of the same
// hardware as the video device at devicePath, on the caller's thread.
int ZQS_EnumRelatedAudioDevice(const WCHAR* devicePath, RELATED_AUDIO_DEVICE_CALLBACK callback, void* user);

// Audio devices: capture endpoints and DirectSound render devices.
int ZQS_GetAudioCaptureCount(void);
int ZQS_GetAudioCaptureInfo(int index, WCHAR name[256]);
int ZQS_GetAudioCaptureInfoEx(int index, AUDIO_DEVICE_INFO* info);
int ZQS_GetDSoundRendererCount(void);
int ZQS_GetDSoundRendererInfo(int index, AUDIO_DEVICE_INFO* info);

// Video capture handles.
void* ZQS_OpenVideoCapture(const WCHAR* devicePath);
void ZQS_CloseVideoCapture(void* handle);
int ZQS_ShowVideoCapturePropertyDialog(void* handle, HWND parent);
int ZQS_ShowVideoCapturePinPropertyDialog(void* handle, HWND parent);
// The caller closes the property handle with ZQP_ClosePropertyHandle.
void* ZQS_OpenVideoCapturePropertyHandle(void* handle);
// The interface is returned with a reference the caller releases.
int ZQS_QueryInterface(void* handle, REFIID iid, void** object);
int ZQS_TestVideoCaptureFormat(void* handle, int colorFormat, int width, int height, int frameDuration);
// Called while the capture is not started.
int ZQS_SetVideoCaptureFormat(void* handle, int colorFormat, int width, int height, int frameDuration);
// Each pointer may be NULL.
int ZQS_GetVideoCaptureFormat(void* handle, int* colorFormat, int* width, int* height, int* frameDuration);
// 1 (the default): a period without a new frame delivers the last one again.
int ZQS_SetVideoCaptureBuffering(void* handle, int repeat);
int ZQS_GetVideoCaptureAMPValue(void* handle, int property, VIDEO_PROC_AMP_VALUE* value);
int ZQS_SetVideoCaptureAMPValue(void* handle, int property, int value, int flags);
// The two callbacks share one user value. The plain one clears direct
// delivery; with directDelivery 1 frames arrive on the device's streaming
// thread as they come, without a delivery thread.
int ZQS_SetVideoCaptureCallback(void* handle, VIDEO_CAPTURE_CALLBACK callback, void* user);
int ZQS_SetVideoCaptureCallbackEx(void* handle, VIDEO_CAPTURE_CALLBACK_EX callback, void* user, int directDelivery);
int ZQS_StartVideoCapture(void* handle);
int ZQS_StopVideoCapture(void* handle);
int ZQS_IsVideoCaptureStarted(void* handle);
// Still pictures of the next frames: JPEG when the name ends in ".jpg", else
// BMP; with count above 1 the path is a pattern for the picture index.
int ZQS_VideoCaptureCreateSnapShot(void* handle, const WCHAR* path, int quality);
int ZQS_VideoCaptureCreateSnapShotEx(void* handle, const WCHAR* path, int count, int quality);


// WASAPI audio capture handles. The id is an endpoint id from
// ZQS_GetAudioCaptureInfoEx. The monitor functions answer 1 also when the
// monitor could not start.
void* ZQS_OpenAudioCaptureEx(const WCHAR* endpointId);
void ZQS_CloseAudioCapture(void* handle);
int ZQS_SetAudioCaptureFormat(void* handle, int sampleRate, int channels, int framesPerBlock);
int ZQS_SetAudioCaptureCallback(void* handle, AUDIO_CAPTURE_CALLBACK callback, void* user);
int ZQS_SetAudioCaptureCallbackEx(void* handle, AUDIO_CAPTURE_CALLBACK_EX callback, void* user);
int ZQS_StartAudioCapture(void* handle);
int ZQS_StopAudioCapture(void* handle);
// NULL ends the WAV recording.
int ZQS_SetAudioWaveFileOutput(void* handle, const WCHAR* path);
int ZQS_SetAudioMonitor(void* handle, int on);
// renderDevice: a DirectSound device GUID from ZQS_GetDSoundRendererInfo.
int ZQS_SetAudioMonitorEx(void* handle, int on, const GUID* renderDevice);
int ZQS_SetAudioMeterCallback(void* handle, AUDIO_METER_CALLBACK callback, void* user);
int ZQS_SetAudioMeterCallbackEx(void* handle, AUDIO_METER_CALLBACK_EX callback, void* user);

// Encoders: four H.264 slots per video capture handle, one AAC encoder per
// audio capture handle. Encoders are opened before an MP4 muxer is created
// on them.
int ZQS_IsSupportH264HD(void);
int ZQS_OpenVideoH264Encoder(void* videoCapture, int slot, const _H264_ENCODER_PARAM* param,
                             ENCODED_FRAME_CALLBACK callback, void* user);
int ZQS_H264EncoderForceKeyFrame(void* videoCapture, int slot);
void ZQS_CloseVideoH264Encoder(void* videoCapture, int slot);
int ZQS_OpenAudioAACEncoder(void* audioCapture, const _AAC_ENCODER_PARAM* param, AAC_FRAME_CALLBACK callback,
                            void* user);
int ZQS_SetAudioAACEncoderCallback(void* audioCapture, ENCODED_FRAME_CALLBACK callback, void* user);
void ZQS_CloseAudioAACEncoder(void* audioCapture);

// AVI recording of raw video and PCM: Create binds the captures, Start
// opens the file, Stop unbinds, Destroy finishes the file (and unbinds what
// is still bound).
void* ZQS_CreateAVIMuxer(const WCHAR* path, void* videoCapture, void* audioCapture);
int ZQS_StartAVIMuxer(void* recorder);
void ZQS_StopAVIMuxer(void* recorder);
void ZQS_DestroyAVIMuxer(void* recorder);

// MP4 recording of a slot's H.264 and the audio handle's AAC. A time scale
// of 0 means 1000. With recoverable set, a side file "<path>.info" lets
// ZQS_ReCloseBadMP4 rebuild a recording that never finished. Pause drops
// samples until Resume and keeps every binding.
void* ZQS_CreateMP4MuxerEx(const WCHAR* path, int timeScale, int recoverable, void* videoCapture,
                           void* audioCapture, int slot);
int ZQS_StartMP4Muxer(void* muxer);
int ZQS_PauseMP4Muxer(void* muxer);
int ZQS_ResumeMP4Muxer(void* muxer);
void ZQS_StopMP4Muxer(void* muxer);
void ZQS_DestroyMP4Muxer(void* muxer);
void ZQS_ReCloseBadMP4(const WCHAR* mp4Path, const WCHAR* sideFilePath);

// The default H.264 bit rate in kbit/s for quality 0 (best) to 3; 0 for an
// index outside that range.
int CalcH264Bitrate(int qualityIndex, int width, int height, float framesPerSecond);

// DirectSound audio capture handles. info of ZQS_GetAudioCaptureInfo3: 256
// characters of description, then the device GUID's 16 bytes.
int ZQS_GetAudioCaptureCount3(void);
int ZQS_GetAudioCaptureInfo3(int index, WCHAR info[264]);
// NULL: the default capture device. The handle is opened by the format.
void* ZQS_OpenAudioCapture3(const GUID* device);
void ZQS_CloseAudioCapture3(void* handle);
int ZQS_SetAudioCaptureFormat3(void* handle, int rate, int channels, int framesPerBlock, int blocks);
int ZQS_SetAudioCaptureCallback3(void* handle, AUDIO_CAPTURE_CALLBACK callback, void* user);
int ZQS_StartAudioCapture3(void* handle);
int ZQS_StopAudioCapture3(void* handle);
int ZQS_SetAudioWaveFileOutput3(void* handle, const WCHAR* path);
int ZQS_SetAudioMonitor3(void* handle, int on);
int ZQS_SetAudioMonitor3Ex(void* handle, int on, const GUID* renderDevice);
int ZQS_SetAudioMeterCallback3(void* handle, AUDIO_METER_CALLBACK callback, void* user);
int ZQS_SetAudioMeterCallbackEx3(void* handle, AUDIO_METER_CALLBACK_EX callback, void* user);
// The second argument is not read: the encoder has fixed settings.
int ZQS_OpenAudioAACEncoder3(void* handle, const void* unused, AAC_FRAME_CALLBACK callback, void* user);
int ZQS_SetAudioAACEncoderCallback3(void* handle, ENCODED_FRAME_CALLBACK callback, void* user);
void ZQS_CloseAudioAACEncoder3(void* handle);
void* ZQS_CreateMP4MuxerEx3(const WCHAR* path, int timeScale, int recoverable, void* videoCapture,
                            void* dsoundCapture, int slot);

// The earlier interface generation: these do nothing and answer 0 (NULL).
void* ZQS_OpenAudioCapture(...);
int ZQS_IsSupportH264(...);
void* ZQS_CreateH264Encoder(...);
void* ZQS_CreateH264EncoderEx(...);
int ZQS_SetVideoCaptureEncoderOutput(...);
int ZQS_SetH264EncoderCallback(...);
int ZQS_H264EncoderGetExtraData(...);
void* ZQS_CreateMP4Muxer(...);
int ZQS_MP4MuxerAddVideoStream(...);
int ZQS_MP4MuxerAddAudioStream(...);
int ZQS_MP4MuxerPutFrame(...);
void ZQS_DestroyH264Encoder(...);

}  // extern "C"
