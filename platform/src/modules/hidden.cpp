// System libraries and entry points hidden by tests.

#include <mutex>
#include <set>
#include <string>

#include "modules/modules.h"
#include "zqsim/modules.h"

namespace {
// Keeps two name sets, one for libraries and one for entry points, that tests fill and clear
// through the zqsim functions and that the zqmod queries check. Each of those functions takes
// g_lock, so threads may mix them. Library names go through Key on both sides; entry names are
// compared as given, case included.
std::mutex g_lock;
std::set<std::string>& Libraries() {
  static auto* set = new std::set<std::string>();
  return *set;
}
std::set<std::string>& Entries() {
  static auto* set = new std::set<std::string>();
  return *set;
}
// Lowercases and drops a trailing ".dll", so "User32.DLL" and "user32" share one entry. A bare
// ".dll" is kept.
std::string Key(std::string name) {
  for (char& c : name) c = (char)tolower((unsigned char)c);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) name.resize(name.size() - 4);
  return name;
}
}  // namespace

namespace zqmod {
bool LibraryHidden(const std::string& name) {
  std::lock_guard<std::mutex> lk(g_lock);
  return !Libraries().empty() && Libraries().count(Key(name)) != 0;
}
bool EntryHidden(const char* name) {
  std::lock_guard<std::mutex> lk(g_lock);
  return !Entries().empty() && Entries().count(name) != 0;
}
}  // namespace zqmod

namespace zqsim {
void HideSystemLibrary(const std::string& name, bool hidden) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (hidden)
    Libraries().insert(Key(name));
  else
    Libraries().erase(Key(name));
}
void HideEntryPoint(const std::string& name, bool hidden) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (hidden)
    Entries().insert(name);
  else
    Entries().erase(name);
}
void ResetHiddenModules() {
  std::lock_guard<std::mutex> lk(g_lock);
  Libraries().clear();
  Entries().clear();
}
}  // namespace zqsim
