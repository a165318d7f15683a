// The registry of simulated audio endpoints and its control functions.

#include "mmdevice/simaudio.h"

#include <algorithm>
#include <cmath>

#include "dshow/simvideo.h"
#include "modules/modules.h"
#include "zqsim/clock.h"

namespace zqsimaudio {
namespace {

// Guards the registry, the notification list and g_nextId. The lists are function-local statics
// because defaultaudio.cpp adds endpoints from a static initialiser, which may run before the
// globals of this file are constructed.
std::mutex g_lock;
std::vector<std::shared_ptr<Endpoint>>& Registry() {
  static std::vector<std::shared_ptr<Endpoint>> endpoints;
  return endpoints;
}
std::vector<IMMNotificationClient*>& NotificationClients() {
  static std::vector<IMMNotificationClient*> clients;
  return clients;
}
int g_nextId = 1;

}  // namespace

// Returns a copy, so callers walk it without holding g_lock. RemoveAllAudioEndpoints depends on
// this, as it removes entries while it iterates.
std::vector<std::shared_ptr<Endpoint>> Endpoints() {
  std::lock_guard<std::mutex> hold(g_lock);
  return Registry();
}

std::shared_ptr<Endpoint> FindById(int id) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (auto& e : Registry())
    if (e->id == id) return e;
  return nullptr;
}

std::shared_ptr<Endpoint> FindByEndpointId(const WCHAR* id) {
  if (!id) return nullptr;
  std::lock_guard<std::mutex> hold(g_lock);
  for (auto& e : Registry())
    if (zq_wcsicmp(e->config.endpointId.c_str(), id) == 0) return e;
  return nullptr;
}

// A null guid or GUID_NULL asks for the default, which is the first DirectSound endpoint of that
// direction in the order of adding.
std::shared_ptr<Endpoint> FindForDirectSound(const GUID* guid, bool capture) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (auto& e : Registry()) {
    if (!e->config.directSound || e->config.capture != capture) continue;
    if (!guid || *guid == GUID_NULL || e->config.dsGuid == *guid) return e;
  }
  return nullptr;
}

std::u16string InterfacePathOf(const Endpoint& e) {
  if (!e.config.followFirstCamera) return e.config.interfacePath;
  for (auto& camera : zqsimvideo::Devices()) {
    const std::u16string& path = camera->config.devicePath;
    // The last '#' stands before the interface class, so usb#a#b#{camera} becomes
    // usb#a#b#{audio}\wave. A camera path without one is passed over, and with no usable camera
    // the configured path is returned.
    size_t hash = path.rfind(u'#');
    if (hash == std::u16string::npos) continue;
    // The audio function of the same hardware: the camera's path up to its
    // interface class, then the audio interface class.
    return path.substr(0, hash + 1) + u"{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\wave";
  }
  return e.config.interfacePath;
}

void RegisterNotificationClient(IMMNotificationClient* client) {
  std::lock_guard<std::mutex> hold(g_lock);
  NotificationClients().push_back(client);
}

void UnregisterNotificationClient(IMMNotificationClient* client) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto& v = NotificationClients();
  v.erase(std::remove(v.begin(), v.end(), client), v.end());
}

// An auto-reset event, so a wake that arrives while the thread is inside tick_ is remembered and
// ends the next wait at once.
PacedThread::PacedThread() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

PacedThread::~PacedThread() {
  Stop();
  if (wake_) CloseHandle(wake_);
}

void PacedThread::Start(std::function<int64_t(int64_t)> tick) {
  Stop();
  tick_ = std::move(tick);
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

// stop_ is set before the event so that the woken thread sees it. The join waits out a running
// tick, so the caller must hold no lock that the tick takes, and the tick itself must not call
// this.
void PacedThread::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  SetEvent(wake_);
  thread_.join();
}

void PacedThread::Wake() { SetEvent(wake_); }

