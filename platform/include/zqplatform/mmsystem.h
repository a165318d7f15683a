// Windows multimedia: timer events and the multimedia clock, and the wave
// format tags the audio code writes into its format records.
#pragma once

#include "zqplatform/win32.h"

typedef UINT MMRESULT;

#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_INVALPARAM 11
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97

// timeSetEvent flags
#define TIME_ONESHOT 0x0000
#define TIME_PERIODIC 0x0001
#define TIME_CALLBACK_FUNCTION 0x0000
#define TIME_CALLBACK_EVENT_SET 0x0010
#define TIME_CALLBACK_EVENT_PULSE 0x0020
#define TIME_KILL_SYNCHRONOUS 0x0100

typedef void(CALLBACK* LPTIMECALLBACK)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                                       DWORD_PTR reserved2);

// Wave format tags beside WAVE_FORMAT_PCM (win32.h): raw AAC frames, whose
// WAVEFORMATEX is followed by the stream's AudioSpecificConfig.
#ifndef WAVE_FORMAT_RAW_AAC1
#define WAVE_FORMAT_RAW_AAC1 0x00FF
#endif

extern "C" {
// Milliseconds on the stand-in clock (virtual in the clock's virtual mode).
DWORD timeGetTime(void);

// Starts a timer that fires after delayMs and, with TIME_PERIODIC, every
// delayMs after that. Callbacks of all timers run one at a time on one timer
// thread. Returns the timer id, or 0 when delayMs is 0 or callback is NULL.
UINT timeSetEvent(UINT delayMs, UINT resolutionMs, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);

// Stops a timer. When a callback of this timer is running on the timer
// thread, the call waits for it to return (except on the timer thread itself),
// so no callback of the timer runs once it has returned.
MMRESULT timeKillEvent(UINT timerId);
}
