// Failures in the middle of a recording: a failing disk, a full disk and the
// 4 GiB limit of FAT volumes. Whatever was written before stays readable and
// no index points at a chunk that is not whole.
#include "avi_fixture.h"
#include <sys/stat.h>

#include "zqsim/debuglog.h"

namespace {

class AviFaultTest : public AviTest {
 protected:
  void OpenRecording(const char* name) {
    w_.reset(CreateAVIOutputFile());
    video_ = w_->CreateVideoStream();
    audio_ = w_->CreateAudioStream();
    SetVideo(video_, 64, 48, false, 25, 1);
    SetAudio(audio_, 48000, 2);
    ASSERT_TRUE(w_->Open(WFile(name).c_str()));
  }
  // One frame and its audio; false (and the error text) when it failed.
  bool WriteFrame(std::string* error) {
    try {
      frame_[0] = (uint8_t)frames_;
      video_->Write(AVIIF_KEYFRAME, frame_.data(), (uint32_t)frame_.size(), 1);
      ++frames_;
      audio_->Write(AVIIF_KEYFRAME, block_.data(), (uint32_t)block_.size(), 1920);
      return true;
    } catch (const MyError& e) {
      *error = e.gets();
      return false;
    }
  }
  void ExpectReadable(const std::string& path, int frames) {
    RiffFile f = WalkRiff(path);
    ExpectIndexesPointAtChunks(f);
    ToolResult decode = RunTool("ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null -");
    EXPECT_EQ(0, decode.status);
    EXPECT_EQ("", decode.err);
    ToolResult count = RunTool("ffprobe -v error -count_frames -select_streams v -show_entries "
                               "stream=nb_read_frames -of csv=p=0 '" + path + "'");
    EXPECT_EQ(std::vector<long long>{frames}, Numbers(count.out));
    EXPECT_EQ((uint32_t)frames, video_->GetHeader()->dwLength);
  }

  std::unique_ptr<IAVIMediaWriter> w_;
  IMediaWriterStream* video_ = nullptr;
  IMediaWriterStream* audio_ = nullptr;
  std::vector<uint8_t> frame_ = std::vector<uint8_t>(64 * 48 * 3, 0x55);
  std::vector<uint8_t> block_ = std::vector<uint8_t>(7680, 0);
  int frames_ = 0;
};

TEST_F(AviFaultTest, WriteFailureLeavesEveryEarlierChunkReadable) {
  OpenRecording("fail.avi");
  // The disk fails part way through the fourth megabyte.
  ZqSimFilesFailWritesAfter(dir_.c_str(), 3 * 1048576 + 12345, ERROR_WRITE_FAULT);
  std::string error;
  for (int i = 0; i < 2000 && WriteFrame(&error);) ++i;
  ASSERT_EQ(0u, error.find("Write error occurred on file")) << error;
  EXPECT_NE(std::string::npos, error.find("The system cannot write to the specified device."));
  int beforeFailure = frames_;
  ASSERT_GT(beforeFailure, 100);
  // The disk comes back: the recording goes on and is completed.
  ZqSimFilesClearFaults();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(WriteFrame(&error)) << error;
  w_->Finalize();
  ExpectReadable(File("fail.avi"), beforeFailure + 10);
  RiffFile f = WalkRiff(File("fail.avi"));
  int junk = 0;
  for (auto& c : f.blocks[0].media) junk += c.fcc == MakeFcc("JUNK");
  EXPECT_EQ(1, junk);  // what the failed chunk left is skipped
  // Every frame before the failure kept its own bytes.
  int k = 0;
  for (auto& c : f.blocks[0].media) {
    if (c.fcc != MakeFcc("00db")) continue;
    auto first = ReadBytes(File("fail.avi"), c.pos + 8, 1);
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ((uint8_t)k, first[0]) << "frame " << k;
    ++k;
  }
}

TEST_F(AviFaultTest, FullDiskStopsBeforeAChunkAndTheFileIsCompleted) {
  ZqSimFilesAddVolume(dir_.c_str(), "NTFS", 4 * 1048576);
  OpenRecording("full.avi");
  std::string error;
  for (int i = 0; i < 2000 && WriteFrame(&error);) ++i;
  EXPECT_EQ("Not enough space to write additional data.", error);
  int written = frames_;
  ASSERT_GT(written, 50);
  w_->Finalize();
  ExpectReadable(File("full.avi"), written);
  RiffFile f = WalkRiff(File("full.avi"));
  EXPECT_LE(f.fileSize, 4u * 1048576);
}

TEST_F(AviFaultTest, FatVolumeRefusesChunksPastFourGigabytes) {
  ZqSimFilesAddVolume(dir_.c_str(), "FAT32", -1);
  OpenRecording("fat.avi");
  std::string error;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteFrame(&error)) << error;
  zqsim::DebugLogClear();
  // A chunk whose end would pass 4 GiB is refused before anything is written.
  EXPECT_THROW(video_->BeginChunk(AVIIF_KEYFRAME, 0xFFFF0000u, 1), MyError);
  try {
    video_->BeginChunk(AVIIF_KEYFRAME, 0xFFFF0000u, 1);
  } catch (const MyError& e) {
    EXPECT_STREQ("Out of file space: Files cannot exceed 4 gigabytes on a FAT32 partition.", e.gets());
  }
  EXPECT_NE(std::string::npos, zqsim::DebugLogText().find("AVIOutputFile: overflow detected!  maxpoint="));
  w_->Finalize();
  ExpectReadable(File("fat.avi"), 3);
}

