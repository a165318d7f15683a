/*
 * Makes uniquely named folders under /tmp, removes folder trees, and reads and writes whole files.
 * Folders that should last until the program ends are put on a list guarded by a mutex, and a
 * single exit handler removes them. The others belong to whoever asked for them.
 */
#include "support/files.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace zqtest {

namespace {

std::mutex g_lock;
std::vector<std::string>* g_atExit = nullptr;

void RemoveAtExit() {
  std::lock_guard<std::mutex> guard(g_lock);
  for (const std::string& dir : *g_atExit) RemoveTree(dir);
}

}  // namespace

std::string MakeFreshDir(const std::string& tag) {
  std::string pattern = "/tmp/zq_" + tag + "_XXXXXX";
  // mkdtemp replaces the six X characters in place, so the pattern itself becomes the path of the
  // new folder.
  if (!mkdtemp(&pattern[0])) throw std::runtime_error("cannot make a folder like " + pattern);
  return pattern;
}

std::string MakeTempDir(const std::string& tag) {
  std::string dir = MakeFreshDir(tag);
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_atExit) {
    // Never freed: the list must outlive every static that might still ask
    // for a folder while the program ends.
    g_atExit = new std::vector<std::string>();
    // Registered once, together with the list, so the handler always finds a list to walk.
    atexit(RemoveAtExit);
  }
  g_atExit->push_back(dir);
  return dir;
}

bool RemoveTree(const std::string& path) {
  // The error-code form makes a failure come back as false instead of an exception. A path that
  // does not exist counts as removed.
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return !error && !std::filesystem::exists(path, error);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zqtest
