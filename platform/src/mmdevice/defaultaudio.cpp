// The standard audio set of ZQSIM_DEVICES=default: one microphone and one
// speaker, listed by WASAPI and DirectSound, belonging to the same hardware
// as the default camera (their interface paths follow the first simulated
// video device, so that the related-device search of the camera's path
// finds them).

#include <cstdlib>
#include <cstring>

#include "zqsim/audio_devices.h"

namespace {

const int g_installed = [] {
  const char* set = getenv("ZQSIM_DEVICES");
  if (!set || strcmp(set, "default") != 0) return 0;
  zqsim::AudioEndpoint mic;
  mic.friendlyName = u"Microphone (ZQ Simulated Capture)";
  mic.endpointId = u"{0.0.1.00000000}.{5a510001-0000-0000-0000-000000000001}";
  mic.interfacePath = u"\\\\?\\usb#vid_5a51&pid_0001#zqsim#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\wave";
  mic.followFirstCamera = true;
  mic.capture = true;
  mic.mixRate = 48000;
  mic.mixChannels = 2;
  mic.signal = zqsim::AudioSignal::Tone;
  zqsim::AddAudioEndpoint(mic);
  zqsim::AudioEndpoint speaker = mic;
  speaker.friendlyName = u"Speakers (ZQ Simulated Capture)";
  speaker.endpointId = u"{0.0.0.00000000}.{5a510001-0000-0000-0000-000000000002}";
  speaker.capture = false;
  zqsim::AddAudioEndpoint(speaker);
  return 1;
}();

}  // namespace