// Block changes (the legacy index, the INFO list and the next block's
// headers) failing part way. Blocks of 1 MiB and a ring of two 4 KiB blocks
// make the change small and the writer never more than a few kilobytes
// ahead of the disk, so a fault placed inside the change surfaces there.
class AviBlockChangeFaultTest : public AviFaultTest {
 protected:
  static constexpr uint32_t kBlockLimit = 1048576;
  static constexpr uint32_t kAudioSamples = 25;

  void OpenSmall(const char* name) {
    w_.reset(CreateAVIOutputFile());
    video_ = w_->CreateVideoStream();
    audio_ = w_->CreateAudioStream();
    SetVideo(video_, 10, 10, true, 25, 1);
    SetAudio(audio_, 1000, 2);
    w_->SetInfoText(MakeFcc("INAM"), "block change");
    w_->SetBuffering(8192, 4096);
    static_cast<AVIOutputFile*>(w_->GetInterface(IMediaWriter::kTypeID))
        ->SetBlockLimitsForTesting(kBlockLimit, kBlockLimit);
    frame_.assign(200, 0x33);
    block_.assign(kAudioSamples * 4, 0);
    frames_ = 0;
    audioBlocks_ = 0;
    ASSERT_TRUE(w_->Open(WFile(name).c_str()));
  }
  // Each frame carries its number in its first two bytes.
  bool WritePair(std::string* error) {
    try {
      frame_[0] = (uint8_t)frames_;
      frame_[1] = (uint8_t)(frames_ >> 8);
      video_->Write(AVIIF_KEYFRAME, frame_.data(), (uint32_t)frame_.size(), 1);
      ++frames_;
      audio_->Write(AVIIF_KEYFRAME, block_.data(), (uint32_t)block_.size(), kAudioSamples);
      ++audioBlocks_;
      return true;
    } catch (const MyError& e) {
      *error = e.c_str();
      return false;
    }
  }
  // Audio chunks the writer accepted: a failure that surfaces in the audio
  // write of a pair leaves that pair with its video chunk only.
  int audioBlocks_ = 0;
  // The video chunks in file order, by the number they carry.
  std::vector<int> FrameNumbers(const std::string& path, const RiffFile& f) {
    std::vector<int> numbers;
    for (auto& b : f.blocks)
      for (auto& c : b.media) {
        if (c.fcc != MakeFcc("00dc")) continue;  // YUY2 counts as compressed
        auto head = ReadBytes(path, c.pos + 8, 2);
        numbers.push_back(head.size() == 2 ? head[0] | (head[1] << 8) : -1);
      }
    return numbers;
  }
};

