// Pointer probes. Linux cannot tell a writable page from a read-only one
// cheaply, so a range counts as bad when it is NULL with a non-zero size,
// not mapped (the kernel refuses to read it), or marked by a test.

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "zqplatform/win32.h"
#include "zqsim/property_devices.h"

namespace {
std::mutex g_lock;
std::vector<std::pair<uintptr_t, uintptr_t>>& Marked() {
  static auto* v = new std::vector<std::pair<uintptr_t, uintptr_t>>();
  return *v;
}

bool Bad(const void* p, UINT_PTR bytes) {
  if (bytes == 0) return false;
  if (!p) return true;
  uintptr_t a = (uintptr_t)p;
  if (a + bytes < a) return true;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    for (auto& m : Marked())
      if (a < m.second && m.first < a + bytes) return true;
  }
  // Probe every page of the range through the kernel, which reports an
  // unmapped page instead of faulting.
  const uintptr_t page = 4096;
  char probe;
  for (uintptr_t at = a; at < a + bytes; at = (at / page + 1) * page) {
    struct iovec local = {&probe, 1};
    struct iovec remote = {(void*)at, 1};
    // Only EFAULT says the page is unmapped; where the call itself is not
    // allowed (EPERM, ENOSYS under a sandbox) nothing more can be told.
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != 1) {
      if (errno == EFAULT) return true;
      return false;
    }
  }
  return false;
}
}  // namespace

extern "C" BOOL IsBadWritePtr(LPVOID p, UINT_PTR bytes) { return Bad(p, bytes) ? TRUE : FALSE; }
extern "C" BOOL IsBadReadPtr(LPCVOID p, UINT_PTR bytes) { return Bad(p, bytes) ? TRUE : FALSE; }

namespace zqsim {
void MarkBadPointer(const void* p, size_t bytes) {
  std::lock_guard<std::mutex> lk(g_lock);
  Marked().push_back({(uintptr_t)p, (uintptr_t)p + bytes});
}
void ClearBadPointers() {
  std::lock_guard<std::mutex> lk(g_lock);
  Marked().clear();
}
}  // namespace zqsim
