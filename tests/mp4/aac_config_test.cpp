// The AudioSpecificConfig shared by the encoder, the muxer, the box writer
// and the rebuild: known bytes, every index both ways, and the forms a
// reader meets in a file.
#include <gtest/gtest.h>

#include "AACConfig.h"

namespace {

using zqmp4::AacConfig;

TEST(AacConfig, RateIndexAndRateAgreeAcrossTheTable) {
  for (int i = 0; i < zqmp4::kAacRateCount; ++i) {
    EXPECT_EQ(i, zqmp4::AacRateIndex(zqmp4::AacIndexRate(i))) << i;
  }
  EXPECT_EQ(3, zqmp4::AacRateIndex(48000));
  EXPECT_EQ(12, zqmp4::AacRateIndex(7350));
  for (uint32_t rate : {0u, 1u, 44101u, 192000u}) EXPECT_EQ(-1, zqmp4::AacRateIndex(rate)) << rate;
  for (int index : {-1, 13, 14, 15}) EXPECT_EQ(0u, zqmp4::AacIndexRate(index)) << index;
}

TEST(AacConfig, BuildsAndReadsTheTwoByteForm) {
  struct Case {
    unsigned objectType, rateIndex, channels;
    uint8_t bytes[2];
    uint32_t rate;
  } cases[] = {
      {2, 3, 2, {0x11, 0x90}, 48000},  // low complexity, 48000, stereo
      {2, 4, 1, {0x12, 0x08}, 44100},  // low complexity, 44100, mono
      {2, 11, 7, {0x15, 0xB8}, 8000},  {5, 6, 2, {0x2B, 0x10}, 24000},
      {2, 12, 2, {0x16, 0x10}, 7350},  {2, 13, 2, {0x16, 0x90}, 0},  // reserved index: no rate
  };
  for (const Case& c : cases) {
    uint8_t built[2];
    zqmp4::BuildAacConfig(c.objectType, c.rateIndex, c.channels, built);
    EXPECT_EQ(c.bytes[0], built[0]) << c.rateIndex;
    EXPECT_EQ(c.bytes[1], built[1]) << c.rateIndex;
    AacConfig read{};
    ASSERT_TRUE(zqmp4::ParseAacConfig(c.bytes, 2, &read));
    EXPECT_EQ(c.objectType, read.objectType);
    EXPECT_EQ(c.rateIndex, read.rateIndex);
    EXPECT_EQ(c.rate, read.rate);
    EXPECT_EQ(c.channels, read.channels);
  }
}

TEST(AacConfig, ReadsAWrittenOutRateAndRefusesTooFewBytes) {
  // Index 15, then 22 kHz in 24 bits, then a stereo configuration.
  const uint32_t rate = 22000;
  const uint8_t explicitRate[5] = {static_cast<uint8_t>(2 << 3 | 0x07), static_cast<uint8_t>(0x80 | rate >> 17),
                                   static_cast<uint8_t>(rate >> 9), static_cast<uint8_t>(rate >> 1),
                                   static_cast<uint8_t>((rate & 1) << 7 | 2 << 3)};
  AacConfig read{};
  ASSERT_TRUE(zqmp4::ParseAacConfig(explicitRate, 5, &read));
  EXPECT_EQ(15u, read.rateIndex);
  EXPECT_EQ(rate, read.rate);
  EXPECT_EQ(2u, read.channels);
  EXPECT_FALSE(zqmp4::ParseAacConfig(explicitRate, 4, &read)) << "the rate is cut short";
  const uint8_t one[1] = {0x11};
  EXPECT_FALSE(zqmp4::ParseAacConfig(one, 1, &read));
  EXPECT_FALSE(zqmp4::ParseAacConfig(nullptr, 2, &read));
}

}  // namespace