TEST_F(AviBlockChangeFaultTest, FailureDuringABlockChangeIsRolledBack) {
  // Where the first block change begins and how long it is, from a recording
  // without faults (the layout does not depend on timing).
  OpenSmall("ref.avi");
  std::string error;
  for (int i = 0; i < 4000; ++i) ASSERT_TRUE(WritePair(&error)) << error;
  w_->Finalize();
  RiffFile ref = WalkRiff(File("ref.avi"));
  ASSERT_EQ("", ref.error);
  ASSERT_EQ(2u, ref.blocks.size());
  const uint64_t change = ref.blocks[0].moviPos + 8 + ref.blocks[0].moviSize;
  const uint64_t idx1Bytes = 8 + 16 * ref.idx1.size();
  ASSERT_GT(idx1Bytes, 64u * 1024);  // far more than the ring holds
  ASSERT_GT(ref.blocks[1].pos, change + idx1Bytes);  // the INFO list lies between

  struct Case {
    const char* name;
    int64_t diskFailsAt;   // bytes from the start of the file
    bool inBlockChange;    // the failure must surface inside the change
  } cases[] = {
      {"before the change", (int64_t)change - 20000, false},
      {"start of the legacy index", (int64_t)change + 100, true},
      {"middle of the legacy index", (int64_t)(change + idx1Bytes / 2), true},
      {"end of the legacy index", (int64_t)(change + idx1Bytes - 16), false},
      {"next block's headers", (int64_t)ref.blocks[1].pos + 10, false},
  };
  int changeFailures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("fail") + std::to_string(&c - cases) + ".avi";
    ZqSimFilesFailWritesAfter(File(name.c_str()).c_str(), c.diskFailsAt, ERROR_WRITE_FAULT);
    OpenSmall(name.c_str());
    for (int i = 0; i < 6000 && WritePair(&error);) ++i;
    ASSERT_EQ(0u, error.find("Write error occurred on file")) << error;
    int beforeFailure = frames_;
    // The disk comes back and the recording goes on into further blocks.
    ZqSimFilesClearFaults();
    for (int i = 0; i < 4000; ++i) ASSERT_TRUE(WritePair(&error)) << error;
    w_->Finalize();

    std::string path = File(name.c_str());
    ExpectReadable(path, frames_);
    RiffFile f = WalkRiff(path);
    ASSERT_EQ("", f.error);
    ASSERT_GE(f.blocks.size(), 3u);
    // Nothing lost, nothing twice: every frame once, in order.
    std::vector<int> numbers = FrameNumbers(path, f);
    ASSERT_EQ((size_t)frames_, numbers.size());
    for (int k = 0; k < frames_; ++k) ASSERT_EQ(k, numbers[k]) << "chunk " << k;
    EXPECT_GE(audioBlocks_, frames_ - 1);  // only the failing pair may lack its audio
    EXPECT_EQ((size_t)(frames_ + audioBlocks_), f.idx1.size() + [&] {
      size_t later = 0;  // chunks after the first block are only in the standard indexes
      for (size_t b = 1; b < f.blocks.size(); ++b)
        for (auto& m : f.blocks[b].media) later += m.fcc != MakeFcc("JUNK");
      return later;
    }());
    // A failed change leaves its bytes as a JUNK chunk at the end of the
    // first block's media, larger than any chunk, and the change is redone.
    const RiffChunk& last = f.blocks[0].media.back();
    bool failedInChange = last.fcc == MakeFcc("JUNK") && last.size > 1000;
    if (c.inBlockChange) {
      EXPECT_TRUE(failedInChange) << "failed after frame " << beforeFailure;
    }
    changeFailures += failedInChange;
    EXPECT_EQ((uint32_t)frames_, f.dmlhTotalFrames);
  }
  EXPECT_GE(changeFailures, 2);
}

}  // namespace

namespace {

TEST_F(AviTest, OpenFailuresAndAbandonedRecordings) {
  {
    std::unique_ptr<IAVIMediaWriter> w(CreateAVIOutputFile());
    SetVideo(w->CreateVideoStream(), 32, 16, true, 25, 1);
    try {
      w->Open(WFile("missing\\x.avi").c_str());
      FAIL();
    } catch (const MyError& e) {
      EXPECT_NE(std::string::npos, std::string(e.gets()).find("for write: The system cannot find the path specified."));
    }
    w->Finalize();  // never opened: only its first message
  }
  {
    // No stream at all: the check is reported and the header is still valid.
    long reports = ZSAssertReportCount();
    std::unique_ptr<IAVIMediaWriter> w(CreateAVIOutputFile());
    ASSERT_TRUE(w->Open(WFile("none.avi").c_str()));
    EXPECT_EQ(reports + 1, ZSAssertReportCount());
    w->Finalize();
    w.reset();
    RiffFile f = WalkRiff(File("none.avi"));
    ASSERT_EQ("", f.error);
    EXPECT_EQ(0u, f.avih.size() == 56 ? f.avih[24] : 99u);
  }
  {
    // Destroyed without Finalize: cut where the writing stopped, and the
    // last chunk (still buffered when the writer was destroyed) is there.
    std::unique_ptr<IAVIMediaWriter> w(CreateAVIOutputFile());
    IMediaWriterStream* v = w->CreateVideoStream();
    SetVideo(v, 32, 16, true, 25, 1);
    ASSERT_TRUE(w->Open(WFile("abandoned.avi").c_str()));
    std::vector<uint8_t> frame(1024, 1);
    for (int i = 0; i < 10; ++i) v->Write(AVIIF_KEYFRAME, frame.data(), (uint32_t)frame.size(), 1);
    w.reset();
    auto bytes = ReadBytes(File("abandoned.avi"), 8192 + 12 + 9 * 1032, 1032);
    ASSERT_EQ(1032u, bytes.size());
    EXPECT_EQ("00dc", std::string(bytes.begin(), bytes.begin() + 4));
    EXPECT_EQ(1, bytes[1031]);
    struct stat st;
    ASSERT_EQ(0, stat(File("abandoned.avi").c_str(), &st));
    EXPECT_EQ(8192 + 12 + 10 * 1032, st.st_size);
  }
}

}  // namespace
