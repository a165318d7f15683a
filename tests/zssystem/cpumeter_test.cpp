// The processor-usage meter on a platform without process times: the
// machine's statistics under HKEY_DYN_DATA, started and stopped around the
// readings.
#include <gtest/gtest.h>

#include "zs/system/w32assist.h"
#include "zqplatform/processthreads.h"
#include "zqplatform/registry.h"
#include "zqsim/perfstats.h"

namespace {

class OlderPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    ZqSimProcessTimesSetAvailable(0);
    ZqSimPerfStatsSetAvailable(1);
  }
  void TearDown() override {
    EXPECT_EQ(0, ZqSimPerfStatsOpenKeys());  // no key left open
    ZqSimPerfStatsSetAvailable(0);
    ZqSimProcessTimesSetAvailable(1);
  }
};

TEST_F(OlderPlatform, ReadsTheMachinesLoadBetweenStartAndStop) {
  FILETIME a, b, c, d;
  ASSERT_FALSE(GetProcessTimes(GetCurrentProcess(), &a, &b, &c, &d));
  {
    ZSProcessorUsageMeter meter;
    EXPECT_EQ(-1, meter.Read());  // not started
    meter.Start();
    EXPECT_EQ(1, ZqSimPerfStatsStarts());
    EXPECT_TRUE(ZqSimPerfStatsRunning());
    ZqSimPerfStatsSetCpuUsage(37);
    EXPECT_EQ(37, meter.Read());
    ZqSimPerfStatsSetCpuUsage(100);
    EXPECT_EQ(100, meter.Read());
    meter.Stop();
    EXPECT_EQ(1, ZqSimPerfStatsStops());
    EXPECT_FALSE(ZqSimPerfStatsRunning());
    EXPECT_EQ(-1, meter.Read());
    meter.Stop();  // stopping twice stops once
    EXPECT_EQ(1, ZqSimPerfStatsStops());

    // Started again, it is stopped when the meter ends.
    meter.Start();
    EXPECT_EQ(2, ZqSimPerfStatsStarts());
  }
  EXPECT_EQ(2, ZqSimPerfStatsStops());
  EXPECT_FALSE(ZqSimPerfStatsRunning());
}

TEST_F(OlderPlatform, NeitherSourceGivesMinusOne) {
  ZqSimPerfStatsSetAvailable(0);
  ZSProcessorUsageMeter meter;
  meter.Start();
  EXPECT_EQ(-1, meter.Read());
  EXPECT_EQ(0, ZqSimPerfStatsStarts());
  // The root is unknown on such a machine.
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExW(HKEY_DYN_DATA, u"PerfStats\\StatData", 0, KEY_READ, &key));
}

TEST(ProcessorUsageSources, ProcessTimesWinOverTheStatistics) {
  // With process times the statistics are left alone even where they exist.
  ZqSimPerfStatsSetAvailable(1);
  {
    ZSProcessorUsageMeter meter;
    meter.Start();
    EXPECT_GE(meter.Read(), 0);
    EXPECT_EQ(0, ZqSimPerfStatsStarts());
  }
  EXPECT_EQ(0, ZqSimPerfStatsOpenKeys());
  ZqSimPerfStatsSetAvailable(0);
}

}  // namespace
