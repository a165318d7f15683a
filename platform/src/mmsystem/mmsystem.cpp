// Multimedia timers of the stand-in: one timer thread serves every timer. It
// waits with the kernel's timed wait, so in the clock's virtual mode timers
// fire exactly when a test moves the clock past their due time.

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "zqplatform/mmsystem.h"

namespace {

struct Timer {
  ULONGLONG due;
  UINT period;  // 0 for a one-shot timer
  LPTIMECALLBACK callback;
  DWORD_PTR user;
  UINT flags;
};

class TimerService {
 public:
  static TimerService& Instance() {
    // Never destroyed: the thread may still wait when the process exits.
    static TimerService* service = new TimerService();
    return *service;
  }

  UINT Add(UINT delayMs, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
    std::lock_guard<std::mutex> lk(lock_);
    if (!wake_) {
      wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      if (!wake_) return 0;
    }
    if (!threadRunning_) {
      threadRunning_ = true;
      std::thread(&TimerService::Run, this).detach();
    }
    UINT id;
    do {
      id = nextId_++;
      if (nextId_ == 0) nextId_ = 1;
    } while (id == 0 || timers_.count(id));
    timers_[id] = Timer{GetTickCount64() + delayMs, (flags & TIME_PERIODIC) ? delayMs : 0u, callback, user, flags};
    SetEvent(wake_);
    return id;
  }

  MMRESULT Kill(UINT id) {
    std::unique_lock<std::mutex> lk(lock_);
    if (!timers_.erase(id) && running_ != id) return MMSYSERR_INVALPARAM;
    if (wake_) SetEvent(wake_);
    // A callback of this timer in progress finishes before we return, unless
    // it is the caller itself.
    if (std::this_thread::get_id() != thread_) {
      done_.wait(lk, [&] { return running_ != id; });
    }
    return TIMERR_NOERROR;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lk(lock_);
    thread_ = std::this_thread::get_id();
    for (;;) {
      // Without timers the thread ends, so that no thread is left waiting
      // on the clock when the process exits.
      if (timers_.empty()) {
        threadRunning_ = false;
        return;
      }
      const ULONGLONG now = GetTickCount64();
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (next == timers_.end() || it->second.due < next->second.due) next = it;
      }
      if (next != timers_.end() && next->second.due <= now) {
        const UINT id = next->first;
        const Timer timer = next->second;
        if (timer.period) {
          // A timer that fell behind fires once and then keeps its rhythm
          // from now on instead of firing in a burst.
          next->second.due += timer.period;
          if (next->second.due <= now) next->second.due = now + timer.period;
        } else {
          timers_.erase(next);
        }
        running_ = id;
        lk.unlock();
        Fire(id, timer);
        lk.lock();
        running_ = 0;
        done_.notify_all();
        continue;
      }
      const DWORD wait = (DWORD)(next->second.due - now);
      HANDLE wake = wake_;
      lk.unlock();
      WaitForSingleObject(wake, wait);
      lk.lock();
    }
  }

  static void Fire(UINT id, const Timer& timer) {
    if (timer.flags & (TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE)) {
      SetEvent((HANDLE)timer.callback);
    } else {
      timer.callback(id, 0, timer.user, 0, 0);
    }
  }

  std::mutex lock_;
  std::condition_variable done_;
  std::map<UINT, Timer> timers_;
  HANDLE wake_ = nullptr;
  UINT nextId_ = 1;
  UINT running_ = 0;
  bool threadRunning_ = false;
  std::thread::id thread_;
};

}  // namespace

extern "C" DWORD timeGetTime(void) { return GetTickCount(); }

extern "C" UINT timeSetEvent(UINT delayMs, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
  if (delayMs == 0 || !callback) return 0;
  return TimerService::Instance().Add(delayMs, callback, user, flags);
}

extern "C" MMRESULT timeKillEvent(UINT timerId) {
  if (timerId == 0) return MMSYSERR_INVALPARAM;
  return TimerService::Instance().Kill(timerId);
}
