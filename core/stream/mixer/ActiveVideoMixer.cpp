/*
 * Composes one picture from several frame sources at a fixed rate. AddChannel and AddOverlay
 * create items and return ids; SetChannels and SetPositions say where those ids appear, and an
 * item without such an entry is not drawn. Run starts the timer whose ticks do the composing.
 * Channels, layouts, overlays, positions, callback and sink have a lock each, and the code here
 * never holds two of them at once. Channels and overlays are owned and deleted here, while
 * sources, callback and sink are borrowed.
 */
#include "mixer/ActiveVideoMixer.h"

#include <cstdio>
#include <new>

// If the canvas cannot be made, the rate and both id counters stay 0 and the Add methods and Run
// return 0. Real ids start at 1, which leaves 0 free to mean failure.
CActiveVideoMixer::CActiveVideoMixer(int width, int height, DWORD fourcc, float framesPerSecond)
    : m_tickCallback(nullptr),
      m_tickValue(0),
      m_output(nullptr),
      m_outputInfo{},
      m_framesPerSecond(0),
      m_nextChannelId(0),
      m_nextOverlayId(0) {
  if (m_canvas.Create(width, height, fourcc)) {
    m_framesPerSecond = framesPerSecond;
    m_outputInfo.stride = m_canvas.GetStride();
    m_outputInfo.topDown = 1;
    m_outputInfo.rect = {0, 0, width, height};
    m_nextChannelId = 1;
    m_nextOverlayId = 1;
  }
}

CActiveVideoMixer::~CActiveVideoMixer() {
  // Comes first because a tick walks both maps and uses the objects deleted below.
  MixStop();
  {
    CVoIPAutoLock lock(&m_channelLock);
    for (auto& c : m_channels) delete c.second;
    m_channels.clear();
  }
  CVoIPAutoLock lock(&m_overlayLock);
  for (auto& o : m_overlays) delete o.second;
  m_overlays.clear();
}

// The source is kept as a bare pointer and called on every tick, so it must outlive the channel.
// An id is used up even when a later step fails.
int CActiveVideoMixer::AddChannel(int width, int height, DWORD fourcc, IVoIPSourceEx* source) {
  if (!HasCanvas() || !source) return 0;
  const long id = m_nextChannelId++;
  {
    CVoIPAutoLock lock(&m_channelLock);
    if (m_channels.count(id)) return 0;
  }
  CHANNEL_DATA* data = new (std::nothrow) CHANNEL_DATA();
  if (!data) return 0;
  // Configured before it enters the map, so a tick cannot meet a half-built channel and the lock
  // is held just for the insertion.
  if (!data->channel.Configure(&m_canvas, width, height, fourcc)) {
    delete data;
    return 0;
  }
  data->source = source;
  CVoIPAutoLock lock(&m_channelLock);
  m_channels[id] = data;
  return (int)id;
}

void CActiveVideoMixer::DelChannel(int id) {
  {
    // A tick holds this lock from GetFrame to ReleaseFrame, so the delete waits until no frame of
    // the channel is still out.
    CVoIPAutoLock lock(&m_channelLock);
    auto it = m_channels.find(id);
    if (it == m_channels.end()) return;
    delete it->second;
    m_channels.erase(it);
  }
  CVoIPAutoLock lock(&m_layoutLock);
  for (auto it = m_layouts.begin(); it != m_layouts.end(); ++it)
    if (it->channelId == id) {
      m_layouts.erase(it);
      break;
    }
}

int CActiveVideoMixer::DelChannelsOf(IVoIPSourceEx* source) {
  // Ids are gathered first because DelChannel takes m_channelLock itself and erases from the map
  // being walked.
  std::vector<int> ids;
  {
    CVoIPAutoLock lock(&m_channelLock);
    for (auto& c : m_channels)
      if (c.second->source == source) ids.push_back((int)c.first);
  }
  for (int id : ids) DelChannel(id);
  return (int)ids.size();
}

// Merges by id: known entries are replaced, new ones appended, and channels not named keep their
// layout. An id without a channel is accepted and skipped when drawing.
void CActiveVideoMixer::SetChannels(const MixerChannelLayout* entries, int count) {
  if (!entries || count <= 0) return;
  CVoIPAutoLock lock(&m_layoutLock);
  for (int i = 0; i < count; ++i) {
    bool found = false;
    for (auto& e : m_layouts)
      if (e.channelId == entries[i].channelId) {
        e = entries[i];
        found = true;
        break;
      }
    if (!found) m_layouts.push_back(entries[i]);
  }
  // Selection sort, lowest zOrder first, so higher ones are drawn later and cover them. It swaps
  // distant entries, so equal zOrder values have no guaranteed order among themselves.
  for (size_t i = 0; i < m_layouts.size(); ++i) {
    size_t min = i;
    for (size_t j = i + 1; j < m_layouts.size(); ++j)
      if (m_layouts[j].zOrder < m_layouts[min].zOrder) min = j;
    if (min != i) std::swap(m_layouts[i], m_layouts[min]);
  }
}

int CActiveVideoMixer::AddOverlay(int width, int height, const BYTE* argb, int stride, int topDown) {
  if (!HasCanvas()) return 0;
  const long id = m_nextOverlayId++;
  {
    CVoIPAutoLock lock(&m_overlayLock);
    if (m_overlays.count(id)) return 0;
  }
  OVERLAY_DATA* data = new (std::nothrow) OVERLAY_DATA();
  if (!data) return 0;
  if (!data->image.SetImage(&m_canvas, width, height, argb, stride, topDown)) {
    delete data;
    return 0;
  }
  CVoIPAutoLock lock(&m_overlayLock);
  m_overlays[id] = data;
  return (int)id;
}

