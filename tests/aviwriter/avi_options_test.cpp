// Options and streams changed after Open: the header area was laid out at
// Open, so whatever changes later must still fit the room it was given and
// leave every list and chunk size true.
#include "avi_fixture.h"

namespace {

// Holds one writer and its streams for tests that change something after Open. The stream pointers
// come from w_ and are never deleted here; each new writer needs them fetched again before use.
// WritePairs needs both streams, so tests with video alone write their own chunks.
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
    // Must come before Open here, so that the whole file is written with the small limits. One
    // pair of chunks takes 9216 + 1920 bytes plus two 8-byte headers, 11152 in all, so a few pairs
    // fill a block.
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
  // The limit is once raised and once lowered after Open. In both cases the size chosen at Open
  // must win, because the headers that follow the placeholder are already in place.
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
      // 88 bytes for 4 entries and 152 for 8, whatever the later limit says.
      EXPECT_EQ(24u + 16u * c.atOpen, si.size);
      ASSERT_EQ((size_t)c.atOpen, si.entries.size());
      // Seven chunks in groups of two need four indexes, the last with a single chunk. In the
      // first case this fills the super index to its last slot.
      EXPECT_EQ(4u, si.entriesInUse);
      for (uint32_t e = 0; e < si.entriesInUse; ++e)
        EXPECT_NE(ix.end(), ix.find(si.entries[e].offset)) << "entry " << e << " points at no standard index";
    }
    // Nothing follows the super index inside its stream list.
    for (const RiffChunk& c3 : f.strlThird) EXPECT_EQ(MakeFcc("indx"), c3.fcc);
  }
}

}  // namespace