void PacedThread::Run() {
  int64_t deadline = tick_(ZqSimClockNow100ns());
  while (!stop_) {
    DWORD wait = INFINITE;
    if (deadline >= 0) {
      int64_t left = deadline - ZqSimClockNow100ns();
      if (left <= 0) {
        deadline = tick_(ZqSimClockNow100ns());
        continue;
      }
      // Rounds up to whole milliseconds, so 15000 units wait 2 ms. Rounded down, a remainder under
      // 1 ms would give a wait of 0 and make the loop spin.
      wait = (DWORD)((left + 9999) / 10000);
    }
    // A wake does not force a tick; it has the remaining time worked out again, which is needed
    // when the simulated clock has jumped. With a negative deadline only Stop ends the thread.
    WaitForSingleObject(wake_, wait);
    if (stop_) break;
    if (deadline >= 0 && ZqSimClockNow100ns() >= deadline) deadline = tick_(ZqSimClockNow100ns());
  }
}

}  // namespace zqsimaudio

namespace zqsim {

using namespace zqsimaudio;

// Fills in whatever the config leaves blank before the endpoint joins the registry, so lookups
// never see a half-finished one. Ids start at 1 and are not reused after a removal.
int AddAudioEndpoint(const AudioEndpoint& endpoint) {
  auto e = std::make_shared<Endpoint>();
  e->config = endpoint;
  std::lock_guard<std::mutex> hold(g_lock);
  e->id = g_nextId++;
  if (e->config.endpointId.empty()) {
    std::string id = std::string(endpoint.capture ? "{0.0.1.00000000}.{5a510000-0000-0000-0000-" : "{0.0.0.00000000}.{5a510000-0000-0000-0000-");
    char tail[16];
    snprintf(tail, sizeof tail, "%012d}", e->id);
    id += tail;
    e->config.endpointId.assign(id.begin(), id.end());
  }
  if (e->config.dsGuid == GUID_NULL) {
    e->config.dsGuid = {0x5a51d500u + (DWORD)e->id, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x5a, 0x51, 0x00, 0x00,
                                                                       (BYTE)(endpoint.capture ? 1 : 0)}};
  }
  if (e->config.description.empty()) e->config.description = e->config.friendlyName;
  // A negative number asks for the next free one in the same direction, one above the highest in
  // use: with 0 and 4 taken it becomes 5.
  if (e->config.waveDeviceId < 0) {
    int next = 0;
    for (auto& other : Registry())
      if (other->config.capture == endpoint.capture) next = std::max(next, other->config.waveDeviceId + 1);
    e->config.waveDeviceId = next;
  }
  Registry().push_back(e);
  return e->id;
}

// Takes the endpoint out of the registry first, so a second call finds nothing and notifies
// nobody. The callbacks run with no lock held, because they may call back into the registry or the
// session control. The local shared_ptr keeps the id string alive for them.
void RemoveAudioEndpoint(int id) {
  std::shared_ptr<Endpoint> e;
  std::vector<IMMNotificationClient*> clients;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto& r = Registry();
    for (auto it = r.begin(); it != r.end(); ++it) {
      if ((*it)->id == id) {
        e = *it;
        r.erase(it);
        break;
      }
    }
    clients = NotificationClients();
  }
  if (!e) return;
  std::vector<IAudioSessionEvents*> sessions;
  {
    std::lock_guard<std::mutex> hold(e->lock);
    e->removed = true;
    for (auto* wake : e->wakers) (*wake)();
    sessions = e->sessionEvents;
  }
  for (IAudioSessionEvents* s : sessions) s->OnSessionDisconnected(DisconnectReasonDeviceRemoval);
  for (IMMNotificationClient* c : clients) {
    c->OnDeviceStateChanged(e->config.endpointId.c_str(), DEVICE_STATE_UNPLUGGED);
    c->OnDeviceRemoved(e->config.endpointId.c_str());
  }
}

void RemoveAllAudioEndpoints() {
  for (auto& e : Endpoints()) RemoveAudioEndpoint(e->id);
}

