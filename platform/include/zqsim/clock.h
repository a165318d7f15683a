// Control of the stand-in clock, for tests and the demo only.
//
// In real mode the tick count, the performance counter (10 MHz) and timed
// waits follow the machine's monotonic clock. In virtual mode they follow a
// clock that only moves when a test advances it: a thread that waits with a
// time-out stays blocked until its object is signalled or the virtual clock
// reaches the deadline, so pacing rules can be checked exactly.
#pragma once

#include <cstdint>

extern "C" {

// Switches virtual mode on or off. Switching on starts the virtual clock at
// start100ns (100-nanosecond units). A timed wait (or Sleep) in progress keeps
// the time it has left and goes on on the new clock: a real wait becomes a
// virtual deadline, a virtual wait goes on in real time, and restarting the
// virtual clock moves every deadline with it.
void ZqSimClockSetVirtual(int enabled, int64_t start100ns);
int ZqSimClockIsVirtual(void);

// Current clock reading in 100-nanosecond units (virtual or real).
int64_t ZqSimClockNow100ns(void);

// Moves the virtual clock forward; waiters whose deadline passed wake up.
void ZqSimClockAdvance100ns(int64_t delta);
void ZqSimClockAdvanceMs(uint32_t ms);

// Reported performance-counter frequency (default 10,000,000). The counter
// value is the clock reading scaled to this frequency.
void ZqSimClockSetFrequency(int64_t countsPerSecond);

// Number of threads currently blocked in a timed (finite, non-zero) wait or
// in Sleep.
int ZqSimClockTimedWaiters(void);

// Blocks (in real time, at most realTimeoutMs) until at least count threads
// are in a timed wait. Returns 1 when they are, 0 on time-out.
int ZqSimClockWaitForTimedWaiters(int count, uint32_t realTimeoutMs);

// Number of timed waits begun since the last reset, and the time-out in
// milliseconds that the index-th of them asked for (-1 when out of range).
int ZqSimClockTimedWaitCount(void);
int64_t ZqSimClockTimedWaitRequest(int index);
void ZqSimClockResetWaitLog(void);
// Blocks (in real time, at most realTimeoutMs) until at least count timed
// waits have begun since the last reset. In virtual mode a thread cannot leave
// such a wait before the clock moves, so after this returns 1 the count-th
// waiter is known to be blocked (or woken by its object).
int ZqSimClockWaitForTimedWaitCount(int count, uint32_t realTimeoutMs);

// Earliest deadline (100 ns units) of any current timed waiter, or -1.
int64_t ZqSimClockNextDeadline(void);
}
