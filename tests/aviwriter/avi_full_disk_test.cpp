// A recording on a volume that fills up, for every amount of free space and
// every set of writer options: a chunk the writer accepted is in the file,
// one it refused is not, and the headers and indexes describe exactly what
// is there. ffprobe counts the frames and samples back.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <algorithm>

#include "AVIOutputFile.h"
#include "riff_walker.h"
#include "zs/system/Error.h"
#include "zs/system/text.h"
#include "zqsim/files.h"

namespace {

std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

long long FirstNumber(const std::string& s) {
  const char* p = s.c_str();
  while (*p && (*p < '0' || *p > '9')) ++p;
  return *p ? strtoll(p, nullptr, 10) : -1;
}

uint32_t U32(const std::vector<uint8_t>& v, size_t off) {
  uint32_t x = 0;
  if (off + 4 <= v.size()) memcpy(&x, v.data() + off, 4);
  return x;
}

struct Options {
  const char* name;
  uint32_t unit;  // the file writer's block: the size of one disk write
  void (*apply)(IAVIMediaWriter*, AVIOutputFile*);
};

const Options kOptionSets[] = {
    {"defaults", 262144, [](IAVIMediaWriter*, AVIOutputFile*) {}},
    {"recorder", 524288,
     [](IAVIMediaWriter* w, AVIOutputFile*) {
       w->LimitFirstRIFF();
       w->SetIndexLimits(256, 8192);
       w->SetCaptureMode(true);
       w->SetBuffering(1048576, 524288);
       w->SetSegmentHint(true, nullptr, 261);
     }},
    {"no OpenDML, small buffers", 4096,
     [](IAVIMediaWriter* w, AVIOutputFile*) {
       w->DisableOpenDML();
       w->SetBuffering(8192, 4096);
     }},
    // Blocks of 256 KiB, so that a few megabytes hold AVIX blocks, standard
    // indexes and a super index; INFO texts and an aligned stream add what
    // the first block's end and every chunk may carry besides the data.
    {"small blocks, INFO, alignment", 16384,
     [](IAVIMediaWriter* w, AVIOutputFile* f) {
       w->SetBuffering(65536, 16384);
       w->SetInfoText(MakeFcc("INAM"), "a recording that runs out of disk");
       w->SetStreamAlignment(0, 512);
       w->SetIndexLimits(256, 40);
       f->SetBlockLimitsForTesting(262144, 262144);
     }},
};

class AviFullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zq_avifull_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    ZqSimFilesClearVolumes();
    if (getenv("ZQ_KEEP")) return;
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
  }

  std::string dir_;
};

struct Outcome {
  bool opened = false;
  int frames = 0;       // video chunks accepted
  int audioChunks = 0;  // audio chunks accepted
  std::string error;    // the first refusal
};

constexpr int kWidth = 64, kHeight = 48;
constexpr uint32_t kAudioSamples = 1920;  // 40 ms of 48 kHz stereo

