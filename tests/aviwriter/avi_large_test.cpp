// A recording past the first block's limit: AVIX blocks, standard and super
// indexes and the legacy index of the first block. One test only: it writes
// over a gigabyte.
#include "avi_fixture.h"

namespace {

// Copies the four bytes instead of casting the pointer, so off need not be aligned. There is no
// bounds check: off + 4 must not exceed v.size(). The value is taken in host byte order, which
// matches the file's little-endian fields on a little-endian machine.
uint32_t U32(const std::vector<uint8_t>& v, size_t off) {
  uint32_t x;
  memcpy(&x, v.data() + off, 4);
  return x;
}

TEST_F(AviTest, LargeRecordingHasAVIXBlocksAndValidIndexes) {
  const int kWidth = 640, kHeight = 480, kFrames = 1200;
  std::unique_ptr<IAVIMediaWriter> w(CreateAVIOutputFile());
  w->LimitFirstRIFF();
  w->SetIndexLimits(256, 500);  // several standard indexes per stream
  IMediaWriterStream* video = w->CreateVideoStream();
  IMediaWriterStream* audio = w->CreateAudioStream();
  SetVideo(video, kWidth, kHeight, false, 30, 1);
  SetAudio(audio, 48000, 2);
  std::string path = File("large.avi");
  ASSERT_TRUE(w->Open(WFile("large.avi").c_str()));
  // One frame is 640 * 480 * 3 = 921600 bytes, so 1200 of them hold 1,105,920,000 bytes, more than
  // the 1,073,741,824 that the file size is checked against.
  std::vector<uint8_t> frame((size_t)kWidth * kHeight * 3, 0x40), block(6400, 0);
  for (int i = 0; i < kFrames; ++i) {
    frame[0] = (uint8_t)i;  // the same buffer, marked per frame
    // Every 30th frame is a key frame. The standard index check below relies on this pattern.
    video->Write(i % 30 == 0 ? AVIIF_KEYFRAME : 0, frame.data(), (uint32_t)frame.size(), 1);
    audio->Write(AVIIF_KEYFRAME, block.data(), (uint32_t)block.size(), 1600);
  }
  w->Finalize();
  w.reset();

  RiffFile f = WalkRiff(path);
  ASSERT_EQ("", f.error);
  ASSERT_GT(f.fileSize, 1ull << 30);
  ASSERT_EQ(2u, f.blocks.size());
  EXPECT_EQ(MakeFcc("AVI "), f.blocks[0].type);
  EXPECT_EQ(MakeFcc("AVIX"), f.blocks[1].type);
  // The bound comes to 1,056,994,048 bytes, less than the frame data alone, so the recording
  // cannot fit in the first block.
  EXPECT_LE(f.blocks[0].size, 0x3F000000u + 10240u + 8u * 2u * kFrames);
  EXPECT_EQ(f.fileSize, f.blocks[1].pos + 8 + f.blocks[1].size);
  ExpectIndexesPointAtChunks(f);

  // The legacy index covers exactly the first block's media chunks.
  size_t block0 = 0, block0Video = 0;
  for (auto& c : f.blocks[0].media) {
    ++block0;
    if (c.fcc == MakeFcc("00db")) ++block0Video;
  }
  EXPECT_EQ(block0, f.idx1.size());
  // The main header counts the first block's frames only, while the OpenDML header and the
  // stream's dwLength count the whole recording.
  EXPECT_EQ(block0Video, U32(f.avih, 16));
  EXPECT_EQ((uint32_t)kFrames, f.dmlhTotalFrames);
  EXPECT_EQ((uint32_t)kFrames, U32(f.strh[0], 32));

  // Super indexes: one per stream, each entry on one standard index chunk.
  ASSERT_EQ(2u, f.superIndex.size());
  std::map<uint64_t, const RiffStdIndex*> ix;
  // Keyed by file position, because that is what a super index entry stores. The pointers refer
  // into f.blocks, which must stay unchanged while ix is in use.
  for (auto& b : f.blocks)
    for (auto& s : b.stdIndexes) ix[s.chunk.pos] = &s;
  const uint32_t ids[2] = {MakeFcc("00db"), MakeFcc("01wb")};
  for (int s = 0; s < 2; ++s) {
    const RiffSuperIndex& si = f.superIndex[s];
    // The chunk keeps its full capacity of 256 entries, 24 + 16 * 256 = 4120 bytes, though only
    // three are used.
    EXPECT_EQ(24u + 16u * 256u, si.size);
    EXPECT_EQ(4, si.longsPerEntry);
    EXPECT_EQ(0, si.type);
    EXPECT_EQ(ids[s], si.chunkId);
    ASSERT_EQ(3u, si.entriesInUse);  // 1200 chunks in groups of 500
    uint64_t total = 0;
    for (uint32_t e = 0; e < 256; ++e) {
      const auto& entry = si.entries[e];
      if (e >= si.entriesInUse) {
        EXPECT_EQ(0u, entry.offset);
        continue;
      }
      auto it = ix.find(entry.offset);
      ASSERT_NE(ix.end(), it) << "super index entry points at no standard index";
      const RiffStdIndex& std = *it->second;
      EXPECT_EQ(MakeFcc(s ? "ix01" : "ix00"), std.chunk.fcc);
      EXPECT_EQ(2, std.longsPerEntry);
      EXPECT_EQ(1, std.type);
      EXPECT_EQ(0, std.subType);
      EXPECT_EQ(ids[s], std.chunkId);
      EXPECT_EQ(std.entries.size(), std.entriesInUse);
      // 8 bytes of chunk header, 24 of fixed fields and 8 per entry: 500 entries give 4032 bytes,
      // the last 200 give 1632.
      EXPECT_EQ(32u + 8u * std.entriesInUse, entry.size);
      EXPECT_EQ(s ? 1600u * std.entriesInUse : std.entriesInUse, entry.duration);
      // The top bit of an entry's size marks a frame that is not a key frame. total holds the
      // frames of the earlier indexes: entry 10 of the second index is frame 500 + 10 = 510, a
      // multiple of 30, so its bit must be clear. Audio skips the loop through s == 0.
      for (size_t x = 0; s == 0 && x < std.entries.size(); ++x)
        EXPECT_EQ((total + x) % 30 != 0, (std.entries[x].second >> 31) == 1);
      total += std.entriesInUse;
    }
    EXPECT_EQ((uint64_t)kFrames, total);
  }

  // With -xerror a decoding error ends the run, and -progress pipe:1 puts the frame count on
  // standard output, apart from the error text.
  ToolResult decode = RunTool("ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null - -progress pipe:1");
  EXPECT_EQ(0, decode.status);
  EXPECT_EQ("", decode.err);
  EXPECT_NE(std::string::npos, decode.out.find("frame=1200\n")) << decode.out.substr(decode.out.size() > 400 ? decode.out.size() - 400 : 0);
}

}  // namespace
