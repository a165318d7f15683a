// Performance statistics of the older platform family under HKEY_DYN_DATA:
// reading the value "KERNEL\CPUUsage" of "PerfStats\StartStat" starts the
// statistics, of "PerfStats\StatData" gives the current processor load in
// percent, and of "PerfStats\StopStat" stops them. Only those keys exist.

#include "perfstats/perfstats.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "zqsim/perfstats.h"

namespace {

enum Kind { kPerfStats, kStartStat, kStatData, kStopStat };

std::mutex g_lock;
bool g_processTimes = true;
// Off at start: until ZqSimPerfStatsSetAvailable turns it on, OpenKey and QueryValue answer
// ERROR_INVALID_HANDLE.
bool g_available = false;
DWORD g_usage = 0;
int g_starts = 0, g_stops = 0;
bool g_running = false;
// One entry per open, not per key, so a key opened twice needs two CloseKey calls.
std::map<uintptr_t, Kind> g_keys;
// IsDynDataKey tells these handles from ordinary registry ones by value alone, so this range must
// stay apart from the registry's, which counts up from 0x1000.
uintptr_t g_next = 0x70000000;

// Lowers ASCII letters only; a null string folds to an empty one.
std::u16string Fold(LPCWSTR s) {
  std::u16string f;
  for (; s && *s; ++s) f += (*s >= u'A' && *s <= u'Z') ? (char16_t)(*s - u'A' + u'a') : *s;
  return f;
}

}  // namespace

namespace zqperf {

bool ProcessTimesAvailable() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_processTimes;
}

bool IsDynDataKey(HKEY key) {
  if (key == HKEY_DYN_DATA) return true;
  std::lock_guard<std::mutex> lk(g_lock);
  return g_keys.count((uintptr_t)key) != 0;
}

LSTATUS OpenKey(HKEY key, LPCWSTR subKey, REGSAM access, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::mutex> lk(g_lock);
  if (!g_available) return ERROR_INVALID_HANDLE;
  std::u16string path;
  if (key != HKEY_DYN_DATA) {
    auto it = g_keys.find((uintptr_t)key);
    if (it == g_keys.end()) return ERROR_INVALID_HANDLE;
    // The three statistics keys have nothing below them; PerfStats is the only opened key that can
    // be a parent.
    if (it->second != kPerfStats) return ERROR_FILE_NOT_FOUND;
    // Makes the path absolute: "StatData" opened below a PerfStats handle becomes
    // "perfstats\statdata", the same text that opening "PerfStats\StatData" from the root yields.
    path = u"perfstats\\";
  }
  path += Fold(subKey);
  Kind kind;
  if (path == u"perfstats")
    kind = kPerfStats;
  else if (path == u"perfstats\\startstat")
    kind = kStartStat;
  else if (path == u"perfstats\\statdata")
    kind = kStatData;
  else if (path == u"perfstats\\stopstat")
    kind = kStopStat;
  else
    return ERROR_FILE_NOT_FOUND;
  (void)access;
  uintptr_t h = g_next;
  g_next += 4;
  g_keys[h] = kind;
  *result = (HKEY)h;
  return ERROR_SUCCESS;
}

LSTATUS QueryValue(HKEY key, LPCWSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lk(g_lock);
  if (!g_available) return ERROR_INVALID_HANDLE;
  auto it = g_keys.find((uintptr_t)key);
  if (it == g_keys.end()) return ERROR_INVALID_HANDLE;
  if (it->second == kPerfStats || Fold(valueName) != u"kernel\\cpuusage") return ERROR_FILE_NOT_FOUND;
  // The read itself is the command, and it acts before the buffer is looked at: a size query with
  // null data on StartStat already starts the statistics. Start and stop hand back 0.
  DWORD value = 0;
  switch (it->second) {
    case kStartStat:
      // Counts changes from stopped to running, so two start reads in a row give one start; stops
      // are counted the same way.
      if (!g_running) ++g_starts;
      g_running = true;
      break;
    case kStatData: value = g_running ? g_usage : 0; break;
    case kStopStat:
      if (g_running) ++g_stops;
      g_running = false;
      break;
    default: break;
  }
  // Binary data of four bytes, as the platform keeps these values.
  if (type) *type = REG_BINARY;
  if (data) {
    if (*dataSize < sizeof(value)) {
      *dataSize = sizeof(value);
      return ERROR_MORE_DATA;
    }
    memcpy(data, &value, sizeof(value));
  }
  // Reached with null data as well, which is how a caller asks for the size.
  if (dataSize) *dataSize = sizeof(value);
  return ERROR_SUCCESS;
}

LSTATUS CloseKey(HKEY key) {
  // The root is predefined and has no entry in g_keys, so closing it is a successful no-op.
  if (key == HKEY_DYN_DATA) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lk(g_lock);
  return g_keys.erase((uintptr_t)key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace zqperf

extern "C" void ZqSimProcessTimesSetAvailable(int available) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_processTimes = available != 0;
}

extern "C" void ZqSimPerfStatsSetAvailable(int available) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_available = available != 0;
  // Switching in either direction resets the counters and the load, but handles stay in g_keys:
  // they still count as open and can still be closed.
  g_starts = g_stops = 0;
  g_running = false;
  g_usage = 0;
}

extern "C" void ZqSimPerfStatsSetCpuUsage(DWORD percent) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_usage = percent;
}

extern "C" int ZqSimPerfStatsStarts(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_starts;
}

extern "C" int ZqSimPerfStatsStops(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_stops;
}

extern "C" int ZqSimPerfStatsRunning(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_running;
}

extern "C" int ZqSimPerfStatsOpenKeys(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  return (int)g_keys.size();
}
