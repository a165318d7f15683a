// The level meter: keeps the peak of every channel and the overall maximum,
// holds a new peak for one interval, then lets the levels fall by a fixed step
// per interval, and tells its owner whenever a level changes. A periodic
// multimedia timer lets the levels fall once audio stops arriving.
#pragma once

#include "VoIPFramework.h"

class CVUMeterExModule : public IVoIPSink {
 public:
  class IMeterCallback {
   public:
    // Some level changed; called after the meter's lock was released.
    virtual void OnMeter(int userValue) = 0;
  };

  // One block of interleaved 16-bit PCM of the meter's channel count.
  void OnData(const void* data, int length, const void* info, int infoSize) override;
  // Kills the timer (waiting for a fall step in progress on the timer
  // thread), then frees the levels.
  virtual ~CVUMeterExModule();
  // One fall step; called by the timer and by OnData.
  virtual void OnTimer();

  short GetLevel();
  short GetLeftLevel();
  short GetRightLevel();

 private:
  friend int CreateVUMeterExModule(int, int, unsigned, short, int, IMeterCallback*, int, CVUMeterExModule**);
  CVUMeterExModule(int channels, unsigned intervalMs, short step, int rawMode, IMeterCallback* callback,
                   int userValue);
  static void CALLBACK TimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
  void KillTimer();
  void StartTimer();
  short Floor() const { return m_rawMode ? 0 : -100; }

  IMeterCallback* m_callback;
  int m_userValue;
  UINT m_timer;  // guarded by m_lock; killed outside it
  short m_step;
  int m_rawMode;
  int m_channels;
  CVoIPCritSec m_lock;
  short m_level;
  short* m_levels;
  unsigned m_interval;
  DWORD m_lastChange;  // guarded by m_lock
};

// Levels in raw mode are peak values 0 to 32767, else whole decibels -100
// to 0. framesPerBlock is not used: each block brings its own size.
int CreateVUMeterExModule(int channels, int framesPerBlock, unsigned intervalMs, short step, int rawMode,
                          CVUMeterExModule::IMeterCallback* callback, int userValue, CVUMeterExModule** meter);

// 20 log10(peak / 32768) truncated toward zero, -100 at most quiet; a peak
// of 1 or less counts as silence.
int PeakToDecibels(short peak);