// Positions are not sorted: a replaced entry keeps its place and a new one goes last, so overlays
// blend in the order they were first placed.
void CActiveVideoMixer::SetPositions(const MixerOverlayPosition* entries, int count) {
  if (!entries || count <= 0) return;
  CVoIPAutoLock lock(&m_positionLock);
  for (int i = 0; i < count; ++i) {
    bool found = false;
    for (auto& p : m_positions)
      if (p.overlayId == entries[i].overlayId) {
        p = entries[i];
        found = true;
        break;
      }
    if (!found) m_positions.push_back(entries[i]);
  }
}

void CActiveVideoMixer::DelOverlay(int id) {
  {
    CVoIPAutoLock lock(&m_overlayLock);
    auto it = m_overlays.find(id);
    if (it == m_overlays.end()) return;
    delete it->second;
    m_overlays.erase(it);
  }
  CVoIPAutoLock lock(&m_positionLock);
  for (auto it = m_positions.begin(); it != m_positions.end();)
    it = it->overlayId == id ? m_positions.erase(it) : it + 1;
}

void CActiveVideoMixer::SetOutput(IVoIPSink* sink) {
  // The sink is called with this lock held, so once SetOutput returns the former sink gets no
  // further picture.
  CVoIPAutoLock lock(&m_outputLock);
  m_output = sink;
}

void CActiveVideoMixer::SetTickCallback(IActiveVideoMixerCallback* callback, int value) {
  CVoIPAutoLock lock(&m_tickLock);
  m_tickCallback = callback;
  m_tickValue = value;
}

int CActiveVideoMixer::Run() {
  // Without a canvas there is no rate: nothing to compose.
  if (!HasCanvas() || !(m_framesPerSecond > 0)) return 0;
  // Microseconds per frame, cut to a whole number: 30 frames a second give 33333. A rate above one
  // million would give 0 and is held at 1.
  const unsigned period = (unsigned)(1000000.0f / m_framesPerSecond);
  return Start(period ? period : 1, 1000000) ? 1 : 0;
}

void CActiveVideoMixer::MixStop() {
  const DWORD start = GetTickCount();
  Stop();
  size_t positions, overlays;
  {
    CVoIPAutoLock lock(&m_positionLock);
    positions = m_positions.size();
  }
  {
    CVoIPAutoLock lock(&m_overlayLock);
    overlays = m_overlays.size();
  }
  char text[128];
  // The first count is of position entries, the second of overlays; they differ when an overlay
  // has no position or a position names an unknown id.
  snprintf(text, sizeof text, "MixStop: Duration %d, overlayitem = %d, overlaymap = %d \n",
           (int)(GetTickCount() - start), (int)positions, (int)overlays);
  OutputDebugStringA(text);
}

int CActiveVideoMixer::OnTimedTaskStart() { return 1; }
void CActiveVideoMixer::OnTimedTaskStop() {}

int CActiveVideoMixer::OnTimedTask() {
  {
    CVoIPAutoLock lock(&m_tickLock);
    // Called before the layouts and positions are copied, so changes it makes through SetChannels
    // or SetPositions show in this same tick.
    if (m_tickCallback) m_tickCallback->OnMixTick(m_tickValue);
  }
  m_canvas.Clear();
  std::vector<MixerChannelLayout> layouts;
  {
    CVoIPAutoLock lock(&m_layoutLock);
    layouts = m_layouts;
  }
  {
    CVoIPAutoLock lock(&m_channelLock);
    for (auto& c : m_channels) {
      CHANNEL_DATA* d = c.second;
      // Cleared so that a GetFrame that fills nothing cannot leave pointers to last tick's frame,
      // which has already been given back.
      d->pixels = nullptr, d->info = nullptr, d->length = 0, d->infoSize = 0;
      d->token = d->source->GetFrame(&d->pixels, &d->length, &d->info, &d->infoSize);
    }
    for (const auto& e : layouts) {
      auto it = m_channels.find(e.channelId);
      if (it == m_channels.end()) continue;
      CHANNEL_DATA* d = it->second;
      if (!d->token || !d->pixels || !d->info || d->infoSize < (int)sizeof(RAW_FRAME_INFO)) continue;
      const auto* info = static_cast<const RAW_FRAME_INFO*>(d->info);
      // A frame smaller than the channel was declared would be read past
      // its end: it is not drawn.
      if (d->length < d->channel.FrameBytes(info->stride)) continue;
      d->channel.Draw(d->pixels, info->stride, info->topDown, &e.source, &e.destination, (BYTE)(e.alpha & 0xFF));
    }
    for (auto& c : m_channels) {
      CHANNEL_DATA* d = c.second;
      // Each token obtained is given back, including those of channels without a layout or with a
      // frame that was rejected above.
      if (d->token) d->source->ReleaseFrame(d->token);
      d->token = 0;
    }
  }
  std::vector<MixerOverlayPosition> positions;
  {
    CVoIPAutoLock lock(&m_positionLock);
    positions = m_positions;
  }
  {
    CVoIPAutoLock lock(&m_overlayLock);
    for (const auto& p : positions) {
      auto it = m_overlays.find(p.overlayId);
      if (it != m_overlays.end()) it->second->image.Blend(p.x, p.y);
    }
  }
  CVoIPAutoLock lock(&m_outputLock);
  if (m_output && HasCanvas()) m_output->OnData(m_canvas.GetBuffer(), m_canvas.GetImageBytes(), &m_outputInfo, 24);
  return 1;
}
