// Files for tests: temporary folders (one that lives until the test program
// ends, and a fixture that gives each test a folder of its own and removes it
// after the test) and whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace zqtest {

// A fresh folder /tmp/zq_<tag>_XXXXXX that the caller removes. Throws
// std::runtime_error when no folder can be made.
std::string MakeFreshDir(const std::string& tag);
// A fresh folder as above, removed when the test program ends normally.
std::string MakeTempDir(const std::string& tag);
// Removes a folder and all it holds; true when it is gone afterwards.
bool RemoveTree(const std::string& path);

// The bytes of a file; empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);
// Replaces a file's bytes.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A folder per test, made in SetUp and removed (the removal checked) in
// TearDown. A fixture that overrides either calls this one's: SetUp first,
// TearDown last.
template <typename Base = ::testing::Test>
class WithTempDir : public Base {
 protected:
  explicit WithTempDir(const char* tag = "test") : tag_(tag) {}
  void SetUp() override { dir_ = MakeFreshDir(tag_); }
  void TearDown() override { ASSERT_TRUE(RemoveTree(dir_)) << dir_; }
  // A path in the folder, with a forward slash.
  std::string File(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;

 private:
  const char* tag_;
};

using TempDirTest = WithTempDir<>;

}  // namespace zqtest
