// The in-memory registry.

#include "zqplatform/registry.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "perfstats/perfstats.h"
#include "zqsim/registry.h"

namespace {

using Name = std::u16string;

// Only ASCII letters are lowered, so names that differ in the case of other letters are different
// names.
Name Fold(const Name& s) {
  Name f = s;
  for (auto& c : f)
    if (c >= u'A' && c <= u'Z') c = (char16_t)(c - u'A' + u'a');
  return f;
}

struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Keys are kept by their folded path below HKEY_CURRENT_USER ("" is the root).
struct Tree {
  // Folded path to folded value name to value. Paths have no leading backslash, and a key's
  // default value sits under the empty name.
  std::map<Name, std::map<Name, Value>> keys;
};

// A handle remembers the path, not the key itself, so it survives deletion of the key; a later
// query through it then gives ERROR_FILE_NOT_FOUND.
struct OpenKey {
  Name path;
  REGSAM access;
};

// Guards both the tree and the handle table.
std::mutex g_lock;
Tree& Registry() {
  static Tree tree;
  return tree;
}
std::map<uintptr_t, OpenKey>& Handles() {
  static std::map<uintptr_t, OpenKey> handles;
  return handles;
}
// Grows by 4 per handle and does not go back, so a closed handle is not handed out again for
// another key.
uintptr_t g_nextHandle = 0x1000;

// Caller holds g_lock. The path of a key handle; false for an unknown one.
bool PathOf(HKEY key, Name* path, REGSAM* access) {
  // The predefined root is not in the handle table and carries full access.
  if (key == HKEY_CURRENT_USER) {
    *path = Name();
    *access = KEY_ALL_ACCESS;
    return true;
  }
  auto it = Handles().find((uintptr_t)key);
  if (it == Handles().end()) return false;
  *path = it->second.path;
  *access = it->second.access;
  return true;
}

// Splits a subkey into components; empty components (doubled or trailing
// backslashes) are refused as Windows refuses them, except one trailing.
bool Components(LPCWSTR subKey, std::vector<Name>* parts) {
  // Null, "" and a lone backslash all leave parts empty, which means the key of the handle itself.
  if (!subKey) return true;
  Name s(subKey);
  if (!s.empty() && s.back() == u'\\') s.pop_back();
  if (s.empty()) return true;
  if (s.front() == u'\\') return false;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(u'\\', start);
    Name part = s.substr(start, end == Name::npos ? Name::npos : end - start);
    // For "a\\b" with a doubled backslash the first part is "a", the second is empty and the
    // subkey is refused. Parts gathered so far stay in the vector, so callers must drop it on
    // false.
    if (part.empty()) return false;
    parts->push_back(Fold(part));
    if (end == Name::npos) return true;
    start = end + 1;
  }
}

// The root adds no separator: "" and "software" give "software", then "software" and "x" give
// "software\x".
Name Join(const Name& base, const Name& part) { return base.empty() ? part : base + u'\\' + part; }
Name Join(Name base, const std::vector<Name>& parts) {
  for (const Name& p : parts) base = Join(base, p);
  return base;
}

// Caller holds g_lock. The path of a key handle opened with the access a
// value call needs (0: any access).
LSTATUS KeyPath(HKEY key, REGSAM need, Name* path) {
  REGSAM access;
  if (!PathOf(key, path, &access)) return ERROR_INVALID_HANDLE;
  // One shared bit is enough to pass, so callers ask for a single right at a time.
  if (need && !(access & need)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Caller holds g_lock. The path of a key handle and the folded components of
// a subkey below it; a subkey with an empty component gives badSubKey (opening
// refuses it as a missing key, creating and deleting as a bad parameter).
LSTATUS SubKeyParts(HKEY key, LPCWSTR subKey, LSTATUS badSubKey, Name* path, std::vector<Name>* parts) {
  // Asks for no particular access, so opening, creating and deleting below a handle do not depend
  // on the rights it was opened with. An unknown handle is reported before a malformed subkey.
  if (LSTATUS status = KeyPath(key, 0, path)) return status;
  return Components(subKey, parts) ? ERROR_SUCCESS : badSubKey;
}

// Caller holds g_lock.
HKEY NewHandle(const Name& path, REGSAM access) {
  uintptr_t h = g_nextHandle;
  g_nextHandle += 4;
  Handles()[h] = OpenKey{path, access};
  return (HKEY)h;
}

// Null and "" both name the default value.
Name ValueName(LPCWSTR name) { return name ? Fold(Name(name)) : Name(); }

}  // namespace

extern "C" LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, HKEY* result) {
  // Handles of the performance keys are unknown to Handles(), so they have to be sent on before
  // the lookup here.
  if (zqperf::IsDynDataKey(key)) return zqperf::OpenKey(key, subKey, access, result);
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::mutex> lk(g_lock);
  Name path;
  std::vector<Name> parts;
  if (LSTATUS status = SubKeyParts(key, subKey, ERROR_FILE_NOT_FOUND, &path, &parts)) return status;
  path = Join(path, parts);
  // The root may have no entry in the tree yet it exists, so only other paths are checked.
  if (!path.empty() && !Registry().keys.count(path)) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(path, access);
  return ERROR_SUCCESS;
}

