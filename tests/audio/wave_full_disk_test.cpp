// The WAV writer on a disk that fills up: a real small file system where the
// test may mount one, the full device, and the stand-in's volume with a
// limit. A block reported as written is in the file, one refused is not,
// and the header describes exactly the blocks counted; ffprobe and ffmpeg
// read back what was accepted.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/WaveFile.h"
#include "zqsim/files.h"

namespace {

constexpr int kBlock = 1920;  // 10 ms of 48 kHz stereo 16-bit

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::vector<BYTE> Slurp(const std::string& path) {
  std::vector<BYTE> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  BYTE buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

uint32_t U32(const std::vector<BYTE>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// Block k: 16-bit samples that carry k and their place, so a lost, cut or
// repeated block shows in the decoded bytes.
std::vector<BYTE> Block(int k) {
  std::vector<BYTE> b(kBlock);
  for (int i = 0; i < kBlock; ++i) b[i] = (BYTE)(k * 31 + i * 7 + (i >> 8));
  return b;
}

struct Recording {
  int opened = 0;
  int accepted = 0;
  int acceptedAfterRefusal = 0;
};

// Writes blocks until the first refusal, then keeps trying a while as a
// capture would, then closes.
Recording Record(const std::string& path, int maxBlocks) {
  Recording r;
  CWaveFile wav;
  r.opened = wav.Open(Wide(path).c_str(), 48000, 2, 16);
  if (!r.opened) return r;
  for (int k = 0; k < maxBlocks; ++k) {
    std::vector<BYTE> b = Block(r.accepted);
    if (!wav.Write(b.data(), kBlock)) break;
    ++r.accepted;
  }
  for (int k = 0; k < 50; ++k) {
    std::vector<BYTE> b = Block(r.accepted);
    r.acceptedAfterRefusal += wav.Write(b.data(), kBlock);
  }
  wav.Close();
  return r;
}

// The file holds the header and exactly the accepted blocks, the header
// says so, and the independent readers agree.
void ExpectHolds(const std::string& path, int blocks) {
  std::vector<BYTE> f = Slurp(path);
  const uint32_t data = (uint32_t)blocks * kBlock;
  ASSERT_EQ(44u + data, f.size());
  EXPECT_EQ(0, memcmp(f.data(), "RIFF", 4));
  EXPECT_EQ(36u + data, U32(f, 4));
  EXPECT_EQ(0, memcmp(f.data() + 36, "data", 4));
  EXPECT_EQ(data, U32(f, 40));
  for (int k = 0; k < blocks; ++k) {
    std::vector<BYTE> b = Block(k);
    ASSERT_EQ(0, memcmp(f.data() + 44 + (size_t)k * kBlock, b.data(), kBlock)) << "block " << k;
  }
  std::string probe = Run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                          "-of csv=p=0 '" + path + "'");
  // An empty data chunk has no duration to report.
  EXPECT_EQ("pcm_s16le,48000,2," + (blocks ? std::to_string(blocks * kBlock / 4) : std::string("N/A")) + "\n", probe);
  if (blocks > 0) {
    // Decoded outside the full file system.
    std::string raw = "/tmp/zq_wavfull_" + std::to_string(getpid()) + ".raw";
    std::string out = Run("ffmpeg -nostdin -v error -y -i '" + path + "' -f s16le -acodec copy '" + raw + "'");
    EXPECT_EQ("", out);
    std::vector<BYTE> decoded = Slurp(raw);
    unlink(raw.c_str());
    ASSERT_EQ(data, decoded.size());
    EXPECT_EQ(0, memcmp(decoded.data(), f.data() + 44, data));
  }
}

class WaveFullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zq_wavfull_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    ZqSimFilesClearVolumes();
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
  }
  std::string dir_;
  std::string mounted_;  // unmounted even when a check stops the test
};

// A 1 MiB tmpfs with a filler file that leaves a number of pages free.
TEST_F(WaveFullDiskTest, RealFileSystemFillingUp) {
  std::string mnt = dir_ + "/mnt";
  ASSERT_EQ(0, mkdir(mnt.c_str(), 0777));
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
    int e = errno;
    printf("skipped: cannot mount a small tmpfs here (%s); the stand-in volume and /dev/full cases still run\n",
           strerror(e));
    GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(e);
  }
  mounted_ = mnt;
  const long pages = 1048576 / 4096;
  for (long freePages : {0L, 1L, 2L, 3L, 7L, 30L, 100L}) {
    SCOPED_TRACE(std::to_string(freePages) + " pages free");
    std::string filler = mnt + "/filler", path = mnt + "/rec.wav";
    {
      FILE* f = fopen(filler.c_str(), "wb");
      ASSERT_NE(nullptr, f);
      std::vector<char> page(4096, 1);
      for (long p = 0; p < pages - freePages; ++p) ASSERT_EQ(1u, fwrite(page.data(), 4096, 1, f));
      ASSERT_EQ(0, fclose(f));
    }
    Recording r = Record(path, 100000);
    if (freePages == 0) {
      // The header does not reach the disk: the open fails.
      EXPECT_EQ(0, r.opened);
    } else {
      ASSERT_EQ(1, r.opened);
      EXPECT_EQ(0, r.acceptedAfterRefusal);
      // Nearly every free byte holds accepted audio.
      EXPECT_GT(44 + (r.accepted + 1) * kBlock, freePages * 4096);
      ExpectHolds(path, r.accepted);
    }
    unlink(path.c_str());
    unlink(filler.c_str());
  }
  EXPECT_EQ(0, umount2(mnt.c_str(), MNT_DETACH));
  mounted_.clear();
}

// The full device takes nothing: not even the header.
TEST_F(WaveFullDiskTest, FullDeviceRefusesTheOpen) {
  struct stat st;
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full here";
  CWaveFile wav;
  EXPECT_EQ(0, wav.Open(u"/dev/full", 48000, 2, 16));
  std::vector<BYTE> b = Block(0);
  EXPECT_EQ(0, wav.Write(b.data(), kBlock));
  wav.Close();
  ASSERT_EQ(0, stat("/dev/full", &st));
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The stand-in's volume with room for a given number of bytes: at the
// header's edges, inside the first block, at a block's edge and later.
TEST_F(WaveFullDiskTest, StandInVolumeAtEveryEdge) {
  const int64_t limits[] = {0, 1, 43, 44, 45, 44 + kBlock - 1, 44 + kBlock, 44 + kBlock + 1, 44 + 7 * kBlock + 999,
                            4096, 1048576};
  for (int64_t limit : limits) {
    SCOPED_TRACE(std::to_string(limit) + " bytes free");
    std::string sub = dir_ + "/v" + std::to_string(limit);
    ASSERT_EQ(0, mkdir(sub.c_str(), 0777));
    ZqSimFilesAddVolume(sub.c_str(), "NTFS", limit);
    std::string path = sub + "/rec.wav";
    Recording r = Record(path, 100000);
    if (limit < 44) {
      EXPECT_EQ(0, r.opened);
      continue;
    }
    ASSERT_EQ(1, r.opened);
    EXPECT_EQ((limit - 44) / kBlock, r.accepted);
    EXPECT_EQ(0, r.acceptedAfterRefusal);
    ExpectHolds(path, r.accepted);
  }
}

}  // namespace
