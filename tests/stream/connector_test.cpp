// Fan-out of the sink connector and the tee of the source connector.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BaseModules.h"

namespace {

// Copies each block by its length, so a test may reuse or overwrite its buffer after the call.
struct RecordingSink : IVoIPSink {
  std::vector<std::string> blocks;
  std::vector<int> infoSizes;
  void OnData(const void* data, int length, const void*, int infoSize) override {
    blocks.emplace_back(static_cast<const char*>(data), length);
    infoSizes.push_back(infoSize);
  }
};

// Numbers its blocks from 1, so the text of a block tells how many pulls have reached this source.
// No terminator is written, which is why the tests build their strings from the length.
struct CountingSource : IVoIPSource {
  int pulls = 0;
  void Pull(void* buffer, int* length, void*, int* infoSize) override {
    std::string block = "block" + std::to_string(++pulls);
    memcpy(buffer, block.data(), block.size());
    *length = (int)block.size();
    // The caller may pass null when it does not want the info size.
    if (infoSize) *infoSize = 0;
  }
};

TEST(SinkConnector, CopiesEveryBlockToEachEntryInOrder) {
  ISinkConnectorModule* module = nullptr;
  ASSERT_EQ(1, ISinkConnectorModule::Create(module));
  ASSERT_NE(nullptr, module);
  RecordingSink a, b;
  module->AddSink(&a);
  module->AddSink(&b);
  module->AddSink(&a);  // twice: receives every block twice
  // The calls to OnData below must get past a null sink without calling through it.
  module->AddSink(nullptr);
  IVoIPSink* sink = module->GetSink();
  sink->OnData("xy", 2, nullptr, 0);
  EXPECT_EQ((std::vector<std::string>{"xy", "xy"}), a.blocks);
  EXPECT_EQ((std::vector<std::string>{"xy"}), b.blocks);

  // One call takes out one entry, not every entry of that sink. The sink was added twice, so it
  // still gets "z" as its third block, while b gets its second.
  EXPECT_EQ(1, module->RemoveSink(&a));
  sink->OnData("z", 1, nullptr, 0);
  EXPECT_EQ(3u, a.blocks.size());  // one entry left, still fed
  EXPECT_EQ(2u, b.blocks.size());

  RecordingSink never;
  // The result tells whether an entry was found: 0 for a sink that was never added, and again for
  // one whose entries are used up.
  EXPECT_EQ(0, module->RemoveSink(&never));
  EXPECT_EQ(1, module->RemoveSink(&a));
  EXPECT_EQ(0, module->RemoveSink(&a));
  EXPECT_EQ(1, module->RemoveSink(&b));
  sink->OnData("w", 1, nullptr, 0);  // empty list: nothing happens
  EXPECT_EQ(3u, a.blocks.size());
  module->Destroy();
}

TEST(SourceConnector, ShowsEachPulledBlockToItsSinks) {
  ISourceConnectorModule* module = nullptr;
  ASSERT_EQ(1, ISourceConnectorModule::Create(module));
  CountingSource upstream;
  module->SetSource(&upstream);
  IVoIPSource* source = module->GetSource();

  char buffer[64];
  int length = -1;
  source->Pull(buffer, &length, nullptr, nullptr);  // no sinks: just the block
  EXPECT_EQ("block1", std::string(buffer, length));

  RecordingSink tee;
  module->AddSink(&tee);
  // A start value that no one reports, so the 0 seen by the tee must come from the source's
  // answer.
  int infoSize = 77;
  source->Pull(buffer, &length, nullptr, &infoSize);
  EXPECT_EQ("block2", std::string(buffer, length));
  EXPECT_EQ((std::vector<std::string>{"block2"}), tee.blocks);
  EXPECT_EQ((std::vector<int>{0}), tee.infoSizes);
  // The puller passes no info size here, yet the tee must still be told a definite 0.
  source->Pull(buffer, &length, nullptr, nullptr);
  EXPECT_EQ(0, tee.infoSizes.back());

  EXPECT_EQ(1, module->RemoveSink(&tee));
  EXPECT_EQ(0, module->RemoveSink(&tee));
  module->Destroy();
}

TEST(SourceConnector, UnboundSourceGivesAnEmptyBlock) {
  ISourceConnectorModule* module = nullptr;
  ASSERT_EQ(1, ISourceConnectorModule::Create(module));
  RecordingSink tee;
  module->AddSink(&tee);
  char buffer[8];
  // Preset to a wrong value, so the 0 below proves that Pull wrote the length itself.
  int length = 99;
  module->GetSource()->Pull(buffer, &length, nullptr, nullptr);
  EXPECT_EQ(0, length);
  // With no source bound there is no block, and the sinks are not called at all, not even with a
  // length of 0.
  EXPECT_TRUE(tee.blocks.empty());
  CountingSource upstream;
  module->SetSource(&upstream);
  module->SetSource(nullptr);  // unbinds again
  module->GetSource()->Pull(buffer, &length, nullptr, nullptr);
  // The count stays 0 because the source was unbound before the pull.
  EXPECT_EQ(0, upstream.pulls);
  module->Destroy();
}

}  // namespace