extern "C" LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access,
                                   LPSECURITY_ATTRIBUTES, HKEY* result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::mutex> lk(g_lock);
  Name path;
  std::vector<Name> parts;
  if (LSTATUS status = SubKeyParts(key, subKey, ERROR_INVALID_PARAMETER, &path, &parts)) return status;
  bool created = false;
  for (const Name& p : parts) {
    // Enters each ancestor in turn: "a\b\c" adds "a", "a\b" and "a\b\c". Keys that exist keep
    // their values, since emplace does not overwrite.
    path = Join(path, p);
    // The emplace must stand left of the ||; on the right it would be skipped once an ancestor was
    // new, and the deeper keys would be missing.
    created = Registry().keys.emplace(path, std::map<Name, Value>()).second || created;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(path, access);
  return ERROR_SUCCESS;
}

extern "C" LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                                    LPDWORD dataSize) {
  if (zqperf::IsDynDataKey(key)) return zqperf::QueryValue(key, valueName, type, data, dataSize);
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lk(g_lock);
  Name path;
  if (LSTATUS status = KeyPath(key, KEY_QUERY_VALUE, &path)) return status;
  // The root too is missing here until its first value is set, which ends in the same
  // ERROR_FILE_NOT_FOUND as a missing value.
  auto k = Registry().keys.find(path);
  if (k == Registry().keys.end()) return ERROR_FILE_NOT_FOUND;
  auto v = k->second.find(ValueName(valueName));
  if (v == k->second.end()) return ERROR_FILE_NOT_FOUND;
  DWORD size = (DWORD)v->second.data.size();
  // Set before the size check, so a caller whose buffer is too small learns the type along with
  // the needed size.
  if (type) *type = v->second.type;
  if (data) {
    if (*dataSize < size) {
      *dataSize = size;
      return ERROR_MORE_DATA;
    }
    // An empty value may have a null data pointer, which memcpy must not be given.
    if (size) memcpy(data, v->second.data.data(), size);
  }
  if (dataSize) *dataSize = size;
  return ERROR_SUCCESS;
}

extern "C" LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data,
                                  DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lk(g_lock);
  Name path;
  if (LSTATUS status = KeyPath(key, KEY_SET_VALUE, &path)) return status;
  // The lookup adds what is missing, which is how the root gets its entry on the first value set
  // directly on it.
  Value& v = Registry().keys[path][ValueName(valueName)];
  v.type = type;
  v.data.assign(data, data + dataSize);
  return ERROR_SUCCESS;
}

extern "C" LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  std::lock_guard<std::mutex> lk(g_lock);
  Name path;
  if (LSTATUS status = KeyPath(key, KEY_SET_VALUE, &path)) return status;
  auto k = Registry().keys.find(path);
  if (k == Registry().keys.end() || !k->second.erase(ValueName(valueName))) return ERROR_FILE_NOT_FOUND;
  return ERROR_SUCCESS;
}

extern "C" LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  std::lock_guard<std::mutex> lk(g_lock);
  Name path;
  std::vector<Name> parts;
  if (LSTATUS status = SubKeyParts(key, subKey, ERROR_INVALID_PARAMETER, &path, &parts)) return status;
  path = Join(path, parts);
  auto& keys = Registry().keys;
  if (!path.empty() && !keys.count(path)) return ERROR_FILE_NOT_FOUND;
  // The trailing backslash limits the match to real descendants: deleting "soft" must leave
  // "software" alone. For the root the prefix is empty and everything goes.
  const Name below = path.empty() ? Name() : path + u'\\';
  for (auto it = keys.begin(); it != keys.end();) {
    if (!below.empty() && it->first.compare(0, below.size(), below) != 0) {
      ++it;
    } else {
      // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
      it = keys.erase(it);
    }
  }
  if (parts.empty()) {
    if (!path.empty()) keys[path];  // the key named by the handle stays, emptied
  } else {
    // The loop matched only paths longer than this one, so a key named by subKey has to be removed
    // separately.
    keys.erase(path);
  }
  return ERROR_SUCCESS;
}

extern "C" LSTATUS RegCloseKey(HKEY key) {
  if (zqperf::IsDynDataKey(key)) return zqperf::CloseKey(key);
  std::lock_guard<std::mutex> lk(g_lock);
  // The root has no table entry, so closing it succeeds without effect.
  if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  return Handles().erase((uintptr_t)key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

extern "C" void ZqSimRegistryClear(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  // Handles are left alone: those still open count in ZqSimRegistryOpenKeys until they are closed.
  Registry().keys.clear();
}

extern "C" int ZqSimRegistryOpenKeys(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  return (int)Handles().size();
}