namespace {

TEST_F(AviLateOptionsTest, InfoListSetAfterOpenHasItsTrueSize) {
  // The INFO texts are set after Open in both cases; they differ in whether a shorter text was
  // already there when the header area was laid out.
  struct Case {
    const char* name;
    bool textAtOpen;
  } cases[] = {{"none at open", false}, {"changed after open", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w_.reset(CreateAVIOutputFile());
    video_ = w_->CreateVideoStream();
    SetVideo(video_, 64, 48, false, 30, 1);
    if (c.textAtOpen) w_->SetInfoText(MakeFcc("INAM"), "a");
    ASSERT_TRUE(w_->Open(WFile("info.avi").c_str()));
    // Setting the same FOURCC again replaces the text, so the file ends up with three entries:
    // CSET, INAM and ISFT.
    w_->SetInfoText(MakeFcc("INAM"), "a longer name");
    w_->SetInfoText(MakeFcc("ISFT"), "zq");
    w_->SetCharacterSet(1, 0, 0, 0);
    // Only the layout is checked, so the chunk need not hold a whole 64 x 48 picture.
    std::vector<uint8_t> frame(100, 1);
    video_->Write(AVIIF_KEYFRAME, frame.data(), (uint32_t)frame.size(), 1);
    w_->Finalize();
    w_.reset();

    RiffFile f = WalkRiff(File("info.avi"));
    ASSERT_EQ("", f.error);
    ASSERT_EQ(1u, f.blocks.size());
    EXPECT_EQ(f.fileSize, f.blocks[0].size + 8ull);
    ASSERT_EQ(3u, f.info.size());
    EXPECT_EQ("CSET", FourCC(f.info[0].first));
    EXPECT_EQ(std::string("a longer name\0", 14), f.info[1].second);
    EXPECT_EQ(std::string("zq\0", 3), f.info[2].second);
    // The list ends exactly where the file (and the first RIFF block) ends.
    auto tail = ReadBytes(File("info.avi"), f.fileSize - 4, 4);
    // The text and its null make 3 bytes, an odd size, so one pad byte follows and is the last
    // byte of the file.
    EXPECT_EQ(std::string("zq\0\0", 4), std::string(tail.begin(), tail.end()));
    // Walks from the movi list past its 8-byte header and contents, then past the header of idx1
    // and its 16-byte entries. The INFO list must start right there.
    uint64_t idx1End = f.blocks[0].moviPos + 8 + f.blocks[0].moviSize + 8 + 16 * f.idx1.size();
    auto head = ReadBytes(File("info.avi"), idx1End, 12);
    ASSERT_EQ(12u, head.size());
    uint32_t listSize;
    // The size field follows the 4-byte list tag and does not count the first 8 bytes of the list,
    // hence the - 8 in the comparison.
    memcpy(&listSize, head.data() + 4, 4);
    EXPECT_EQ(f.fileSize - idx1End - 8, listSize);
  }
}

}  // namespace

namespace {

TEST_F(AviLateOptionsTest, StreamCreatedAfterOpenTakesNoChunksAndLeavesTheHeader) {
  for (bool multiBlock : {false, true}) {
    SCOPED_TRACE(multiBlock ? "several blocks" : "one block");
    w_.reset(CreateAVIOutputFile());
    video_ = w_->CreateVideoStream();
    SetVideo(video_, 64, 48, false, 30, 1);
    if (multiBlock)
      static_cast<AVIOutputFile*>(w_->GetInterface(IMediaWriter::kTypeID))->SetBlockLimitsForTesting(40000, 30000);
    ASSERT_TRUE(w_->Open(WFile("late.avi").c_str()));
    // The stream can be created and set up, but the header area was written for one stream and has
    // no place for it.
    IMediaWriterStream* late = w_->CreateAudioStream();
    ASSERT_NE(nullptr, late);
    SetAudio(late, 48000, 2);
    std::vector<uint8_t> frame(64 * 48 * 3, 7), block(1920, 9);
    for (int i = 0; i < 7; ++i) {
      video_->Write(AVIIF_KEYFRAME, frame.data(), (uint32_t)frame.size(), 1);
      // Each attempt must throw and leave the recording usable: the next video frame is still
      // written, and the late stream's length stays 0.
      EXPECT_THROW(late->Write(AVIIF_KEYFRAME, block.data(), (uint32_t)block.size(), 480), MyError);
    }
    EXPECT_EQ(0u, late->GetHeader()->dwLength);
    w_->Finalize();
    w_.reset();

    RiffFile f = WalkRiff(File("late.avi"));
    ASSERT_EQ("", f.error);
    // Seven frames take 7 * 9224 = 64568 bytes, too much for one small block, but far below the
    // default limit.
    EXPECT_EQ(multiBlock ? 2u : 1u, f.blocks.size());
    EXPECT_EQ(MakeFcc("AVI "), f.blocks[0].type);
    ASSERT_EQ(56u, f.avih.size());
    // Reads just the low byte of a little-endian field, which is enough for counts this small; the
    // same goes for dwLength below.
    EXPECT_EQ(1u, f.avih[24]);  // dwStreams
    ASSERT_EQ(1u, f.strh.size());
    EXPECT_EQ(7u, f.strh[0][32]);  // dwLength of the video stream
    ExpectIndexesPointAtChunks(f);
    size_t media = 0;
    for (auto& b : f.blocks)
      for (auto& c : b.media) {
        // A chunk of the late stream in any block would fail here, as its tag would not be 00db.
        EXPECT_EQ(MakeFcc("00db"), c.fcc);
        ++media;
      }
    EXPECT_EQ(7u, media);
  }
}

}  // namespace

namespace {

TEST_F(AviLateOptionsTest, AudioFormatGrownAfterOpenStaysInItsChunk) {
  w_.reset(CreateAVIOutputFile());
  video_ = w_->CreateVideoStream();
  audio_ = w_->CreateAudioStream();
  SetVideo(video_, 64, 48, false, 30, 1);
  SetAudio(audio_, 48000, 2);
  ASSERT_TRUE(w_->Open(WFile("fmt.avi").c_str()));
  // The owner changes the format to a larger one (an extended wave header).
  std::vector<uint8_t> bigger(50, 0xEE);
  // Keeps the 18 bytes of the original format and leaves 0xEE in the other 32, so bytes written
  // past the format chunk would be noticeable.
  memcpy(bigger.data(), audio_->GetFormat(), 18);
  bigger[0] = 0x03;  // a changed format tag, to see that the patch happened
  audio_->SetFormat(bigger.data(), (int)bigger.size());
  WritePairs(2);
  w_->Finalize();
  w_.reset();

  RiffFile f = WalkRiff(File("fmt.avi"));
  ASSERT_EQ("", f.error);
  ASSERT_EQ(2u, f.strf.size());
  // The chunk keeps the size it had at Open, and only the first 18 bytes of the new format go into
  // it.
  ASSERT_EQ(18u, f.strf[1].size());
  EXPECT_EQ(0x03, f.strf[1][0]);
  EXPECT_TRUE(std::vector<uint8_t>(bigger.begin(), bigger.begin() + 18) == f.strf[1]);  // what fits
  ASSERT_EQ(2u, f.strlThird.size());
  // This chunk comes right after the format. Writing all 50 bytes would have run over its header,
  // so an intact tag and size show that the write stopped in time.
  EXPECT_EQ(MakeFcc("JUNK"), f.strlThird[1].fcc);
  EXPECT_EQ(24u + 16u * 256u, f.strlThird[1].size);
  EXPECT_TRUE(f.hasOdml);
  EXPECT_EQ(2u, f.dmlhTotalFrames);
}

}  // namespace
