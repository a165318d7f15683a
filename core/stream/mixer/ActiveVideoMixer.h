// The active video mixer: a timed task counting in microseconds that, every
// tick, pulls the newest frame of each channel from its capture, draws the
// channels into the canvas in z-order, blends the overlays on top and pushes
// the canvas to one output sink. It does not scale.
#pragma once

#include <atomic>
#include <map>
#include <vector>

#include "ColorFormat.h"
#include "TimedTask.h"
#include "VoIPFramework.h"
#include "mixer/VideoMixer.h"

// Rectangles are inclusive: (0, 0, 639, 479) is 640 x 480.
struct MixerChannelLayout {
  int32_t channelId;
  RECT source;
  RECT destination;
  int32_t alpha;  // low byte: 0 not drawn, 255 opaque
  int32_t zOrder;
};
static_assert(sizeof(MixerChannelLayout) == 44, "MixerChannelLayout");

struct MixerOverlayPosition {
  int32_t overlayId;
  int32_t x;
  int32_t y;
};
static_assert(sizeof(MixerOverlayPosition) == 12, "MixerOverlayPosition");

class IActiveVideoMixerCallback {
 public:
  virtual void OnMixTick(int value) = 0;
};

class CActiveVideoMixer : public CTimedTask {
 public:
  struct CHANNEL_DATA {
    CVideoMixerChannel channel;
    IVoIPSourceEx* source = nullptr;
    UINT_PTR token = 0;
    const BYTE* pixels = nullptr;
    const void* info = nullptr;
    int length = 0;
    int infoSize = 0;
  };
  struct OVERLAY_DATA {
    CVideoMixerAlphaImage image;
  };

  CActiveVideoMixer(int width, int height, DWORD fourcc, float framesPerSecond);
  ~CActiveVideoMixer() override;

  int AddChannel(int width, int height, DWORD fourcc, IVoIPSourceEx* source);
  void DelChannel(int id);
  // Deletes every channel whose frames come from `source` (a capture being
  // closed); returns how many went.
  int DelChannelsOf(IVoIPSourceEx* source);
  void SetChannels(const MixerChannelLayout* entries, int count);
  int AddOverlay(int width, int height, const BYTE* argb, int stride, int topDown);
  void SetPositions(const MixerOverlayPosition* entries, int count);
  void DelOverlay(int id);
  void SetOutput(IVoIPSink* sink);
  void SetTickCallback(IActiveVideoMixerCallback* callback, int value);
  int Run();
  void MixStop();

  // 1 when the canvas exists (the format has one and it could be made).
  int HasCanvas() const { return m_canvas.GetBuffer() ? 1 : 0; }
  const CVideoMixer& Canvas() const { return m_canvas; }
  // Test hook: one tick on the caller's thread.
  int TickOnce() { return OnTimedTask(); }

 protected:
  int OnTimedTaskStart() override;
  int OnTimedTask() override;
  void OnTimedTaskStop() override;

  CVoIPCritSec m_tickLock;
  IActiveVideoMixerCallback* m_tickCallback;
  int m_tickValue;
  CVoIPCritSec m_channelLock;
  std::map<long, CHANNEL_DATA*> m_channels;
  CVoIPCritSec m_layoutLock;
  std::vector<MixerChannelLayout> m_layouts;
  CVoIPCritSec m_positionLock;
  std::vector<MixerOverlayPosition> m_positions;
  CVoIPCritSec m_overlayLock;
  std::map<long, OVERLAY_DATA*> m_overlays;
  CVideoMixer m_canvas;
  CVoIPCritSec m_outputLock;
  IVoIPSink* m_output;
  RAW_FRAME_INFO m_outputInfo;
  float m_framesPerSecond;
  std::atomic<long> m_nextChannelId;
  std::atomic<long> m_nextOverlayId;
};
