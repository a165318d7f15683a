// Internal registry of the simulated video capture devices, shared by the
// device enumerator, the monikers and the capture filter.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zqplatform/dshow.h"
#include "zqsim/video_devices.h"

namespace zqsimvideo {

struct ProcAmpProperty {
  LONG min, max, step, def, caps, value, flags;
};

struct DeviceState {
  int id = 0;
  zqsim::VideoDevice config;
  std::u16string displayName;
  std::mutex lock;  // guards procAmp and currentFormat
  std::map<LONG, ProcAmpProperty> procAmp;
  // The last format set or connected: the record and its block (kept off
  // task memory, so that tests counting task memory see only the system's).
  AM_MEDIA_TYPE currentFormat{};  // pbFormat unused; empty majortype when none
  std::vector<BYTE> currentBlock;
  std::atomic<int> filters{0};
  std::atomic<bool> streaming{false};
  std::atomic<bool> unplugged{false};
  std::atomic<int> zeroLengthFrames{0};
  std::atomic<int> connectAttempts{0};
  std::atomic<int64_t> framesDelivered{0};
  // Copies the current format into a new type (task memory); false when none.
  bool CopyCurrent(AM_MEDIA_TYPE* out) {
    if (currentFormat.majortype == GUID_NULL) return false;
    AM_MEDIA_TYPE t = currentFormat;
    t.pbFormat = currentBlock.empty() ? nullptr : currentBlock.data();
    t.cbFormat = (ULONG)currentBlock.size();
    t.pUnk = nullptr;
    return SUCCEEDED(CopyMediaType(out, &t));
  }
};

std::vector<std::shared_ptr<DeviceState>> Devices();
// Case-insensitive match on the display name, as device paths are.
std::shared_ptr<DeviceState> FindByDisplayName(const WCHAR* name);
HRESULT CreateCaptureFilter(const std::shared_ptr<DeviceState>& device, IBaseFilter** filter);

// Image bytes of one frame at the stride the device writes.
LONG FrameBytes(const zqsim::VideoFormat& f, LONG width, LONG height);

}  // namespace zqsimvideo
