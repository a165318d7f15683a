// The audio device records keep their layout in a 32-bit build.
#include "audiodevices/AudioDeviceRecords.h"

static_assert(sizeof(void*) != 4 || sizeof(RELATED_AUDIO_DEVICE_INFO) == 32, "RELATED_AUDIO_DEVICE_INFO is 32 bytes on 32-bit");
static_assert(sizeof(AUDIO_DEVICE_INFO) == 1040, "AUDIO_DEVICE_INFO");
