/*
 * Raises the levels as soon as a block brings a higher peak and lets them sink in steps once they
 * have held for an interval. OnData stops the timer, evaluates its block and starts the timer
 * again, so the fall continues when blocks stop coming. Both paths share OnTimer for the fall. One
 * lock guards the levels, the time of the last change and the timer id, and it is released before
 * the callback runs.
 */
#include "audio/VUMeter.h"

#include <cmath>
#include <new>

#include "audio/AudioSupport.h"
#include "zqplatform/mmsystem.h"

int PeakToDecibels(short peak) {
  // A peak of 1 is treated as 0 by the meter, and a level that fell to 1
  // is as quiet as one that fell to 0.
  if (peak <= 1) return -100;
  // Half scale, 16384, gives 0.5 and about -6.02, which the cast turns into -6; the smallest peak
  // that gets here, 2, gives -84.
  const float x = (float)(peak / 32768.0);
  const float y = 20.0f * std::log10(x);
  if (y < -100.0f) return -100;
  return (int)y;
}

CVUMeterExModule::CVUMeterExModule(int channels, unsigned intervalMs, short step, int rawMode,
                                   IMeterCallback* callback, int userValue)
    : m_callback(callback),
      m_userValue(userValue),
      m_timer(0),
      m_step(step),
      m_rawMode(rawMode),
      m_channels(channels),
      m_level(0),
      m_levels(nullptr),
      m_interval(intervalMs),
      m_lastChange(0) {}

CVUMeterExModule::~CVUMeterExModule() {
  KillTimer();
  delete[] m_levels;
}

int CreateVUMeterExModule(int channels, int, unsigned intervalMs, short step, int rawMode,
                          CVUMeterExModule::IMeterCallback* callback, int userValue, CVUMeterExModule** meter) {
  AUDIO_ASSERT("AudioModules", 480, callback != nullptr);
  CVUMeterExModule* object = nullptr;
  if (channels > 0) {
    object = new (std::nothrow) CVUMeterExModule(channels, intervalMs, step, rawMode ? 1 : 0, callback, userValue);
    if (object) {
      object->m_levels = new (std::nothrow) short[(size_t)channels];
      if (!object->m_levels) {
        // The destructor copes with this half-built object: there is no timer to kill and the
        // level array is null.
        delete object;
        object = nullptr;
      } else {
        // Levels start at the mode's floor, 0 or -100, so that any louder block counts as a rise.
        const short floor = object->Floor();
        for (int c = 0; c < channels; ++c) object->m_levels[c] = floor;
        object->m_level = floor;
        object->m_lastChange = GetTickCount();
      }
    }
  }
  if (meter) *meter = object;
  return object ? 1 : 0;
}

void CALLBACK CVUMeterExModule::TimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  reinterpret_cast<CVUMeterExModule*>(user)->OnTimer();
}

// The id is taken out under the lock and the timer killed outside it: a fall
// step in progress on the timer thread takes the same lock, and killing waits
// for that step to return.
void CVUMeterExModule::KillTimer() {
  UINT timer;
  {
    CVoIPAutoLock lock(&m_lock);
    timer = m_timer;
    m_timer = 0;
  }
  if (timer) timeKillEvent(timer);
}

void CVUMeterExModule::StartTimer() {
  CVoIPAutoLock lock(&m_lock);
  // A running timer is kept, so there is one at most; if the start fails the id stays 0 and the
  // next block tries again.
  if (!m_timer) m_timer = timeSetEvent(m_interval, 0, TimerProc, (DWORD_PTR)this, TIME_PERIODIC);
}

void CVUMeterExModule::OnData(const void* data, int length, const void*, int) {
  KillTimer();
  bool rise = false;
  if (data && length > 0) {
    CVoIPAutoLock lock(&m_lock);
    const short* pcm = static_cast<const short*>(data);
    const int frames = length / (m_channels * 2);
    for (int c = 0; c < m_channels; ++c) {
      int peak = 0;
      for (int i = 0; i < frames; ++i) {
        int v = pcm[(size_t)i * m_channels + c];
        // The magnitude of -32768 does not fit a short, so it becomes 32767 and the casts below
        // stay positive.
        if (v < 0) v = v == -32768 ? 32767 : -v;
        if (v == 1) v = 0;
        if (v > peak) peak = v;
      }
      const short value = m_rawMode ? (short)peak : (short)PeakToDecibels((short)peak);
      // A lower peak changes nothing here; sinking is left to OnTimer, so a short dip does not
      // pull the level down at once.
      if (value > m_levels[c]) {
        m_levels[c] = value;
        if (value > m_level) m_level = value;
        rise = true;
      }
    }
    // A rise restarts the hold time for all channels, not just for the one that rose.
    if (rise) m_lastChange = GetTickCount();
  }
  if (rise) {
    if (m_callback) m_callback->OnMeter(m_userValue);
  } else {
    OnTimer();
  }
  StartTimer();
}

void CVUMeterExModule::OnTimer() {
  bool fell = false;
  {
    CVoIPAutoLock lock(&m_lock);
    const DWORD now = GetTickCount();
    // The unsigned difference survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 it yields
    // 32 ms.
    if ((DWORD)(now - m_lastChange) < m_interval) return;
    const short floor = Floor();
    auto lower = [&](short& v) {
      short next = (short)(v - m_step);
      if (next < floor) next = floor;
      if (next != v) {
        v = next;
        fell = true;
      }
    };
    // The overall level takes the same step and floor as the channels, so it stays equal to their
    // maximum without a new search.
    lower(m_level);
    for (int c = 0; c < m_channels; ++c) lower(m_levels[c]);
    if (fell) m_lastChange = now;
  }
  if (fell) {
    if (m_callback) m_callback->OnMeter(m_userValue);
  } else {
    // Nothing moved, so further ticks would have no work; the next OnData starts the timer again.
    KillTimer();
  }
}

short CVUMeterExModule::GetLevel() {
  CVoIPAutoLock lock(&m_lock);
  return m_level;
}

short CVUMeterExModule::GetLeftLevel() {
  CVoIPAutoLock lock(&m_lock);
  return m_levels[0];
}

short CVUMeterExModule::GetRightLevel() {
  CVoIPAutoLock lock(&m_lock);
  // A mono meter reports its single channel on both sides.
  return m_levels[m_channels > 1 ? 1 : 0];
}
