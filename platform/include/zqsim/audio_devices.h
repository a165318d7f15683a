// Simulated audio endpoints, for tests and the demo only.
//
// An installed endpoint is listed by the MMDevice enumerator (as a capture or
// a render endpoint) and by DirectSound (capture or render device list, with
// its wave device number and interface path in the private property set).
// A capture endpoint produces its signal at the rate of the opened format,
// paced on the stand-in clock (so the virtual clock drives it): a WASAPI
// client gets one packet per period, a DirectSound capture buffer fills as
// time passes and its position notifications fire. A render endpoint keeps
// every frame its play cursor passed, so a test can compare what was played
// with what was captured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zqplatform/com.h"

namespace zqsim {

enum class AudioSignal {
  Tone,     // a sine of toneHz at amplitude, the same in every channel
  Counter,  // channel 0: frame number & 0x7FFF; channel 1: (frame >> 15) & 0x7FFF; further channels: channel 0
  Silence,
  FullScale  // every sample 32767
};

struct AudioEndpoint {
  std::u16string friendlyName = u"Simulated microphone";
  // The endpoint id property (and the IMMDevice id); made unique when empty.
  std::u16string endpointId;
  // The device interface path the private property set reports; empty: none.
  std::u16string interfacePath;
  bool capture = true;  // else a render endpoint
  bool wasapi = true;       // listed by the MMDevice enumerator
  bool directSound = true;  // listed by DirectSound
  bool active = true;       // DEVICE_STATE_ACTIVE, else DEVICE_STATE_DISABLED

  // The shared-mode format GetMixFormat reports: WAVEFORMATEXTENSIBLE, 32-bit
  // float unless mixPcm.
  int mixRate = 48000;
  int mixChannels = 2;
  bool mixPcm = false;
  // 16-bit PCM rates the endpoint takes in exclusive mode (with
  // exclusiveChannels channels); an endpoint without 48000 refuses it.
  std::vector<int> exclusiveRates = {48000, 44100};
  int exclusiveChannels = 2;
  // The exclusive mode also takes the mix format itself.
  bool acceptMixFormat = false;
  // Nonzero: IsFormatSupported answers this for every format.
  HRESULT formatError = 0;
  // The friendly name (or the id property) is stored as another type than a
  // wide string.
  bool friendlyNameNotString = false;
  bool idNotString = false;

  // WASAPI packets carry the silent flag, their bytes left as noise (the
  // platform does not define them).
  bool silentPackets = false;

  AudioSignal signal = AudioSignal::Tone;
  double toneHz = 1000.0;
  int amplitude = 16384;

  // DirectSound: the description (friendly name when empty), the device GUID
  // (made unique when GUID_NULL) and the wave device number (-1: the next
  // free one of the endpoint's kind).
  std::u16string description;
  GUID dsGuid = GUID_NULL;
  int waveDeviceId = -1;
  // The property set cannot describe this device.
  bool failDescription = false;
  // The interface path follows the first simulated video device: its path up
  // to and including its last '#', then the audio interface class. Used by
  // the default set, so that the microphone and speaker belong to the
  // default camera whatever its instance part is.
  bool followFirstCamera = false;
};

// Installs an endpoint; returns its id (> 0). Endpoints are listed in the
// order they were added, capture and render each in their own list.
int AddAudioEndpoint(const AudioEndpoint& endpoint);
// Unplugs the endpoint: it leaves the lists; running streams stop producing
// (no further event or notification), their WASAPI clients answer
// AUDCLNT_E_DEVICE_INVALIDATED, and registered session and notification
// clients are told.
void RemoveAudioEndpoint(int id);
void RemoveAllAudioEndpoints();

// The DirectSound GUID and endpoint id an endpoint was given.
GUID AudioEndpointGuid(int id);
std::u16string AudioEndpointId(int id);

// The next count packets (WASAPI) are lost: their time passes with nothing
// delivered.
void SetAudioEndpointGap(int id, int packets);
// Packets (WASAPI) or the position notifications of a DirectSound capture
// buffer are held back and given burst at a time, so the consumer sees
// bursts with pauses between them; 0 or 1: even delivery.
void SetAudioEndpointBurst(int id, int packets);

// Observation.
int AudioEndpointStreams(int id);  // clients or buffers producing or playing
int64_t AudioEndpointFramesProduced(int id);
// Unlocks of the endpoint's DirectSound buffers and releases of its WASAPI
// packets: a consumer unlocks or releases once it is done with the data (a
// playback buffer once per refill), so a test can wait for that.
int64_t AudioEndpointBufferUnlocks(int id);
// WASAPI: the initialisation arguments of the last audio client initialised.
struct AudioClientInit {
  int shareMode = -1;
  DWORD streamFlags = 0;
  LONGLONG duration = 0;
  LONGLONG periodicity = 0;
  int rate = 0;
  int channels = 0;
  int bits = 0;
  bool floatFormat = false;
};
AudioClientInit AudioEndpointLastInit(int id);
// Render endpoints: the interleaved 16-bit frames the play cursor passed,
// in order, since the endpoint was added or last cleared.
std::vector<int16_t> AudioEndpointPlayed(int id);
void ClearAudioEndpointPlayed(int id);
int AudioEndpointPlayedChannels(int id);
// Render endpoints: the last volume and pan set on a playback buffer.
long AudioEndpointVolume(int id);
long AudioEndpointPan(int id);

// Moves the virtual clock forward and wakes every simulated endpoint's
// producer so that it catches up at once. Use it in place of
// ZqSimClockAdvanceMs while endpoints stream: a producer between two waits
// would otherwise measure its next wait from the moved clock and miss the
// step.
void AdvanceAudioClockMs(uint32_t ms);

// The sample the signal carries for a frame and channel.
int16_t AudioSignalSample(const AudioEndpoint& endpoint, int rate, int64_t frame, int channel);

}  // namespace zqsim

extern "C" {
// Loads of "dsound.dll" not yet freed.
long ZqSimDSoundModuleLoads(void);
}