// Records pairs of a frame and its audio until the first refusal (or
// maxPairs), then finalizes. Every frame carries its number.
Outcome Record(const Options& o, const std::string& dir, const std::string& name, int maxPairs) {
  Outcome out;
  std::unique_ptr<IAVIMediaWriter> w(CreateAVIOutputFile());
  AVIOutputFile* f = static_cast<AVIOutputFile*>(w->GetInterface(IMediaWriter::kTypeID));
  IMediaWriterStream* video = w->CreateVideoStream();
  IMediaWriterStream* audio = w->CreateAudioStream();
  BITMAPINFOHEADER bi = {};
  bi.biSize = sizeof(bi);
  bi.biWidth = kWidth;
  bi.biHeight = kHeight;
  bi.biPlanes = 1;
  bi.biBitCount = 24;
  bi.biSizeImage = kWidth * kHeight * 3;
  video->SetFormat(&bi, sizeof(bi));
  AVIStreamHeader vh = {};
  vh.fccType = MakeFcc("vids");
  vh.dwScale = 1;
  vh.dwRate = 25;
  vh.rcFrame.right = kWidth;
  vh.rcFrame.bottom = kHeight;
  video->SetHeader(vh);
  WAVEFORMATEX wf = {};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = 2;
  wf.nSamplesPerSec = 48000;
  wf.wBitsPerSample = 16;
  wf.nBlockAlign = 4;
  wf.nAvgBytesPerSec = 192000;
  audio->SetFormat(&wf, sizeof(wf));
  AVIStreamHeader ah = {};
  ah.fccType = MakeFcc("auds");
  ah.dwScale = 4;
  ah.dwRate = 192000;
  ah.dwSampleSize = 4;
  audio->SetHeader(ah);
  o.apply(w.get(), f);

  ZSStringW path = ZSTextUTF8ToWide((dir + "/" + name).c_str(), -1);
  try {
    out.opened = w->Open(path.c_str());
  } catch (const MyError& e) {
    out.error = e.c_str();
    return out;
  }
  std::vector<uint8_t> frame(kWidth * kHeight * 3, 0x5A), block(kAudioSamples * 4, 0x11);
  try {
    for (int i = 0; i < maxPairs; ++i) {
      memcpy(frame.data(), &out.frames, 4);
      video->Write(AVIIF_KEYFRAME, frame.data(), (uint32_t)frame.size(), 1);
      ++out.frames;
      audio->Write(AVIIF_KEYFRAME, block.data(), (uint32_t)block.size(), kAudioSamples);
      ++out.audioChunks;
    }
  } catch (const MyError& e) {
    out.error = e.c_str();
  }
  // Finalizing must not fail: the space it needs was set aside with the
  // chunks it indexes.
  EXPECT_NO_THROW(w->Finalize()) << "after " << out.frames << " frames";
  EXPECT_EQ((uint32_t)out.frames, video->GetHeader()->dwLength);
  EXPECT_EQ((uint32_t)out.audioChunks * kAudioSamples, audio->GetHeader()->dwLength);
  return out;
}

// Everything the file says of itself matches what it holds and what was
// accepted.
void ExpectFileHolds(const std::string& path, const Outcome& o, bool openDML) {
  RiffFile f = WalkRiff(path);
  ASSERT_EQ("", f.error);
  ASSERT_FALSE(f.blocks.empty());
  // The RIFF blocks tile the file exactly.
  uint64_t end = f.blocks.back().pos + 8 + f.blocks.back().size;
  EXPECT_EQ(f.fileSize, end);
  EXPECT_EQ(0u, f.blocks[0].pos);
  for (size_t b = 1; b < f.blocks.size(); ++b)
    EXPECT_EQ(f.blocks[b - 1].pos + 8 + f.blocks[b - 1].size, f.blocks[b].pos);

  // Media chunks: every accepted one in order, each frame with its number.
  std::map<uint64_t, RiffChunk> chunks;
  int videoChunks = 0, audioChunks = 0;
  for (auto& b : f.blocks)
    for (auto& c : b.media) {
      chunks[c.pos] = c;
      if (c.fcc == MakeFcc("00db")) {
        auto head = ReadBytes(path, c.pos + 8, 4);
        ASSERT_EQ(4u, head.size());
        EXPECT_EQ((uint32_t)videoChunks, U32(head, 0)) << "video chunk " << videoChunks;
        ++videoChunks;
      } else if (c.fcc == MakeFcc("01wb")) {
        ++audioChunks;
      }
    }
  EXPECT_EQ(o.frames, videoChunks);
  EXPECT_EQ(o.audioChunks, audioChunks);

  // Indexes: idx1 covers the first block's chunks, the standard indexes
  // every chunk of the later blocks, each entry on a whole chunk.
  uint64_t moviData = f.blocks[0].moviPos + 8;
  size_t firstBlockChunks = 0;
  for (auto& c : f.blocks[0].media) firstBlockChunks += c.fcc != MakeFcc("JUNK");
  EXPECT_TRUE(f.hasIdx1);
  EXPECT_EQ(firstBlockChunks, f.idx1.size());
  for (auto& e : f.idx1) {
    auto it = chunks.find(moviData + e.offset);
    ASSERT_NE(chunks.end(), it) << "idx1 entry at " << e.offset << " points at no chunk";
    EXPECT_EQ(e.ckid, it->second.fcc);
    EXPECT_EQ(e.size, it->second.size);
  }
  if (f.blocks.size() > 1) {
    size_t indexed = 0, media = 0;
    for (auto& b : f.blocks) {
      for (auto& c : b.media) media += c.fcc != MakeFcc("JUNK");
      for (auto& ix : b.stdIndexes)
        for (auto& e : ix.entries) {
          ++indexed;
          auto it = chunks.find(ix.baseOffset + e.first - 8);
          ASSERT_NE(chunks.end(), it) << "standard index entry points at no chunk";
          EXPECT_EQ(ix.chunkId, it->second.fcc);
        }
    }
    EXPECT_EQ(media, indexed);
  }
  // Frame counts in the headers.
  EXPECT_EQ((uint32_t)o.frames, U32(f.strh[0], 32));
  EXPECT_EQ((uint32_t)o.audioChunks * kAudioSamples, U32(f.strh[1], 32));
  if (openDML) {
    EXPECT_EQ((uint32_t)o.frames, f.dmlhTotalFrames);
  }
  if (f.blocks.size() == 1) {
    EXPECT_EQ((uint32_t)o.frames, U32(f.avih, 16));
  }

  // An independent reader sees the same frames and samples.
  std::string q = "'" + path + "'";
  std::string counted = Run("ffprobe -v error -count_frames -select_streams v -show_entries "
                            "stream=nb_read_frames -of csv=p=0 " + q);
  // A stream without frames is reported as N/A.
  long long frames = counted.find("N/A") == 0 ? 0 : FirstNumber(counted);
  EXPECT_EQ(o.frames, frames);
  long long samples = 0;
  std::string perFrame = Run("ffprobe -v error -select_streams a -show_entries frame=nb_samples -of csv=p=0 " + q);
  for (const char* p = perFrame.c_str(); *p;) {
    char* e;
    long long v = strtoll(p, &e, 10);
    if (e == p) {
      ++p;
      continue;
    }
    samples += v;
    p = e;
  }
  EXPECT_EQ((long long)o.audioChunks * kAudioSamples, samples);
}

