// Control of the fan-out doubles (slot_doubles.cpp).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "capture/DShowCaptureEx.h"

namespace slotdouble {

extern std::mutex g_lock;
extern std::vector<EncoderInputParams> g_opened;
extern int g_openResult;      // what Open answers
extern int g_pendingOnFlush;  // frames a drain hands back
extern int g_reorderDelay;    // encoder time minus decode time, 90 kHz
extern int g_liveEncoders;

// Every call the doubles saw, in order, plus what the test logs itself.
void Log(const std::string& what);
std::vector<std::string> Events();
void Reset();

}  // namespace slotdouble
