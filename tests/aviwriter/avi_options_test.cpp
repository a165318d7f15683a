// Options and streams changed after Open: the header area was laid out at
// Open, so whatever changes later must still fit the room it was given and
// leave every list and chunk size true.
#include "avi_fixture.h"

namespace {

class AviLateOptionsTest : public AviTest {
 protected:
  // A video and an audio stream in small blocks, so that a few chunks make
  // a file of several RIFF blocks.
  void OpenSmall(const char* name, int superEntries) {
    w_.reset(CreateAVIOutputFile());
    video_ = w_->CreateVideoStream();
    audio_ = w_->CreateAudioStream();
    SetVideo(video_, 64, 48, false, 30, 1);
    SetAudio(audio_, 48000, 2);
    w_->SetIndexLimits(superEntries, 2);
    static_cast<AVIOutputFile*>(w_->GetInterface(IMediaWriter::kTypeID))->SetBlockLimitsForTesting(40000, 30000);
    ASSERT_TRUE(w_->Open(WFile(name).c_str()));
  }
  void WritePairs(int n) {
    std::vector<uint8_t> frame(64 * 48 * 3, 7), block(1920, 9);
    for (int i = 0; i < n; ++i) {
      video_->Write(AVIIF_KEYFRAME, frame.data(), (uint32_t)frame.size(), 1);
      audio_->Write(AVIIF_KEYFRAME, block.data(), (uint32_t)block.size(), 480);
    }
  }

  std::unique_ptr<IAVIMediaWriter> w_;
  IMediaWriterStream* video_ = nullptr;
  IMediaWriterStream* audio_ = nullptr;
};

TEST_F(AviLateOptionsTest, SuperIndexKeepsTheSizeOfItsPlaceholder) {
  struct Case {
    int atOpen, later;
  } cases[] = {{4, 16}, {8, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.atOpen) + " -> " + std::to_string(c.later));
    OpenSmall("late.avi", c.atOpen);
    w_->SetIndexLimits(c.later, 2);
    WritePairs(7);  // three blocks; 7 chunks per stream in groups of 2
    w_->Finalize();
    w_.reset();

    RiffFile f = WalkRiff(File("late.avi"));
    ASSERT_EQ("", f.error);
    ASSERT_EQ(3u, f.blocks.size());
    ASSERT_EQ(2u, f.strh.size());
    ASSERT_EQ(2u, f.strlThird.size());
    ASSERT_EQ(2u, f.superIndex.size());
    ExpectIndexesPointAtChunks(f);
    std::map<uint64_t, const RiffStdIndex*> ix;
    for (auto& b : f.blocks)
      for (auto& s : b.stdIndexes) ix[s.chunk.pos] = &s;
    for (const RiffSuperIndex& si : f.superIndex) {
      EXPECT_EQ(24u + 16u * c.atOpen, si.size);
      ASSERT_EQ((size_t)c.atOpen, si.entries.size());
      EXPECT_EQ(4u, si.entriesInUse);
      for (uint32_t e = 0; e < si.entriesInUse; ++e)
        EXPECT_NE(ix.end(), ix.find(si.entries[e].offset)) << "entry " << e << " points at no standard index";
    }
    // Nothing follows the super index inside its stream list.
    for (const RiffChunk& c3 : f.strlThird) EXPECT_EQ(MakeFcc("indx"), c3.fcc);
  }
}

}  // namespace