TEST_F(AviFullDiskTest, EveryAcceptedChunkIsInTheFileWhateverTheFreeSpace) {
  for (const Options& o : kOptionSets) {
    const std::set<int64_t> limits = {0,
                              1,
                              4096,
                              (int64_t)o.unit - 1,
                              (int64_t)o.unit,
                              (int64_t)o.unit + 1,
                              3 * (int64_t)o.unit + 4097,
                              1048577,
                              2500000};
    for (int64_t limit : limits) {
      SCOPED_TRACE(std::string(o.name) + ", " + std::to_string(limit) + " bytes free");
      std::string sub = dir_ + "/v" + std::to_string(&o - kOptionSets) + "_" + std::to_string(limit);
      ASSERT_EQ(0, mkdir(sub.c_str(), 0777));
      ZqSimFilesAddVolume(sub.c_str(), "NTFS", limit);
      Outcome out = Record(o, sub, "full.avi", 100000);
      std::string path = sub + "/full.avi";
      struct stat st;
      bool exists = stat(path.c_str(), &st) == 0;
      if (!out.opened) {
        // Not even the header fits: the open fails.
        EXPECT_LT(limit, 16384) << out.error;
        EXPECT_NE(std::string::npos, out.error.find("space")) << out.error;
        if (exists) {
          EXPECT_EQ(0, st.st_size);
        }
        continue;
      }
      EXPECT_GE(limit, 8192);
      EXPECT_EQ("Not enough space to write additional data.", out.error);
      ASSERT_TRUE(exists);
      EXPECT_LE((int64_t)st.st_size, limit);
      ExpectFileHolds(path, out, o.apply != kOptionSets[2].apply);
      // Nearly all of the space was used: the refusal came when the next
      // chunk and its index did not fit, not much earlier.
      if (limit >= 262144) {
        EXPECT_GT((int64_t)st.st_size + 80000, limit) << out.frames << " frames";
      }
    }
  }
}

