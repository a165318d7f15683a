// Simulated video capture devices, for tests and the demo only.
//
// An installed device is listed by the system device enumerator in the video
// input category, parses back from its moniker display name and binds to a
// capture filter with one output pin. On Run the filter's streaming thread
// delivers one frame per frame period of the connected format, paced on the
// stand-in clock (so the virtual clock drives it). The first bytes of every
// frame carry its frame number (FrameNumberOf reads it back).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zqplatform/dshow.h"

namespace zqsim {

// One entry of a device's format list. A caps entry covers the size range
// minSize..maxSize (with the granularity) and the frame intervals
// minInterval..maxInterval; its media type carries width, height and
// frameDuration.
struct VideoFormat {
  GUID majorType = MEDIATYPE_Video;
  GUID subtype = MEDIASUBTYPE_YUY2;
  // GUID_NULL: a VideoInfo block (VideoInfo2 with videoInfo2 set); any other
  // format type carries a small opaque block.
  GUID formatType = GUID_NULL;
  bool videoInfo2 = false;
  DWORD compression = MAKEFOURCC('Y', 'U', 'Y', '2');
  WORD bitCount = 16;
  bool bitfieldMasks = false;  // three colour masks follow the header
  DWORD masks[3] = {0xFF0000, 0xFF00, 0xFF};
  int width = 640;
  int height = 480;
  LONGLONG frameDuration = 333333;
  SIZE minSize = {0, 0};  // {0, 0}: the entry's own size only
  SIZE maxSize = {0, 0};
  int granularityX = 0;
  int granularityY = 0;
  LONGLONG minInterval = 0;  // 0 and 0: the entry's own duration only
  LONGLONG maxInterval = 0;
  DWORD aspectX = 0;  // VideoInfo2 picture aspect
  DWORD aspectY = 0;
  // Nonzero: the device reports only this many bytes of format block (a
  // driver with a short block).
  ULONG formatBytes = 0;
};

struct VideoDevice {
  std::u16string friendlyName;
  std::u16string devicePath;  // "\\?\usb#vid_...#{...}\global"; the display name is "@device:pnp:" + this
  std::vector<VideoFormat> formats;
  bool streamConfig = true;     // the capture pin offers IAMStreamConfig
  bool reportCapabilities = true;  // the stream configuration lists the formats (else it reports none)
  bool captureCategory = true;  // the pin reports PIN_CATEGORY_CAPTURE (else PREVIEW)
  bool procAmp = true;          // the filter offers IAMVideoProcAmp
  bool propertyPages = true;    // filter and pin offer ISpecifyPropertyPages
  bool failPropertyBag = false;
  bool failFriendlyName = false;
  bool failDisplayName = false;
  bool failSetFormat = false;   // IAMStreamConfig::SetFormat answers E_FAIL
  int refuseConnects = 0;       // connection attempts refused before one succeeds
  LONG allocatorBuffers = 4;    // what the pin asks of the downstream allocator
  LONG allocatorAlign = 1;
  LONG allocatorPrefix = 0;
  bool runIntermediate = false;  // after Run the filter reports VFW_S_STATE_INTERMEDIATE
  LONGLONG firstFrameDelay = -1;  // 100 ns from Run to frame 0; -1: one frame period
  bool typeOnFirstSample = false;  // the first sample after Run carries the connection type
  bool noTimestamps = false;       // samples carry no start and stop time
  // When set, writes the frame's bytes instead of the frame-number stamp
  // (a picture a test can recognise); data holds length bytes.
  void (*fillFrame)(BYTE* data, LONG length, int64_t frame, void* user) = nullptr;
  void* fillUser = nullptr;
};

// The format list covering every colour format of the system's public
// interface (RGB24, RGB32, YUY2, YVYU, UYVY, VYUY, I420, NV12) with ranges,
// fixed sizes, several frame durations (one range reaching down to 1 ms), a
// VideoInfo2 entry with a 16:9 picture aspect, and entries that a consumer
// must pass over (MJPG, an MPEG-2 block, a non-video type).
std::vector<VideoFormat> StandardVideoFormats();
VideoDevice StandardVideoDevice(const std::u16string& friendlyName, const std::u16string& devicePath);

// Installs a device; returns its id (> 0). Devices are listed in the order
// they were added.
int AddVideoDevice(const VideoDevice& device);
void RemoveVideoDevice(int id);
void RemoveAllVideoDevices();
// Whether the system device enumerator class can be created at all.
void SetSystemDeviceEnumAvailable(bool available);

// The moniker display name of a device ("@device:pnp:" + device path).
std::u16string VideoDeviceDisplayName(int id);

// Observation and control of a device's capture filters.
int VideoDeviceFilterCount(int id);      // capture filters alive
bool VideoDeviceIsStreaming(int id);     // a streaming thread runs
int64_t VideoDeviceFramesDelivered(int id);
int VideoDeviceConnectAttempts(int id);
// The media type the pin was last connected with or set to (empty majortype
// when none); the caller frees it with FreeMediaType.
AM_MEDIA_TYPE VideoDeviceCurrentFormat(int id);
// Stops delivering while the graph keeps running (device unplugged); a
// later Run delivers again.
void UnplugVideoDevice(int id);
// The next count frames are delivered with an actual length of 0.
void SetVideoDeviceZeroLengthFrames(int id, int count);
// Current value of a proc amp property (-1 when unsupported).
LONG VideoDeviceProcAmpValue(int id, LONG property);

// The frame number stamped into a frame, -1 when the bytes carry none.
int64_t FrameNumberOf(const BYTE* data, int length);

}  // namespace zqsim

namespace zqsim {

// The standard simulated camera that an application knowing nothing of the
// simulation finds when the environment variable ZQSIM_DEVICES is "default"
// as the stand-in loads: a USB camera of the maker's own (so both device
// lists show it) with YUY2, NV12, I420 and RGB24 formats at 30 frames per
// second, the largest first.
VideoDevice DefaultVideoDevice();
// The friendly name of the default camera.
extern const char16_t* const kDefaultVideoDeviceName;
// Installs the default camera when it is not installed yet; returns its id.
int InstallDefaultVideoDevice();

}  // namespace zqsim
