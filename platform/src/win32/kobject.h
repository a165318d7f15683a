// Kernel objects of the stand-in: the handle table and the one lock and
// condition under which every waitable object changes state. Other platform
// areas (files, devices) register their own handle types here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "zqplatform/win32.h"

namespace zqk {

class KObject {
 public:
  virtual ~KObject() = default;
  // Waitable objects answer these two under State().
  virtual bool Waitable() const { return false; }
  virtual bool IsSignalled() const { return false; }
  // Called under State() when a wait is satisfied by this object.
  virtual void Consume() {}
};

// The lock that guards the state of every waitable object and the clock's
// virtual time. After changing an object's state under State(), call
// NotifyLocked(): it grants the blocked waits the change satisfies and wakes
// every other waiter to look again.
std::mutex& State();
void NotifyLocked();  // caller holds State()

// Handle table. Handles are small multiples of 4, never reused while open.
HANDLE Register(std::shared_ptr<KObject> object);
std::shared_ptr<KObject> Lookup(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(Lookup(handle));
}
bool Unregister(HANDLE handle);
long OpenHandles();

// Clock helpers shared with the wait code.
int64_t Now100ns();  // virtual or real

}  // namespace zqk
