// Internal registry of the simulated audio endpoints, shared by the MMDevice
// and the DirectSound stand-ins, and the paced producer they run.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zqplatform/mmdevice.h"
#include "zqsim/audio_devices.h"

namespace zqsimaudio {

struct Endpoint {
  int id = 0;
  zqsim::AudioEndpoint config;
  std::atomic<bool> removed{false};
  std::mutex lock;  // everything below
  int gapPackets = 0;
  int burstPackets = 0;
  std::vector<int16_t> played;
  int playedChannels = 0;
  long volume = 0;
  long pan = 0;
  zqsim::AudioClientInit lastInit;
  std::atomic<int> streams{0};
  std::atomic<int64_t> framesProduced{0};
  std::atomic<int64_t> unlocks{0};
  // Session-event clients of this endpoint's audio clients (not owned).
  std::vector<IAudioSessionEvents*> sessionEvents;
  // Wake-ups of the producers running on this endpoint, called on removal.
  std::vector<std::function<void()>*> wakers;
};

std::vector<std::shared_ptr<Endpoint>> Endpoints();
std::shared_ptr<Endpoint> FindById(int id);
// Case-insensitive, as endpoint ids are compared by the platform.
std::shared_ptr<Endpoint> FindByEndpointId(const WCHAR* id);
// GUID_NULL (or NULL) selects the first endpoint of the kind.
std::shared_ptr<Endpoint> FindForDirectSound(const GUID* guid, bool capture);
// The interface path as reported (resolving followFirstCamera).
std::u16string InterfacePathOf(const Endpoint& e);

// Endpoint-notification clients registered with any enumerator.
void RegisterNotificationClient(IMMNotificationClient* client);
void UnregisterNotificationClient(IMMNotificationClient* client);

// A thread that calls tick(now) whenever the stand-in clock reaches the
// deadline tick returned last (100 ns units; -1 waits until woken), and ends
// when stopped. Waits go through the stand-in's timed waits, so the virtual
// clock paces it.
class PacedThread {
 public:
  PacedThread();
  ~PacedThread();
  void Start(std::function<int64_t(int64_t)> tick);
  void Stop();
  void Wake();

 private:
  void Run();
  std::function<int64_t(int64_t)> tick_;
  HANDLE wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zqsimaudio