// The same recording with room to spare: nothing is refused and the file is
// what a recording without a limit gives.
TEST_F(AviFullDiskTest, RoomToSpareRefusesNothing) {
  for (const Options& o : kOptionSets) {
    SCOPED_TRACE(o.name);
    std::string sub = dir_ + "/spare" + std::to_string(&o - kOptionSets);
    ASSERT_EQ(0, mkdir(sub.c_str(), 0777));
    ZqSimFilesAddVolume(sub.c_str(), "NTFS", 64 * 1048576);
    Outcome out = Record(o, sub, "spare.avi", 150);
    ASSERT_TRUE(out.opened) << out.error;
    EXPECT_EQ("", out.error);
    EXPECT_EQ(150, out.frames);
    ExpectFileHolds(sub + "/spare.avi", out, o.apply != kOptionSets[2].apply);
  }
}

}  // namespace

namespace {

// The same on a real file system that fills up: a small tmpfs with a filler
// file, where the test may mount one. The writer's room is set aside in
// the file system itself, so nothing accepted can be refused later.
TEST_F(AviFullDiskTest, RealFileSystemFillingUp) {
  std::string mnt = dir_ + "/mnt";
  ASSERT_EQ(0, mkdir(mnt.c_str(), 0777));
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=3m") != 0) {
    int e = errno;
    printf("skipped: cannot mount a small tmpfs here (%s); the stand-in volume cases still run\n", strerror(e));
    GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(e);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mnt};
  const long pages = 3 * 1048576 / 4096;
  for (const Options& o : kOptionSets) {
    for (long freePages : {0L, 2L, 3L, 40L, 130L, 400L}) {
      SCOPED_TRACE(std::string(o.name) + ", " + std::to_string(freePages) + " pages free");
      std::string filler = mnt + "/filler", path = mnt + "/full.avi";
      FILE* f = fopen(filler.c_str(), "wb");
      ASSERT_NE(nullptr, f);
      std::vector<char> page(4096, 1);
      for (long p = 0; p < pages - freePages; ++p) ASSERT_EQ(1u, fwrite(page.data(), 4096, 1, f));
      ASSERT_EQ(0, fclose(f));
      Outcome out = Record(o, mnt, "full.avi", 100000);
      if (!out.opened) {
        EXPECT_LT(freePages, 4) << out.error;
      } else {
        EXPECT_GE(freePages, 3);
        EXPECT_EQ("Not enough space to write additional data.", out.error);
        ExpectFileHolds(path, out, o.apply != kOptionSets[2].apply);
      }
      unlink(path.c_str());
      unlink(filler.c_str());
    }
  }
}

// The file writers move the stream in blocks of many sectors. A block the
// disk has no room for is not lost whole: whatever of it fits is written,
// to the last byte the volume takes.
TEST_F(AviFullDiskTest, FileWriterWritesWhatFitsOfABlock) {
  const int64_t kLimit = 3 * 4096 + 1000;
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode == 1 ? "threaded" : "overlapped");
    std::string sub = dir_ + "/w" + std::to_string(mode);
    ASSERT_EQ(0, mkdir(sub.c_str(), 0777));
    ZqSimFilesAddVolume(sub.c_str(), "NTFS", kLimit);
    std::string path = sub + "/stream.bin";
    std::unique_ptr<IAsyncFileWriter> w(CreateAsyncFileWriter(mode));
    w->Open(ZSTextUTF8ToWide(path.c_str(), -1).c_str(), 2, 16384);
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 7 + i / 251);
    bool failed = false;
    try {
      w->Write(data.data(), (uint32_t)data.size());
      w->FlushAll();
    } catch (const MyError& e) {
      failed = true;
      EXPECT_NE(std::string::npos, std::string(e.c_str()).find("There is not enough space on the disk.")) << e.c_str();
    }
    EXPECT_TRUE(failed);
    w->TruncateAndClose(w->GetPosition());
    w.reset();
    std::vector<uint8_t> back = ReadBytes(path, 0, (uint32_t)kLimit);
    ASSERT_EQ((size_t)kLimit, back.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(kLimit, st.st_size);
  }
}

}  // namespace
