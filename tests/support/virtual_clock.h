// Pacing is tested on the stand-in's virtual clock: each test of a fixture
// derived from this one starts with the clock virtual at its start time and
// an empty log of timed waits, and ends back on the real clock.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include "zqsim/clock.h"

namespace zqtest {

class VirtualClockTest : public ::testing::Test {
 protected:
  // start100ns: the clock reading when each test begins (100 ns units).
  explicit VirtualClockTest(int64_t start100ns = 0) : start_(start100ns) {}
  // A fixture that overrides these calls them: SetUp first, TearDown last.
  void SetUp() override {
    ZqSimClockSetVirtual(1, start_);
    ZqSimClockResetWaitLog();
  }
  void TearDown() override { ZqSimClockSetVirtual(0, 0); }

 private:
  int64_t start_;
};

}  // namespace zqtest