// The clock moves before the threads are woken, otherwise they would measure the old time and go
// back to waiting. It does not wait for the packets to be produced.
void AdvanceAudioClockMs(uint32_t ms) {
  ZqSimClockAdvanceMs(ms);
  for (auto& e : Endpoints()) {
    std::lock_guard<std::mutex> hold(e->lock);
    for (auto* wake : e->wakers) (*wake)();
  }
}

GUID AudioEndpointGuid(int id) {
  auto e = FindById(id);
  return e ? e->config.dsGuid : GUID_NULL;
}

std::u16string AudioEndpointId(int id) {
  auto e = FindById(id);
  return e ? e->config.endpointId : std::u16string();
}

// Tick uses this count up, one for each packet it drops, and then delivery resumes; a burst
// setting stays until it is changed.
void SetAudioEndpointGap(int id, int packets) {
  if (auto e = FindById(id)) {
    std::lock_guard<std::mutex> hold(e->lock);
    e->gapPackets = packets;
  }
}

void SetAudioEndpointBurst(int id, int packets) {
  if (auto e = FindById(id)) {
    std::lock_guard<std::mutex> hold(e->lock);
    e->burstPackets = packets;
  }
}

int AudioEndpointStreams(int id) {
  auto e = FindById(id);
  return e ? e->streams.load() : 0;
}

int64_t AudioEndpointFramesProduced(int id) {
  auto e = FindById(id);
  return e ? e->framesProduced.load() : 0;
}

int64_t AudioEndpointBufferUnlocks(int id) {
  auto e = FindById(id);
  return e ? e->unlocks.load() : 0;
}

AudioClientInit AudioEndpointLastInit(int id) {
  auto e = FindById(id);
  if (!e) return AudioClientInit();
  std::lock_guard<std::mutex> hold(e->lock);
  return e->lastInit;
}

std::vector<int16_t> AudioEndpointPlayed(int id) {
  auto e = FindById(id);
  if (!e) return {};
  std::lock_guard<std::mutex> hold(e->lock);
  return e->played;
}

void ClearAudioEndpointPlayed(int id) {
  if (auto e = FindById(id)) {
    std::lock_guard<std::mutex> hold(e->lock);
    e->played.clear();
  }
}

int AudioEndpointPlayedChannels(int id) {
  auto e = FindById(id);
  if (!e) return 0;
  std::lock_guard<std::mutex> hold(e->lock);
  return e->playedChannels;
}

long AudioEndpointVolume(int id) {
  auto e = FindById(id);
  if (!e) return 0;
  std::lock_guard<std::mutex> hold(e->lock);
  return e->volume;
}

long AudioEndpointPan(int id) {
  auto e = FindById(id);
  if (!e) return 0;
  std::lock_guard<std::mutex> hold(e->lock);
  return e->pan;
}

// Depends on the frame number and not on earlier calls, so the signal runs on smoothly from packet
// to packet.
int16_t AudioSignalSample(const AudioEndpoint& endpoint, int rate, int64_t frame, int channel) {
  switch (endpoint.signal) {
    case AudioSignal::Tone: {
      // A rate of 0 or less falls back to 48000 to avoid dividing by zero. A 1000 Hz tone at 48000
      // peaks at frame 12, a quarter of its period.
      double t = (double)frame / (rate > 0 ? rate : 48000);
      return (int16_t)std::lround(endpoint.amplitude * std::sin(2.0 * M_PI * endpoint.toneHz * t));
    }
    case AudioSignal::Counter:
      // Channel 1 carries the upper 15 bits of the frame number and the others the lower 15. Frame
      // 70000 gives 2 and 4464, and 2 * 32768 + 4464 is 70000 again.
      return (int16_t)(channel == 1 ? ((frame >> 15) & 0x7FFF) : (frame & 0x7FFF));
    case AudioSignal::Silence:
      return 0;
    case AudioSignal::FullScale:
      return 32767;
  }
  return 0;
}

}  // namespace zqsim
